// Runs whose batch the server takes back while the connection stays alive
// (a second client makes the run a deadlock victim): nothing of the batch
// may count, be logged as stored or be handed over, and the next run
// stores it.
#include "archive_db/archive_connection.h"
#include "archive_db/archive_writer.h"
#include "run_fixture.h"

using namespace runtest;
using archivefixture::Layout;

namespace {

// Built from local time. The tests turn offsets from it back into column text with
// fromSecsSinceEpoch, which is local too, so stored dates and typed dates agree in whatever zone
// the machine runs. Eight in the morning leaves room for offsets of a few minutes within the same
// day.
const qint64 T1 = QDateTime(QDate(2024, 6, 1), QTime(8, 0, 0)).toSecsSinceEpoch();

// The PDF part gives the run a second insert after the message row. That gap between the two rows
// is where the deadlock tests strike. The subject goes into the header as it stands, so it has to
// be plain ASCII without line breaks.
QByteArray withPdf(const QByteArray &subject)
{
    return "From: a@example.test\r\nSubject: " + subject + "\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n--BB\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
           "--BB\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"doc.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + QByteArray("%PDF-1.4 fake").toBase64() + "\r\n--BB--\r\n";
}

// Calls `act` with the id of the nth message whose first row is written.
std::shared_ptr<archivedb::WriterObserver> onFirstRow(int nth, std::function<void(qint64)> act)
{
    auto o = std::make_shared<archivedb::WriterObserver>();
    // The count lives behind a shared pointer because the lambda captures by value and is not
    // mutable: a plain int could not be raised, and copies of the std::function would each count
    // for themselves.
    auto seen = std::make_shared<int>(0);
    o->firstRow = [=](qint64 id) {
        // Equality makes this strike once. With nth = 2 and a batch of two, the first attempt
        // counts 1 and 2 and strikes; the repeated batch counts 3 and 4 and goes through
        // undisturbed.
        if (++*seen == nth)
            act(id);
    };
    return o;
}

// The same at every nth first row: a deadlock on every attempt to store
// the batch again (each ends the one before).
std::shared_ptr<archivedb::WriterObserver> onEveryFirstRow(int nth, archivefixture::ArchiveDb &db,
                                                           std::function<void(qint64)> act)
{
    auto o = std::make_shared<archivedb::WriterObserver>();
    auto seen = std::make_shared<int>(0);
    // db is taken by reference while the rest is copied, so the database object has to outlive
    // each run that uses this observer.
    o->firstRow = [=, &db](qint64 id) {
        // The remainder keeps striking: with nth = 2 it hits rows 2, 4, 6 and 8, which is the
        // second message of each attempt at a batch of two.
        if (++*seen % nth == 0) {
            db.endDeadlock();
            act(id);
        }
    };
    return o;
}

class LostBatch : public ::testing::TestWithParam<Layout>
{
};

// The count queries differ between the layouts just in this table name. Queries that name a column
// as well choose the column where they are built.
QString table(Layout l) { return archivefixture::isMailSteward(l) ? "email" : "brc_emails"; }

} // namespace

TEST_P(LostBatch, ADeadlockedBatchIsStoredAgainAtOnce)
{
    RunFixture f(GetParam());
    ASSERT_TRUE(f.db->ok());
    // Both messages lie in one mailbox and so share a batch. The second carries the attachment, so
    // the run still has a part to write after that message's first row.
    ASSERT_TRUE(f.writeStore({message(kInbox, T1, "inbox 0", simpleMime("inbox 0", "text")),
                              message(kInbox, T1 + 1, "inbox 1", withPdf("inbox 1"))}));
    // Strikes when the row of "inbox 1" is in but its part is not. The second client holds what
    // the part's insert needs and waits for the message row the run has not committed; when the
    // run goes on to the part, the circle closes.
    f.app.writerObserver = onFirstRow(2, [&](qint64 id) {
        f.db->startDeadlock(f.db->partLocks(id), f.db->waitForMessage(id));
    });
    f.timedRun();
    f.db->endDeadlock();
    const QString log = f.logTexts().join('\n');
    EXPECT_TRUE(log.contains(" : The archive took back a batch of 2 emails in a conflict with another client "
                             "(Deadlock"))
        << log.toStdString();
    // A batch that succeeds at the second attempt must leave no trace of failure in the lines
    // about the single emails.
    EXPECT_FALSE(log.contains("not stored")) << log.toStdString();
    EXPECT_TRUE(log.contains(" - inbox 0 (new)")) << log.toStdString();
    EXPECT_TRUE(log.contains(" - inbox 1 (new)")) << log.toStdString();
    EXPECT_TRUE(log.contains(" : 2 new / 0 duplicates (0 updates) / 0 too old.")) << log.toStdString();
    // One batch taken back and one repeat that held: 1, 1, 0, 0.
    EXPECT_TRUE(log.contains(": a batch or check taken back 1 times: stored again at once 1 times, taken back again 0 times, "
                             "left for the next run 0 times."))
        << log.toStdString();
    EXPECT_EQ(f.scalar("select count(*) from " + table(GetParam())), "2");
    // Two ids, not four: ids given out in the attempt that was rolled back must not be handed on
    // beside those of the repeat.
    EXPECT_EQ(f.app.importedIDs.size(), 2);
}

TEST_P(LostBatch, ADeadlockedPartTakesTheWholeBatchBack)
{
    // Taken back on every attempt: the batch waits for the next run.
    RunFixture f(GetParam());
    ASSERT_TRUE(f.db->ok());
    ASSERT_TRUE(f.writeStore({message(kInbox, T1, "inbox 0", simpleMime("inbox 0", "text")),
                              message(kInbox, T1 + 1, "inbox 1", withPdf("inbox 1"))}));
    // The strikes at rows 2, 4, 6 and 8 spoil the first attempt and three repeats, after which the
    // run gives the batch up.
    f.app.writerObserver = onEveryFirstRow(2, *f.db, [&](qint64 id) {
        f.db->startDeadlock(f.db->partLocks(id), f.db->waitForMessage(id));
    });
    f.timedRun();
    f.db->endDeadlock();
    const QString log = f.logTexts().join('\n');
    EXPECT_TRUE(log.contains(" - inbox 0 (not stored: the archive lost it before it was committed: Deadlock"))
        << log.toStdString();
    EXPECT_TRUE(log.contains(" - inbox 1 (not stored: ")) << log.toStdString();
    // Applies to "inbox 0" too: its own rows went in without an error, but they shared the
    // transaction that was rolled back.
    EXPECT_FALSE(log.contains("(new)"));
    EXPECT_TRUE(log.contains(" : 0 new / 0 duplicates (0 updates) / 0 too old.")) << log.toStdString();
    // Four attempts but three of these notices. The last loss is reported by the "not stored"
    // lines of the two emails instead.
    EXPECT_EQ(log.count(" : The archive took back a batch of 2 emails in a conflict"), 3) << log.toStdString();
    // The first attempt plus three repeats make 4 times taken back; the three repeats were each
    // taken back again, none held, and one batch was left over.
    EXPECT_TRUE(log.contains(": a batch or check taken back 4 times: stored again at once 0 times, taken back again 3 times, "
                             "left for the next run 1 times."))
        << log.toStdString();
    EXPECT_TRUE(f.app.importedIDs.isEmpty());
    EXPECT_EQ(f.scalar("select count(*) from " + table(GetParam())), "0");

    // The next run starts where the lost batch began and stores both.
    f.app.writerObserver.reset();
    f.timedRun();
    EXPECT_EQ(f.scalar("select count(*) from " + table(GetParam())), "2");
    // The joined log may still hold the first run's lines, but that run ended with "0 new", so
    // this total can come from the second run alone.
    EXPECT_TRUE(f.logTexts().join('\n').contains(" : 2 new / 0 duplicates (0 updates) / 0 too old."));
}

TEST_P(LostBatch, ASessionLostAtTheDuplicateCheckTakesTheBatchBack)
{
    // The session dies once the first email's rows are written; the next
    // email's check (a day the run has not read yet) is the first to fail:
    // the first email was not stored, whatever its batch seemed to hold.
    RunFixture f(GetParam());
    ASSERT_TRUE(f.db->ok());
    ASSERT_TRUE(f.writeStore({message(kInbox, T1, "inbox 0", simpleMime("inbox 0", "text")),
                              message(kInbox, T1 + 30 * 86400, "inbox 1", simpleMime("inbox 1", "text"))}));
    auto o = std::make_shared<archivedb::WriterObserver>();
    // Called once an email's rows are written, while its batch is still uncommitted. Killing the
    // session here makes the server roll those rows back without the writer having seen an error.
    o->stored = [&](qint64) {
        // The kill is sent through the fixture's own client and names the id of the run's
        // connection, so it is the run that loses its session and not the sender.
        EXPECT_FALSE(f.sql(QString("kill %1").arg(f.app.dbConnectionBR->connectionId())).startsWith("ERROR"));
    };
    f.app.writerObserver = o;
    // The frame has to reach past the second email, 30 days after T1; otherwise there would be no
    // second duplicate check to fail.
    f.app.ArchDateFrom = T1 - 86400;
    f.app.ArchDateTo = T1 + 31 * 86400;
    f.app.archiveEmails(0);
    const QString log = f.logTexts().join('\n');
    EXPECT_FALSE(log.contains(" - inbox 0 (new)")) << log.toStdString();
    // No cause is checked after this text, because a killed session reports another error than a
    // deadlock does.
    EXPECT_TRUE(log.contains(" - inbox 0 (not stored: the archive lost it before it was committed")) << log.toStdString();
    EXPECT_TRUE(log.contains(" : 0 new / 0 duplicates (0 updates) / 0 too old.")) << log.toStdString();
    EXPECT_TRUE(f.app.importedIDs.isEmpty());
    EXPECT_EQ(f.scalar("select count(*) from " + table(GetParam())), "0");

    f.app.writerObserver.reset();
    f.timedRun();
    EXPECT_EQ(f.scalar("select count(*) from " + table(GetParam())), "2") << f.logTexts().join('\n').toStdString();
}

TEST_P(LostBatch, ADeadlockedMailboxMoveIsNotIgnored)
{
    RunFixture f(GetParam());
    ASSERT_TRUE(f.db->ok());
    const auto moved = message(kWork, T1 + 100, "moved", simpleMime("moved", "text"));
    ASSERT_TRUE(f.writeStore({moved}));
    f.timedRun();
    ASSERT_EQ(f.scalar("select count(*) from " + table(GetParam())), "1");
    // The id of the row the first run committed. The second client locks this row below, and the
    // id must still be handed on when the move fails.
    const qint64 x = f.scalar("select max(" + QString(archivefixture::isMailSteward(GetParam()) ? "`id`" : "emid")
                              + ") from " + table(GetParam()))
                         .toLongLong();

    // The same message now lies in the inbox, after a new one.
    auto there = moved;
    // Everything but the mailbox stays the same, so the duplicate check has to recognise the email
    // and update its row instead of adding one.
    there.mailboxUrl = kInbox;
    // Clears away the old store, so that the email is found in the inbox alone and no longer in
    // Work as well.
    ASSERT_TRUE(QDir(f.app.homeFolder).removeRecursively());
    // "fresh" is 100 seconds older than the moved email, so its new row is written and uncommitted
    // when the move of the other one is tried in the same batch.
    ASSERT_TRUE(f.writeStore({message(kInbox, T1, "fresh", simpleMime("fresh", "text")), there}));
    // A locking read on the archived row: while the second client's transaction holds it, the run
    // cannot change the mailbox of that row.
    const QString lockX = archivefixture::isMailSteward(GetParam())
        ? QString("select count(*) from email where `id` = %1 for update").arg(x)
        : QString("select count(*) from brc_emails where emid = %1 for update").arg(x);
    // With nth = 1 each first row strikes, and "fresh" is the one email here that writes one. The
    // second client holds the moved email's row and waits for "fresh"; the run holds "fresh" and
    // then wants the other row. Repeats meet the same deadlock.
    f.app.writerObserver =
        onEveryFirstRow(1, *f.db, [&](qint64 id) { f.db->startDeadlock({lockX}, f.db->waitForMessage(id)); });
    auto run = [&] {
        f.app.ArchDateFrom = T1 - 3600;
        f.app.ArchDateTo = T1 + 3600;
        f.app.archiveEmails(0);
    };
    run();
    f.db->endDeadlock();
    const QString log = f.logTexts().join('\n');
    EXPECT_TRUE(log.contains(" - fresh (not stored: the archive lost it before it was committed: Deadlock"))
        << log.toStdString();
    EXPECT_TRUE(log.contains(" - moved (mailbox move failed: Deadlock")) << log.toStdString();
    // The moved email still counts as a duplicate, since its row was committed by the first run.
    // The failed move must not count as an update.
    EXPECT_TRUE(log.contains(" : 0 new / 1 duplicates (0 updates) / 0 too old.")) << log.toStdString();
    // The id of x stays valid whatever happened to this batch. The id "fresh" had for a moment
    // must not appear, as its row is gone.
    EXPECT_EQ(f.app.importedIDs, QStringList{QString::number(x)});
    EXPECT_EQ(f.scalar("select count(*) from " + table(GetParam()) + " where "
                       + (archivefixture::isMailSteward(GetParam()) ? "mailbox" : "emmailbox") + " = '" + kWork + "'"),
              "1");

    f.app.writerObserver.reset();
    run();
    // Without the second client the same frame gives one new email and one duplicate whose mailbox
    // was updated, so both rows end up in the inbox.
    EXPECT_TRUE(f.logTexts().join('\n').contains(" : 1 new / 1 duplicates (1 updates) / 0 too old."));
    EXPECT_EQ(f.scalar("select count(*) from " + table(GetParam()) + " where "
                       + (archivefixture::isMailSteward(GetParam()) ? "mailbox" : "emmailbox") + " = '" + kInbox + "'"),
              "2");
}



namespace {

// A run over a fixed frame around T1 (the timed run's frame would start
// at the newest archived message).
void runAround(RunFixture &f)
{
    // One day to each side of T1 takes in test emails that lie seconds or a minute from it.
    // Calling this twice runs over the same emails again, which is how the tests check that stored
    // rows are recognised.
    f.app.ArchDateFrom = T1 - 86400;
    f.app.ArchDateTo = T1 + 86400;
    f.app.archiveEmails(0);
}

QString lastRun(const RunFixture &f)
{
    const QStringList lines = f.logTexts();
    // The log keeps the lines of earlier runs, so the search goes from the end. If no begin line
    // is found the index is -1 and mid gives back the whole log.
    const qsizetype at = lines.lastIndexOf(" : Begin timed archiving.");
    return lines.mid(at).join('\n');
}

} // namespace

TEST_P(LostBatch, ARowAnotherClientCommitsMidRunIsFoundAsTheDuplicate)
{
    // A second machine archiving the same mail into the same archive.
    RunFixture f(GetParam());
    ASSERT_TRUE(f.db->ok());
    const bool ms = archivefixture::isMailSteward(GetParam());
    // Two mailboxes, so that the inbox's batch is committed and ended before Work is looked at;
    // the other client's row is put in between the two.
    ASSERT_TRUE(f.writeStore({message(kInbox, T1, "ours", simpleMime("ours", "text")),
                              message(kWork, T1 + 5, "theirs", simpleMime("theirs", "text"))}));
    // The inserted row must pass for the same email, so it carries the same dates: received at T1
    // + 5, sent a minute before that.
    const QString sent = QDateTime::fromSecsSinceEpoch(T1 + 5 - 60).toString("yyyy-MM-dd HH:mm:ss");
    const QString received = QDateTime::fromSecsSinceEpoch(T1 + 5).toString("yyyy-MM-dd HH:mm:ss");
    auto o = std::make_shared<archivedb::WriterObserver>();
    bool inserted = false;
    o->batchEnded = [&](const QList<qint64> &, bool kept) {
        // Passes over a batch that was taken back, and over later ones: the batch of Work may end
        // here too, and a second insert would spoil the count of one row.
        if (!kept || inserted)
            return;
        inserted = true;
        // After the inbox's batch, before the day is asked again for Work.
        const QString r = f.sql(ms ? QString("insert into email (mailbox, date_fld, from_fld, to_fld, subj_fld) "
                                             "select 'elsewhere', '%1', from_fld, to_fld, 'theirs' from email;")
                                         .arg(sent)
                                   : QString("insert into brc_emails (emmailbox, emdate_sent, emdate_received, emfrom, "
                                             "emto, emsubject) select 'elsewhere', '%1', '%2', emfrom, emto, 'theirs' "
                                             "from brc_emails;")
                                         .arg(sent, received));
        EXPECT_FALSE(r.startsWith("ERROR")) << r.toStdString();
    };
    f.app.writerObserver = o;
    runAround(f);
    // Makes sure the hook ran, since without the other client's row the checks below would say
    // nothing about a row committed in mid-run.
    ASSERT_TRUE(inserted);
    const QString log = lastRun(f);
    EXPECT_TRUE(log.contains(" - ours (new)")) << log.toStdString();
    EXPECT_FALSE(log.contains(" - theirs (new)")) << log.toStdString();
    // The one update is the mailbox: the other client filed the email under "elsewhere" and the
    // run moves it to where the store has it.
    EXPECT_TRUE(log.contains(" : 1 new / 1 duplicates (1 updates) / 0 too old.")) << log.toStdString();
    EXPECT_EQ(f.scalar(QString("select count(*) from %1 where %2 = 'theirs'").arg(table(GetParam()), ms ? "subj_fld" : "emsubject")),
              "1");
}

TEST(ArchiveIntegrity, OldOwnTablesAreWidenedOnceAndTakeAnyLength)
{
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    // The tables as an earlier version made them.
    ASSERT_FALSE(f.sql("alter table brc_emails modify emsubject text, modify emmailbox varchar(1024) not null "
                       "default '', drop column emoriginal_bytes; alter table brc_attachments modify atfile_name "
                       "varchar(1024) not null default '';")
                     .startsWith("ERROR"));
    const QString report = f.app.MySQLCheck();
    EXPECT_TRUE(report.contains("Brindlecot tables updated: ")) << report.toStdString();
    EXPECT_FALSE(f.app.MySQLCheck().contains("updated")); // once
    f.db->configure(f.app);

    // Both lengths are just past the old columns: 70000 characters against the 65535 bytes of a
    // text column, and a name of 1100 against varchar(1024).
    const QString subject(70000, u's');
    const QByteArray name(1100, 'n');
    const QByteArray raw = "From: a@example.test\r\nSubject: long\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n--BB\r\nContent-Type: text/plain\r\n\r\n"
                           "body\r\n--BB\r\nContent-Type: application/octet-stream\r\n"
                           "Content-Disposition: attachment; filename=\"" + name + ".bin\"\r\n\r\ndata\r\n--BB--\r\n";
    ASSERT_TRUE(f.writeStore({message(kInbox, T1, subject, raw)}));
    runAround(f);
    EXPECT_EQ(f.scalar("select char_length(emsubject) from brc_emails"), "70000") << lastRun(f).toStdString();
    // 1100 letters and the four characters of ".bin".
    EXPECT_EQ(f.scalar("select char_length(atfile_name) from brc_attachments"), "1104");
    // The second pass has to find the email by its full subject; a comparison with a shortened one
    // would store it again.
    runAround(f);
    EXPECT_TRUE(lastRun(f).contains(" : 0 new / 1 duplicates (0 updates) / 0 too old.")) << lastRun(f).toStdString();
}

TEST(ArchiveIntegrity, MailStewardTablesOfItsOwnProgramTakeCutAndReplacedValues)
{
    // 3-byte utf8, MyISAM, a subject of varchar(255): strict mode stays on.
    RunFixture f(Layout::MailStewardUtf8MyISAM);
    ASSERT_TRUE(f.db->ok());
    // 300 accented letters of two bytes each in UTF-8. The column's limit counts characters, so
    // 255 of them must remain, not 127.
    const QString longSubject = QString(300, QChar(0xE9));
    // The emoji takes four bytes in UTF-8, one more than this table's character set can hold.
    const QString party = QString::fromUtf8("party \xF0\x9F\x8E\x89");
    auto emoji = message(kInbox, T1 + 1, party, simpleMime("party", "text"));
    // The same text also goes into the names of sender and recipient, so those columns have to
    // cope with it as well as the subject.
    emoji.sender.name = party;
    emoji.to = {{party, QStringLiteral("bob@example.test")}};
    ASSERT_TRUE(f.writeStore({message(kInbox, T1, longSubject, simpleMime("long", "text")), emoji}));
    runAround(f);
    QString log = lastRun(f);
    EXPECT_TRUE(log.contains(" : The archive's tables keep no transactions (MyISAM)")) << log.toStdString();
    EXPECT_TRUE(log.contains("(new) (subject: cut to 255 characters to fit the archive's column subj_fld)"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("(new) (subject: characters the archive's column cannot hold replaced")) << log.toStdString();
    EXPECT_TRUE(log.contains(" : 2 new / 0 duplicates (0 updates) / 0 too old.")) << log.toStdString();
    // The long subject belongs to the older email, which is stored first and gets id 1.
    EXPECT_EQ(f.scalar("select char_length(subj_fld) from email where `id` = 1"), "255");
    // The three bytes are the UTF-8 form of U+FFFD, the replacement character: one of them stands
    // for the whole emoji.
    EXPECT_EQ(f.scalar("select count(*) from email where subj_fld = 'party \xEF\xBF\xBD'"), "1");
    // Found again as they were stored.
    runAround(f);
    // Works only if the duplicate check cuts and replaces the store's values in the same way
    // before it compares; with the raw values both emails would look new.
    log = lastRun(f);
    EXPECT_TRUE(log.contains(" : 0 new / 2 duplicates (0 updates) / 0 too old.")) << log.toStdString();
}

TEST(ArchiveIntegrity, ASourceThatIsNotUtf8IsGivenBackByteForByte)
{
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    // The bytes E9, E0 and 81 are not valid UTF-8 where they stand, and the one in the subject
    // lies in a bare header without any encoding. Passing the source through a text conversion
    // would change them.
    const QByteArray raw = "From: a@example.test\r\nSubject: caf\xE9\r\nContent-Type: text/plain; charset=iso-8859-1"
                           "\r\n\r\nd\xE9j\xE0 vu \x81\r\n";
    ASSERT_TRUE(f.writeStore({message(kInbox, T1, "latin", raw)}));
    runAround(f);
    // originalBytes reads through the program's own connection, so that is opened here first.
    f.app.MySQLOpen();
    QString error;
    const qint64 id = f.scalar("select emid from brc_emails").toLongLong();
    EXPECT_EQ(archivedb::originalBytes(*f.app.dbConnectionBR, archivedb::Layout::Own, id, &error), raw)
        << error.toStdString();
    // The text column still reads as text, for the search and the page.
    EXPECT_TRUE(f.scalar("select emoriginal like '%caf\xC3\xA9%' from brc_emails") == "1");
}
TEST(ArchiveIntegrity, OwnTablesRefuseACopyFromAWriterThatTakesNoTurn)
{
    // Another program (or an older version) stores the next message while
    // the run's duplicate check still has the day as it read it: the
    // archive's fingerprint key refuses the second copy and the run counts
    // the other one as the duplicate it is.
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    ASSERT_TRUE(f.writeStore({message(kInbox, T1, "one", simpleMime("one", "text")),
                              message(kInbox, T1 + 60, "two", simpleMime("two", "text"))}));
    // "two" is received at T1 + 60 and sent a minute earlier, which is T1 itself.
    const QString sent = QDateTime::fromSecsSinceEpoch(T1).toString("yyyy-MM-dd HH:mm:ss");
    const QString received = QDateTime::fromSecsSinceEpoch(T1 + 60).toString("yyyy-MM-dd HH:mm:ss");
    // Strikes when the row of "one" is written. Both emails fall on the same day, so the run's
    // list of that day was read before this insert and does not hold the new row.
    f.app.writerObserver = onFirstRow(1, [&](qint64) {
        // Dates, parties and subject equal those of the store's "two", while the mailbox differs
        // on purpose. The mailbox must play no part in recognising a copy.
        const QString r = f.sql(QString("insert into brc_emails (emmailbox, emdate_sent, emdate_received, emfrom, emto, "
                                        "emsubject) values ('elsewhere', '%1', '%2', 'Ann <ann@example.test>', "
                                        "'bob@example.test', 'two')")
                                    .arg(sent, received));
        EXPECT_FALSE(r.startsWith("ERROR")) << r.toStdString();
    });
    runAround(f);
    const QString log = lastRun(f);
    EXPECT_TRUE(log.contains(" - one (new)")) << log.toStdString();
    EXPECT_FALSE(log.contains(" - two (new)")) << log.toStdString();
    // The refused insert of "two" turns into a duplicate, and its row is moved from "elsewhere" to
    // the inbox, which is the one update.
    EXPECT_TRUE(log.contains(" : 1 new / 1 duplicates (1 updates) / 0 too old.")) << log.toStdString();
    EXPECT_EQ(f.scalar("select count(*) from brc_emails where emsubject = 'two'"), "1");
    EXPECT_EQ(f.scalar("select emmailbox from brc_emails where emsubject = 'two'"), kInbox);
}

TEST(ArchiveIntegrity, AnArchiveHoldingCopiesGetsItsKeyAndKeepsEveryCopy)
{
    // Tables of an earlier version, holding what two clients stored twice.
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    ASSERT_FALSE(f.sql("alter table brc_emails drop key brc_emails_fingerprint, drop column emfingerprint, "
                       "drop column emcopy_of")
                     .startsWith("ERROR"));
    const QString sent = QDateTime::fromSecsSinceEpoch(T1 - 60).toString("yyyy-MM-dd HH:mm:ss");
    const QString received = QDateTime::fromSecsSinceEpoch(T1).toString("yyyy-MM-dd HH:mm:ss");
    QStringList rows;
    // Three equal rows and one that differs, with ids 1 to 4 in this order.
    for (const char *subject : {"twice", "twice", "twice", "once"})
        rows << QString("('%1', '%2', '%3', 'Ann <ann@example.test>', 'bob@example.test', '%4')")
                    .arg(kInbox, sent, received, subject);
    ASSERT_FALSE(f.sql("insert into brc_emails (emmailbox, emdate_sent, emdate_received, emfrom, emto, emsubject) "
                       "values " + rows.join(", "))
                     .startsWith("ERROR"));
    ASSERT_TRUE(f.writeStore({message(kInbox, T1, "twice", simpleMime("twice", "text"))}));
    // No separate check is called before this: the run itself brings the tables up to date, marks
    // the copies and then looks for duplicates.
    runAround(f);
    const QString log = lastRun(f);
    // Three equal rows make two copies, as the first counts as the original.
    EXPECT_TRUE(log.contains(" 2 copies of emails stored twice before are kept and marked with the id of the first"))
        << log.toStdString();
    EXPECT_TRUE(log.contains(" : 0 new / 1 duplicates (0 updates) / 0 too old.")) << log.toStdString();
    EXPECT_EQ(f.scalar("select count(*) from brc_emails"), "4");
    // Rows 2 and 3 point to row 1. Rows 1 and 4 hold null there, which coalesce shows as 0.
    EXPECT_EQ(f.sql("select emid, coalesce(emcopy_of, 0) from brc_emails order by emid"), "1\t0\n2\t1\n3\t1\n4\t0\n");
    // The key stands: no writer can store that message once more.
    EXPECT_TRUE(f.sql("insert into brc_emails (emmailbox, emdate_sent, emdate_received, emfrom, emto, emsubject) "
                      "values " + rows.first())
                    .contains("Duplicate entry"));
    EXPECT_EQ(f.app.MySQLCheck(), QString()); // nothing left to bring up to date
}

// The MyISAM layout is left out: its tables keep no transactions, so the server has no batch to
// take back.
INSTANTIATE_TEST_SUITE_P(Layouts, LostBatch, ::testing::Values(Layout::Own, Layout::MailSteward));
