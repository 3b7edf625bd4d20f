// The archive database server killed (SIGKILL) at random points of an archive
// run, in each layout (MailSteward's also as 3-byte utf8 MyISAM tables, as
// its users may have them), and of an import. After each kill the archive
// holds only whole messages; the next run completes it, nothing missing and
// nothing twice. Each test has a MariaDB of its own (scripts/servers
// start-db on a port next to the shared one), so the kill touches no other
// test. BRC_DBKILL_ROUNDS sets the kills per test (CI: 2; scripts/kill-tests
// --full: 20); BRC_DBKILL_SEED repeats a sequence. The archive-now window's
// run is killed so too (ArchiveNow*).
#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <thread>

#include "archiver/run_fixture.h"
#include "archiver/wArchive.h"
#include "common/kill_common.h"
#include "import/import_run.h"
#include "platform/platform.h"
#include "ui/notice/wMessage.h"

using namespace runtest;
using namespace killtest;
using archivefixture::Layout;

namespace {

const qint64 T0 = QDateTime(QDate(2024, 6, 1), QTime(8, 0, 0)).toSecsSinceEpoch();
const int kMessages = 40;

int rounds() { return qMax(1, qEnvironmentVariableIntValue("BRC_DBKILL_ROUNDS") ?: 2); }

// A MariaDB of one test, on the shared server's port plus an offset; the
// tests read it through the usual BRC_TEST_MYSQL_* variables meanwhile.
class KillableServer
{
public:
    explicit KillableServer(int offset)
    {
        m_oldPort = qgetenv("BRC_TEST_MYSQL_PORT");
        m_oldSocket = qgetenv("BRC_TEST_MYSQL_SOCKET");
        m_port = QString::number(m_oldPort.toInt() + offset);
    }
    ~KillableServer()
    {
        servers(QStringLiteral("stop"));
        // A server that did not stop in time must not hold the port for the next test.
        kill9();
        qputenv("BRC_TEST_MYSQL_PORT", m_oldPort);
        qputenv("BRC_TEST_MYSQL_SOCKET", m_oldSocket);
    }
    bool start()
    {
        if (m_oldPort.isEmpty() || !m_dir.isValid())
            return false;
        if (!servers(QStringLiteral("start-db")))
            return false;
        qputenv("BRC_TEST_MYSQL_PORT", m_port.toUtf8());
        qputenv("BRC_TEST_MYSQL_SOCKET", (m_dir.path() + QStringLiteral("/mysql/mysqld.sock")).toUtf8());
        return true;
    }
    // SIGKILL, then waits until nothing answers on the port.
    void kill9()
    {
        QFile f(m_dir.path() + QStringLiteral("/mysql/mysqld.pid"));
        if (!f.open(QIODevice::ReadOnly))
            return;
        const pid_t pid = pid_t(f.readAll().trimmed().toInt());
        if (pid > 0)
            ::kill(pid, SIGKILL);
        for (int i = 0; i < 200 && answers(); ++i)
            QThread::msleep(10);
    }

private:
    bool answers() const
    {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port.toUInt()));
        return s.waitForConnected(200);
    }
    bool servers(const QString &what)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRC_SERVERS_DIR"), m_dir.path());
        env.insert(QStringLiteral("BRC_PORT_BASE"), m_port);
        env.insert(QStringLiteral("BRC_INNODB_LOG_SIZE"), QStringLiteral("32M"));
        // Servers set up at the same time must not share temporary files.
        QDir().mkpath(m_dir.path() + QStringLiteral("/tmp"));
        env.insert(QStringLiteral("TMPDIR"), m_dir.path() + QStringLiteral("/tmp"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(BRC_SOURCE_DIR "/scripts/servers"), {what});
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            QByteArray logs;
            for (const char *name : {"/mysql/install.log", "/mysql/error.log"}) {
                QFile f(m_dir.path() + QLatin1String(name));
                if (f.open(QIODevice::ReadOnly))
                    logs += f.readAll().right(2000);
            }
            ADD_FAILURE() << "scripts/servers " << what.toStdString() << " (exit " << p.exitCode()
                          << "): " << p.readAll().toStdString() << logs.toStdString();
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    QString m_port;
    QByteArray m_oldPort, m_oldSocket;
};

QString contents(const RunFixture &f, bool mailSteward) { return killtest::contents(*f.db, mailSteward); }
QString slowTika(const QTemporaryDir &dir) { return killtest::slowTika(dir.path()); }
quint32 seed() { return killtest::seed("BRC_DBKILL_SEED"); }

// Runs work while the server is killed after a random delay (up to maxMs).
template<class Work>
void killDuring(KillableServer &server, QRandomGenerator &rnd, int maxMs, Work work)
{
    const int delay = int(rnd.bounded(maxMs));
    std::printf("kill after %d ms\n", delay);
    SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
    std::thread killer([&server, delay] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        server.kill9();
    });
    work();
    killer.join();
}

enum class Tables { Own, MailSteward, MailStewardMyIsamUtf8 };

// A fresh archive and store for one round.
std::unique_ptr<RunFixture> archiveFixture(Tables tables, const QTemporaryDir &tools)
{
    auto f = std::make_unique<RunFixture>(tables == Tables::Own ? Layout::Own : Layout::MailSteward);
    if (!f->db->ok())
        return nullptr;
    if (tables == Tables::MailStewardMyIsamUtf8) {
        for (const char *t : {"email", "attachments", "origemail", "tags", "categories"}) {
            const QString r = f->sql(QStringLiteral("alter table %1 engine=MyISAM, convert to character set utf8mb3 "
                                                    "collate utf8mb3_general_ci")
                                         .arg(QLatin1String(t)));
            if (r.startsWith(QLatin1String("ERROR"))) {
                ADD_FAILURE() << r.toStdString();
                return nullptr;
            }
        }
    }
    // Extraction runs only where tesseract is set too.
    f->app.pathToTesseract = QStringLiteral("/usr/bin/tesseract");
    f->app.pathToTika = slowTika(tools);
    QList<mailstore::StoreMessage> msgs;
    for (int k = 0; k < kMessages; ++k)
        msgs << message(k % 2 ? kWork : kInbox, T0 + 60 * k, QString::fromLatin1(subjectOf(k)), rawOf(k));
    if (!f->writeStore(msgs))
        return nullptr;
    return f;
}

void archiveRunsKilled(Tables tables, int portOffset)
{
    KillableServer server(portOffset);
    ASSERT_TRUE(server.start());
    QRandomGenerator rnd(seed());
    QTemporaryDir tools;
    const bool ms = tables != Tables::Own;
    // How long a whole run takes here: the kills fall inside it.
    qint64 runMs = 0;
    {
        auto f = archiveFixture(tables, tools);
        ASSERT_TRUE(f);
        QElapsedTimer t;
        t.start();
        f->timedRun();
        runMs = t.elapsed();
        ASSERT_EQ(contents(*f, ms), whole(kMessages)) << f->logTexts().join(u'\n').toStdString();
    }
    for (int round = 0; round < rounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto f = archiveFixture(tables, tools);
        ASSERT_TRUE(f);
        killDuring(server, rnd, int(runMs), [&] { f->timedRun(); });
        ASSERT_TRUE(server.start());
        const QString cut = contents(*f, ms);
        std::printf("after the kill: %s\n", qPrintable(QString(cut).replace(u'\t', u' ')));
        // Tables without transactions may hold a partial message until the next run.
        if (tables != Tables::MailStewardMyIsamUtf8)
            expectOnlyWholeMessages(cut);

        f->timedRun();
        EXPECT_TRUE(f->app.archiveError.isEmpty()) << f->app.archiveError.toStdString();
        EXPECT_EQ(contents(*f, ms), whole(kMessages)) << "after the kill: " << cut.toStdString() << "\n"
                                                      << f->logTexts().join(u'\n').toStdString();
    }
}

} // namespace

TEST(DatabaseKilled, ArchiveRunOwnTables) { archiveRunsKilled(Tables::Own, 6); }
TEST(DatabaseKilled, ArchiveRunMailStewardTables) { archiveRunsKilled(Tables::MailSteward, 7); }
// A kill inside a write can leave a MyISAM table damaged past what the
// server's own check at start-up sees (a row its index lacks): the next run
// checks and repairs the tables before it looks for partial messages.
TEST(DatabaseKilled, ArchiveRunMailStewardMyIsamUtf8Tables) { archiveRunsKilled(Tables::MailStewardMyIsamUtf8, 8); }

TEST(DatabaseKilled, Import)
{
    KillableServer server(9);
    ASSERT_TRUE(server.start());
    QRandomGenerator rnd(seed());
    QTemporaryDir tools, emls;
    QStringList files;
    for (int k = 0; k < kMessages; ++k) {
        const QString path = emls.filePath(QStringLiteral("%1.eml").arg(k, 3, 10, QLatin1Char('0')));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(rawOf(k));
        files << path;
    }
    qint64 runMs = 0;
    for (int round = -1; round < rounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Layout layout = round % 2 ? Layout::MailSteward : Layout::Own;
        RunFixture f(layout);
        ASSERT_TRUE(f.db->ok());
        f.app.pathToTesseract = QStringLiteral("/usr/bin/tesseract");
        f.app.pathToTika = slowTika(tools);
        auto importAll = [&] {
            f.app.MySQLOpen();
            if (!f.app.errMsg.isEmpty())
                return importer::Summary{};
            importer::ImportRun run(f.app);
            return run.run(files, {});
        };
        if (round < 0) {
            // How long a whole import takes here: the kills fall inside it.
            QElapsedTimer t;
            t.start();
            EXPECT_EQ(importAll().imported, kMessages);
            runMs = t.elapsed();
            continue;
        }
        killDuring(server, rnd, int(runMs), [&] { importAll(); });
        ASSERT_TRUE(server.start());
        const QString cut = contents(f, layout == Layout::MailSteward);
        std::printf("after the kill: %s\n", qPrintable(QString(cut).replace(u'\t', u' ')));
        expectOnlyWholeMessages(cut);

        const importer::Summary s = importAll();
        EXPECT_TRUE(s.failures.isEmpty()) << importer::failureText(s).toStdString();
        EXPECT_EQ(s.imported + s.duplicates, kMessages);
        EXPECT_EQ(contents(f, layout == Layout::MailSteward), whole(kMessages)) << "after the kill: " << cut.toStdString();
    }
}

namespace {

// The archive-now window's run (its Start button, as the user presses it)
// with the server killed at a random moment: the user is told what was not
// stored, nothing lost is called stored, the program takes the next run and
// that run completes the archive.
void archiveNowKilled(Tables tables, int portOffset)
{
    KillableServer server(portOffset);
    ASSERT_TRUE(server.start());
    QRandomGenerator rnd(seed());
    QTemporaryDir tools;
    const bool ms = tables != Tables::Own;
    QStringList notices;
    wMessage::driver() = [&notices](wMessage *m) {
        notices << m->StaticText1()->text();
        m->PushButton1()->click();
    };
    const auto noDriver = qScopeGuard([] { wMessage::driver() = nullptr; });
    // Opens the window, presses Start; the window after its run.
    const auto startInWindow = [](RunFixture &f) -> wArchive * {
        f.app.mailBoxesMM.clear();
        f.app.loadMBoxes();
        wArchive::showWindow(false);
        wArchive *w = wArchive::existing();
        if (!w)
            return nullptr;
        QTest::mouseClick(w->PushButton1(), Qt::LeftButton);
        return w;
    };
    const auto closeWindow = [](wArchive *w) {
        QTest::mouseClick(w->PushButton1(), Qt::LeftButton); // Done
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    qint64 runMs = 0;
    for (int round = -1; round < rounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        notices.clear();
        auto f = archiveFixture(tables, tools);
        ASSERT_TRUE(f);
        if (round < 0) {
            // How long a whole run from the window takes here.
            QElapsedTimer t;
            t.start();
            wArchive *w = startInWindow(*f);
            runMs = t.elapsed();
            ASSERT_NE(w, nullptr);
            closeWindow(w);
            ASSERT_EQ(contents(*f, ms), whole(kMessages)) << f->logTexts().join(u'\n').toStdString();
            ASSERT_EQ(notices, QStringList());
            continue;
        }
        wArchive *w = nullptr;
        QString cut;
        killDuring(server, rnd, int(runMs), [&] { w = startInWindow(*f); });
        const QString log = f->logTexts().join(u'\n');
        // Usable again: no run flagged, the menu item on, no wait cursor,
        // the window's Done (a kill before the window could read the
        // archive closes it with a notice).
        EXPECT_FALSE(f->app.archiveRunning);
        EXPECT_FALSE(wArchive::runUnderway());
        EXPECT_TRUE(f->app.FileArchiveEmail() == nullptr || f->app.FileArchiveEmail()->isEnabled());
        EXPECT_FALSE(platform::waitCursorShown());
        const QString shown = w ? w->TextField1()->text() : QString();
        if (w) {
            EXPECT_TRUE(w->PushButton1()->isEnabled());
            closeWindow(w);
        }

        ASSERT_TRUE(server.start());
        cut = contents(*f, ms);
        std::printf("after the kill: %s; shown \"%s\"; notices \"%s\"\n", qPrintable(QString(cut).replace(u'\t', u' ')),
                    qPrintable(shown), qPrintable(notices.join(QStringLiteral(" | "))));
        if (tables != Tables::MailStewardMyIsamUtf8)
            expectOnlyWholeMessages(cut);
        // What the log and the window call stored is in the archive.
        const int stored = int(log.count(QStringLiteral(" (new)")));
        EXPECT_LE(stored, cut.section(u'\t', 0, 0).toInt()) << log.toStdString();
        if (!shown.isEmpty()) {
            EXPECT_TRUE(shown.startsWith(QString::number(stored) + QStringLiteral(" / ")))
                << shown.toStdString() << "\n" << log.toStdString();
        }
        // Whatever was not stored, the user was told: the run stopped (no
        // connection, or the session died before the run could read the
        // archive's tables), or how many emails it could not archive, never
        // fewer than are missing (it may count one whose commit the server
        // took but could not confirm).
        if (cut != whole(kMessages)) {
            EXPECT_EQ(notices.size(), 1) << "shown \"" << shown.toStdString() << "\"\n" << log.toStdString();
            const QString notice = notices.value(0);
            if (!notice.contains(QStringLiteral("Connection failed"))
                && !notice.startsWith(QStringLiteral("Archiving failed: The archive's tables could not be read: "))) {
                EXPECT_TRUE(notice.contains(QStringLiteral(" emails could not be archived"))) << notice.toStdString();
                EXPECT_GE(notice.section(u' ', 0, 0).toInt(), kMessages - cut.section(u'\t', 0, 0).toInt())
                    << notice.toStdString();
            }
        }

        notices.clear();
        w = startInWindow(*f);
        ASSERT_NE(w, nullptr);
        closeWindow(w);
        EXPECT_EQ(notices, QStringList());
        EXPECT_EQ(contents(*f, ms), whole(kMessages)) << "after the kill: " << cut.toStdString() << "\n"
                                                      << f->logTexts().join(u'\n').toStdString();
    }
}

} // namespace

TEST(DatabaseKilled, ArchiveNowOwnTables) { archiveNowKilled(Tables::Own, 10); }
TEST(DatabaseKilled, ArchiveNowMailStewardTables) { archiveNowKilled(Tables::MailSteward, 11); }
TEST(DatabaseKilled, ArchiveNowMailStewardMyIsamUtf8Tables) { archiveNowKilled(Tables::MailStewardMyIsamUtf8, 12); }
