// Runs that meet failures: the archive killed in the middle of a message, a
// message the database refuses, and how an interactive run reports.
#include <QAction>
#include <QProcess>
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "archive_db/archive_connection.h"
#include "archive_db/run_record.h"
#include "archiver/archive_run.h"
#include "platform/platform.h"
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


} // namespace

TEST(ArchiveRunFailures, DatabaseKilledMidMessageLeavesNoHalfMessage)
{
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    // Our Apache Tika stand-in: the first call kills the program's session
    // on the server (as a crash of the server would), later calls give text.
    QTemporaryDir tools;
    const QString marker = tools.filePath("killed");
    const auto &s = f.db->server();
    const QString client = QStringLiteral("mariadb -h%1 -P%2 -u%3 -p%4 -N -B").arg(s.host, s.port, s.user, s.password);
    const QString script = tools.filePath("tika");
    {
        QFile sh(script);
        ASSERT_TRUE(sh.open(QIODevice::WriteOnly));
        sh.write(QStringLiteral("#!/bin/sh\n"
                                "if [ ! -e '%1' ]; then\n  touch '%1'\n"
                                "  for id in $(%2 -e \"select id from information_schema.processlist where db = '%3' "
                                "and id <> connection_id()\"); do %2 -e \"kill $id\"; done\nfi\n"
                                "echo extracted pdf text\n")
                     .arg(marker, client, f.db->name())
                     .toUtf8());
        sh.close();
        sh.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    f.app.pathToTesseract = QStringLiteral("/usr/bin/tesseract");
    f.app.pathToTika = script;

    QList<mailstore::StoreMessage> msgs;
    for (int i = 0; i < 5; ++i) {
        const QByteArray subject = "inbox " + QByteArray::number(i);
        msgs << message(kInbox, T1 + i, QString::fromLatin1(subject),
                        i == 2 ? withPdf(subject) : simpleMime(subject, "text"));
    }
    msgs << message(kWork, T1 + 10, "work", simpleMime("work", "text"));
    ASSERT_TRUE(f.writeStore(msgs));

    f.timedRun();
    ASSERT_TRUE(QFile::exists(marker));
    if (qEnvironmentVariableIsSet("BRC_SHOW_LOG"))
        qInfo().noquote() << f.logTexts().join(u'\n');
    const QString log = f.logTexts().join('\n');
    EXPECT_TRUE(log.contains(" - inbox 2 (not stored: ")) << log.toStdString();
    // The batch it was in never reached the archive, and the log says so.
    EXPECT_TRUE(log.contains(" - inbox 0 (not stored: the archive lost it before it was committed: "));
    EXPECT_TRUE(log.contains(" : MySQL error: ")) << log.toStdString();
    // Nothing of the killed message, nor of the uncommitted ones before it.
    EXPECT_EQ(f.scalar("select count(*) from brc_emails where emsubject = 'inbox 2'"), "0");
    EXPECT_EQ(f.scalar("select count(*) from brc_attachments a left join brc_emails e on e.emid = a.atemid "
                       "where e.emid is null"),
              "0");
    EXPECT_EQ(f.scalar("select count(*) from brc_emails where emsubject = 'work'"), "1"); // later mailbox reconnects
    for (const QString &id : f.app.importedIDs) // every id handed on is really there
        EXPECT_EQ(f.scalar("select count(*) from brc_emails where emid = " + id), "1");

    // The next timed run completes the work, although "work" is newer than
    // what is missing: every message once, with its part.
    f.timedRun();
    EXPECT_TRUE(f.logTexts().join('\n').contains(" : An earlier run could not store every email; archiving again from "));
    EXPECT_EQ(f.scalar("select count(*) from brc_emails"), "6");
    EXPECT_EQ(f.scalar("select count(distinct emsubject) from brc_emails"), "6");
    EXPECT_EQ(f.scalar("select a.attext from brc_attachments a join brc_emails e on e.emid = a.atemid "
                       "where e.emsubject = 'inbox 2'"),
              "extracted pdf text");
    // Done: a third run starts at the newest archived email again.
    EXPECT_FALSE(runrecord::read().pending.isSet());
}

TEST(ArchiveRunFailures, SessionKilledDuringRetentionDeletionReconnectsAndGoesOn)
{
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(f.writeStore({message(kInbox, now - 3600, "fresh", simpleMime("fresh", "x"))}));
    auto ago = [&](qint64 days) { return QDateTime::fromSecsSinceEpoch(now - days * 86400).toString("yyyy-MM-dd HH:mm:ss"); };
    ASSERT_FALSE(f.sql("insert into brc_emails (emmailbox, emdate_sent, emsubject) values "
                       "('" + kWork + "', '" + ago(800) + "', 'work a'), "
                       "('" + kWork + "', '" + ago(700) + "', 'kill'), "
                       "('" + kWork + "', '" + ago(600) + "', 'work b'), "
                       "('imap://me@example.test/Other', '" + ago(2000) + "', 'other')").startsWith("ERROR"));
    // Deleting the row 'kill' ends the deleting session on the server, as a
    // server restart or a dropped link would, in the middle of the override
    // pass; the default pass comes after it.
    f.app.MySQLOpen();
    ASSERT_TRUE(f.app.errMsg.isEmpty()) << f.app.errMsg.toStdString();
    ASSERT_TRUE(f.app.dbConnectionBR->exec(
        "create trigger kill_on_delete before delete on brc_emails for each row "
        "begin if OLD.emsubject = 'kill' then kill connection_id(); end if; end"))
        << f.app.dbConnectionBR->lastError().toStdString();
    f.app.keepPeriod = 3;
    f.app.keepPeriodUnit = 3;
    f.app.mailBoxesBRC = {kWork + "{~}1Y"};
    f.timedRun();

    const QString log = f.logTexts().join('\n');
    EXPECT_TRUE(f.app.archiveError.isEmpty()) << f.app.archiveError.toStdString();
    EXPECT_TRUE(log.contains(" : Number of old emails deleted: 2\n : Delete emails using the default retention"))
        << log.toStdString();
    EXPECT_TRUE(log.contains(" : Finished timed archiving.")) << log.toStdString();
    // Only the row whose deletion was cut off is left, whole, for the next run.
    EXPECT_EQ(f.sql("select emsubject from brc_emails order by emsubject").trimmed().split('\n'),
              (QStringList{"fresh", "kill"}));
    EXPECT_FALSE(f.app.archiveRunning);
}

class RefusedRows : public ::testing::TestWithParam<Layout>
{
};

TEST_P(RefusedRows, RollTheMessageBackAndTheRunGoesOn)
{
    const bool ms = archivefixture::isMailSteward(GetParam());
    RunFixture f(GetParam());
    ASSERT_TRUE(f.db->ok());
    // The database refuses the part's row, after the message row (and in the
    // MailSteward tables the tag and source rows) went in.
    const QString trigger = ms
        ? "create trigger refuse before insert on attachments for each row set new.size_fld = "
          "if(new.filename_fld = 'refuse.txt', (select 1 union select 2), new.size_fld)"
        : "create trigger refuse before insert on brc_attachments for each row set new.attext = "
          "if(new.atfile_name = 'refuse.txt', (select 1 union select 2), new.attext)";
    ASSERT_FALSE(f.sql(trigger).startsWith("ERROR")) << f.sql(trigger).toStdString();
    // A message of its row and its source alone: the source refused.
    const QString sourceTrigger =
        "create trigger refuse_source before insert on origemail for each row set new.orig_fld = "
        "if(new.orig_fld like '%Subject: refused source%', (select 1 union select 2), new.orig_fld)";
    if (ms) {
        ASSERT_FALSE(f.sql(sourceTrigger).startsWith("ERROR")) << f.sql(sourceTrigger).toStdString();
    }
    const QByteArray raw = "Subject: refused\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"Q\"\r\n\r\n"
                           "--Q\r\nContent-Type: text/plain\r\n\r\nbody\r\n--Q\r\nContent-Type: text/plain\r\n"
                           "Content-Disposition: attachment; filename=\"refuse.txt\"\r\n\r\nx\r\n--Q--\r\n";
    QList<mailstore::StoreMessage> msgs{message(kInbox, T1, "refused", raw, R"({"pr":["P"]})"),
                                        message(kInbox, T1 + 1, "after", simpleMime("after", "ok"))};
    if (ms)
        msgs << message(kInbox, T1 + 2, "refused source", simpleMime("refused source", "plain"));
    ASSERT_TRUE(f.writeStore(msgs));
    f.timedRun();
    const QString log = f.logTexts().join('\n');
    EXPECT_TRUE(log.contains(" - refused (not stored: part \"refuse.txt\": Subquery returns more than 1 row)"))
        << log.toStdString();
    if (ms) {
        EXPECT_TRUE(log.contains(" - refused source (not stored: source: Subquery returns more than 1 row)"))
            << log.toStdString();
    }
    EXPECT_TRUE(log.contains(" : 1 new / 0 duplicates (0 updates) / 0 too old."));
    if (ms) {
        EXPECT_EQ(f.scalar("select group_concat(subj_fld) from email"), "after");
        EXPECT_EQ(f.scalar("select (select count(*) from origemail) + (select count(*) from tags) + "
                           "(select count(*) from attachments)"),
                  "1"); // only the source row of "after"
    } else {
        EXPECT_EQ(f.scalar("select group_concat(emsubject) from brc_emails"), "after");
        EXPECT_EQ(f.scalar("select count(*) from brc_attachments"), "0");
    }
    EXPECT_EQ(f.app.importedIDs.size(), 1);
    // The message's own fault: not tried again and again.
    EXPECT_FALSE(runrecord::read().pending.isSet());
}

INSTANTIATE_TEST_SUITE_P(Layouts, RefusedRows,
                         ::testing::Values(Layout::Own, Layout::MailSteward, Layout::MailStewardUtf8MyISAM));

TEST(ArchiveRunInteractive, ReportsProgressAndCommitsBeforeEachPause)
{
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    QList<mailstore::StoreMessage> fast, slow;
    for (int i = 0; i < 40; ++i)
        fast << message(i % 2 ? kInbox : kWork, T1 + i, "fast", simpleMime("fast", QByteArray::number(i)));
    // Each of these costs more than one pause's worth of work: a text
    // extraction that takes 50 ms.
    for (int i = 0; i < 3; ++i)
        slow << message(kInbox, T1 + 1000 + i, "slow", withPdf("slow " + QByteArray::number(i)));
    ASSERT_TRUE(f.writeStore(fast + slow));
    QTemporaryDir bin;
    f.app.pathToTesseract = QStringLiteral("/usr/bin/tesseract");
    f.app.pathToTika = bin.filePath("tika");
    {
        QFile script(f.app.pathToTika);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nsleep 0.05\necho text\n");
    }
    QFile::setPermissions(f.app.pathToTika, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QAction menuItem;
    menuItem.setObjectName("FileArchiveEmail");
    f.app.menuActions.append(&menuItem);
    QStringList texts;
    QStringList committed;
    QList<bool> menuOn;
    QObject::connect(&f.app, &App::archiveProgress, &f.app,
                     [&](qint64 newCount, qint64, qint64, qint64, const QString &text) {
                         texts << text;
                         // What the field shows is in the archive for every other client.
                         committed << f.scalar("select count(*) from brc_emails") + " of " + QString::number(newCount);
                         menuOn << menuItem.isEnabled();
                     });
    const auto runOver = [&](qint64 from, qint64 to) {
        texts.clear();
        committed.clear();
        menuOn.clear();
        f.app.ArchDateFrom = from;
        f.app.ArchDateTo = to;
        f.app.archiveEmails(1);
    };

    // Quick messages: the field shows the counts at each pause and at the end,
    // not after every message.
    runOver(T1 - 100, T1 + 100);
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_LT(texts.size(), 40);
    EXPECT_EQ(texts.last(), "40 / 0 (0) / 0");
    for (const QString &c : committed)
        EXPECT_EQ(c.section(" of ", 0, 0), c.section(" of ", 1)) << c.toStdString();
    EXPECT_FALSE(menuOn.contains(true));
    EXPECT_TRUE(menuItem.isEnabled());
    EXPECT_TRUE(f.app.archiveError.isEmpty());

    // Slow messages: a pause, with its commit, after each one.
    runOver(T1 + 900, T1 + 1100);
    EXPECT_EQ(texts, (QStringList{"1 / 0 (0) / 0", "2 / 0 (0) / 0", "3 / 0 (0) / 0"}));
    EXPECT_EQ(committed, (QStringList{"41 of 1", "42 of 2", "43 of 3"}));

    // A frame without messages: "Nothing to do." in the progress field.
    runOver(T1 + 5000, T1 + 6000);
    EXPECT_EQ(texts, (QStringList{App::ltArchNothingToDo()}));
    EXPECT_TRUE(f.logTexts().contains(" : Nothing to do."));
    f.app.menuActions.clear();
}

TEST(ArchiveRunInteractive, AFailedRunSaysSoAndRestoresTheCursor)
{
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    ASSERT_TRUE(f.writeStore({message(kInbox, T1, "one", simpleMime("one", "1"))}));
    f.app.MySQL[1] = "1";
    QAction menuItem;
    menuItem.setObjectName("FileArchiveEmail");
    f.app.menuActions.append(&menuItem);
    platform::setWaitCursor(true);
    int notices = 0;
    auto *t = new QTimer(&f.app);
    QObject::connect(t, &QTimer::timeout, t, [&notices] {
        if (QWidget *w = QApplication::activeModalWidget()) {
            ++notices;
            w->close();
        }
    });
    t->start(50);
    f.app.ArchDateFrom = 1;
    f.app.ArchDateTo = T1 + 10;
    f.app.archiveEmails(1);
    t->stop();
    EXPECT_FALSE(f.app.archiveError.isEmpty());
    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(platform::waitCursorShown());
    EXPECT_FALSE(f.app.archiveRunning);
    EXPECT_TRUE(menuItem.isEnabled());
    f.app.menuActions.clear();
}

TEST(ArchiveRunInteractive, AQuitDuringAPauseEndsTheRunAndTheNextRunArchivesTheRest)
{
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    QList<mailstore::StoreMessage> msgs;
    for (int i = 0; i < 4; ++i)
        msgs << message(i % 2 ? kWork : kInbox, T1 + 60 * i, QStringLiteral("quit %1").arg(i),
                        simpleMime("quit " + QByteArray::number(i), "text"));
    ASSERT_TRUE(f.writeStore(msgs));
    // The program is asked to quit during the run's first pause.
    QTimer::singleShot(0, &f.app, [&f] { f.app.quitting = true; });
    f.app.ArchDateFrom = 1;
    f.app.ArchDateTo = T1 + 180; // the newest message
    f.app.archiveEmails(1);
    EXPECT_FALSE(f.app.archiveRunning);
    EXPECT_EQ(f.scalar("select count(*) from brc_emails"), "1") << "the run ended after the message in hand";
    EXPECT_TRUE(f.logTexts().contains(
        " : Archiving stopped: Brindlecot was asked to quit; the next run archives the rest of the time frame."))
        << f.logTexts().join('\n').toStdString();
    const runrecord::Record record = runrecord::read();
    EXPECT_FALSE(record.running.isSet());
    ASSERT_TRUE(record.pending.isSet()) << "the rest of the frame waits for the next run";
    EXPECT_LE(record.pending.from, T1);

    f.app.quitting = false;
    f.timedRun();
    EXPECT_TRUE(f.app.archiveError.isEmpty()) << f.app.archiveError.toStdString();
    EXPECT_EQ(f.scalar("select count(*) from brc_emails"), "4");
    EXPECT_FALSE(runrecord::read().pending.isSet());
}

TEST(ArchiveRunFailures, APartialMessageThatCannotBeRemovedIsLookedForAgain)
{
    // MyISAM tables, and a message a killed run left in part (its row
    // without source or attachment): the record says to look after the
    // message before it.
    RunFixture f(Layout::MailStewardUtf8MyISAM);
    ASSERT_TRUE(f.db->ok());
    QList<mailstore::StoreMessage> msgs;
    for (int i = 0; i < 3; ++i)
        msgs << message(kInbox, T1 + 60 * i, QStringLiteral("part %1").arg(i), withPdf("part " + QByteArray::number(i)));
    ASSERT_TRUE(f.writeStore(msgs));
    f.timedRun();
    const QString id = f.scalar("select id from email where subj_fld = 'part 1'");
    ASSERT_FALSE(f.sql("delete from origemail where id = " + id + "; delete from attachments where id = " + id
                       + "; update email set numAttach = 0 where id = " + id)
                     .startsWith("ERROR"));
    runrecord::Record r;
    r.checkAfter = id.toLongLong() - 1;
    ASSERT_TRUE(runrecord::write(r));
    const auto whole = [&] {
        return f.scalar("select count(*) from email e where subj_fld like 'part %' and numAttach = 1 and exists "
                        "(select 1 from origemail o where o.id = e.id) and exists "
                        "(select 1 from attachments a where a.id = e.id)");
    };
    ASSERT_EQ(whole(), "2");

    // The removal fails: the run says so and the next one looks again.
    ASSERT_FALSE(f.sql("create trigger keep_email before delete on email for each row "
                       "signal sqlstate '45000' set message_text = 'kept'")
                     .startsWith("ERROR"));
    f.timedRun();
    QString log = f.logTexts().join('\n');
    EXPECT_TRUE(log.contains(" : An email the archive holds only in part (id " + id
                             + ", left by a run that did not end) could not be removed: kept"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("was removed")) << log.toStdString();
    EXPECT_EQ(runrecord::read().checkAfter, id.toLongLong() - 1);

    ASSERT_FALSE(f.sql("drop trigger keep_email").startsWith("ERROR"));
    f.timedRun();
    log = f.logTexts().join('\n');
    EXPECT_TRUE(log.contains(" : An email the archive held only in part (id " + id + ", left by a run that did not "
                             "end) was removed; it is archived again."))
        << log.toStdString();
    EXPECT_EQ(whole(), "3") << log.toStdString();
    EXPECT_EQ(f.scalar("select count(*) from email where subj_fld like 'part %'"), "3");
    EXPECT_EQ(runrecord::read().checkAfter, -1);
}

// archive-once's exit code is 0 only when its run archived every email it
// selected; an email left behind makes it 1, with the number on stderr.
TEST(ArchiveOnce, ExitsNonZeroWhenAnEmailWasLeftBehind)
{
    RunFixture f(Layout::Own);
    ASSERT_TRUE(f.db->ok());
    auto archiveOnce = [&f](QString *err) {
        const auto &s = f.db->server();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRC_ARCHIVE_PASSWORD"), s.password);
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/archive-once"),
                {QStringLiteral("timed"), QStringLiteral("--archive"),
                 QStringList{s.host, s.port, s.user, f.db->name()}.join(u':')});
        if (!p.waitForFinished(60000))
            return -1;
        *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitCode();
    };
    ASSERT_TRUE(f.writeStore({message(kInbox, T1, "kept", simpleMime("kept", "x"))}));
    QString err;
    EXPECT_EQ(archiveOnce(&err), 0) << err.toStdString();

    auto gone = message(kInbox, T1 + 60, "gone", simpleMime("gone", "x"));
    gone.filePath = QStringLiteral("Messages/gone.eml");
    ASSERT_TRUE(f.writeStore({gone, message(kInbox, T1 + 120, "later", simpleMime("later", "x"))}, true));
    ASSERT_TRUE(QFile::remove(f.app.homeFolder + QStringLiteral("Messages/gone.eml")));
    EXPECT_EQ(archiveOnce(&err), 1);
    EXPECT_TRUE(err.contains(QStringLiteral("1 emails could not be archived"))) << err.toStdString();
    EXPECT_EQ(f.scalar("select count(*) from brc_emails where emsubject in ('kept', 'later')"), "2");
}
