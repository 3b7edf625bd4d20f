// Runs whose batch the server takes back while the connection stays alive
// (a second client makes the run a deadlock victim): nothing of the batch
// may count, be logged as stored or be handed over, and the next run
// stores it.
#include "archive_db/archive_writer.h"
#include "run_fixture.h"

using namespace runtest;
using archivefixture::Layout;

namespace {

const qint64 T1 = QDateTime(QDate(2024, 6, 1), QTime(8, 0, 0)).toSecsSinceEpoch();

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
    auto seen = std::make_shared<int>(0);
    o->firstRow = [=](qint64 id) {
        if (++*seen == nth)
            act(id);
    };
    return o;
}

class LostBatch : public ::testing::TestWithParam<Layout>
{
};

QString table(Layout l) { return archivefixture::isMailSteward(l) ? "email" : "brc_emails"; }

} // namespace

TEST_P(LostBatch, ADeadlockedPartTakesTheWholeBatchBack)
{
    RunFixture f(GetParam());
    ASSERT_TRUE(f.db->ok());
    ASSERT_TRUE(f.writeStore({message(kInbox, T1, "inbox 0", simpleMime("inbox 0", "text")),
                              message(kInbox, T1 + 1, "inbox 1", withPdf("inbox 1"))}));
    f.app.writerObserver = onFirstRow(2, [&](qint64 id) {
        f.db->startDeadlock(f.db->partLocks(id), f.db->waitForMessage(id));
    });
    f.timedRun();
    f.db->endDeadlock();
    const QString log = f.logTexts().join('\n');
    EXPECT_TRUE(log.contains(" - inbox 0 (not stored: the archive lost it before it was committed: Deadlock"))
        << log.toStdString();
    EXPECT_TRUE(log.contains(" - inbox 1 (not stored: ")) << log.toStdString();
    EXPECT_FALSE(log.contains("(new)"));
    EXPECT_TRUE(log.contains(" : 0 new / 0 duplicates (0 updates) / 0 too old.")) << log.toStdString();
    EXPECT_TRUE(f.app.importedIDs.isEmpty());
    EXPECT_EQ(f.scalar("select count(*) from " + table(GetParam())), "0");

    // The next run starts where the lost batch began and stores both.
    f.app.writerObserver.reset();
    f.timedRun();
    EXPECT_EQ(f.scalar("select count(*) from " + table(GetParam())), "2");
    EXPECT_TRUE(f.logTexts().join('\n').contains(" : 2 new / 0 duplicates (0 updates) / 0 too old."));
}

TEST_P(LostBatch, ADeadlockedMailboxMoveIsNotIgnored)
{
    RunFixture f(GetParam());
    ASSERT_TRUE(f.db->ok());
    const auto moved = message(kWork, T1 + 100, "moved", simpleMime("moved", "text"));
    ASSERT_TRUE(f.writeStore({moved}));
    f.timedRun();
    ASSERT_EQ(f.scalar("select count(*) from " + table(GetParam())), "1");
    const qint64 x = f.scalar("select max(" + QString(archivefixture::isMailSteward(GetParam()) ? "`id`" : "emid")
                              + ") from " + table(GetParam()))
                         .toLongLong();

    // The same message now lies in the inbox, after a new one.
    auto there = moved;
    there.mailboxUrl = kInbox;
    ASSERT_TRUE(QDir(f.app.homeFolder).removeRecursively());
    ASSERT_TRUE(f.writeStore({message(kInbox, T1, "fresh", simpleMime("fresh", "text")), there}));
    const QString lockX = archivefixture::isMailSteward(GetParam())
        ? QString("select count(*) from email where `id` = %1 for update").arg(x)
        : QString("select count(*) from brc_emails where emid = %1 for update").arg(x);
    f.app.writerObserver = onFirstRow(1, [&](qint64 id) { f.db->startDeadlock({lockX}, f.db->waitForMessage(id)); });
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
    EXPECT_TRUE(log.contains(" : 0 new / 1 duplicates (0 updates) / 0 too old.")) << log.toStdString();
    EXPECT_EQ(f.app.importedIDs, QStringList{QString::number(x)});
    EXPECT_EQ(f.scalar("select count(*) from " + table(GetParam()) + " where "
                       + (archivefixture::isMailSteward(GetParam()) ? "mailbox" : "emmailbox") + " = '" + kWork + "'"),
              "1");

    f.app.writerObserver.reset();
    run();
    EXPECT_TRUE(f.logTexts().join('\n').contains(" : 1 new / 1 duplicates (1 updates) / 0 too old."));
    EXPECT_EQ(f.scalar("select count(*) from " + table(GetParam()) + " where "
                       + (archivefixture::isMailSteward(GetParam()) ? "mailbox" : "emmailbox") + " = '" + kInbox + "'"),
              "2");
}

INSTANTIATE_TEST_SUITE_P(Layouts, LostBatch, ::testing::Values(Layout::Own, Layout::MailSteward));
