// Whole archive runs from a store our writer builds into the private
// MariaDB, in both table layouts, checked row by row.
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include "archive_db/archive_connection.h"
#include "archive_db/duplicate_days.h"
#include "archive_db/message_row.h"
#include "archiver/archive_run.h"
#include "run_fixture.h"

using namespace runtest;
using archivefixture::Layout;

namespace {

// Local time, as the archive stores it. Expected texts are made from these seconds by the same
// conversion, so the tests do not depend on the time zone.
const qint64 T1 = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0)).toSecsSinceEpoch();
const qint64 T2 = T1 + 3600;
const qint64 T3 = T1 + 7200;

// Draws large black letters on white, which tesseract can read back. The painter has to end before
// the image is saved.
QByteArray pngWithText(const QString &text)
{
    QImage img(600, 160, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QFont f(QStringLiteral("DejaVu Sans"), 48, QFont::Bold);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(img.rect(), Qt::AlignCenter, text);
    p.end();
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out;
}

// These 20 bytes are expected again as hex, as extracted text and as the stored size.
const QByteArray kNotes = "attachment text line";

// One message with a body, an attachment and an inline picture. The body has spaces before it and
// a blank line after it to show the trimming. The literal is broken before the "e" because a hex
// escape would take that letter as a further digit. The inputs are fixed, so a second call gives
// the same bytes and can serve as the expected value.
QByteArray multipartMessage()
{
    return "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: Report\r\n"
           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"XYZ42\"\r\n\r\n"
           "preamble\r\n--XYZ42\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
           "  Hello Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80\r\n  \r\n"
           "--XYZ42\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n"
           "Content-Disposition: attachment; filename=\"notes.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           + kNotes.toBase64() + "\r\n--XYZ42\r\nContent-Type: image/png\r\n"
           "Content-Disposition: inline; filename=\"scan.png\"\r\nContent-ID: <scan@x>\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + pngWithText(QStringLiteral("INVOICE")).toBase64()
           + "\r\n--XYZ42--\r\n";
}

// The bytes fc, df and f6 are not valid UTF-8 here, so the text comes out right only if the
// declared character set is used.
const QByteArray kLatin1 = "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: Latin\r\n"
                           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                           "Content-Transfer-Encoding: 8bit\r\n\r\nGr\xfc\xdf" "e aus K\xf6ln\r\n";

// Lists and single values are mixed on purpose of the expected columns: "pr" holds two entries,
// which arrive joined as "Alpha,Beta". The MailSteward tables put "as", "nt" and "tk" together
// into one note.
const QString kTags = QStringLiteral(
    R"({"pr":["Alpha","Beta"],"kw":["urgent"],"nt":"note","tk":"call back","mc":"m1","im":"high","as":"Alt"})");

// The three differ in what they exercise: the first has a copy recipient, tags, an emoji and
// attachments, the second an 8-bit character set, the third a quote and a backslash that must
// survive SQL quoting.
QList<mailstore::StoreMessage> threeMessages()
{
    auto m1 = message(kInbox, T1, QString::fromUtf8("Report \xf0\x9f\x98\x80"), multipartMessage(), kTags);
    m1.cc = {{QStringLiteral("Cy"), QStringLiteral("cy@example.test")}};
    auto m2 = message(kInbox, T2, QStringLiteral("Latin"), kLatin1);
    auto m3 = message(kWork, T3, QStringLiteral("It's a \\ test"), simpleMime("It's a \\ test", "work body"));
    return {m1, m2, m3};
}

// The lines of the last run, from its Begin line on.
QStringList lastRun(const QStringList &log)
{
    qsizetype begin = -1;
    // The loop goes on to the end of the log, so the last Begin line wins. A log without one gives
    // an empty list.
    for (qsizetype i = 0; i < log.size(); ++i)
        if (log[i].startsWith(QStringLiteral(" : Begin ")))
            begin = i;
    return begin < 0 ? QStringList() : log.mid(begin);
}

// Holds no state besides the layout. The tests build their own RunFixture from it, which lets one
// of them start afresh inside a loop.
class RunTest : public ::testing::TestWithParam<Layout>
{
};

} // namespace

// Archives the three messages once and reads the rows back through SQL, column by column. The
// checks on the scan need the tesseract path set here.
TEST(ArchiveRunOwn, StoresEveryMessageRowByRow)
{
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    f.app.pathToTesseract = QStringLiteral("/usr/bin/tesseract");
    ASSERT_TRUE(f.writeStore(threeMessages()));
    f.timedRun();
    EXPECT_TRUE(f.app.archiveError.isEmpty()) << f.app.archiveError.toStdString();
    EXPECT_EQ(f.app.importedIDs.size(), 3);

    EXPECT_EQ(f.scalar("select count(*) from brc_emails"), "3");
    // The pattern finds the row by the plain start of its subject, so the emoji need not be part
    // of the condition.
    const QString row = f.sql(
        "select emfrom, emto, emcc, emsubject, emdate_sent, emmailbox, embody, emtags, emtag_project, "
        "emtag_keywords, emtag_note, emtag_mc, emtag_im, emtag_altsubject from brc_emails where emsubject like 'Report%'");
    // trimmed() also removes tabs at the end, so an empty last column would be lost and the count
    // be 13. Here the last one holds "Alt".
    const QStringList cols = row.trimmed().split(u'\t');
    ASSERT_EQ(cols.size(), 14) << row.toStdString();
    EXPECT_TRUE(cols[0].contains("ann@example.test"));
    EXPECT_TRUE(cols[1].contains("bob@example.test"));
    EXPECT_TRUE(cols[2].contains("cy@example.test"));
    EXPECT_EQ(cols[3], QString::fromUtf8("Report \xf0\x9f\x98\x80"));
    // The fixture's messages are sent one minute before they are received: received at 10:00:00,
    // sent at 09:59:00.
    EXPECT_EQ(cols[4], QDateTime::fromSecsSinceEpoch(T1 - 60).toString("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(cols[5], kInbox);
    EXPECT_EQ(cols[6], QString::fromUtf8("Hello Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80")); // trimmed, emoji intact
    EXPECT_EQ(cols[7], kTags);
    // From column 8 on come the single tag columns, taken out of the JSON text that column 7 holds
    // unchanged.
    EXPECT_EQ(cols.mid(8), (QStringList{"Alpha,Beta", "urgent", "note", "m1", "high", "Alt"}));

    // The source byte for byte, and the header block up to the first boundary.
    EXPECT_EQ(f.scalar("select hex(emoriginal) from brc_emails where emsubject like 'Report%'"),
              QString::fromLatin1(multipartMessage().toHex().toUpper()));
    // The preamble belongs to the stored header and the first "--XYZ42" does not. The boundary
    // parameter also contains XYZ42, but after a quote, so the second pattern does not hit it.
    EXPECT_EQ(f.scalar("select emheader like '%boundary=\"XYZ42\"%preamble%' and emheader not like '%--XYZ42%' "
                       "from brc_emails where emsubject like 'Report%'"),
              "1");
    // 8-bit Latin-1 arrives as its characters.
    EXPECT_EQ(f.scalar("select embody from brc_emails where emsubject = 'Latin'"), QString::fromUtf8("Grüße aus Köln"));
    // locate() gives 0 when nothing is found. For this message the stored source is readable as
    // characters too, while the file has single Latin-1 bytes.
    EXPECT_NE(f.scalar("select locate('Grüße', emoriginal) from brc_emails where emsubject = 'Latin'"), "0");
    // Four backslashes in C++ are two in the SQL text, which the server reads as one. The doubled
    // quote stands for one quote.
    EXPECT_EQ(f.scalar("select emmailbox from brc_emails where emsubject = 'It''s a \\\\ test'"), kWork);

    // Attachments first, then inline parts; contents and their own text.
    const QStringList parts = f.sql("select atmime_type, atfile_name, hex(atfile_contents), attext from brc_attachments "
                                    "order by atid").trimmed().split(u'\n');
    // The contents are selected as hex, so line breaks inside them cannot split a row in two.
    ASSERT_EQ(parts.size(), 2);
    // The columns are parted by tabs: type, file name, contents, then the text. For a plain text
    // attachment the text equals the contents, which the next check looks for at the end.
    EXPECT_TRUE(parts[0].startsWith("text/plain\tnotes.txt\t" + QString::fromLatin1(kNotes.toHex().toUpper())));
    EXPECT_TRUE(parts[0].endsWith(QString::fromLatin1(kNotes)));
    EXPECT_TRUE(parts[1].startsWith("image/png\tscan.png\t"));
    EXPECT_TRUE(parts[1].contains("INVOICE")) << parts[1].left(200).toStdString(); // real tesseract
}

// The same messages in the other table layout, where one message is spread over several tables
// joined by `id`. Inline parts are skipped here to show what is still recorded of them.
TEST(ArchiveRunMailSteward, StoresEveryMessageRowByRow)
{
    RunFixture f(Layout::MailSteward);
    ASSERT_TRUE(f.db->ok());
    f.app.skipInlineAttachments = 1;
    ASSERT_TRUE(f.writeStore(threeMessages()));
    f.timedRun();
    EXPECT_TRUE(f.app.archiveError.isEmpty()) << f.app.archiveError.toStdString();
    EXPECT_EQ(f.scalar("select count(*) from email"), "3");
    EXPECT_EQ(f.scalar("select count(*) from origemail"), "3");

    const QStringList cols = f.sql("select mailbox, body_fld, to_fld, attachNames, numAttach, `id` from email "
                                   "where subj_fld like 'Report%'").trimmed().split(u'\t');
    ASSERT_EQ(cols.size(), 6);
    EXPECT_EQ(cols[0], kInbox);
    EXPECT_EQ(cols[1], QString::fromUtf8("Hello Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80"));
    // The query reads no column for copies: they follow the recipients in the same field, after
    // "cc:".
    EXPECT_TRUE(cols[2].contains("bob@example.test, cc:")) << cols[2].toStdString();
    // Names and count are recorded although no text was extracted (no tesseract path).
    EXPECT_EQ(cols[3], "notes.txt,scan.png");
    EXPECT_EQ(cols[4], "2");
    // Read from the message's row and used below to find its rows in tags, origemail and
    // attachments.
    const QString id = cols[5];

    // The note is put together from three tags in the order "as", "nt", "tk", joined by
    // semicolons.
    EXPECT_EQ(f.sql("select project, keywords, importance, note from tags where `id` = " + id).trimmed(),
              "Alpha,Beta\turgent\thigh\tAlt; note; call back");
    EXPECT_EQ(f.scalar("select count(*) from tags"), "1"); // messages without tags get no row
    // The source is stored behind an 11-byte prefix: a 0, nine spaces and a line break. The
    // message itself starts at byte 12.
    EXPECT_EQ(f.scalar("select hex(orig_fld) from origemail where `id` = " + id),
              QString::fromLatin1(("0         \n" + multipartMessage()).toHex().toUpper()));
    // Inline contents skipped: size 0 and empty, the attachment kept whole.
    EXPECT_EQ(f.sql("select filename_fld, mimetype_fld, size_fld, length(attach_fld) from attachments where `id` = "
                    + id + " order by filename_fld").trimmed(),
              QString("notes.txt\ttext/plain\t%1\t%1\nscan.png\timage/png\t0\t0").arg(kNotes.size()));
}

// Archives the same store again and then with one more copy of a message. The number of rows must
// stay at 3 throughout; what changes is read from the counts line of the last run.
TEST_P(RunTest, SecondRunFindsAllDuplicatesAndFollowsMoves)
{
    RunFixture f(GetParam());
    ASSERT_TRUE(f.db->ok());
    ASSERT_TRUE(f.writeStore(threeMessages()));
    f.timedRun();
    const QString table = GetParam() == Layout::Own ? "brc_emails" : "email";
    ASSERT_EQ(f.scalar("select count(*) from " + table), "3");
    // Kept to show that a duplicate reports the id of the row it was found in. The two lists are
    // compared as sets, so their order does not matter.
    const QStringList firstIds = f.app.importedIDs;

    // The second run starts at the newest archived date: only the newest is
    // selected again; from 1970 on all three are, and all are duplicates.
    f.app.ArchDateFrom = 1;
    f.app.ArchDateTo = 0;
    f.app.archiveEmails(0);
    EXPECT_EQ(f.scalar("select count(*) from " + table), "3");
    QStringList run = lastRun(f.logTexts());
    EXPECT_TRUE(run.contains(" : 0 new / 3 duplicates (0 updates) / 0 too old.")) << run.join('\n').toStdString();
    EXPECT_EQ(QSet<QString>(f.app.importedIDs.begin(), f.app.importedIDs.end()),
              QSet<QString>(firstIds.begin(), firstIds.end()));

    // The same message filed in a second mailbox: found, and moved there.
    auto again = threeMessages().at(2);
    again.mailboxUrl = kInbox;
    // The second argument adds to the store instead of starting a new one: the run below finds
    // four messages.
    ASSERT_TRUE(f.writeStore({again}, true));
    f.app.ArchDateFrom = 1;
    f.app.ArchDateTo = 0;
    f.app.archiveEmails(0);
    run = lastRun(f.logTexts());
    // Four duplicates stand against three rows because the store now holds the third message
    // twice, and both copies lead to the same row.
    EXPECT_TRUE(run.contains(" : 0 new / 4 duplicates (2 updates) / 0 too old.")) << run.join('\n').toStdString();
    EXPECT_EQ(f.scalar("select count(*) from " + table), "3");
}

// The second copy must find a row that was stored a moment earlier in the same run, so a check
// against the archive as it was at the start would not do.
TEST_P(RunTest, AMessageInTwoMailboxesIsStoredOnceInOneRun)
{
    RunFixture f(GetParam());
    ASSERT_TRUE(f.db->ok());
    auto inWork = threeMessages().at(2);
    auto inInbox = inWork;
    inInbox.mailboxUrl = kInbox;
    ASSERT_TRUE(f.writeStore({inWork, inInbox, threeMessages().at(1)}));
    f.timedRun();
    const QString table = GetParam() == Layout::Own ? "brc_emails" : "email";
    EXPECT_EQ(f.scalar("select count(*) from " + table), "2");
    const QStringList run = lastRun(f.logTexts());
    // The copy and the Latin message are the two new ones. The other copy is the duplicate, and it
    // counts as an update because its mailbox differs.
    EXPECT_TRUE(run.contains(" : 2 new / 1 duplicates (1 updates) / 0 too old.")) << run.join('\n').toStdString();
}

// The store is read a few rows at a time: every message is stored once,
// with its own file (files read ahead must not slip across pages), one
// that cannot be read is counted as left behind, and a second run finds
// them all again.
TEST_P(RunTest, SelectionReadInPagesStoresEachMessageWithItsOwnFile)
{
    RunFixture f(GetParam());
    ASSERT_TRUE(f.db->ok());
    // With 25 messages, pages of three rows take at least nine reads.
    f.app.storePageRows = 3;
    QList<mailstore::StoreMessage> msgs;
    // Messages 0 and 1 share a second, 2 and 3 the next, and so on. A page may therefore end
    // between two messages of the same time. Going on from the last time alone would then either
    // repeat a message or leave one out.
    for (int i = 0; i < 20; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Pairs of messages share their received second.
        msgs << message(kInbox, T1 + (i / 2) * 60, "paged " + QString::number(i), simpleMime("paged " + n, "body of " + n));
    }
    // These are written last but received 20 to 24 seconds after T1, between the first pair and
    // the second. The order of the rows in the store is thus not the order of time.
    for (int i = 20; i < 25; ++i)
        msgs << message(kWork, T1 + i, "paged " + QString::number(i), simpleMime("paged", "body of " + QByteArray::number(i)));
    // The message gets a known path so that its file can be removed once the store is written. Its
    // row stays and still points there.
    msgs[4].filePath = QStringLiteral("Messages/gone.eml");
    ASSERT_TRUE(f.writeStore(msgs));
    ASSERT_TRUE(QFile::remove(f.app.homeFolder + QStringLiteral("Messages/gone.eml")));
    f.timedRun();
    QStringList run = lastRun(f.logTexts());
    // The one that could not be read is in none of these counts: 25 messages give 24 new, and the
    // next line of the log tells of the other.
    EXPECT_TRUE(run.contains(" : 24 new / 0 duplicates (0 updates) / 0 too old.")) << run.join('\n').toStdString();
    EXPECT_TRUE(run.join('\n').contains(" : 1 emails could not be archived")) << run.join('\n').toStdString();
    EXPECT_EQ(f.app.archiveMissed, 1);
    const bool own = GetParam() == Layout::Own;
    // Subject and body carry the same number. The subject comes from the store's row and the body
    // from the file, so a file given to the wrong message shows up as two different numbers in one
    // line.
    const QString stored = f.sql(own ? "select emsubject, embody from brc_emails order by emid"
                                     : "select subj_fld, body_fld from email order by `id`");
    QStringList want;
    for (int i = 0; i < 25; ++i)
        if (i != 4)
            want << QStringLiteral("paged %1\tbody of %1").arg(i);
    QStringList got = stored.trimmed().split(u'\n');
    // Both lists are sorted as text, where "paged 10" comes before "paged 2". That is no matter as
    // long as both are sorted alike.
    got.sort();
    want.sort();
    EXPECT_EQ(got, want);

    f.app.ArchDateFrom = 1;
    f.app.ArchDateTo = 0;
    f.app.archiveEmails(0);
    run = lastRun(f.logTexts());
    EXPECT_TRUE(run.contains(" : 0 new / 24 duplicates (0 updates) / 0 too old.")) << run.join('\n').toStdString();
    // The count is that of the last run, not a sum: the same message is missed again and it stays
    // 1.
    EXPECT_EQ(f.app.archiveMissed, 1);
}

// A mail client that has fetched only the headers so far keeps the row
// without its file, or with an empty one: the message waits for the next
// run and is archived whole once its file is there.
TEST_P(RunTest, AMessageWhoseFileIsNotThereYetIsArchivedOnceItIs)
{
    // Both states get a new fixture, with its own store and archive, so the second does not find
    // what the first has stored.
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "an empty file" : "no file");
        RunFixture f(GetParam());
        ASSERT_TRUE(f.db->ok());
        const QByteArray raw = simpleMime("later", "the body of later");
        auto later = message(kWork, T2, "later", raw);
        later.filePath = QStringLiteral("Messages/later.eml");
        // The message stands between two that can be archived. The newest archived date is then
        // T3, later than the message that is still to come.
        ASSERT_TRUE(f.writeStore({message(kInbox, T1, "first", simpleMime("first", "x")), later,
                                  message(kInbox, T3, "last", simpleMime("last", "x"))}));
        const QString path = f.app.homeFolder + later.filePath;
        QFile file(path);
        // Both ways leave the row in the store as it is. Only the file changes.
        ASSERT_TRUE(empty ? file.resize(0) : file.remove());
        f.timedRun();
        QString log = lastRun(f.logTexts()).join('\n');
        EXPECT_TRUE(log.contains((empty ? " - later (not stored: message file empty: "
                                        : " - later (not stored: message file missing: ")
                                 + path + ")"))
            << log.toStdString();
        // The next start is drawn back to T2, the date of the message left behind. Starting from
        // the newest archived date, T3, would pass it over for good.
        EXPECT_TRUE(log.contains(" : 1 emails could not be archived; their lines above say why. The next run "
                                 "archives again from " + QDateTime::fromSecsSinceEpoch(T2).toString("yyyy-MM-dd HH:mm:ss")))
            << log.toStdString();
        EXPECT_EQ(f.app.archiveMissed, 1);

        // The file comes back under the same path. It is closed before the run so that all its
        // bytes are on disk when they are read.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(raw);
        file.close();
        f.timedRun();
        log = lastRun(f.logTexts()).join('\n');
        EXPECT_TRUE(log.contains(" - later (new)")) << log.toStdString();
        // Nothing is left behind any more, so the count is back to 0.
        EXPECT_EQ(f.app.archiveMissed, 0);
        // One more run, to show that the message is now found as a duplicate and does not get a
        // second row.
        f.timedRun();
        // Stored once, its source as the file holds it.
        const QString hex = QString::fromLatin1(raw.toHex().toUpper());
        // min() lets the values stand beside the count in a single row. In the MailSteward tables
        // the source is compared from byte 12 on, behind the prefix.
        EXPECT_EQ(f.sql(GetParam() == Layout::Own
                            ? "select count(*), min(embody), min(hex(emoriginal)) from brc_emails where emsubject = 'later'"
                            : "select count(*), min(e.body_fld), min(hex(substring(o.orig_fld, 12))) from email e "
                              "join origemail o on o.`id` = e.`id` where e.subj_fld = 'later'")
                      .trimmed(),
                  "1\tthe body of later\t" + hex);
    }
}

// The two MailSteward layouts use the same table names, so the tests need only tell Own from the
// rest.
INSTANTIATE_TEST_SUITE_P(Layouts, RunTest,
                         ::testing::Values(Layout::Own, Layout::MailSteward, Layout::MailStewardUtf8MyISAM));

// Puts the same question in three ways, and they must agree: the statement with the values filled
// in, its prepared form, and the answer from the days read ahead. The last may also hand the
// question back to the server.
TEST(ArchiveRunOwn, DuplicateCheckIgnoresTheHourOnly)
{
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    ASSERT_TRUE(f.writeStore(threeMessages()));
    f.timedRun();
    // The test opens a connection for its own queries. The app keeps owning it, and c merely
    // points to it.
    f.app.MySQLOpen();
    ArchiveConnection *c = f.app.dbConnectionBR.get();
    ASSERT_NE(c, nullptr);

    const QString sent = QDateTime::fromSecsSinceEpoch(T3 - 60).toString("yyyy-MM-dd HH:mm:ss");
    const QString recvd = QDateTime::fromSecsSinceEpoch(T3).toString("yyyy-MM-dd HH:mm:ss");
    // Characters 11 and 12 are the hour. "2024-05-01 11:59:00" becomes "2024-05-01 __:59:00",
    // where the two underscores match any hour.
    auto hourless = [](QString d) { return d.replace(11, 2, "__"); };
    MessageRow row;
    row.subject = "It's a \\ test";
    // Sender and recipients are read back from the archive, because the check compares them in the
    // form they were stored in.
    row.sender = f.scalar("select emfrom from brc_emails where emmailbox = '" + kWork + "'");
    row.recipients = f.scalar("select emto from brc_emails where emmailbox = '" + kWork + "'");
    // asks: the day reads leave it to the server: the first row with these
    // dates has other texts, which might still be equal under the
    // collation (all three messages are sent at minute 59, second 0).
    struct Case { QString sent, recvd, subject; bool found, asks; };
    const Case cases[] = {
        {hourless(sent), hourless(recvd), row.subject, true, true},
        {sent, recvd, row.subject, true, false},
        {QString(sent).replace(14, 2, "07"), recvd, row.subject, false, false},   // another minute
        {hourless(sent), hourless(recvd), "It's a % test", false, true},          // "%" only matches itself
        {hourless(sent), hourless(recvd), "It's a _ test", false, true},
        {hourless(sent), hourless(recvd), "IT'S A \\ TEST", true, true},          // the collation ignores case
    };
    // The run's day reads answer without the server only where it agrees.
    const QString fetch = DuplicateDays::fetchStatement(false);
    // The loader runs whenever a day has to be read, not here. It refers to c and fetch, so both
    // must live as long as days does.
    DuplicateDays days(false, [&](const QString &day, int n) { return c->query(fetch, {day, day, n}); });
    for (const Case &k : cases) {
        MessageRow r = row;
        r.yyDateSent = k.sent;
        r.yyDateReceived = k.recvd;
        r.subject = k.subject;
        // The values become part of the statement's text, so each goes through the connection's
        // escape() first. The subject's quote and backslash would otherwise change the statement.
        auto rs = c->query(fillDuplicateCheck(f.app.dbQueryBRCheckDup, r, [c](const QString &v) { return c->escape(v); }));
        ASSERT_TRUE(rs) << c->lastError().toStdString();
        EXPECT_EQ(rs->rowCount(), k.found ? 1 : 0) << k.sent.toStdString() << " " << k.subject.toStdString();
        // The run's prepared form of the same statement finds the same.
        const BoundDuplicateCheck b = boundDuplicateCheck(f.app.dbQueryBRCheckDup);
        // The order tells which value belongs to each placeholder. The next line passes subject,
        // sender, recipients, sent and received in just that order, so any other result would bind
        // them to the wrong columns.
        ASSERT_EQ(b.order, (QList<int>{0, 1, 2, 3, 4}));
        auto bs = c->query(b.sql, {r.subject, r.sender, r.recipients, r.yyDateSent, r.yyDateReceived});
        ASSERT_TRUE(bs) << c->lastError().toStdString();
        EXPECT_EQ(bs->rowCount(), rs->rowCount()) << k.sent.toStdString() << " " << k.subject.toStdString();
        qint64 id = 0;
        QString mailbox;
        const DuplicateDays::Answer a = days.answer(r, id, mailbox);
        // Ask is no error but the answer for doubtful cases. It is checked both ways: it has to
        // come where expected and must not come elsewhere, or the reading ahead would save
        // nothing.
        EXPECT_EQ(a == DuplicateDays::Answer::Ask, k.asks) << k.sent.toStdString() << " " << k.subject.toStdString();
        if (a != DuplicateDays::Answer::Ask) {
            // Once the days do answer, Found or not, they must say the same as the server.
            EXPECT_EQ(a == DuplicateDays::Answer::Found, k.found) << k.sent.toStdString() << " " << k.subject.toStdString();
        }
        if (a == DuplicateDays::Answer::Found) {
            // A found row must also be the same row, since the run goes on with its id.
            EXPECT_EQ(QString::number(id), rs->text(0, "zzid"));
        }
    }
}

// Compares the whole log of a first run, line by line and in order, then looks at how a second run
// is joined to it.
TEST(ArchiveRunOwn, LogLinesOfARun)
{
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    f.app.skipAttachments = 1;
    // Fifty years delete none of these messages, yet the deletion still writes its lines for the
    // default period.
    f.app.keepPeriod = 50;
    ASSERT_TRUE(f.writeStore(threeMessages()));
    f.timedRun();
    const QStringList log = f.logTexts();
    // With an empty archive there is no newest date to start from, so the frame begins at second
    // 0. It ends at the newest message in the store, T3.
    const QString from = QDateTime::fromSecsSinceEpoch(0).toString("yyyy-MM-dd HH:mm:ss");
    const QString to = QDateTime::fromSecsSinceEpoch(T3).toString("yyyy-MM-dd HH:mm:ss");
    // logTexts() gives the lines without their time, and the empty last entry is the piece behind
    // the final line break.
    const QStringList expected{
        " : Begin timed archiving.",
        " : Skip attachments is ON.",
        " : Skip inline attachments is OFF.",
        " : Mailboxes updated.",
        " : Connected to database " + f.db->name() + "@" + f.app.MySQL[0] + " via a direct connection.",
        " : Timeframe " + from + " to " + to,
        " : Ann <ann@example.test> - " + QString::fromUtf8("Report \xf0\x9f\x98\x80") + " (new)",
        " : Ann <ann@example.test> - Latin (new)",
        " : Ann <ann@example.test> - It's a \\ test (new)",
        " : 3 new / 0 duplicates (0 updates) / 0 too old.",
        " : Start deleting old emails.",
        " : Delete emails using the default retention period of 50 Years",
        " : Number of old emails deleted: 0",
        " : Finished timed archiving.",
        "",
    };
    // The sender's text form is the store's: compare the rest of each line.
    ASSERT_EQ(log.size(), expected.size()) << log.join('\n').toStdString();
    for (qsizetype i = 0; i < log.size(); ++i) {
        // Only the lines of messages contain " - " with spaces around it; the dates have bare
        // hyphens. For them the part from there on is compared.
        if (expected[i].contains(" - ")) {
            EXPECT_TRUE(log[i].startsWith(" : ")) << log[i].toStdString();
            EXPECT_TRUE(log[i].endsWith(expected[i].mid(expected[i].indexOf(" - ")))) << log[i].toStdString();
        }
        else
            EXPECT_EQ(log[i], expected[i]);
    }

    // A second run appends the separator block first.
    f.timedRun();
    const QStringList again = f.logTexts();
    // indexOf() finds the end of the first run, so the four lines after it are the separator and
    // the start of the second.
    const qsizetype at = again.indexOf(" : Finished timed archiving.");
    EXPECT_EQ(again.mid(at + 1, 4), (QStringList{"", QString(80, u'-'), "", " : Begin timed archiving."}));
}

// A subject that imitates a log line is archived. The log has to show it within one line, while
// the archive keeps every character.
TEST(ArchiveRunOwn, LoggedValuesCannotAddLines)
{
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    // Holds line breaks, an escape character and U+2028, the Unicode line separator. In the log
    // each becomes a space, so the break followed by the escape character gives two.
    const QString forged = QStringLiteral("Hi\n2024-05-01 10:00:00 : Finished timed archiving.\n\x1b[2J\u2028end");
    ASSERT_TRUE(f.writeStore({message(kInbox, T1, forged, simpleMime("forged", "x"))}));
    f.timedRun();
    const QStringList log = f.logTexts();
    // count() looks for entries equal to the whole text, and the one found is the run's own last
    // line.
    EXPECT_EQ(log.count(" : Finished timed archiving."), 1) << log.join('\n').toStdString();
    const QStringList stored = log.filter(" (new)");
    ASSERT_EQ(stored.size(), 1) << log.join('\n').toStdString();
    EXPECT_TRUE(stored[0].endsWith(" - Hi 2024-05-01 10:00:00 : Finished timed archiving.  [2J end (new)"))
        << stored[0].toStdString();
    // The archive keeps the value as it is.
    EXPECT_EQ(f.scalar("select hex(emsubject) from brc_emails"), QString::fromLatin1(forged.toUtf8().toHex().toUpper()));
}

// The attachment calls itself a PNG picture but contains a line of text. The run has to log why no
// text was extracted and still store both the message and the attachment.
TEST(ArchiveRunOwn, AFailedExtractionIsLoggedAndTheMessageStored)
{
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    f.app.pathToTesseract = QStringLiteral("/usr/bin/tesseract");
    const QByteArray raw = "From: Ann <ann@example.test>\r\nSubject: pic\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                           "see the photo\r\n--b\r\nContent-Type: image/png\r\n"
                           "Content-Disposition: attachment; filename=\"photo.png\"\r\n\r\n/etc/hostname\r\n--b--\r\n";
    ASSERT_TRUE(f.writeStore({message(kInbox, T1, "pic", raw)}));
    f.timedRun();
    const QString log = f.logTexts().join('\n');
    // The pattern leaves open how the sender is written and the rest of the reason, since these
    // come from elsewhere. The file name and the subject are fixed.
    EXPECT_TRUE(log.contains(QRegularExpression(
        " : Attachment \"photo.png\" of .* - pic: text not extracted \\(not a picture that can be read .*\\)\\.")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(" - pic (new)"));
    // The attachment has its row, with an empty text in place of the extracted one.
    EXPECT_EQ(f.scalar("select count(*) from brc_attachments where atfile_name = 'photo.png' and attext = ''"), "1");
}

// Joins both sides of retention in one run: messages in the store that may be too old to come in,
// and rows already archived that may be too old to stay.
TEST(ArchiveRunOwn, RetentionSkipsTooOldAndDeletesByOverride)
{
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 day = 86400;
    // In the store: one message 400 days old in INBOX (too old under 1 year),
    // one 400 days old in Work (kept 2 years by its override), one fresh.
    QList<mailstore::StoreMessage> msgs{
        message(kInbox, now - 400 * day, "old inbox", simpleMime("old inbox", "x")),
        message(kWork, now - 400 * day + 10, "old work", simpleMime("old work", "y")),
        message(kInbox, now - day, "fresh", simpleMime("fresh", "z")),
    };
    ASSERT_TRUE(f.writeStore(msgs));
    // Already archived: Work messages 3 and 1.5 years old, an Other one 2 years old.
    auto ago = [&](qint64 days) { return QDateTime::fromSecsSinceEpoch(now - days * day).toString("yyyy-MM-dd HH:mm:ss"); };
    // The rows go in directly, since no run would let in a message that is already too old. The
    // fixture's sql() reports a failure as text beginning with ERROR.
    ASSERT_FALSE(f.sql("insert into brc_emails (emmailbox, emdate_sent, emsubject) values "
                       "('" + kWork + "', '" + ago(3 * 365) + "', 'work 3y'), "
                       "('" + kWork + "', '" + ago(547) + "', 'work 1.5y'), "
                       "('imap://me@example.test/Other', '" + ago(730) + "', 'other 2y'), "
                       "('imap://me@example.test/Other', '" + ago(300) + "', 'other 300d'), "
                       "('imap://me@example.test/Wo_k', '" + ago(730) + "', 'wo_k 2y')").startsWith("ERROR"));
    f.app.keepPeriod = 1;
    f.app.keepPeriodUnit = 3;
    // Work with 2 years; an unusable one; Wo_k with 0 (kept for ever).
    const QString wo_k = "imap://me@example.test/Wo_k{~}0Y";
    // The list is already in the order the run sorts it into, and it is compared unchanged at the
    // end. The unusable entry stays in the list and gets no line in the log.
    f.app.mailBoxesBRC = {"Junk{~}5Q", kWork + "{~}2Y", wo_k};
    f.app.ArchDateFrom = 1;
    f.app.ArchDateTo = 0;
    f.app.archiveEmails(0);

    const QStringList run = lastRun(f.logTexts());
    // New are "fresh" and "old work", whose 400 days lie within the 2 years of its mailbox. "old
    // inbox" is as old but falls under the default of 1 year.
    EXPECT_TRUE(run.contains(" : 2 new / 0 duplicates (0 updates) / 1 too old.")) << run.join('\n').toStdString();
    // Two rows are gone: "work 3y" is past the 2 years of Work, and "other 2y" past the default
    // year. "work 1.5y" stays because the default does not reach a mailbox with an override, and
    // "wo_k 2y" because 0 sets no limit.
    EXPECT_EQ(f.sql("select emsubject from brc_emails order by emsubject").trimmed().split('\n'),
              (QStringList{"fresh", "old work", "other 300d", "work 1.5y", "wo_k 2y"}));
    const qsizetype start = run.indexOf(" : Start deleting old emails.");
    ASSERT_GE(start, 0);
    // The lines are taken by their distance from the start of the deletion, so there must be
    // enough of them.
    ASSERT_GE(run.size(), start + 7);
    EXPECT_EQ(run.mid(start, 2), (QStringList{" : Start deleting old emails.",
                                              " : Delete emails with overridden retention periods."}));
    EXPECT_TRUE(run[start + 2].startsWith(" : Deleted from " + kWork + " and the mailboxes inside it (2Y, sent before "))
        << run[start + 2].toStdString();
    EXPECT_TRUE(run[start + 2].endsWith("): 1")) << run[start + 2].toStdString();
    // The first number counts what the overrides deleted, the second what the default did: one row
    // each.
    EXPECT_EQ(run.mid(start + 3, 5),
              (QStringList{" : imap://me@example.test/Wo_k and the mailboxes inside it keep their emails without limit (0Y).",
                           " : Number of old emails deleted: 1",
                           " : Delete emails using the default retention period of 1 Years",
                           " : Number of old emails deleted: 1", " : Finished timed archiving."}));
    EXPECT_EQ(f.app.mailBoxesBRC, (QStringList{"Junk{~}5Q", kWork + "{~}2Y", wo_k})); // sorted descending
}

// Eight messages, most of them malformed in some way. Six are stored all the same; the broken tag
// data and the missing file keep out their own message and no other. The good one has the latest
// date, to show that the run got past the failures.
TEST(ArchiveRunOwn, BadInputIsLoggedAndTheRunGoesOn)
{
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    // Two mebibytes in a single header line, which the source must still hold whole: 2,097,152 is
    // above the 2,000,000 asked for below.
    const QByteArray hugeHeader = "X-Long: " + QByteArray(2 * 1024 * 1024, 'a') + "\r\n";
    QList<mailstore::StoreMessage> msgs{
        message(kInbox, T1, "no headers", "just some text without any header"),
        message(kInbox, T1 + 1, "broken multipart",
                "Subject: b\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"nope\"\r\n\r\n"
                "--other\r\nContent-Type: text/plain\r\n\r\ntext\r\n"),
        message(kInbox, T1 + 2, "bad base64",
                "Subject: c\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=x.pdf\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n!!!not*base64===\r\n--b--\r\n"),
        message(kInbox, T1 + 3, "unknown charset",
                "Subject: d\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=x-unknown-42\r\n\r\nGr\xfc\xdf" "e\r\n"),
        message(kInbox, T1 + 4, "huge header", "Subject: e\r\n" + hugeHeader + "\r\nbody\r\n"),
        message(kInbox, T1 + 5, "bad tags", simpleMime("bad tags", "x"), "{\"kw\": [1,"),
        message(kInbox, T1 + 6, "missing file", simpleMime("missing", "x")),
        message(kInbox, T1 + 7, "last good", simpleMime("last good", "fine")),
    };
    msgs[6].filePath = "Messages/gone.eml";
    ASSERT_TRUE(f.writeStore(msgs));
    // remove() succeeds only if the file was there, so the assert also shows that the path is the
    // one the store refers to.
    ASSERT_TRUE(QFile::remove(f.app.homeFolder + "Messages/gone.eml"));
    f.timedRun();

    const QStringList run = lastRun(f.logTexts());
    const QString all = run.join('\n');
    EXPECT_TRUE(run.contains(" : 6 new / 0 duplicates (0 updates) / 0 too old.")) << all.toStdString();
    // The reason after "invalid tag data" is left open, but there must be one.
    EXPECT_TRUE(all.contains(QRegularExpression(" - bad tags \\(not stored: invalid tag data: .+\\)")));
    EXPECT_TRUE(all.contains(" - missing file (not stored: message file missing: " + f.app.homeFolder + "Messages/gone.eml)"));
    EXPECT_TRUE(all.contains("2 emails could not be archived"));
    EXPECT_EQ(f.app.archiveMissed, 2);
    EXPECT_EQ(f.scalar("select count(*) from brc_emails where emsubject in ('bad tags', 'missing file')"), "0");
    // With a character set nobody knows, the bytes fc and df still come out as the Latin-1
    // letters.
    EXPECT_EQ(f.scalar("select embody from brc_emails where emsubject = 'unknown charset'"), QString::fromUtf8("Grüße"));
    EXPECT_EQ(f.scalar("select length(emoriginal) > 2000000 from brc_emails where emsubject = 'huge header'"), "1");
    EXPECT_EQ(f.scalar("select count(*) from brc_emails where emsubject = 'last good'"), "1");
    // Messages that could not be stored leave no id behind: six, not eight.
    EXPECT_EQ(f.app.importedIDs.size(), 6);
}

// A run that gets no connection must still write its last line, keep the error and clear its
// running flag.
TEST(ArchiveRunOwn, FailedConnectionEndsTheRunCleanly)
{
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    f.app.MySQL[1] = "1"; // nothing listens there
    // In ascending order on purpose of the last comparison: the sorting, which is descending,
    // would turn them round. Finding them unchanged shows that the run ended before it.
    f.app.mailBoxesBRC = {"b{~}1Y", "c{~}1Y"};
    ASSERT_TRUE(f.writeStore(threeMessages()));
    f.timedRun();
    const QStringList run = lastRun(f.logTexts());
    // The lines are taken by index up to 5, after the Begin line, the two skip settings and the
    // mailbox line.
    ASSERT_GE(run.size(), 6);
    EXPECT_EQ(run[3], " : Mailboxes updated.");
    // The text of the error is left open. It just has to stand where the Connected line would be.
    EXPECT_TRUE(run[4].startsWith(" : ") && !run[4].startsWith(" : Connected")) << run[4].toStdString();
    EXPECT_EQ(run[5], " : Finished timed archiving.");
    EXPECT_FALSE(f.app.archiveError.isEmpty());
    EXPECT_EQ(f.app.mailBoxesBRC, (QStringList{"b{~}1Y", "c{~}1Y"})); // not sorted
    // A flag left set would make the app refuse its next run, as the following test shows.
    EXPECT_FALSE(f.app.archiveRunning);
}

// The flag is set by hand, as if another run were going on. The new one has to leave the archive
// alone and say so in the log.
TEST(ArchiveRunOwn, RefusesANestedRun)
{
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    ASSERT_TRUE(f.writeStore(threeMessages()));
    f.app.archiveRunning = true;
    f.timedRun();
    EXPECT_EQ(f.scalar("select count(*) from brc_emails"), "0");
    EXPECT_TRUE(f.logTexts().join('\n').contains("another one is in progress"));
    // The test set the flag, so it also takes it back.
    f.app.archiveRunning = false;
}

// The second run normally starts at the newest archived date. Here that date is five years ahead,
// and taken as it is it would shut out every message received until then.
TEST(ArchiveRunOwn, FutureDateDoesNotHoldBackNewerMail)
{
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The second message makes sure that an ordinary date is archived beside the one in the
    // future.
    ASSERT_TRUE(f.writeStore({message(kInbox, now + 5 * 365 * 86400LL, "from the future", simpleMime("f", "x")),
                              message(kInbox, now - 7200, "older", simpleMime("o", "x"))}));
    f.timedRun();
    ASSERT_EQ(f.scalar("select count(*) from brc_emails"), "2");
    // Received an hour ago: after "older", which came two hours ago, but long before the newest
    // archived date.
    ASSERT_TRUE(f.writeStore({message(kInbox, now - 3600, "newer", simpleMime("n", "x"))}, true));
    f.timedRun();
    EXPECT_EQ(f.scalar("select count(*) from brc_emails where emsubject = 'newer'"), "1");
}

// The settings for the whole app and those of INBOX are opposites, so the result shows which of
// them was followed.
TEST(ArchiveRunOwn, MailboxChoicesOverrideTheSkipSettings)
{
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    f.app.skipAttachments = 0;
    f.app.skipInlineAttachments = 1;
    // INBOX: attachments skipped ("-1"), inline parts stored ("1").
    f.app.mailBoxesMM = {kInbox + "{~}1{~}-1{~}1", kWork + "{~}1"};
    ASSERT_TRUE(f.writeStore(threeMessages()));
    f.timedRun();
    // A skipped attachment keeps its row and name and has empty contents. By the app's own
    // settings it would be the other way round: notes.txt stored and scan.png empty.
    EXPECT_EQ(f.sql("select atfile_name, length(atfile_contents) > 0 from brc_attachments order by atid").trimmed(),
              "notes.txt\t0\nscan.png\t1");
}

// Goes through two runs that archive nothing, for different reasons, and both must still reach the
// deletion. The first also starts with a log that is too long.
TEST(ArchiveRunOwn, ExitPathsOfTheFrameAndTheLogCut)
{
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    ASSERT_TRUE(f.writeStore(threeMessages()));
    // A long log from earlier runs.
    {
        // The block closes the file before the run, so that all 12,000 lines are on disk when the
        // log is cut.
        QFile log(f.app.logFile);
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        for (int i = 0; i < 12000; ++i)
            log.write("2024-01-01 00:00:00 : old line " + QByteArray::number(i) + "\n");
    }
    // No mailbox selected: a timed run logs the selection's text and still
    // runs the deletion.
    f.app.autoAddNewMbx = 0;
    f.timedRun();
    QStringList log = f.logTexts();
    EXPECT_EQ(log.size(), 10000); // 9,999 lines and the empty piece after the last
    EXPECT_EQ(log.back(), "");
    QStringList run = lastRun(log);
    ASSERT_GE(run.size(), 9);
    // Six lines come first: Begin, the two skip settings, the mailboxes, the connection and the
    // timeframe.
    EXPECT_EQ(run[6], " : " + App::ltArchNoMbox());
    // No retention period is set in this test, so the deletion writes its first line and no
    // numbers.
    EXPECT_EQ(run.mid(7), (QStringList{" : Start deleting old emails.", " : Finished timed archiving.", ""}));

    // Selected, but nothing in the frame.
    f.app.autoAddNewMbx = 1;
    f.app.mailBoxesMM.clear();
    // The frame starts 100 seconds after the newest message, so the selection succeeds but is
    // empty.
    f.app.ArchDateFrom = T3 + 100;
    f.app.ArchDateTo = T3 + 200;
    f.app.archiveEmails(0);
    run = lastRun(f.logTexts());
    EXPECT_TRUE(run.contains(" : Nothing to do."));
    EXPECT_FALSE(run.join('\n').contains(" new / ")); // no counts line
    EXPECT_TRUE(run.contains(" : Start deleting old emails."));
}
