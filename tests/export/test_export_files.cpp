// Export file names and writing, without a window or a database.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ui/export/export_files.h"

using namespace exportfiles;

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

TEST(ExportFiles, NamesFromDateAndSubject)
{
    struct Case
    {
        const char *date, *subject, *ext, *expected;
    };
    const Case cases[] = {
        {"2024-05-01 12:34:56", "Re: a/b", ".eml", "Email 2024-05-01 12.34.56 - Re| a|b.eml"},
        {"2024-05-01 12:34:56", "", ".html", "Email 2024-05-01 12.34.56 - .html"},
        {"2024-05-01 12:34:56", "C:\\dir\\x", ".pdf", "Email 2024-05-01 12.34.56 - C||dir|x.pdf"},
        // Folded subjects and other control characters become blanks.
        {"2024-05-01 12:34:56", "a\r\n b\tc\x7f", ".eml", "Email 2024-05-01 12.34.56 - a   b c .eml"},
        {"2024-05-01", "../../etc/passwd", ".eml", "Email 2024-05-01 - ..|..|etc|passwd.eml"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(exportName(c.date, QString::fromUtf8(c.subject), c.ext), QString::fromUtf8(c.expected)) << c.subject;

    // Too long for a file system: cut on a character boundary, extension kept.
    for (const QString &unit : {QString::fromUtf8("é"), QString::fromUtf8("😀"), QString::fromUtf8("e\xcc\x81")}) {
        const QString name = exportName("2024-05-01 12:34:56", unit.repeated(300), ".html");
        EXPECT_LE(name.toUtf8().size(), kMaxNameBytes);
        EXPECT_GT(name.toUtf8().size(), kMaxNameBytes - 8);
        EXPECT_TRUE(name.endsWith(unit + ".html")) << name.right(12).toStdString();
        EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name);
    }

    for (const char *bad : {"", ".", ".."})
        EXPECT_EQ(safeFileName(bad, ".ics"), "attachment.ics");
    EXPECT_EQ(safeFileName("a/b\\c\x01"), "a|b|c ");
}

TEST(ExportFiles, WritesWholeFilesAndReplacesOnlyWhenAsked)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Email x.eml");
    QString error;
    EXPECT_EQ(writeFile(path, "first", false, &error), WriteResult::Written);
    EXPECT_EQ(writeFile(path, "second", false, &error), WriteResult::Exists);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "first");
    f.close();
    EXPECT_EQ(writeFile(path, "second", true, &error), WriteResult::Written);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "second");
    f.close();
    EXPECT_EQ(writeFile(dir.filePath("empty.eml"), QByteArray(), false, &error), WriteResult::Written);
    EXPECT_EQ(QFileInfo(dir.filePath("empty.eml")).size(), 0);

    // A folder that cannot be written: an error, and nothing left behind.
    error.clear();
    EXPECT_EQ(writeFile(dir.filePath("gone/x.eml"), "x", false, &error), WriteResult::Failed);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}
