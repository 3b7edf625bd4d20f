// Runs cut short: the archiving program killed (SIGKILL) at chosen points of
// an archive run, an archive-now run and an import, then run again. Every
// message of the store must end up in the archive exactly once, whole.
// The killed process is tools/archive-once; our Apache Tika stand-in kills
// it from inside a message, the log tells when retention has begun.
// BRC_CUT_SHORT_LONG=1 runs a larger store at more points.
// RandomKill kills it at random moments instead (each layout, archive runs
// and imports): 2 kills per case, 20 with BRC_CUT_SHORT_LONG=1;
// BRC_CUT_SHORT_SEED repeats a sequence.
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <csignal>
#include <functional>

#include "archive_db/run_record.h"
#include "archiver/wArchive.h"
#include "common/kill_common.h"
#include "import/import_commands.h"
#include "import/import_run.h"
#include "run_fixture.h"
#include "ui/notice/wMessage.h"

using namespace runtest;
using archivefixture::Layout;

namespace {

const QString kThird = QStringLiteral("imap://me@example.test/Lists");
const QString kExpired = QStringLiteral("imap://old.test/Expired");
const qint64 T0 = QDateTime(QDate(2024, 6, 1), QTime(8, 0, 0)).toSecsSinceEpoch();

bool longVersion() { return qEnvironmentVariableIntValue("BRC_CUT_SHORT_LONG") != 0; }

QByteArray withPdf(const QByteArray &subject)
{
    return "From: a@example.test\r\nSubject: " + subject + "\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n--BB\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
           "--BB\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"doc.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + QByteArray("%PDF-1.4 fake").toBase64() + "\r\n--BB--\r\n";
}

// Message k of a store: the three mailboxes take turns, so whichever comes
// first in a run holds mail newer than the others'; every third message of
// a mailbox, its first one included, has an attachment.
bool hasPart(int k) { return (k / 3) % 3 == 0; }
QString mailboxOf(int k)
{
    const QString boxes[] = {kInbox, kWork, kThird};
    return boxes[k % 3];
}
QByteArray subjectOf(int k) { return "cut " + QByteArray::number(k); }
QByteArray rawOf(int k) { return hasPart(k) ? withPdf(subjectOf(k)) : simpleMime(subjectOf(k), "text"); }

class CutShort
{
public:
    explicit CutShort(Layout layout) : f(layout), m_layout(layout)
    {
        const QString script = tools.filePath(QStringLiteral("tika"));
        QFile sh(script);
        if (!sh.open(QIODevice::WriteOnly))
            ADD_FAILURE() << "cannot write the Tika stand-in";
        // Counts its calls; while armed, sleeps at one of them (so the run
        // commits in the middle of a mailbox) and kills its caller at another.
        sh.write(QStringLiteral("#!/bin/sh\nd='%1'\n"
                                "n=$(cat \"$d/count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n >\"$d/count\"\n"
                                "ls -l /proc/$$/fd | grep -c socket >>\"$d/sockets\"\n"
                                "if [ -e \"$d/armed\" ]; then\n"
                                "  [ \"$n\" = \"$(cat \"$d/sleep-at\" 2>/dev/null)\" ] && sleep 1.1\n"
                                "  if [ \"$n\" = \"$(cat \"$d/kill-at\" 2>/dev/null)\" ]; then\n"
                                "    rm -f \"$d/armed\"; kill -9 $PPID; exit 0\n  fi\nfi\n"
                                "echo extracted text\n")
                     .arg(tools.path())
                     .toUtf8());
        sh.close();
        sh.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        f.app.pathToTesseract = QStringLiteral("/usr/bin/tesseract");
        f.app.pathToTika = script;
    }

    bool mailSteward() const { return m_layout != Layout::Own; }
    bool transactional() const { return m_layout != Layout::MailStewardUtf8MyISAM; }

    // Messages first..last-1 (see message k above).
    bool writeStore(int first, int last)
    {
        mailstore::StoreWriter w(f.app.homeFolder.chopped(1));
        if (!(first > 0 ? w.openExisting() : w.create()))
            return false;
        if (first == 0)
            for (const QString &b : {kInbox, kWork, kThird})
                w.addMailbox(b);
        for (int k = first; k < last; ++k)
            if (w.addMessage(message(mailboxOf(k), T0 + 60 * k, QString::fromLatin1(subjectOf(k)), rawOf(k))) < 0)
                return false;
        return w.close();
    }

    // Messages 0..n-1 as message files for the import.
    QStringList writeEmls(int n)
    {
        QStringList files;
        for (int k = 0; k < n; ++k) {
            const QString path = tools.filePath(QStringLiteral("m%1.eml").arg(k, 2, 10, QLatin1Char('0')));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(rawOf(k)) < 0)
                return {};
            files << path;
        }
        return files;
    }
    // The import in this process; what it could not store, or empty.
    QString rerunImport(const QStringList &files)
    {
        f.app.MySQLOpen();
        if (!f.app.errMsg.isEmpty())
            return f.app.errMsg;
        importer::ImportRun run(f.app);
        return importer::failureText(run.run(files, {}));
    }

    void arm(int killAt, int sleepAt = 0)
    {
        auto put = [this](const char *name, const QByteArray &v) {
            QFile file(tools.filePath(QString::fromLatin1(name)));
            if (file.open(QIODevice::WriteOnly))
                file.write(v);
        };
        put("count", "0");
        put("kill-at", QByteArray::number(killAt));
        put("sleep-at", QByteArray::number(sleepAt));
        put("armed", "1");
        put("sockets", "");
    }
    bool socketsSeen() const
    {
        QFile file(tools.filePath(QStringLiteral("sockets")));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty() && line.trimmed() != "0")
                return true;
        return false;
    }
    void disarm() { QFile::remove(tools.filePath(QStringLiteral("armed"))); }

    // Runs tools/archive-once with the fixture's archive; killOnLog kills it
    // as soon as the log holds that text (and killWhen, if given, holds),
    // killAfterMs once it has run that long. True when it was killed.
    bool runChild(QStringList args, const QString &killOnLog = QString(), qint64 killAfterMs = -1,
                  const std::function<bool()> &killWhen = {})
    {
        const auto &s = f.db->server();
        args << QStringLiteral("--archive") << QStringList{s.host, s.port, s.user, f.db->name()}.join(u':')
             << QStringLiteral("--tika") << f.app.pathToTika;
        if (mailSteward())
            args << QStringLiteral("--mailsteward");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRC_ARCHIVE_PASSWORD"), s.password);
        if (!timeZone.isEmpty())
            env.insert(QStringLiteral("TZ"), timeZone);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/archive-once"), args);
        if (!p.waitForStarted()) {
            ADD_FAILURE() << "archive-once did not start: " << p.errorString().toStdString();
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        while (!p.waitForFinished(5) && clock.elapsed() < 60000) {
            if ((!killOnLog.isEmpty() && f.logTexts().contains(killOnLog) && (!killWhen || killWhen()))
                || (killAfterMs >= 0 && clock.elapsed() >= killAfterMs))
                ::kill(pid_t(p.processId()), SIGKILL);
        }
        p.waitForFinished(5000);
        return p.exitStatus() == QProcess::CrashExit;
    }

    // messages, distinct subjects, sources, part rows, parts counted, orphans
    QString contents() const
    {
        return f.sql(mailSteward()
                         ? QStringLiteral(
                               "select (select count(*) from email where subj_fld like 'cut %'), "
                               "(select count(distinct subj_fld) from email where subj_fld like 'cut %'), "
                               "(select count(*) from email e join origemail o on o.id = e.id where e.subj_fld like 'cut %'), "
                               "(select count(*) from attachments a join email e on e.id = a.id where e.subj_fld like 'cut %'), "
                               "(select coalesce(sum(numAttach), 0) from email where subj_fld like 'cut %'), "
                               "(select count(*) from attachments a left join email e on e.id = a.id where e.id is null) "
                               "+ (select count(*) from origemail o left join email e on e.id = o.id where e.id is null)")
                         : QStringLiteral(
                               "select (select count(*) from brc_emails where emsubject like 'cut %'), "
                               "(select count(distinct emsubject) from brc_emails where emsubject like 'cut %'), "
                               "(select count(*) from brc_emails where emsubject like 'cut %' and emoriginal <> ''), "
                               "(select count(*) from brc_attachments a join brc_emails e on e.emid = a.atemid "
                               "where e.emsubject like 'cut %'), "
                               "(select count(*) from brc_attachments a join brc_emails e on e.emid = a.atemid "
                               "where e.emsubject like 'cut %'), "
                               "(select count(*) from brc_attachments a left join brc_emails e on e.emid = a.atemid "
                               "where e.emid is null)"))
            .trimmed();
    }
    static QString complete(int first, int last)
    {
        int parts = 0;
        for (int k = first; k < last; ++k)
            parts += hasPart(k) ? 1 : 0;
        const QString n = QString::number(last - first), p = QString::number(parts);
        return QStringList{n, n, n, p, p, QStringLiteral("0")}.join(u'\t');
    }

    RunFixture f;
    QTemporaryDir tools;
    QString timeZone; // the child's, when set

private:
    Layout m_layout;
};

struct KillPoint
{
    const char *name;
    int killAt;        // the Tika call that kills the run (0: none)
    int sleepAt;       // the Tika call that holds the run long enough to commit
    bool retention;    // killed once retention has begun
};

// Tika calls: 1-4 in the first mailbox, 5-8 in the second, 9-12 in the third.
const KillPoint kPoints[] = {
    {"before the first commit", 1, 0, false},
    {"in the middle of a mailbox", 7, 5, false},
    {"between mailboxes", 9, 0, false},
    {"during retention", 0, 0, true},
};
const KillPoint kMorePoints[] = {
    {"last message of a mailbox", 4, 0, false},
    {"late in the last mailbox", 12, 10, false},
    {"in the middle of the first mailbox", 3, 2, false},
};

void seedExpired(CutShort &c)
{
    const QString old = QStringLiteral("2020-01-01 08:00:00");
    QStringList rows;
    for (int i = 0; i < 4; ++i)
        rows << (c.mailSteward() ? QStringLiteral("('%1', '%2', 'expired')") : QStringLiteral("('%1', '%2', '%2', 'expired')"))
                    .arg(kExpired, old);
    const QString table = c.mailSteward() ? QStringLiteral("email (mailbox, date_fld, subj_fld)")
                                          : QStringLiteral("brc_emails (emmailbox, emdate_sent, emdate_received, emsubject)");
    ASSERT_FALSE(c.f.sql("insert into " + table + " values " + rows.join(", ")).startsWith("ERROR"));
    // Slow deletions, so the kill lands inside the retention deletion.
    ASSERT_FALSE(c.f.sql(QStringLiteral("create trigger slow_delete before delete on %1 for each row set @slow = sleep(0.25)")
                             .arg(c.mailSteward() ? "email" : "brc_emails"))
                     .startsWith("ERROR"));
}

class KilledRun : public ::testing::TestWithParam<Layout>
{
};

} // namespace

TEST_P(KilledRun, TheNextTimedRunArchivesEveryMessageOnce)
{
    const int n = longVersion() ? 90 : 36;
    QList<KillPoint> points(std::begin(kPoints), std::end(kPoints));
    if (longVersion())
        points.append(QList<KillPoint>(std::begin(kMorePoints), std::end(kMorePoints)));
    for (const KillPoint &point : points) {
        SCOPED_TRACE(point.name);
        CutShort c(GetParam());
        ASSERT_TRUE(c.f.db->ok());
        ASSERT_TRUE(c.writeStore(0, n));
        QStringList args{QStringLiteral("timed")};
        if (point.retention) {
            seedExpired(c);
            args << QStringLiteral("--keep") << kExpired + QStringLiteral("{~}1D");
        }
        c.arm(point.killAt, point.sleepAt);
        ASSERT_TRUE(c.runChild(args, point.retention ? QStringLiteral(" : Start deleting old emails.") : QString()));
        c.disarm();
        // A Tika outliving the run would have kept its archive session (and locks).
        EXPECT_FALSE(c.socketsSeen()) << "the archive socket reached the extraction program";
        const QString log = c.f.logTexts().join(u'\n');
        ASSERT_FALSE(log.contains(QStringLiteral(" : Finished timed archiving."))) << log.toStdString();
        EXPECT_EQ(c.contents().section(u'\t', 5), QStringLiteral("0"));
        if (point.retention)
            c.f.sql(QStringLiteral("drop trigger slow_delete"));

        c.f.timedRun();
        const QString after = c.f.logTexts().join(u'\n');
        EXPECT_TRUE(after.contains(QStringLiteral(" did not end; its time frame from "))) << after.toStdString();
        EXPECT_EQ(c.contents(), CutShort::complete(0, n)) << after.toStdString();
        EXPECT_FALSE(runrecord::read().running.isSet());
        EXPECT_FALSE(runrecord::read().pending.isSet());
    }
}

TEST_P(KilledRun, ArchiveNowProposesTheCutFrameAndCompletesIt)
{
    CutShort c(GetParam());
    ASSERT_TRUE(c.f.db->ok());
    // Half the store is archived; the archive-now run of the rest is killed
    // between its mailboxes.
    ASSERT_TRUE(c.writeStore(0, 18));
    c.f.timedRun();
    ASSERT_EQ(c.contents(), CutShort::complete(0, 18));
    ASSERT_TRUE(c.writeStore(18, 36));
    c.f.app.getStartDateFromDB();
    const qint64 from = c.f.app.ArchDateFrom;
    c.arm(/*the first part of the third mailbox*/ 5);
    ASSERT_TRUE(c.runChild({QStringLiteral("interactive"), QString::number(from), QString::number(T0 + 60 * 35)}));
    c.disarm();
    ASSERT_LT(c.contents().section(u'\t', 1, 1).toInt(), 36);

    // The window proposes the killed run's start, though newer mail is archived.
    c.f.app.mailBoxesMM.clear();
    c.f.app.loadMBoxes();
    wMessage::driver() = [](wMessage *m) { m->PushButton1()->click(); };
    wArchive::showWindow(false);
    wArchive *w = wArchive::existing();
    ASSERT_NE(w, nullptr);
    EXPECT_LE(w->DateTimePicker1()->dateTime().toSecsSinceEpoch(), from);
    QTest::mouseClick(w->PushButton1(), Qt::LeftButton);
    EXPECT_EQ(c.contents(), CutShort::complete(0, 36)) << c.f.logTexts().join(u'\n').toStdString();
    w->PushButton1_Pressed(); // Done
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    wMessage::driver() = nullptr;
    EXPECT_FALSE(runrecord::read().pending.isSet());
}

TEST_P(KilledRun, AnImportKilledMidFolderIsCompletedByItsRerun)
{
    CutShort c(GetParam());
    ASSERT_TRUE(c.f.db->ok());
    const QStringList files = c.writeEmls(12);
    ASSERT_EQ(files.size(), 12);
    c.arm(/*message 9, the fourth with a part*/ 4);
    ASSERT_TRUE(c.runChild(QStringList{QStringLiteral("import")} + files));
    c.disarm();
    ASSERT_LT(c.contents().section(u'\t', 1, 1).toInt(), 12);

    EXPECT_EQ(c.rerunImport(files), QString());
    EXPECT_EQ(c.contents(), CutShort::complete(0, 12));
}

INSTANTIATE_TEST_SUITE_P(Layouts, KilledRun, ::testing::Values(Layout::Own, Layout::MailSteward));

TEST(CutShortRun, AnExceptionEndsTheRunButNotTheNextOne)
{
    CutShort c(Layout::Own);
    ASSERT_TRUE(c.f.db->ok());
    ASSERT_TRUE(c.writeStore(0, 12));
    int seen = 0;
    // An interactive run shows progress at its pauses, which quick messages
    // may not reach before the end of the loop: the first one throws.
    const auto connection = QObject::connect(&c.f.app, &App::archiveProgress, [&seen] {
        if (++seen == 1)
            throw std::runtime_error("cut short");
    });
    c.f.app.ArchDateFrom = 1;
    c.f.app.ArchDateTo = T0 + 60 * 11;
    EXPECT_THROW(c.f.app.archiveEmails(1), std::runtime_error);
    QObject::disconnect(connection);
    EXPECT_FALSE(c.f.app.archiveRunning);
    EXPECT_TRUE(runrecord::read().running.isSet());

    c.f.timedRun();
    EXPECT_EQ(c.contents(), CutShort::complete(0, 12)) << c.f.logTexts().join(u'\n').toStdString();
}

TEST(CutShortRun, AMoveWestwardsMakesNoTimedRunSkipMail)
{
    // The archive keeps wall-clock dates: written three hours east of UTC,
    // read at UTC they seem three hours later than they were.
    CutShort c(Layout::Own);
    ASSERT_TRUE(c.f.db->ok());
    ASSERT_TRUE(c.writeStore(0, 18));
    c.timeZone = QStringLiteral("Etc/GMT-3");
    ASSERT_FALSE(c.runChild({QStringLiteral("timed")}));
    ASSERT_EQ(c.contents(), CutShort::complete(0, 18));
    ASSERT_TRUE(c.writeStore(18, 36));
    c.timeZone = QStringLiteral("UTC");
    ASSERT_FALSE(c.runChild({QStringLiteral("timed")}));
    EXPECT_EQ(c.contents(), CutShort::complete(0, 36)) << c.f.logTexts().join(u'\n').toStdString();
}

TEST(KilledRunMyISAM, AMessageLeftInPartIsReplacedByTheNextRun)
{
    // MailSteward tables as its own program may make them: no transactions,
    // so the kill inside a message's attachment leaves that message in part.
    for (const KillPoint &point : {kPoints[0], kPoints[1], kPoints[2]}) {
        SCOPED_TRACE(point.name);
        CutShort c(Layout::MailStewardUtf8MyISAM);
        ASSERT_TRUE(c.f.db->ok());
        ASSERT_TRUE(c.writeStore(0, 36));
        c.arm(point.killAt, point.sleepAt);
        ASSERT_TRUE(c.runChild({QStringLiteral("timed")}));
        c.disarm();
        // The killed message is there without its attachment.
        int cut = 0;
        for (const QString &subject : c.f.sql(QStringLiteral("select subj_fld from email e where not exists "
                                                             "(select 1 from attachments a where a.id = e.id)"))
                                          .split(u'\n', Qt::SkipEmptyParts))
            cut += hasPart(subject.section(u' ', 1).toInt()) ? 1 : 0;
        EXPECT_EQ(cut, 1);

        c.f.timedRun();
        const QString log = c.f.logTexts().join(u'\n');
        EXPECT_TRUE(log.contains(QStringLiteral(" : An email the archive held only in part (id "))) << log.toStdString();
        EXPECT_EQ(c.contents(), CutShort::complete(0, 36)) << log.toStdString();
        EXPECT_EQ(runrecord::read().checkAfter, -1);
        EXPECT_FALSE(runrecord::read().writing.isSet());
    }
}

// A retention deletion killed between the rows of an old email: the next
// run, with no retention at all, removes the rest of it.
TEST(KilledRunMyISAM, ADeletionCutShortIsCompletedByTheNextRun)
{
    CutShort c(Layout::MailStewardUtf8MyISAM);
    ASSERT_TRUE(c.f.db->ok());
    {
        mailstore::StoreWriter w(c.f.app.homeFolder.chopped(1));
        ASSERT_TRUE(w.create());
        w.addMailbox(kExpired);
        const qint64 old = QDateTime(QDate(2020, 1, 1), QTime(8, 0)).toSecsSinceEpoch();
        for (int k = 0; k < 3; ++k)
            ASSERT_GE(w.addMessage(message(kExpired, old + 60 * k, QStringLiteral("expired %1").arg(k),
                                           withPdf("expired " + QByteArray::number(k)))),
                      0);
        ASSERT_TRUE(w.close());
    }
    c.f.timedRun();
    const QString inPart = QStringLiteral(
        "select (select count(*) from email e where not exists (select 1 from origemail o where o.id = e.id) "
        "or not exists (select 1 from attachments a where a.id = e.id)), (select count(*) from email)");
    ASSERT_EQ(c.f.sql(inPart).trimmed(), QStringLiteral("0\t3"));
    // Each source row takes a second to delete: the kill lands after the
    // first email's part went and before its own row does.
    ASSERT_FALSE(c.f.sql(QStringLiteral("create trigger slow_source before delete on origemail for each row "
                                        "set @slow = sleep(1)"))
                     .startsWith("ERROR"));
    ASSERT_TRUE(c.runChild({QStringLiteral("timed"), QStringLiteral("--keep"), kExpired + QStringLiteral("{~}1D")},
                           QStringLiteral(" : Start deleting old emails."), -1,
                           [&] { return c.f.scalar(QStringLiteral("select count(*) from attachments")) != "3"; }));
    c.f.sql(QStringLiteral("drop trigger slow_source"));
    ASSERT_NE(c.f.sql(inPart).trimmed().section(u'\t', 0, 0), QStringLiteral("0"));

    c.f.timedRun();
    const QString log = c.f.logTexts().join(u'\n');
    EXPECT_TRUE(log.contains(QStringLiteral(") that a run did not end was completed."))) << log.toStdString();
    EXPECT_EQ(c.f.sql(inPart).section(u'\t', 0, 0), QStringLiteral("0")) << log.toStdString();
    EXPECT_EQ(c.contents().section(u'\t', 5), QStringLiteral("0")); // no rows without their email
    EXPECT_FALSE(runrecord::read().deleting.isSet());
}

TEST(KilledRunMyISAM, TheRepairLeavesAnotherClientsEmailInProgressAlone)
{
    CutShort c(Layout::MailStewardUtf8MyISAM);
    ASSERT_TRUE(c.f.db->ok());
    ASSERT_TRUE(c.writeStore(0, 36));
    c.arm(kPoints[1].killAt, kPoints[1].sleepAt); // inside a message's attachment
    ASSERT_TRUE(c.runChild({QStringLiteral("timed")}));
    c.disarm();
    // Meanwhile another client writes an email of its own: its row is in,
    // its source and attachment not yet.
    ASSERT_FALSE(c.f.sql("insert into email (mailbox, date_fld, from_fld, to_fld, subj_fld, numAttach) values "
                         "('imap://other.test/INBOX', '2024-06-02 10:00:00', 'x@other.test', 'y@other.test', "
                         "'theirs', 1)")
                     .startsWith("ERROR"));
    const QString theirs = c.f.scalar("select id from email where subj_fld = 'theirs'");

    c.f.timedRun();
    const QString log = c.f.logTexts().join(u'\n');
    EXPECT_TRUE(log.contains(QStringLiteral(" : An email the archive held only in part (id "))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("(id ") + theirs + u',')) << log.toStdString();
    EXPECT_EQ(c.f.scalar("select count(*) from email where id = " + theirs), "1");
    // The other client writes the rest under its id: nothing is orphaned.
    ASSERT_FALSE(c.f.sql("insert into origemail (id, orig_fld) values (" + theirs + ", '0         \nSubject: theirs'); "
                         "insert into attachments (id, filename_fld, attach_fld) values (" + theirs + ", 'a.pdf', 'x')")
                     .startsWith("ERROR"));
    EXPECT_EQ(c.contents(), CutShort::complete(0, 36)) << log.toStdString();
    const runrecord::Record record = runrecord::read();
    EXPECT_FALSE(record.writing.isSet());
    EXPECT_TRUE(record.leftovers.isEmpty());
}

TEST(KilledRunMyISAM, AnImportKilledInsideAMessageIsMendedByItsRerun)
{
    CutShort c(Layout::MailStewardUtf8MyISAM);
    ASSERT_TRUE(c.f.db->ok());
    const QStringList files = c.writeEmls(12);
    ASSERT_EQ(files.size(), 12);
    c.arm(/*message 9, the fourth with a part*/ 4);
    ASSERT_TRUE(c.runChild(QStringList{QStringLiteral("import")} + files));
    c.disarm();
    EXPECT_EQ(c.f.scalar("select count(*) from email e where subj_fld = 'cut 9' and not exists "
                         "(select 1 from attachments a where a.id = e.id)"),
              "1");

    EXPECT_EQ(c.rerunImport(files), QString());
    EXPECT_EQ(c.contents(), CutShort::complete(0, 12));
    EXPECT_EQ(runrecord::read().importCheckAfter, -1);
}

// ---------------------------------------------------------------------------
// Killed at a random moment

namespace {

const int kRandomMessages = 30;

int randomRounds() { return longVersion() ? 20 : 2; }

// Where the kill fell, from the child's trace of the messages it wrote.
struct KillPlace
{
    bool cut = false;    // the child was killed (not at its end already)
    int stored = 0;      // messages whose rows were all written
    qint64 lastStored = 0;
    qint64 inFlight = 0; // the message whose first row was written and not its last
    int toStore = 0;     // messages the run had to store
};

KillPlace readTrace(const QString &path, bool cut)
{
    KillPlace k;
    k.cut = cut;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return k;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("first ")) {
            k.inFlight = line.mid(6).toLongLong();
        } else if (line.startsWith("stored ")) {
            ++k.stored;
            k.lastStored = line.mid(7).toLongLong();
            k.inFlight = 0;
        }
    }
    return k;
}

std::string describe(const KillPlace &k)
{
    if (!k.cut)
        return "not cut (the run had ended)";
    if (k.inFlight > 0)
        return "mid-message (id " + std::to_string(k.inFlight) + ", after " + std::to_string(k.stored) + " stored)";
    if (k.stored >= k.toStore && k.toStore > 0)
        return "after its last message (retention, or the run's end)";
    // A first row written just before the kill may miss its trace line.
    return k.stored == 0 ? "before any message was traced"
                         : "between messages (" + std::to_string(k.stored) + " stored)";
}

// After a kill: only whole messages. Tables without transactions keep what
// the killed run wrote of the one message it was writing (the one in flight,
// or one after the last stored whose first row was written but not yet
// traced) and what an earlier killed run left that this one had not mended
// yet (before); nothing else may be partial. The next run mends them.
void expectWholeAfterKill(const CutShort &c, const KillPlace &k, const QString &cut, const QList<qint64> &before)
{
    SCOPED_TRACE("killed " + describe(k) + ", archive " + QString(cut).replace(u'\t', u' ').toStdString());
    if (c.transactional()) {
        killtest::expectOnlyWholeMessages(cut);
        return;
    }
    const QStringList v = cut.split(u'\t');
    ASSERT_EQ(v.size(), 6);
    EXPECT_EQ(v[0], v[1]) << "a message twice";
    EXPECT_EQ(v[5], QStringLiteral("0")) << "rows of no message";
    const QList<qint64> partial = killtest::partialIds(*c.f.db, true);
    EXPECT_LE(partial.size(), before.size() + 1);
    for (qint64 id : partial)
        EXPECT_TRUE(before.contains(id) || (k.inFlight > 0 ? id == k.inFlight : id > k.lastStored))
            << "message " << id << " is in part, but was not the one being written";
}

class RandomKill : public ::testing::TestWithParam<Layout>
{
};

QString expiredLeft(const CutShort &c)
{
    return c.f.scalar(c.mailSteward() ? QStringLiteral("select count(*) from email where subj_fld = 'expired'")
                                      : QStringLiteral("select count(*) from brc_emails where emsubject = 'expired'"));
}

// Per round a fresh archive, the child killed at a random moment of its
// length (on odd rounds its rerun is killed too), then the run that
// completes the archive: a timed run in this process, or the import again.
void randomKills(Layout layout, bool import)
{
    QRandomGenerator rnd(killtest::seed("BRC_CUT_SHORT_SEED"));
    qint64 runMs = 0;
    int kills = 0, midMessage = 0, partialLeft = 0;
    for (int round = -1; round < randomRounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CutShort c(layout);
        ASSERT_TRUE(c.f.db->ok());
        QDir().mkpath(c.tools.filePath(QStringLiteral("slow")));
        c.f.app.pathToTika = killtest::slowTika(c.tools.filePath(QStringLiteral("slow")));
        const QString folder = c.tools.filePath(QStringLiteral("mail"));
        if (import) {
            QDir().mkpath(folder);
            for (int k = 0; k < kRandomMessages; ++k) {
                QFile out(folder + QStringLiteral("/%1.eml").arg(k, 3, 10, QLatin1Char('0')));
                ASSERT_TRUE(out.open(QIODevice::WriteOnly));
                out.write(killtest::rawOf(k));
            }
        } else {
            QList<mailstore::StoreMessage> msgs;
            for (int k = 0; k < kRandomMessages; ++k)
                msgs << message(k % 2 ? kWork : kInbox, T0 + 60 * k, QString::fromLatin1(killtest::subjectOf(k)),
                                killtest::rawOf(k));
            ASSERT_TRUE(c.f.writeStore(msgs));
            // Old mail whose (slow) retention deletion ends each run, so
            // some kills fall inside it.
            seedExpired(c);
            c.f.app.mailBoxesBRC = {kExpired + QStringLiteral("{~}1D")};
        }
        const QString trace = c.tools.filePath(QStringLiteral("trace"));
        // Timed and archive-now runs by turns, a killed one's rerun timed;
        // the length is a timed run's.
        const auto argsOf = [&](bool rerun) {
            QStringList args = import ? QStringList{QStringLiteral("import"), folder}
                : round < 0 || round % 2 == 0 || rerun
                ? QStringList{QStringLiteral("timed")}
                : QStringList{QStringLiteral("interactive"), QStringLiteral("1"),
                              QString::number(T0 + 60 * (kRandomMessages - 1))};
            if (!import)
                args << QStringLiteral("--keep") << c.f.app.mailBoxesBRC.value(0);
            return args << QStringLiteral("--trace") << trace;
        };
        if (round < 0) {
            QElapsedTimer t;
            t.start();
            ASSERT_FALSE(c.runChild(argsOf(false)));
            runMs = t.elapsed();
            ASSERT_EQ(killtest::contents(*c.f.db, c.mailSteward()), killtest::whole(kRandomMessages));
            ASSERT_EQ(expiredLeft(c), QStringLiteral("0"));
            continue;
        }
        QList<qint64> partial;
        QString cut;
        for (int n = 0; n < (round % 2 ? 2 : 1); ++n) {
            QFile::remove(trace);
            const QStringList args = argsOf(n > 0);
            // A rerun has only what the killed run left: about that share of the length.
            const int left = n > 0 ? kRandomMessages - cut.section(u'\t', 0, 0).toInt() : kRandomMessages;
            const qint64 delay = rnd.bounded(int(std::max<qint64>(50, runMs * (left + 2) / (kRandomMessages + 2))));
            KillPlace k = readTrace(trace, c.runChild(args, QString(), delay));
            k.toStore = left;
            cut = killtest::contents(*c.f.db, c.mailSteward());
            std::printf("%s%s killed after %lld of %lld ms: %s; archive %s\n", n > 0 ? "its rerun, " : "",
                        qPrintable(args[0]), delay, runMs, describe(k).c_str(),
                        qPrintable(QString(cut).replace(u'\t', u' ')));
            ++kills;
            midMessage += k.cut && k.inFlight > 0 ? 1 : 0;
            expectWholeAfterKill(c, k, cut, partial);
            if (!c.transactional()) {
                partial = killtest::partialIds(*c.f.db, true);
                partialLeft += partial.isEmpty() ? 0 : 1;
            }
        }

        QString error;
        if (import) {
            error = c.rerunImport(importer::messageFilesIn({folder}));
        } else {
            c.f.timedRun();
            error = c.f.app.archiveError;
        }
        EXPECT_EQ(error, QString());
        EXPECT_EQ(killtest::contents(*c.f.db, c.mailSteward()), killtest::whole(kRandomMessages))
            << "archive after the kill " << cut.toStdString() << "\n" << c.f.logTexts().join(u'\n').toStdString();
        EXPECT_EQ(expiredLeft(c), QStringLiteral("0"));
        const runrecord::Record record = runrecord::read();
        EXPECT_FALSE(record.running.isSet());
        EXPECT_FALSE(record.pending.isSet());
        EXPECT_EQ(record.checkAfter, -1);
        EXPECT_EQ(record.importCheckAfter, -1);
        EXPECT_FALSE(record.writing.isSet());
        EXPECT_TRUE(record.leftovers.isEmpty());
    }
    std::printf("kills: %d, mid-message: %d, a message left in part: %d\n", kills, midMessage, partialLeft);
}

} // namespace

// An archive run (timed and archive-now by turns) killed; then a timed run.
TEST_P(RandomKill, TheNextRunCompletesAKilledArchiveRun) { randomKills(GetParam(), false); }
// The import of a folder of message files killed; then the import again.
TEST_P(RandomKill, TheImportAgainCompletesAKilledImport) { randomKills(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(Layouts, RandomKill,
                         ::testing::Values(Layout::Own, Layout::MailSteward, Layout::MailStewardUtf8MyISAM));
