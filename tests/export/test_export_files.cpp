// Export file names and writing, without a window or a database.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/file_writer.h"
#include "ui/export/export_files.h"
#include "ui/main/attachment_list.h"

using namespace exportfiles;
using platform::writeFile;
using platform::WriteResult;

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

namespace {

// The process's umask for the life of the object.
struct Umask
{
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

} // namespace

// A new file gets what the umask leaves of 0666; a replaced one keeps its mode.
TEST(ExportFiles, WrittenFilesFollowTheUmaskAndKeepTheirMode)
{
    const struct
    {
        mode_t umask;
        int existing; // -1: no file there before
        mode_t expected;
    } cases[] = {
        {077, -1, 0600}, {022, -1, 0644}, {027, -1, 0640}, {002, -1, 0664},
        {022, 0600, 0600}, {077, 0644, 0644}, {022, 0640, 0640},
    };
    QTemporaryDir dir;
    int n = 0;
    for (const auto &c : cases) {
        const QString path = dir.filePath(QStringLiteral("file %1.eml").arg(++n));
        if (c.existing >= 0) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("old");
            f.close();
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.existing)), 0);
        }
        Umask mask(c.umask);
        QString error;
        EXPECT_EQ(writeFile(path, "new", c.existing >= 0, &error), WriteResult::Written) << error.toStdString();
        EXPECT_EQ(modeOf(path), c.expected) << "umask " << std::oct << c.umask << ", before " << c.existing;
    }
}

// Names from mail show what they are: no bidirectional controls or invisible
// characters, and no name of dots alone.
TEST(ExportFiles, FileNamesCannotLie)
{
    const struct
    {
        const char *name, *suggested;
    } attachmentsCases[] = {
        {"invoice\u202Efdp.exe", "invoicefdp.exe"},
        {"a\u2066b\u2067c\u2068d\u2069e\u200Ef\u200Fg\u061Ch.txt", "abcdefgh.txt"},
        {"\u200Bzero\uFEFFwidth\u00AD.pdf", "zerowidth.pdf"},
        {"\u202E", "attachment"},
        {"..", "attachment"},
        {"...", "attachment"},
        {"dir/..", "attachment"},
        {"...pdf", "attachment.pdf"},
        {"report.PDF", "report.PDF"},
        {"caf\u00E9 \U0001F600.png", "caf\u00E9 \U0001F600.png"},
    };
    for (const auto &c : attachmentsCases) {
        attachments::Entry e;
        e.shownName = QString::fromUtf8(c.name);
        EXPECT_EQ(attachments::saveSuggestion(e), QString::fromUtf8(c.suggested)) << c.name;
    }
    EXPECT_EQ(exportName("2024-05-01 12:34:56", QString::fromUtf8("Pay \u202Etxt.exe"), ".eml"),
              "Email 2024-05-01 12.34.56 - Pay txt.exe.eml");
    // An unpaired surrogate cannot stand in a file name.
    EXPECT_EQ(safeFileName(QString(QChar(0xD800)) + "x"), QString(QChar(QChar::ReplacementCharacter)) + "x");
    // Later messages of one run with the same date and subject.
    EXPECT_EQ(exportName("2024-05-01", "Same", ".eml", 2), "Email 2024-05-01 - Same (2).eml");
    const QString longName = exportName("2024-05-01", QString(300, 'x'), ".html", 12);
    EXPECT_TRUE(longName.endsWith("x (12).html"));
    EXPECT_LE(longName.toUtf8().size(), kMaxNameBytes);
}

// The subject stands in the title as text.
TEST(ExportFiles, TheHtmlTitleHoldsTheSubjectAsText)
{
    EXPECT_TRUE(htmlDocument("a</title><script>alert(1)</script> & b", "page")
                    .startsWith("<html><head><title>a&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt; &amp; b</title></head>"));
    EXPECT_TRUE(htmlDocument("Plain", "page").startsWith("<html><head><title>Plain</title></head>"));
}
