/*
 * Tests of bringing .eml files into a mail archive, from the bytes on disk to the stored rows and
 * the import window. Fixture messages are written to a temporary folder and read into an
 * ImportFile; an ImportRun then checks them for duplicates and stores them in one of two database
 * layouts, reporting through hooks. Tests that need a database take an App first and an ArchiveDb
 * built on it second, and open the App's connection before a run. The window tests replace
 * notices, and some of the dialogs, through process-wide driver functions, which must be cleared
 * again because they hold references to the test's locals.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/App.h"
#include "archive_db/archive_connection.h"
#include "common/archive_fixture.h"
#include "common/testenv.h"
#include "import/import_commands.h"
#include "import/import_file.h"
#include "import/import_run.h"
#include "import/wImport.h"
#include "platform/platform.h"
#include "mime/mime_message.h"
#include "ui/common/OpenFolderDialogMBS.h"
#include "ui/main/message_page.h"
#include "ui/notice/wMessage.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Readable failure output for Qt texts.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

using archivefixture::ArchiveDb;
using archivefixture::Layout;
using importer::ImportFile;

namespace {

// Expects bare LF line ends. Text that already has CRLF would come out as CR CR LF, since the
// replacement looks at the LF alone.
QByteArray crlf(QByteArray b) { return b.replace("\n", "\r\n"); }

// The fixture messages, written by the tests themselves.
const QByteArray kPlainReplyTo =
    "From: Alice Example <alice@example.org>\n"
    "Reply-To: Replies <replies@example.org>\n"
    "To: Bob <bob@example.org>\n"
    "Subject:   =?UTF-8?B?8J+agCBMYXVuY2g=?=   \n"
    "Date: Mon, 02 Mar 2020 09:15:30 +0100\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "  Liftoff \xC3\xA0 9h.  \n";

// The body holds raw Latin-1 bytes, so it is not valid UTF-8 and the charset has to be honoured. A
// C++ hex escape takes in every hex digit that follows it; here an r and a q follow, so the
// escapes end where they should. The Received line is 2 minutes 2 seconds later than Date, which
// lets a test tell the two dates apart.
const QByteArray kLatinCc =
    "From: =?ISO-8859-1?Q?Ren=E9?= <rene@example.org>\n"
    "Reply-To:\n"
    "To: team@example.org\n"
    "Cc: Carol <carol@example.org>\n"
    "Bcc: boss@example.org\n"
    "Subject: =?ISO-8859-1?Q?R=E9union?=\n"
    "Date: Tue, 03 Mar 2020 14:05:09 +0000\n"
    "Received: from relay by mx; Tue, 03 Mar 2020 14:07:11 +0000\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=ISO-8859-1\n"
    "Content-Transfer-Encoding: 8bit\n"
    "\n"
    "Ch\xE8re \xE9quipe\n";

// An attachment, an inline image and a part without a name; CRLF line ends
// and an unquoted boundary.
const QByteArray kParts = crlf(
    "From: dave@example.org\n"
    "To: erin@example.org\n"
    "Subject: Parts\n"
    "Date: Wed, 04 Mar 2020 08:00:00 +0200\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=outer42\n"
    "\n"
    "--outer42\n"
    "Content-Type: multipart/related; boundary=\"rel\"\n"
    "\n"
    "--rel\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<p>See <img src=\"cid:img1\"></p>\n"
    "--rel\n"
    "Content-Type: image/png\n"
    "Content-ID: <img1>\n"
    "Content-Disposition: inline; filename=\"dot.png\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "iVBORw0KGgo=\n"
    "--rel--\n"
    "--outer42\n"
    "Content-Type: application/pdf\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "JVBERi0xLjQK\n"
    "--outer42\n"
    "Content-Type: application/octet-stream\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "AAECAw==\n"
    "--outer42--\n");

// Sender and body are fixed, so two such messages differ in subject, date or recipient alone,
// which are the values the duplicate tests vary. The arguments go into the header as they are,
// without encoding.
QByteArray simple(const QByteArray &subject, const QByteArray &date, const QByteArray &to = "zed@example.org")
{
    return "From: sam@example.org\nTo: " + to + "\nSubject: " + subject + "\nDate: " + date
           + "\nMIME-Version: 1.0\nContent-Type: text/plain\n\nbody\n";
}

// Writing to a name already used replaces the old contents, since WriteOnly truncates. The file is
// flushed and closed when f goes out of scope, so the caller can read it as soon as it has the
// path.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    // Lets a name carry a subfolder, such as "sub/c.eml"; opening the file would fail without its
    // folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // An ASSERT would not compile here, because it returns without a value and this function
    // returns a path. A failed open is therefore reported and the test goes on.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// The tags are copied into the hook, but the progress list is held by pointer and must outlive the
// hooks. The yield hook stays unset; the test that counts pauses adds its own.
importer::Hooks hooksWith(const importer::Tags &tags, QStringList *progress = nullptr)
{
    importer::Hooks h;
    h.tags = [tags] { return tags; };
    if (progress)
        h.progress = [progress](qint64 n, qint64 d) { progress->append(QStringLiteral("%1 / %2").arg(n).arg(d)); };
    return h;
}

// Opens the program's connection and runs one import with a new ImportRun, so nothing kept in the
// run object reaches the next call. What a second call recognises as a duplicate has to come from
// the archive.
importer::Summary runImport(App &app, const QStringList &files, const importer::Tags &tags = {},
                            QStringList *progress = nullptr)
{
    app.MySQLOpen();
    // A connection error is reported at this point but does not stop the helper, so later failures
    // in the same test may be mere consequences of it.
    EXPECT_TRUE(app.errMsg.isEmpty()) << app.errMsg.toStdString();
    importer::ImportRun run(app);
    return run.run(files, hooksWith(tags, progress));
}

// One row of the program's own connection, by column name.
struct Row
{
    // Shared, so that several rows of one result can be held side by side and a temporary Row can
    // be made for a single value.
    std::shared_ptr<RowSet> rows;
    int r = 0;
    QString operator[](const char *column) const { return rows->text(r, QString::fromLatin1(column)); }
    QByteArray bytes(const char *column) const { return rows->bytes(r, QString::fromLatin1(column)); }
};

// Takes over the result of execSQL. A failed statement fails the test with its error and SQL text,
// yet the caller still gets an object it can ask for rowCount, so the null case need not be
// handled at each use.
std::shared_ptr<RowSet> query(App &app, const QString &sql)
{
    std::shared_ptr<RowSet> rows(app.execSQL(sql, QStringLiteral("S")).release());
    EXPECT_TRUE(rows) << app.errMsg.toStdString() << " in " << sql.toStdString();
    return rows ? rows : std::make_shared<RowSet>();
}

} // namespace

// ---------------------------------------------------------------------------
// Reading a file: no database needed

TEST(ImportFileValues, SenderRecipientsSubjectBodyAndDates)
{
    QTemporaryDir dir;
    struct Case
    {
        const char *what;
        QByteArray bytes;
        const char *sender, *recipient, *copy, *blind, *subject, *plain, *sent, *received;
    };
    // The dates are expected as the wall clock time written in the header, without conversion:
    // 09:15:30 +0100 stays 09:15:30. The first and third messages have no Received line, so their
    // received date equals the sent one. The second has one and gives 14:07:11 instead of
    // 14:05:09.
    const Case cases[] = {
        {"reply-to wins, trimmed emoji subject and body", kPlainReplyTo, "Replies <replies@example.org>",
         "Bob <bob@example.org>", "", "", "🚀 Launch", "Liftoff à 9h.", "2020-03-02 09:15:30", "2020-03-02 09:15:30"},
        {"empty reply-to gives From, latin-1 body, received date", kLatinCc, "René <rene@example.org>",
         "team@example.org", "Carol <carol@example.org>", "boss@example.org", "Réunion", "Chère équipe",
         "2020-03-03 14:05:09", "2020-03-03 14:07:11"},
        {"html only body, CRLF file", kParts, "dave@example.org", "erin@example.org", "", "", "Parts", "See",
         "2020-03-04 08:00:00", "2020-03-04 08:00:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ImportFile f = importer::readImportFile(writeFile(dir, QStringLiteral("m.eml"), c.bytes));
        // Stops at a file that was not read, since the values compared below would then say
        // nothing about the parsing.
        ASSERT_EQ(f.status, ImportFile::Status::Ok);
        EXPECT_EQ(f.sender, QString::fromUtf8(c.sender));
        EXPECT_EQ(f.recipient, QString::fromUtf8(c.recipient));
        EXPECT_EQ(f.copy, QString::fromUtf8(c.copy));
        EXPECT_EQ(f.blindCopy, QString::fromUtf8(c.blind));
        EXPECT_EQ(f.subject, QString::fromUtf8(c.subject));
        EXPECT_EQ(f.plainText, QString::fromUtf8(c.plain));
        EXPECT_EQ(f.sentDate, QString::fromLatin1(c.sent));
        EXPECT_EQ(f.receivedDate, QString::fromLatin1(c.received));
    }

    const ImportFile latin = importer::readImportFile(writeFile(dir, QStringLiteral("l.eml"), kLatinCc));
    // The copy recipients are appended to the To value with a "cc:" or "bcc:" mark; an empty kind
    // adds nothing, as the message with parts shows below.
    EXPECT_EQ(latin.recipientsLine(),
              QString("team@example.org, cc:Carol <carol@example.org>, bcc:boss@example.org"));
    EXPECT_TRUE(latin.source.contains(QString::fromUtf8("Chère"))); // 8-bit source kept readable
    // With bare LF line ends the header block stops before the line end of its last header. For
    // the CRLF file below it keeps that line end and the blank line as well, so callers must not
    // count on one fixed ending.
    EXPECT_TRUE(latin.headerBlock.endsWith(QLatin1String("Content-Transfer-Encoding: 8bit")));

    const ImportFile parts = importer::readImportFile(writeFile(dir, QStringLiteral("p.eml"), kParts));
    EXPECT_EQ(parts.recipientsLine(), QString("erin@example.org"));
    EXPECT_TRUE(parts.headerBlock.endsWith(QLatin1String("boundary=outer42\r\n\r\n")));
    // The raw bytes stay exactly those of the file, CRLF included, whatever decoding the text
    // fields went through.
    EXPECT_EQ(parts.raw, kParts);
}

TEST(ImportFileValues, MissingUnreadableAndUndatedFiles)
{
    QTemporaryDir dir;
    EXPECT_EQ(importer::readImportFile(dir.filePath("none.eml")).status, ImportFile::Status::Missing);
    // A folder exists but has no bytes to read, so it must be told apart from a path where nothing
    // is found.
    EXPECT_EQ(importer::readImportFile(dir.path()).status, ImportFile::Status::Unreadable);

    const QString undated = writeFile(dir, QStringLiteral("u.eml"), "Subject: no date\n\nx");
    const ImportFile f = importer::readImportFile(undated);
    // Without a Date header the file's modification time stands in for the sent date, in local
    // time and cut to whole seconds, and the received date follows it.
    EXPECT_EQ(f.sentDate, QFileInfo(undated).lastModified().toString("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(f.receivedDate, f.sentDate);
}

TEST(ImportRules, KeywordsAndDatePattern)
{
    // Blanks around a keyword go, and empty entries are kept except at the front. ", ,a" splits
    // into two empty entries and "a" and gives "a", while "a," keeps its final comma and "a, ,b"
    // becomes "a,,b".
    const std::pair<const char *, const char *> keywords[] = {
        {"", ""},
        {"  a , b ,c ", "a,b,c"},
        {"a,,b", "a,,b"},
        {"a, ,b", "a,,b"},
        {"a,", "a,"},
        {", ,a", "a"},
        {"  one  ", "one"},
    };
    for (const auto &[typed, stored] : keywords)
        EXPECT_EQ(importer::normaliseKeywords(QString::fromLatin1(typed)), QString::fromLatin1(stored)) << typed;
    // The two hour digits become underscores, each of which matches one character in an SQL LIKE.
    // Minutes, seconds and the day remain literal, so times are treated as equal when they differ
    // in the hour alone.
    EXPECT_EQ(importer::hourlessPattern("2020-03-03 14:05:09"), QString("2020-03-03 __:05:09"));
}

TEST(ImportCommands, FolderGivesOnlyEmlFilesDirectlyInside)
{
    QTemporaryDir one, two;
    writeFile(one, "a.eml", "x");
    writeFile(one, "B.EML", "x");
    writeFile(one, "notes.txt", "x");
    // Named "eml" without a dot, so it has no such extension and must be left out, like the text
    // file and the message one folder deeper.
    writeFile(one, "eml", "x");
    writeFile(one, "sub/c.eml", "x");
    writeFile(two, "d.Eml", "x");
    // The missing folder in the middle must be passed over without ending the search, or the
    // message in the last folder would not be found.
    const QStringList got = importer::messageFilesIn({one.path(), one.filePath("missing"), two.path()});
    // The order inside one folder is left open, so the first two entries are sorted before
    // comparing; upper case sorts first, which puts B.EML ahead of a.eml. Taking them with mid is
    // also valid on a list that is too short, which the size check then reports.
    QStringList firstFolder = got.mid(0, 2);
    firstFolder.sort();
    EXPECT_EQ(firstFolder, QStringList({one.filePath("B.EML"), one.filePath("a.eml")}));
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got[2], two.filePath("d.Eml")); // folders in the order chosen

    OpenFolderDialogMBS dlg;
    EXPECT_TRUE(dlg.FilterItem(QFileInfo(one.filePath("a.eml")), 0));
    EXPECT_FALSE(dlg.FilterItem(QFileInfo(one.filePath("sub")), 0));
}

// ---------------------------------------------------------------------------
// Into the archive

TEST(ImportOwnLayout, StoresEveryValueAndFindsTheSameFilesAgain)
{
    // The App must be declared before the ArchiveDb, which is built on a reference to it. Locals
    // are destroyed in reverse order, so the App also outlives the fixture.
    App app;
    ArchiveDb db(app, Layout::Own, QStringLiteral("imp"));
    ASSERT_TRUE(db.ok());
    app.skipAttachments = 1;       // attachment contents not kept, inline ones kept
    app.skipInlineAttachments = 0;
    QTemporaryDir dir;
    const QStringList files = {writeFile(dir, "1.eml", kPlainReplyTo), writeFile(dir, "2.eml", kLatinCc),
                               writeFile(dir, "3.eml", kParts)};
    // Collects one text per progress call, imported count first and duplicate count second. Three
    // files give four entries: one after each file and one at the end of the run.
    QStringList progress;
    const importer::Summary first =
        runImport(app, files, {QStringLiteral(" Proj "), QStringLiteral("k1,k2"), QStringLiteral(" a note\n")}, &progress);
    EXPECT_EQ(first.imported, 3);
    EXPECT_EQ(first.duplicates, 0);
    EXPECT_TRUE(first.failures.isEmpty()) << importer::failureText(first).toStdString();
    // Committed messages only: the batch commits at the end.
    EXPECT_EQ(progress, QStringList({"0 / 0", "0 / 0", "0 / 0", "3 / 0"}));
    // The ids are used by index below, so a wrong count has to end the test here.
    ASSERT_EQ(first.ids.size(), 3);

    // Ordered by id, so that the rows stand in the order in which the files were given and can be
    // compared one by one.
    auto emails = query(app, "select emid, emfrom, emto, emsubject, emcc, embcc, emdate_sent, emdate_received, "
                             "emmailbox, embody, emtags, emheader, emoriginal, emtag_project, emtag_note, "
                             "emtag_mc, emtag_keywords, emtag_im, emtag_altsubject from brc_emails order by emid");
    ASSERT_EQ(emails->rowCount(), 3);
    const Row r0{emails, 0}, r1{emails, 1}, r2{emails, 2};
    EXPECT_EQ(r0["emid"], first.ids[0]);
    EXPECT_EQ(r0["emfrom"], QString("Replies <replies@example.org>"));
    EXPECT_EQ(r0["emto"], QString("Bob <bob@example.org>"));
    EXPECT_EQ(r0["emsubject"], QString::fromUtf8("🚀 Launch"));
    EXPECT_EQ(r0["emcc"], QString());
    EXPECT_EQ(r0["embcc"], QString());
    // The text of a date column may have a T or a blank between day and time and may carry
    // fractions of a second. The first 19 characters with the T replaced are the same in each of
    // these forms.
    EXPECT_EQ(r0["emdate_sent"].left(19).replace('T', ' '), QString("2020-03-02 09:15:30"));
    EXPECT_EQ(r0["emdate_received"].left(19).replace('T', ' '), QString("2020-03-02 09:15:30"));
    EXPECT_EQ(r0["emmailbox"], QString("Import"));
    EXPECT_EQ(r0["embody"], QString::fromUtf8("Liftoff à 9h."));
    EXPECT_EQ(r0["emoriginal"], QString::fromUtf8(kPlainReplyTo));
    // The header is the text up to the first blank line, without that line.
    EXPECT_EQ(r0["emheader"], QString::fromUtf8(kPlainReplyTo).section("\n\n", 0, 0));
    // Project and note are stored exactly as the hook gave them, with outer blanks and the final
    // newline. The run does not tidy tags.
    EXPECT_EQ(r0["emtag_project"], QString(" Proj "));
    EXPECT_EQ(r0["emtag_note"], QString(" a note\n"));
    EXPECT_EQ(r0["emtag_keywords"], QString("k1,k2"));
    for (const char *empty : {"emtags", "emtag_mc", "emtag_im", "emtag_altsubject"})
        EXPECT_EQ(r0[empty], QString()) << empty;
    EXPECT_EQ(r1["emfrom"], QString::fromUtf8("René <rene@example.org>"));
    EXPECT_EQ(r1["emcc"], QString("Carol <carol@example.org>"));
    EXPECT_EQ(r1["embcc"], QString("boss@example.org"));
    EXPECT_EQ(r1["emdate_received"].left(19).replace('T', ' '), QString("2020-03-03 14:07:11"));
    EXPECT_EQ(r1["embody"], QString::fromUtf8("Chère équipe"));
    EXPECT_EQ(r2["embody"], QString("See"));

    // Attachments first, then inline parts; skipped contents are empty.
    auto parts = query(app, "select atemid, atmime_type, atfile_name, atfile_contents, attext "
                            "from brc_attachments order by atid");
    ASSERT_EQ(parts->rowCount(), 3);
    const Row p0{parts, 0}, p1{parts, 1}, p2{parts, 2};
    // The two messages without parts get no attachment row, so the three rows belong to the third
    // message.
    for (const Row &p : {p0, p1, p2})
        EXPECT_EQ(p["atemid"], first.ids[2]);
    EXPECT_EQ(p0["atfile_name"], QString("report.pdf"));
    EXPECT_EQ(p0["atmime_type"], QString("application/pdf"));
    // Skipping leaves out the contents but not the row: name and type are still recorded. The
    // inline picture below falls under the other setting and keeps its decoded bytes.
    EXPECT_TRUE(p0.bytes("atfile_contents").isEmpty());
    EXPECT_EQ(p1["atfile_name"], QString()); // the part without a name
    EXPECT_EQ(p1["atmime_type"], QString("application/octet-stream"));
    EXPECT_EQ(p2["atfile_name"], QString("dot.png"));
    EXPECT_EQ(p2.bytes("atfile_contents"), QByteArray::fromBase64("iVBORw0KGgo="));

    // The same files again: all duplicates with the ids of the first run.
    progress.clear();
    // Run without tags on purpose. The last check of this test shows that a duplicate leaves the
    // stored project alone and does not overwrite it with an empty one.
    const importer::Summary again = runImport(app, files, {}, &progress);
    EXPECT_EQ(again.imported, 0);
    EXPECT_EQ(again.duplicates, 3);
    // A duplicate hands back the id of the stored message in the place of its file, so the caller
    // gets usable ids whether a message was new or already known.
    EXPECT_EQ(again.ids, first.ids);
    EXPECT_EQ(progress.last(), QString("0 / 3"));
    EXPECT_EQ(db.scalar("select count(*) from brc_emails"), QString("3"));
    EXPECT_EQ(db.scalar("select count(*) from brc_emails where emtag_project = ' Proj '"), QString("3"));
}

// The import shows its progress after every file but hands the event loop
// its turn only once the work since the last turn took the budget, as an
// archive run started by hand does, not after every file.
TEST(ImportOwnLayout, TheEventLoopGetsItsTurnOnTheWorkBudget)
{
    App app;
    ArchiveDb db(app, Layout::Own, QStringLiteral("imp"));
    ASSERT_TRUE(db.ok());
    QTemporaryDir dir;
    QStringList files;
    for (int i = 0; i < 6; ++i)
        files << writeFile(dir, QStringLiteral("%1.eml").arg(i),
                           "From: a@example.test\r\nSubject: budget " + QByteArray::number(i) + "\r\n\r\nbody\r\n");
    app.MySQLOpen();
    ASSERT_TRUE(app.errMsg.isEmpty()) << app.errMsg.toStdString();
    // An hour is not used up by six small files, so no pause is expected; a budget of zero is used
    // up after each file and gives six. The second round meets files that the first one has
    // stored, so the count must not depend on a message being new.
    const struct
    {
        qint64 budgetMs;
        int yields;
    } cases[] = {{3600 * 1000, 0}, {0, 6}};
    for (const auto &c : cases) {
        QStringList progress;
        importer::Hooks hooks = hooksWith({}, &progress);
        int yields = 0;
        hooks.yield = [&yields] { ++yields; };
        importer::ImportRun run(app);
        // Set before the run starts, which is when the budget begins to matter.
        run.setYieldEvery(c.budgetMs);
        run.run(files, hooks);
        EXPECT_EQ(yields, c.yields) << c.budgetMs;
        EXPECT_EQ(progress.size(), files.size() + 1) << c.budgetMs; // every file, then the end
    }
}

TEST(ImportOwnLayout, DuplicateCheckComparesValuesAndIgnoresOnlyTheHour)
{
    App app;
    ArchiveDb db(app, Layout::Own, QStringLiteral("impdup"));
    ASSERT_TRUE(db.ok());
    QTemporaryDir dir;
    // The reference date of this test: the cases change one piece of it, or of the subject or
    // recipient, at a time.
    const QByteArray date = "Thu, 05 Mar 2020 10:20:30 +0000";
    // The second subject holds a quote, a backslash and text in the form of a placeholder. Each of
    // them would spoil the comparison if the value were pasted into the statement without care.
    const QStringList stored = {
        writeFile(dir, "s1.eml", simple("Sale now", date)),
        writeFile(dir, "s2.eml", simple("It's a \\ test %sender%", date)),
    };
    ASSERT_EQ(runImport(app, stored).imported, 2);

    struct Case
    {
        const char *what;
        QByteArray bytes;
        bool duplicate;
    };
    // 13:20:30 +0300 is the same moment as 10:20:30 +0000, and in stored wall clock time the two
    // differ in the hour alone, so they match. A change of minute, second or day makes a new
    // message. Percent and underscore are LIKE wildcards, and the cases show that they count as
    // plain characters in the subject and the recipient.
    const Case cases[] = {
        {"same message", simple("Sale now", date), true},
        {"subject with blanks around", simple("   Sale now  ", date), true},
        {"quote, backslash and placeholder", simple("It's a \\ test %sender%", date), true},
        {"another hour (time zone)", simple("Sale now", "Thu, 05 Mar 2020 13:20:30 +0300"), true},
        {"percent is no wildcard", simple("Sale%", date), false},
        {"underscore is no wildcard", simple("Sale_now", date), false},
        {"other minute", simple("Sale now", "Thu, 05 Mar 2020 10:21:30 +0000"), false},
        {"other second", simple("Sale now", "Thu, 05 Mar 2020 10:20:31 +0000"), false},
        {"other day", simple("Sale now", "Fri, 06 Mar 2020 10:20:30 +0000"), false},
        {"other recipient", simple("Sale now", date, "x%@example.org"), false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = writeFile(dir, QStringLiteral("c%1.eml").arg(n++), c.bytes);
        // The check is called without a run and uses the connection that the import above left
        // open; this loop opens none itself.
        importer::ImportRun run(app);
        qint64 id = 0;
        QString error;
        // The outcome is the return value. The id and error text are filled through pointers, and
        // the error is printed if the outcome is not the expected one.
        const auto outcome = run.checkDuplicate(importer::readImportFile(path), &id, &error);
        EXPECT_EQ(outcome, c.duplicate ? importer::ImportRun::Dup::Duplicate : importer::ImportRun::Dup::New)
            << error.toStdString();
    }
}

// A group without addresses keeps its name in the recipients, a 12-hour
// time its half of the day; a copy an earlier import stored without them is
// still found.
TEST(ImportOwnLayout, GroupNamesAndTwelveHourTimesAreStoredAndEarlierCopiesFound)
{
    App app;
    ArchiveDb db(app, Layout::Own, QStringLiteral("impgroup"));
    ASSERT_TRUE(db.ok());
    QTemporaryDir dir;
    // The recipient is a group with no members followed by a comment in parentheses. The group
    // name with its colon and semicolon is kept and the comment dropped. 06:09:22 PM becomes
    // 18:09:22 with no shift for the zone.
    const QString path = writeFile(dir, "g.eml",
                                   simple("Report", "Wed 29 May 2019 06:09:22 PM EDT",
                                          "unlisted-recipients:; (no To-header on input)"));
    const importer::Summary first = runImport(app, {path});
    ASSERT_EQ(first.imported, 1);
    EXPECT_EQ(db.scalar("select emto from brc_emails"), QString("unlisted-recipients:;"));
    EXPECT_EQ(db.scalar("select date_format(emdate_sent, '%Y-%m-%d %H:%i:%s') from brc_emails"),
              QString("2019-05-29 18:09:22"));

    // As an earlier import stored it: no To, the hour read without its PM.
    ASSERT_TRUE(db.sql("update brc_emails set emto = '', emdate_sent = '2019-05-29 06:09:22', "
                       "emdate_received = '2019-05-29 06:09:22'")
                    .isEmpty());
    // The stored copy now differs in two ways. Its hour, 06 against 18, is covered by the hour
    // being left open. The empty recipient is not, so the check also has to accept a copy stored
    // without the group name.
    const importer::Summary again = runImport(app, {path});
    EXPECT_EQ(again.imported, 0);
    EXPECT_EQ(again.duplicates, 1);
    EXPECT_EQ(db.scalar("select count(*) from brc_emails"), QString("1"));
}

TEST(ImportOwnLayout, AFailingMessageLeavesNoRowsAndIsNamed)
{
    App app;
    ArchiveDb db(app, Layout::Own, QStringLiteral("impfail"));
    ASSERT_TRUE(db.ok());
    QTemporaryDir dir;
    // Parts cannot be stored: the message with parts must vanish whole.
    ASSERT_FALSE(db.sql("drop table brc_attachments").startsWith("ERROR"));
    const QString withParts = writeFile(dir, "parts.eml", kParts);
    const QString missing = dir.filePath("gone.eml");
    const QString plain = writeFile(dir, "plain.eml", kPlainReplyTo);
    QStringList progress;
    // The two files that fail come first, so the last one being stored shows that neither failure
    // ends the run. Progress is still reported for a file that fails.
    const importer::Summary s = runImport(app, {withParts, missing, plain}, {}, &progress);
    EXPECT_EQ(s.imported, 1);
    EXPECT_EQ(s.duplicates, 0);
    EXPECT_EQ(progress, QStringList({"0 / 0", "0 / 0", "0 / 0", "1 / 0"}));
    // Failures are listed in the order of the files here, which the index checks below rely on.
    ASSERT_EQ(s.failures.size(), 2);
    EXPECT_EQ(s.failures[0].path, withParts);
    // Compared by its beginning only, since the rest of the reason is free to vary.
    EXPECT_TRUE(s.failures[0].reason.startsWith("storing failed")) << s.failures[0].reason.toStdString();
    EXPECT_EQ(s.failures[1].path, missing);
    // The message row is written for a message whose parts then cannot be stored. One remaining
    // row shows that it was taken back along with them.
    EXPECT_EQ(db.scalar("select count(*) from brc_emails"), QString("1"));
    EXPECT_EQ(db.scalar("select emsubject from brc_emails"), QString::fromUtf8("🚀 Launch"));

    const QString text = importer::failureText(s);
    // The heading counts the failures against the number of files given: two out of three.
    EXPECT_TRUE(text.startsWith("2 of 3 files were not imported")) << text.toStdString();
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(withParts)));
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(missing)));
}

TEST(ImportOwnLayout, FilesWithoutHeaderLinesAreListedNotStored)
{
    App app;
    ArchiveDb db(app, Layout::Own, QStringLiteral("impjunk"));
    ASSERT_TRUE(db.ok());
    QTemporaryDir dir;
    QByteArray junk(3000, Qt::Uninitialized);
    // A fixed pattern, so that a failure can be repeated. 131 is odd, so 256 steps in a row run
    // through every byte value, with zeros, line ends and bytes above 127 among them; it starts 7,
    // 138, 13.
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = char((i * 131 + 7) % 256);
    // The length of the last entry is given because its bytes include zeros: built from the
    // literal alone, the array would end at the first one and hold 8 bytes instead of 16.
    const QStringList notMessages{writeFile(dir, "empty.eml", ""), writeFile(dir, "junk.eml", junk),
                                  writeFile(dir, "blank.eml", "\n\n  \n"),
                                  writeFile(dir, "png.eml", QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16))};
    const QString plain = writeFile(dir, "plain.eml", kPlainReplyTo);
    const importer::Summary s = runImport(app, notMessages + QStringList{plain});
    EXPECT_EQ(s.imported, 1);
    ASSERT_EQ(s.failures.size(), notMessages.size());
    for (int i = 0; i < notMessages.size(); ++i) {
        // Each rejected file is named in its turn, and the proper message after them is still
        // stored.
        EXPECT_EQ(s.failures[i].path, notMessages[i]);
        EXPECT_EQ(s.failures[i].reason, QString("not an e-mail message"));
    }
    EXPECT_EQ(db.scalar("select count(*) from brc_emails"), QString("1"));
    EXPECT_TRUE(importer::failureText(s).contains("junk.eml: not an e-mail message"));
}

// A FIFO named like a message file, chosen alone or lying in a chosen
// folder, is listed without being opened: reading it would wait for ever.
TEST(ImportOwnLayout, AFifoIsListedWithoutBeingRead)
{
    App app;
    ArchiveDb db(app, Layout::Own, QStringLiteral("impfifo"));
    ASSERT_TRUE(db.ok());
    QTemporaryDir dir;
    const QString fifo = dir.filePath("x.eml");
    // Has no writer, so an ordinary open for reading would block the test thread itself.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString plain = writeFile(dir, "plain.eml", kPlainReplyTo);
    // In the second round the folder also holds plain.eml, which is then appended once more. Both
    // mentions meet the copy stored in the first round, so the archive still ends with one
    // message.
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "in a folder" : "alone");
        const QStringList files = folder ? importer::messageFilesIn({dir.path()}) : QStringList{fifo};
        // The folder search lists by name and does not drop the FIFO; turning it away is left to
        // the reading step.
        ASSERT_TRUE(files.contains(fifo));
        // Should the import open it after all, a writer ends its wait.
        std::atomic<bool> done{false}, unblocked{false};
        // Waits up to 500 times 10 ms, about five seconds, for the run to finish by itself. Only
        // then does it start trying to open the FIFO for writing, so a slow but correct run is
        // hardly disturbed.
        std::thread watchdog([&] {
            for (int i = 0; i < 500 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            while (!done) {
                // Opening a FIFO for writing without blocking fails while nobody has it open for
                // reading. Success therefore proves that the import is in its open or read, and
                // closing again gives that reader an end of file.
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    unblocked = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const importer::Summary s = runImport(app, files + QStringList{plain});
        // Must be set before the join, because the watchdog loops until it sees the flag. The join
        // in turn comes before the next ASSERT: leaving the test with a thread still joinable
        // would terminate the program.
        done = true;
        watchdog.join();
        EXPECT_FALSE(unblocked) << "the import opened the FIFO";
        ASSERT_EQ(s.failures.size(), 1);
        EXPECT_EQ(s.failures[0].path, fifo);
        EXPECT_EQ(s.failures[0].reason, QString("the file could not be read (it is not a regular file)"));
    }
    EXPECT_EQ(db.scalar("select count(*) from brc_emails"), QString("1"));
}

TEST(ImportOwnLayout, AFailedExtractionIsLoggedAndTheMessageStored)
{
    App app;
    ArchiveDb db(app, Layout::Own, QStringLiteral("impextract"));
    ASSERT_TRUE(db.ok());
    QTemporaryDir dir;
    app.logFile = dir.filePath("brindlecot.log");
    app.pathToTesseract = QStringLiteral("/usr/bin/tesseract");
    app.pathToTika = writeFile(dir, "tika", "#!/bin/sh\nexit 1\n");
    // Done after writing, since a new file is not executable and this setting also takes away the
    // right to write to it.
    QFile::setPermissions(app.pathToTika, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QString parts = writeFile(dir, "parts.eml", kParts);
    const importer::Summary s = runImport(app, {parts});
    EXPECT_EQ(s.imported, 1);
    EXPECT_TRUE(s.failures.isEmpty());
    QFile log(app.logFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // The log line names the file and the attachment, so that a text missing from the archive can
    // be traced back to its message.
    EXPECT_TRUE(text.contains("Import of " + QDir::toNativeSeparators(parts) + ": attachment \"report.pdf\": text not extracted"))
        << text.toStdString();
    // The picture part decodes to 8 bytes, the PNG signature with no image behind it, so it is
    // turned down as a picture.
    EXPECT_TRUE(text.contains(": attachment \"dot.png\": text not extracted (not a picture")) << text.toStdString();
    // The parts are stored whether or not their text could be had: two attachments and one inline
    // picture.
    EXPECT_EQ(db.scalar("select count(*) from brc_attachments"), "3");
}

namespace {

// Four message files "<word> 0" to "<word> 3", a second apart at hour:00.
QStringList fourFiles(const QTemporaryDir &dir, const QByteArray &word, int hour)
{
    // The hour is put into the date as it is, so it must have two digits. Word, number and second
    // keep the four messages distinct in the duplicate check, which does not look at the hour.
    QStringList files;
    for (int i = 0; i < 4; ++i)
        files << writeFile(dir, QStringLiteral("%1%2.eml").arg(QString::fromLatin1(word)).arg(i),
                           simple(word + ' ' + QByteArray::number(i),
                                  "Sat, 07 Mar 2020 " + QByteArray::number(hour) + ":00:0" + QByteArray::number(i) + " +0000"));
    return files;
}

} // namespace

TEST(ImportOwnLayout, ALostConnectionTakesBackItsBatchAndTheNextRunCompletesIt)
{
    App app;
    ArchiveDb db(app, Layout::Own, QStringLiteral("impkill"));
    ASSERT_TRUE(db.ok());
    QTemporaryDir dir;
    const QStringList files = fourFiles(dir, "Kill", 11);
    // Opened here and not through the helper, because the hook below needs the id of the very
    // session the run uses.
    app.MySQLOpen();
    ASSERT_TRUE(app.dbConnectionBR->isOpen());
    importer::ImportRun run(app);
    int newMessages = 0;
    importer::Hooks hooks;
    // The test relies on the tags being asked for once per new message, before that message is
    // stored. That makes this hook a way to step in between two messages of one batch.
    hooks.tags = [&] {
        // The server drops the session just before the third new message.
        if (++newMessages == 3)
            db.sql(QStringLiteral("KILL %1").arg(app.dbConnectionBR->connectionId()));
        return importer::Tags{};
    };
    const importer::Summary s = run.run(files, hooks);
    // Losing the connection is no reason to end the run: the fourth file is still handled over a
    // new one.
    EXPECT_FALSE(s.stopped);
    EXPECT_EQ(s.imported, 1);          // only the one after the reconnect
    EXPECT_EQ(s.ids.size(), 1);
    ASSERT_EQ(s.failures.size(), 3);   // the lost message and the uncommitted two before it
    QStringList failed;
    for (const auto &f : s.failures)
        failed << f.path;
    // Sorted first, because the order in which the lost message and the two taken back are listed
    // is left open.
    failed.sort();
    EXPECT_EQ(failed, files.mid(0, 3));
    EXPECT_EQ(db.scalar("select count(*) from brc_emails"), QString("1"));

    // The rows taken back must not count as duplicates now. Three files are stored, the fourth is
    // recognised, and the archive holds four.
    const importer::Summary next = runImport(app, files);
    EXPECT_EQ(next.imported, 3);
    EXPECT_EQ(next.duplicates, 1);
    EXPECT_EQ(db.scalar("select count(*) from brc_emails"), QString("4"));
}

TEST(ImportOwnLayout, AQuitDuringAPauseEndsTheRunAndNamesTheRest)
{
    App app;
    ArchiveDb db(app, Layout::Own, QStringLiteral("impquit"));
    ASSERT_TRUE(db.ok());
    QTemporaryDir dir;
    const QStringList files = fourFiles(dir, "Quit", 12);
    app.MySQLOpen();
    ASSERT_TRUE(app.dbConnectionBR->isOpen());
    importer::ImportRun run(app);
    run.setYieldEvery(0); // a pause after every file
    importer::Hooks hooks;
    // The program is asked to quit during the pause after the second file.
    int pauses = 0;
    // With a pause after each file, the second one falls after "Quit 1". The flag is looked at
    // before the third file, so two messages are stored and two are left.
    hooks.yield = [&] {
        if (++pauses == 2)
            app.quitting = true;
    };
    const importer::Summary s = run.run(files, hooks);
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(s.imported, 2);
    ASSERT_EQ(s.failures.size(), 2);
    for (int i = 0; i < 2; ++i) {
        // The first two files were handled, so the failures start with the third: failure 0 is
        // file 2 and failure 1 is file 3.
        EXPECT_EQ(s.failures[i].path, files[i + 2]);
        EXPECT_EQ(s.failures[i].reason, QStringLiteral("not handled: Brindlecot was asked to quit"));
    }
    EXPECT_EQ(db.scalar("select count(*) from brc_emails"), QString("2")) << "what was stored stays";

    // The flag belongs to the App, not to the run, so it has to be cleared before another run can
    // do its work.
    app.quitting = false;
    const importer::Summary next = runImport(app, files);
    EXPECT_EQ(next.imported, 2);
    EXPECT_EQ(next.duplicates, 2);
    EXPECT_EQ(db.scalar("select count(*) from brc_emails"), QString("4"));
}

TEST(ImportMailStewardLayout, StoresRowsOriginalPartsAndTags)
{
    App app;
    ArchiveDb db(app, Layout::MailSteward, QStringLiteral("impms"));
    ASSERT_TRUE(db.ok());
    app.skipAttachments = 1;
    app.skipInlineAttachments = 0;
    QTemporaryDir dir;
    const QStringList files = {writeFile(dir, "2.eml", kLatinCc), writeFile(dir, "3.eml", kParts)};
    // A note alone is enough to have a tag row written for each message; the project in that row
    // stays empty.
    const importer::Summary s = runImport(app, files, {QString(), QString(), QStringLiteral("only a note")});
    ASSERT_EQ(s.imported, 2) << importer::failureText(s).toStdString();

    auto email = query(app, "select `id`, mailbox, body_fld, subj_fld, date_fld, from_fld, to_fld, attachNames, "
                            "attachText, numAttach, notes_fld, headings from email order by `id`");
    ASSERT_EQ(email->rowCount(), 2);
    const Row e0{email, 0}, e1{email, 1};
    EXPECT_EQ(e0["id"], s.ids[0]);
    EXPECT_EQ(e0["mailbox"], QString("Import"));
    EXPECT_EQ(e0["body_fld"], QString::fromUtf8("Chère équipe"));
    EXPECT_EQ(e0["subj_fld"], QString::fromUtf8("Réunion"));
    // This layout has one date column, and it takes 14:07:11 and not the sent time 14:05:09.
    EXPECT_EQ(e0["date_fld"].left(19).replace('T', ' '), QString("2020-03-03 14:07:11")); // the received date
    EXPECT_EQ(e0["from_fld"], QString::fromUtf8("René <rene@example.org>"));
    // There are no columns for copy recipients here, so the joined line is stored. The duplicate
    // check must compare with the same joined form, or messages with copies would be imported
    // again.
    EXPECT_EQ(e0["to_fld"], QString("team@example.org, cc:Carol <carol@example.org>, bcc:boss@example.org"));
    EXPECT_EQ(e0["attachNames"], QString());
    EXPECT_EQ(e0["numAttach"], QString("0"));
    // Parts record their names and count although no text was extracted.
    EXPECT_EQ(e1["attachNames"], QString("report.pdf,,dot.png"));
    // The part without a name is counted too and leaves an empty place between the commas, so
    // names and parts keep the same positions.
    EXPECT_EQ(e1["numAttach"], QString("3"));
    EXPECT_EQ(e1["attachText"], QString());
    EXPECT_TRUE(e1["headings"].endsWith("boundary=outer42\r\n\r\n"));

    auto orig = query(app, "select `id`, orig_fld from origemail order by `id`");
    ASSERT_EQ(orig->rowCount(), 2);
    // The original is stored behind a short prefix that ends with a newline. It must be cut off
    // before the text is parsed as a message, as is done below with cutStoredPrefix.
    EXPECT_EQ((Row{orig, 1}["orig_fld"]), QStringLiteral("0         \n") + QString::fromUtf8(kParts));
    // The 8-bit Latin-1 message in the 7-bit form that reads as it does.
    const QByteArray latin = page::cutStoredPrefix((Row{orig, 0}["orig_fld"]).toUtf8());
    // The cast matters: where char is signed, a byte such as 0xE8 would be negative and pass as
    // smaller than 0x80.
    EXPECT_TRUE(std::all_of(latin.cbegin(), latin.cend(), [](char c) { return uchar(c) < 0x80; }));
    // The stored bytes differ from the file here, so the comparison is between the texts that come
    // out of parsing both.
    EXPECT_EQ(mime::MimeMessage::parse(latin).plainText(), mime::MimeMessage::parse(kLatinCc).plainText());
    EXPECT_TRUE(mime::MimeMessage::parse(latin).plainText().contains(QString::fromUtf8("Chère")));

    auto att = query(app, "select `id`, mimetype_fld, filename_fld, size_fld, attach_fld from attachments");
    ASSERT_EQ(att->rowCount(), 3);
    EXPECT_EQ((Row{att, 0}["filename_fld"]), QString("report.pdf"));
    // The size describes what was stored, not what the message carried: 0 for the skipped
    // attachment and 8 for the picture, whose base64 text decodes to 8 bytes.
    EXPECT_EQ((Row{att, 0}["size_fld"]), QString("0"));
    EXPECT_TRUE((Row{att, 0}.bytes("attach_fld")).isEmpty());
    EXPECT_EQ((Row{att, 2}["filename_fld"]), QString("dot.png"));
    EXPECT_EQ((Row{att, 2}["size_fld"]), QString::number(QByteArray::fromBase64("iVBORw0KGgo=").size()));
    EXPECT_EQ((Row{att, 2}.bytes("attach_fld")), QByteArray::fromBase64("iVBORw0KGgo="));

    auto tags = query(app, "select `id`, project, keywords, importance, note from tags order by `id`");
    ASSERT_EQ(tags->rowCount(), 2);
    EXPECT_EQ((Row{tags, 0}["note"]), QString("only a note"));
    EXPECT_EQ((Row{tags, 0}["project"]), QString());

    // Again: both found, the one with copy recipients too; no tag row without tags.
    const importer::Summary again = runImport(app, files);
    EXPECT_EQ(again.duplicates, 2);
    EXPECT_EQ(again.ids, s.ids);
    // Imports a further message with no tags; the two tag rows from the first run must remain the
    // only ones.
    const importer::Summary untagged = runImport(app, {writeFile(dir, "4.eml", kPlainReplyTo)});
    EXPECT_EQ(untagged.imported, 1);
    EXPECT_EQ(db.scalar("select count(*) from tags"), QString("2"));

    // The MailSteward check: values, not patterns; only the hour left open.
    const QByteArray date = "Thu, 05 Mar 2020 10:20:30 +0000";
    ASSERT_EQ(runImport(app, {writeFile(dir, "5.eml", simple("Sale now", date))}).imported, 1);
    const std::pair<QByteArray, bool> cases[] = {
        {simple("Sale now", "Thu, 05 Mar 2020 12:20:30 +0200"), true},
        {simple("Sale%", date), false},
        {simple("Sale_now", date), false},
        {simple("Sale now", "Thu, 05 Mar 2020 10:20:31 +0000"), false},
        {simple("Sale now", date, "%"), false},
    };
    int n = 0;
    for (const auto &[bytes, duplicate] : cases) {
        importer::ImportRun run(app);
        qint64 id = 0;
        QString error;
        // The number is raised while the name is built, so the n printed on a failure is one
        // higher than the one in the file name.
        const auto f = importer::readImportFile(writeFile(dir, QStringLiteral("ms%1.eml").arg(n++), bytes));
        EXPECT_EQ(run.checkDuplicate(f, &id, &error),
                  duplicate ? importer::ImportRun::Dup::Duplicate : importer::ImportRun::Dup::New)
            << n << " " << error.toStdString();
    }
}

// ---------------------------------------------------------------------------
// The window and the commands

namespace {

// Answers notices in place of a user: it records the text and presses the button, so that a test
// neither hangs on a notice nor misses one.
struct NoticeCatcher
{
    QStringList texts;
    NoticeCatcher()
    {
        // The driver is shared by the whole process and captures this object's address. The
        // catcher must stay where it is while in use, and the destructor has to take the driver
        // away again.
        wMessage::driver() = [this](wMessage *w) {
            texts.append(w->StaticText1()->text());
            w->PushButton1()->click();
        };
    }
    ~NoticeCatcher() { wMessage::driver() = nullptr; }
};

} // namespace

TEST(ImportRunEntry, IncompleteSettingsAreToldAndNothingIsTried)
{
    App app;
    NoticeCatcher notices;
    // One of the connection values is left empty, which is enough for the settings to count as
    // incomplete.
    app.MySQL = QStringList{"127.0.0.1", "", "u", "p", "db", "0", "0"};
    // The path does not exist. Had the run got as far as reading files, a second notice or a
    // failure text would show it.
    app.impeml = {QStringLiteral("/nonexistent/a.eml")};
    app.importedIDs = {"7"};
    app.importEmail();
    ASSERT_EQ(notices.texts.size(), 1);
    // Compared in the form the notice window displays, which may differ from the raw text.
    EXPECT_EQ(notices.texts[0], wMessage::shownText(importer::incompleteSettingsText()));
    EXPECT_TRUE(app.errMsg.isEmpty());
    // The chosen files and the ids of an earlier run are cleared even though nothing was imported,
    // so a later command does not start from stale lists.
    EXPECT_TRUE(app.impeml.isEmpty());
    EXPECT_TRUE(app.importedIDs.isEmpty());
    EXPECT_FALSE(app.importRunning);
}

TEST(ImportWindow, OpensWithProjectsRunsAndHandsOverTheIds)
{
    App app;
    ArchiveDb db(app, Layout::Own, QStringLiteral("impwin"));
    ASSERT_TRUE(db.ok());
    NoticeCatcher notices;
    // Beta occurs twice and one project is empty, while the list in the window is expected to hold
    // Alpha and Beta: distinct, sorted and without the empty one. The helper's answer starts with
    // ERROR when a statement fails.
    ASSERT_FALSE(db.sql("insert into brc_emails (emmailbox, emtag_project) values ('x', 'Beta'), ('x', 'Alpha'), "
                        "('x', 'Beta'), ('x', '')")
                     .startsWith("ERROR"));
    QTemporaryDir dir;
    // Filled before the window is made, because the number of files is shown as soon as it exists.
    app.impeml = {writeFile(dir, "1.eml", kPlainReplyTo), dir.filePath("missing.eml"),
                  writeFile(dir, "3.eml", kLatinCc)};
    bool searched = false;
    // The callback is kept outside the window and refers to a local of this test, so it is reset
    // before the test ends.
    wImport::setMainWindowSearch([&] { searched = true; });

    wImport *w = wImport::instance();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), QString("Quorvanta Pro"));
    EXPECT_EQ(w->content()->size(), QSize(445, 340));
    EXPECT_EQ(w->TextField1()->text(), QString("3"));
    ASSERT_EQ(w->cbProject()->count(), 2);
    EXPECT_EQ(w->cbProject()->itemText(0), QString("Alpha"));
    EXPECT_EQ(w->cbProject()->itemText(1), QString("Beta"));
    EXPECT_EQ(w->PushButton1()->text(), App::ltImportStart());
    EXPECT_TRUE(w->PushButton1()->isDefault());
    EXPECT_EQ(app.prevWin, QString("IMP"));

    w->show();
    // Typed into the editable box and not among the listed projects, so a new project can be given
    // at import time.
    w->cbProject()->setEditText(QStringLiteral("Gamma"));
    w->tfKeywords()->setText(QStringLiteral(" one , two ,"));
    w->taNote()->setPlainText(QStringLiteral("note\nline"));
    w->grab().save(QStringLiteral("/tmp/brc-import-window.png"));
    // The import runs inside the click: when it returns, the run is over and its results can be
    // checked without waiting.
    w->PushButton1()->click();

    // The same button now finishes, so a second click closes the window instead of importing
    // again.
    EXPECT_EQ(w->PushButton1()->text(), App::ltArchFinish());
    EXPECT_FALSE(w->PushButton2()->isVisible());
    EXPECT_EQ(w->TextField2()->text(), QString("2 / 0"));
    EXPECT_EQ(app.importedIDs.size(), 2);
    EXPECT_TRUE(app.impeml.isEmpty());
    // The missing file is named once the run is over.
    ASSERT_EQ(notices.texts.size(), 1);
    EXPECT_TRUE(notices.texts[0].contains("missing.eml")) << notices.texts[0].toStdString();
    EXPECT_TRUE(app.errMsg.isEmpty());
    // The keywords typed as " one , two ," are stored as "one,two,", with the final empty entry
    // kept. The doubled backslash reaches the server as \n inside the literal, which MySQL reads
    // as a newline.
    EXPECT_EQ(db.scalar("select count(*) from brc_emails where emtag_project = 'Gamma' and "
                        "emtag_keywords = 'one,two,' and emtag_note = 'note\\nline'"),
              QString("2"));

    QPointer<wImport> guard(w);
    // Finishing starts the search in the main window; closing with Escape, tested below, must not.
    w->PushButton1()->click(); // Done!
    EXPECT_TRUE(searched);
    EXPECT_EQ(wImport::existing(), nullptr);
    wImport::setMainWindowSearch(nullptr);
    // Deferred deletions wait for an event loop, and none runs here. Sending them by hand destroys
    // the closed window while the App is still alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(ImportWindow, EscapeClosesWithoutSearchAndStartWithoutFilesDoesNothing)
{
    App app;
    app.MySQL = QStringList{"", "", "", "", "", "0", "0"}; // nothing to connect to: no notice either
    bool searched = false;
    wImport::setMainWindowSearch([&] { searched = true; });
    wImport *w = wImport::instance();
    EXPECT_EQ(w->TextField1()->text(), QString("0"));
    w->show();
    w->PushButton1()->click(); // no files: stays ready
    EXPECT_EQ(w->PushButton1()->text(), App::ltImportStart());
    EXPECT_EQ(wImport::existing(), w);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the window, so the test does not depend on which window has the keyboard
    // focus.
    QCoreApplication::sendEvent(w, &esc);
    EXPECT_EQ(wImport::existing(), nullptr);
    EXPECT_FALSE(searched);
    wImport::setMainWindowSearch(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(ImportCommands, FileAndFolderCommandsFillTheListAndOpenTheWindow)
{
    App app;
    NoticeCatcher notices; // no archive configured: the window tells it and stays
    app.MySQL = QStringList{"", "", "", "", "", "0", "0"};
    QTemporaryDir dir;
    const QString a = writeFile(dir, "f/a.eml", "x"), b = writeFile(dir, "f/b.EML", "x");
    writeFile(dir, "f/c.txt", "x");

    QStringList shownCounts;
    // Must be called before the command. The timer fires in the event loop the command runs while
    // its window is open, notes the file count shown and closes the window, which lets the command
    // return.
    const auto closeWhenShown = [&] {
        QTimer::singleShot(0, [&] {
            if (wImport *w = wImport::existing()) {
                shownCounts.append(w->TextField1()->text());
                w->PushButton2()->click();
            }
        });
    };

    // Gives the files in an order that is not alphabetical, which shows whether the command sorts
    // them.
    importer::fileChooser() = [&] { return QStringList{b, a}; };
    app.impeml = {QStringLiteral("/old/choice.eml")};
    closeWhenShown();
    EXPECT_FALSE(app._FileOpenFile_Action());
    EXPECT_EQ(app.impeml, QStringList({b, a})); // the dialog's order, the old choice gone

    // An empty list stands for a cancelled dialog. It clears the previous choice, and no closer is
    // armed because no window is expected.
    importer::fileChooser() = [] { return QStringList(); };
    EXPECT_FALSE(app._FileOpenFile_Action());
    EXPECT_TRUE(app.impeml.isEmpty());

    OpenFolderDialogMBS::driver() = [&](const OpenFolderDialogMBS &d) {
        EXPECT_EQ(d.ActionButtonLabel, QString("Select Folder"));
        EXPECT_TRUE(d.MultipleSelection);
        return QStringList{dir.filePath("f")};
    };
    closeWhenShown();
    EXPECT_FALSE(app._FileOpenFolder_Action());
    QStringList got = app.impeml;
    // The command takes the order the folder search delivers, which is not fixed, so the list is
    // sorted before it is compared.
    got.sort();
    EXPECT_EQ(got, QStringList({a, b}));

    OpenFolderDialogMBS::driver() = [](const OpenFolderDialogMBS &) { return QStringList(); };
    EXPECT_FALSE(app._FileOpenFolder_Action());
    EXPECT_TRUE(app.impeml.isEmpty());

    // Two entries for four commands: the cancelled ones added none, and each window counted the
    // two message files without the text file.
    EXPECT_EQ(shownCounts, QStringList({"2", "2"}));
    // Both drivers capture locals by reference and would point to dead objects after this test.
    importer::fileChooser() = nullptr;
    OpenFolderDialogMBS::driver() = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The file command's panel opens as the folder chooser does: in the folder
// the files were chosen from last (or the nearest one above it that still
// exists), else at home; never in the program's working folder.
TEST(ImportCommands, TheFileChooserOpensInTheLastFolderChosenElseAtHome)
{
    // Declared before the App, so the replaced home folder is in place when the App is made and is
    // still there when it goes.
    testenv::PrivateHome home;
    App app;
    NoticeCatcher notices; // no archive configured: the import window tells it
    app.MySQL = QStringList{"", "", "", "", "", "0", "0"};
    QTemporaryDir elsewhere;
    const QString cwd = QDir::currentPath();
    // Makes the working folder differ from home. Otherwise a panel opening in the wrong one of the
    // two could go unnoticed.
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    const QString mail = home.path() + "/mail";
    ASSERT_TRUE(QDir().mkpath(mail + "/may"));
    QFile eml(mail + "/may/a.eml");
    ASSERT_TRUE(eml.open(QIODevice::WriteOnly));
    eml.close();

    // The real panel: where it opens, then the file chosen or Cancel; the
    // import window a choice opens is closed again.
    auto opensIn = [&app](const QString &choose) {
        QString shown;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto *panel = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                // The timer may fire again while the panel is closing. Once its folder is noted it
                // has been answered, and must not be answered a second time.
                if (!shown.isEmpty())
                    return;
                shown = panel->directory().absolutePath();
                if (choose.isEmpty()) {
                    panel->reject();
                } else {
                    panel->selectFile(choose);
                    // Called by name because QFileDialog declares accept as protected.
                    QMetaObject::invokeMethod(panel, "accept");
                }
            } else if (wImport *w = wImport::existing(); w && w->isVisible()) {
                w->PushButton2()->click();
            }
        });
        // The command blocks in the panel's own event loop, so the answer has to come from a timer
        // that was started before it.
        poll.start(10);
        app._FileOpenFile_Action();
        return shown;
    };
    // With no earlier choice the panel opens at home. Choosing a file in mail/may makes that the
    // next start; deleting may falls back to mail, and deleting mail falls back to home. The steps
    // build on each other and cannot be reordered.
    EXPECT_EQ(opensIn(mail + "/may/a.eml"), QFileInfo(home.path()).absoluteFilePath());
    EXPECT_EQ(app.impeml, QStringList{mail + "/may/a.eml"});
    // A cancelled panel leaves the remembered folder as it is, which the next two steps depend on.
    EXPECT_EQ(opensIn(QString()), mail + "/may");
    ASSERT_TRUE(QDir(mail + "/may").removeRecursively());
    EXPECT_EQ(opensIn(QString()), mail);
    ASSERT_TRUE(QDir(mail).removeRecursively());
    EXPECT_EQ(opensIn(QString()), QFileInfo(home.path()).absoluteFilePath());
    // Put back before the temporary folder is removed, so that the process does not stay in a
    // deleted folder.
    QDir::setCurrent(cwd);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A tool window larger than its screen opens inside it, its controls
// reached by scrolling; where it fits, it keeps its fixed design size.
TEST(ImportWindow, OpensWithinTheScreenAndScrollsToEveryControl)
{
    if (!testenv::onScreens({"440x320", "1366x768"}))
        return;
    App app;
    NoticeCatcher notices; // no archive configured: the window tells it
    app.MySQL = QStringList{"", "", "", "", "", "0", "0"};
    wImport *w = wImport::instance();
    ASSERT_TRUE(w);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::qWait(50); // the fit once the frame is known
    EXPECT_EQ(testenv::pastTheScreen(w), QString());
    auto *area = w->findChild<QScrollArea *>(QStringLiteral("contentScroll"));
    ASSERT_NE(area, nullptr);
    // The content keeps its design size even on the small screen, where 440 by 320 is less than
    // 445 by 340. The scroll area around it is what shrinks.
    EXPECT_EQ(area->widget()->size(), QSize(445, 340));
    const QRect avail = w->screen()->availableGeometry();
    // The height of the window outside the scroll area, which must also fit on the screen.
    const int bar = w->height() - area->height();
    // The size is checked only where there is room: 449 pixels across and 344 plus the bar down.
    // On the 440 pixel screen the condition fails and scrolling is what counts.
    if (avail.width() >= 445 + 4 && avail.height() >= 340 + bar + 4) {
        EXPECT_EQ(area->size(), QSize(445, 340));
    }
    EXPECT_EQ(w->minimumSize(), w->maximumSize()) << "not resizable";
    int reached = 0;
    const QStringList missed = testenv::unreachable(area, {area->widget()}, &reached);
    EXPECT_TRUE(missed.isEmpty()) << missed.join(QStringLiteral("; ")).toStdString();
    // Guards the check above, since an empty list of missed controls would also result from a
    // search that found no controls.
    EXPECT_GE(reached, 8);
    w->PushButton2()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(ImportWindow, ARunEndedByAnExceptionGivesBackItemsCursorAndFlag)
{
    App app;
    ArchiveDb db(app, Layout::Own, QStringLiteral("impexc"));
    ASSERT_TRUE(db.ok());
    NoticeCatcher notices;
    QAction openFile, openFolder;
    openFile.setObjectName("FileOpenFile");
    openFolder.setObjectName("FileOpenFolder");
    // The App now points to actions that live on this test's stack, so the list must be emptied
    // before they are destroyed.
    app.menuActions << &openFile << &openFolder;
    QTemporaryDir dir;
    app.impeml = {writeFile(dir, "1.eml", kPlainReplyTo), writeFile(dir, "3.eml", kLatinCc)};
    wImport *w = wImport::instance();
    ASSERT_TRUE(w);
    w->show();
    bool offInRun = false;
    // The progress shown after the first message throws.
    QObject::connect(w->TextField2(), &QLineEdit::textChanged, w, [&] {
        // Recorded before the throw, because the state during the run cannot be seen afterwards:
        // both menu items off and the wait cursor shown. Without it, the checks below would also
        // pass if nothing had ever been switched.
        offInRun = !openFile.isEnabled() && !openFolder.isEnabled() && platform::waitCursorShown();
        throw std::runtime_error("disk on fire");
    });
    // The exception starts in a slot called from within the run and has to be caught before this
    // click returns; it comes out as a notice.
    w->PushButton1()->click();
    EXPECT_TRUE(offInRun);
    EXPECT_FALSE(app.importRunning);
    EXPECT_FALSE(w->running());
    EXPECT_FALSE(platform::waitCursorShown());
    EXPECT_TRUE(openFile.isEnabled());
    EXPECT_TRUE(openFolder.isEnabled());
    ASSERT_EQ(notices.texts.size(), 1);
    EXPECT_EQ(notices.texts[0], QString("The import failed: disk on fire"));
    // The slot throws at each change of the field, and a change made while closing would happen
    // outside the run that catches it.
    QObject::disconnect(w->TextField2(), nullptr, w, nullptr);
    w->PushButton2_Pressed();
    app.menuActions.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
