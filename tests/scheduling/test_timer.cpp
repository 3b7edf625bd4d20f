// The archive timer's tick and the normalising of typed times of day.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

#include "app/App.h"
#include "archiver/run_fixture.h"
#include "common/testenv.h"
#include "ui/notice/wMessage.h"

namespace {

// A file that is missing or cannot be opened reads as empty, so a tick that wrote no log fails the
// pattern match in the test that asked.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the parent folders first and replaces earlier content. The ASSERT needs a void function
// and leaves only this helper: the calling test goes on, with the failure recorded.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Checks only the shape of a stamp, as in 2024-06-01 08:00:00, so the log tests do not depend on
// the clock.
const char *kStamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d";

// Answers every notice with OK and keeps its text.
struct NoticeRecorder
{
    QStringList texts;
    NoticeRecorder()
    {
        // The driver is one hook shared by the whole process and it captures this recorder, so two
        // recorders must not be alive at once; the later one would take over the notices.
        wMessage::driver() = [this](wMessage *m) {
            texts << m->StaticText1()->text();
            m->PushButton1()->click();
        };
    }
    // Without this the hook would keep pointing at a destroyed recorder, and a notice in a later
    // test would write into it.
    ~NoticeRecorder() { wMessage::driver() = nullptr; }
};

// Plays the desktop's notification service on a private bus.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<QStringList> received; // title, text
public Q_SLOTS:
    // Qt finds the slot for an incoming call by its name and argument types, so the parameters
    // must keep this order and these types although only the title and the text are kept.
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        received.append({summary, body});
        return 1;
    }
};

} // namespace

TEST(CheckTime, NormalisesTypedTimes)
{
    // Only digits count: the last two are minutes, held to 59, and those before them hours, held
    // to 23. So "7:5" is 75, no hours and 75 minutes, giving 00:59, and "123456" is 1234 hours and
    // 56 minutes, giving 23:56. The value 2400 stands apart: it becomes 23:59, the end of the day,
    // while 2401 becomes 23:01.
    const struct { const char *typed, *expected; } cases[] = {
        {"", "00:00"},        {"abc", "00:00"},     {"9", "00:09"},
        {"45", "00:45"},      {"75", "00:59"},      {"930", "09:30"},
        {"9:30", "09:30"},    {"09.30 h", "09:30"}, {"800", "08:00"},
        {"0800", "08:00"},    {"2359", "23:59"},    {"2400", "23:59"},
        {"24:00", "23:59"},   {"002400", "23:59"},  {"2401", "23:01"},
        {"2460", "23:59"},    {"1275", "12:59"},    {"7:5", "00:59"},
        {"123456", "23:56"},  {"-9:30", "09:30"},   {"12h 3m 4s", "12:34"},
        // Far beyond 64 bits: no error, hours clamp, the last two digits are minutes.
        {"99999999999999999999999999999999", "23:59"},
        {"10000000000000000000000000000000", "23:00"},
    };
    for (const auto &c : cases) {
        const QString got = App::checkTime(QString::fromUtf8(c.typed));
        EXPECT_EQ(got, QString::fromLatin1(c.expected)) << "typed \"" << c.typed << "\"";
        // A normalised time must survive a second pass unchanged, so a field can be normalised
        // each time it is left.
        EXPECT_EQ(App::checkTime(got), got) << "normalising \"" << c.typed << "\" again";
    }
}

TEST(ArchiveTimer, DailyWindow)
{
    // Times are hour * 100 + minute, and both bounds belong to the window. A start after the end
    // wraps over midnight: 2200 to 600 takes in 2359 and 0 but not 601. Equal bounds set no limit,
    // so 900 to 900 is inside at 0 and at 2359 too. A single 0 is an ordinary midnight bound.
    const struct { qint64 from, to; int at; bool inside; } cases[] = {
        {0, 0, 0, true},        {0, 0, 1234, true},      {0, 0, 2359, true},
        {800, 1730, 800, true}, {800, 1730, 1730, true}, {800, 1730, 1200, true},
        {800, 1730, 759, false}, {800, 1730, 1731, false},
        // past midnight
        {2200, 600, 2200, true}, {2200, 600, 2359, true}, {2200, 600, 0, true},
        {2200, 600, 600, true},  {2200, 600, 601, false}, {2200, 600, 2159, false},
        {2200, 600, 1200, false},
        // equal bounds (not both 0): no window at all
        {900, 900, 900, true},   {900, 900, 0, true},     {900, 900, 2359, true},
        {0, 600, 0, true},       {0, 600, 600, true},     {0, 600, 601, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(App::inArchiveWindow(c.from, c.to, c.at), c.inside)
            << c.from << ".." << c.to << " at " << c.at;
}

TEST(ArchiveTimer, BoundsAsTheLogShowsThem)
{
    // Dashes stand for both bounds when neither is above zero. Once one is, both are written out,
    // a 0 as 00:00h. Only the last four digits show, so 12345 reads 23:45h.
    const struct { qint64 from, to; const char *text; } cases[] = {
        {800, 1730, "Archive between 08:00h and 17:30h."},
        {0, 600, "Archive between 00:00h and 06:00h."},
        {2200, 600, "Archive between 22:00h and 06:00h."},
        {0, 0, "Archive between - and -."},
        {12345, 0, "Archive between 23:45h and 00:00h."},
        {-5, 0, "Archive between - and -."},
        {-5, 100, "Archive between 00:-5h and 01:00h."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(App::archiveBetweenText(c.from, c.to), QString::fromLatin1(c.text));
}

// Ticks outside the window: the log gets exactly the tick's lines.
TEST(ArchiveTimer, TickLogLinesByteForByte)
{
    // Declared before the App so that the private home is removed only after the App is gone.
    testenv::PrivateHome home;
    App app;
    app.logFile = home.logs() + QStringLiteral("/brindlecot.log");
    app.archiveBetween1 = 800;
    app.archiveBetween2 = 1730;
    const QString line = QString::fromLatin1(kStamp) + QStringLiteral(" : Archive between 08:00h and 17:30h\\.\n");

    // No log yet: it is made, and begins with the line, without a separator.
    app.ArchDateFrom = 11;
    // Any values but 0 would do for the two dates; they show that the tick itself clears the
    // range, even when it starts no run.
    app.ArchDateTo = 22;
    app.archiveTimerTick(1731);
    // The anchors span the whole file, so one extra line or even a second newline at the end fails
    // the match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A") + line + QStringLiteral("\\z"))
                    .match(QString::fromUtf8(readAll(app.logFile))).hasMatch())
        << readAll(app.logFile).constData();
    EXPECT_EQ(app.ArchDateFrom, 0);
    EXPECT_EQ(app.ArchDateTo, 0);

    // An existing log: an empty line, 60 "=", an empty line, then the line.
    writeFile(app.logFile, "earlier\n");
    app.archiveTimerTick(759);
    // The earlier text already ends its line, so the first newline here makes the empty line above
    // the rule.
    const QString sep = QStringLiteral("\n") + QString(60, QLatin1Char('=')) + QStringLiteral("\n\n");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\Aearlier\n") + sep + line + QStringLiteral("\\z"))
                    .match(QString::fromUtf8(readAll(app.logFile))).hasMatch())
        << readAll(app.logFile).constData();
}

// A tick inside the window hands over to the timed run, after its own lines.
TEST(ArchiveTimer, TickInsideTheWindowStartsTheTimedRun)
{
    testenv::PrivateHome home;
    App app;
    app.loadStatements();
    app.logFile = home.logs() + QStringLiteral("/brindlecot.log");
    app.archiveBetween1 = 2200;
    app.archiveBetween2 = 600;
    NoticeRecorder notices;
    // 30 is 00:30, inside the window only because 2200 to 600 runs past midnight.
    app.archiveTimerTick(30);
    const QString log = QString::fromUtf8(readAll(app.logFile));
    const qsizetype tick = log.indexOf(QStringLiteral(" : Archive between 22:00h and 06:00h."));
    const qsizetype run = log.indexOf(QStringLiteral(" : Begin timed archiving."));
    // A missing text has index -1. Once the tick's line is known to be there, the comparison below
    // also fails if the run's line is missing.
    ASSERT_GE(tick, 0) << log.toStdString();
    EXPECT_GT(run, tick) << log.toStdString();
    // Nobody may be at the screen during a timed run, so whatever it comes to, it must not open a
    // notice.
    EXPECT_TRUE(notices.texts.isEmpty()) << notices.texts.join(" | ").toStdString();
}

// A run that yields, or an import, lets a tick in: it must leave the range,
// the log's block and the run alone.
TEST(ArchiveTimer, TickDuringARunOrImportStartsNothing)
{
    const struct { bool archive, import; const char *reason; } cases[] = {
        {true, false, "an archive run is under way"},
        {false, true, "an import is under way"},
    };
    for (const auto &c : cases) {
        testenv::PrivateHome home;
        App app;
        app.logFile = home.logs() + QStringLiteral("/brindlecot.log");
        writeFile(app.logFile, "run in progress\n");
        // The flags are set by hand and no run exists, so what the tick does here follows from the
        // flags alone, each tried without the other.
        app.archiveRunning = c.archive;
        app.importRunning = c.import;
        app.ArchDateFrom = 1700000000;
        app.ArchDateTo = 1710000000;
        app.archiveTimerTick(1200);
        EXPECT_EQ(app.ArchDateFrom, 1700000000);
        EXPECT_EQ(app.ArchDateTo, 1710000000);
        // The skip line follows the earlier text directly. The separator that a normal tick writes
        // would cut the running block in two.
        const QString want = QStringLiteral("\\Arun in progress\n") + QString::fromLatin1(kStamp)
                             + QStringLiteral(" : Archive timer: tick skipped, ") + QString::fromLatin1(c.reason)
                             + QStringLiteral("\\.\n\\z");
        EXPECT_TRUE(QRegularExpression(want).match(QString::fromUtf8(readAll(app.logFile))).hasMatch())
            << readAll(app.logFile).constData();
    }
}

// A log that cannot be written ends the tick before a run; the user is told
// once, not on every tick, and again only after it worked in between.
TEST(ArchiveTimer, UnwritableLogStartsNoRunAndIsToldOnce)
{
    testenv::PrivateHome home;
    App app;
    // A plain file where the log folder should be.
    writeFile(home.path() + QStringLiteral("/blocker"), "x");
    // Opening a path below a plain file fails for every user, whereas a folder without write
    // permission would not stop root.
    app.logFile = home.path() + QStringLiteral("/blocker/brindlecot.log");
    NoticeRecorder notices;
    app.archiveTimerTick(1200);
    app.archiveTimerTick(1201);
    // An ASSERT, because first() must not be called on an empty list.
    ASSERT_EQ(notices.texts.size(), 1);
    EXPECT_TRUE(notices.texts.first().contains(QStringLiteral("cannot be written"))) << notices.texts.first().toStdString();
    EXPECT_FALSE(app.archiveRunning);

    app.archiveBetween1 = 100;
    app.archiveBetween2 = 200; // outside: no run, only the log lines
    app.logFile = home.logs() + QStringLiteral("/brindlecot.log");
    // This tick can write its log, which arms the notice again; the next failing tick brings the
    // total from 1 to 2.
    app.archiveTimerTick(1200);
    EXPECT_TRUE(QFile::exists(app.logFile));
    app.logFile = home.path() + QStringLiteral("/blocker/brindlecot.log");
    app.archiveTimerTick(1200);
    EXPECT_EQ(notices.texts.size(), 2);
}

// What a timed run leaves behind reaches the desktop, not only the log; an
// archive out of reach is told of once, not at every tick, and again after
// a run that worked.
TEST(ArchiveTimer, TimedRunsTellTheDesktopWhatTheyLeftAndAnUnreachableArchiveOnce)
{
    QProcess daemon;
    // Without forking the daemon stays our child and can be killed below; its address comes on
    // standard output, where the test reads it.
    daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    ASSERT_TRUE(daemon.waitForStarted(5000)) << "dbus-daemon is needed for this test";
    ASSERT_TRUE(daemon.waitForReadyRead(5000));
    const QByteArray address = daemon.readLine().trimmed();
    // Must come before the first use of the session bus in this process, since Qt connects once
    // and keeps that connection.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    FakeNotifications fake;
    {
        // The fake desktop has a named connection of its own, apart from the session bus
        // connection on which the program posts.
        QDBusConnection server = QDBusConnection::connectToBus(QString::fromUtf8(address), "brc-timer-desktop");
        ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
        ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                          QDBusConnection::ExportAllSlots));
        // The program posts on this process's session bus: it must be ours.
        const QString own = QDBusConnection::sessionBus().baseService();
        // Our session connection's unique name is known to the private bus only if it was opened
        // there. Otherwise the notifications would go to another desktop and the test would prove
        // nothing.
        if (own.isEmpty() || !server.interface()->isServiceRegistered(own).value())
            GTEST_SKIP() << "this process opened its session bus before the test (ctest runs each test alone)";

        // Waits up to 5 seconds for n notifications, then 300 ms more, so that the size checks
        // catch one too many as well as one too few. The events must be processed here, or the
        // fake's slot would not run.
        auto waitFor = [&](qsizetype n) {
            QDeadlineTimer deadline(5000);
            while (fake.received.size() < n && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // Anything more would have come by now.
            QDeadlineTimer settle(300);
            while (!settle.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        };

        runtest::RunFixture f(archivefixture::Layout::Own);
        ASSERT_TRUE(f.db->ok());
        // Local time, so the 08:01:00 expected below holds in any time zone.
        const qint64 t = QDateTime(QDate(2024, 6, 1), QTime(8, 0)).toSecsSinceEpoch();
        auto gone = runtest::message(runtest::kInbox, t + 60, QStringLiteral("gone"), runtest::simpleMime("gone", "x"));
        gone.filePath = QStringLiteral("Messages/gone.eml");
        ASSERT_TRUE(f.writeStore({runtest::message(runtest::kInbox, t, QStringLiteral("kept"),
                                                   runtest::simpleMime("kept", "x")),
                                  gone}));
        // The store still lists this mail but its file is gone, so the run finds two and can
        // archive only one.
        ASSERT_TRUE(QFile::remove(f.app.homeFolder + QStringLiteral("Messages/gone.eml")));
        const QString port = f.app.MySQL[1];
        NoticeRecorder notices;

        f.app.MySQL[1] = QString::number(testenv::closedPort());
        // Three failing ticks in a row, of which only the first may reach the desktop.
        for (int tick = 0; tick < 3; ++tick)
            f.app.archiveTimerTick(1200);
        waitFor(1);
        ASSERT_EQ(fake.received.size(), 1);
        EXPECT_EQ(fake.received[0].value(0), QStringLiteral("Timed archiving failed"));
        EXPECT_TRUE(fake.received[0].value(1).startsWith(QStringLiteral("MySQL Connection failed: ")))
            << fake.received[0].value(1).toStdString();

        f.app.MySQL[1] = port;
        f.app.archiveTimerTick(1200);
        waitFor(2);
        ASSERT_EQ(fake.received.size(), 2);
        // The next run starts at 08:01:00, the time of the mail left behind (t + 60), so that mail
        // is tried again.
        EXPECT_EQ(fake.received[1], QStringList({App::ltArchProcessed(),
                                                 "1 new / 0 duplicates (0 updates) / 0 too old.\n"
                                                 "1 of 2 emails could not be archived; the log says why. The next "
                                                 "run archives again from 2024-06-01 08:01:00."}));

        // Closing the connection makes the next tick connect anew, and so meet the closed port.
        f.app.MySQLClose(); // the archive goes away
        f.app.MySQL[1] = QString::number(testenv::closedPort());
        // The good run in between armed the message again: the first of these two failures is
        // told, the second is not, so the total goes from 2 to 3.
        f.app.archiveTimerTick(1200);
        f.app.archiveTimerTick(1200);
        waitFor(3);
        ASSERT_EQ(fake.received.size(), 3);
        EXPECT_EQ(fake.received[2].value(0), QStringLiteral("Timed archiving failed"));
        EXPECT_TRUE(notices.texts.isEmpty()) << notices.texts.join(" | ").toStdString();
        server.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }
    // Placed after the block because the connection closes only when the last object referring to
    // it has gone.
    QDBusConnection::disconnectFromBus(QStringLiteral("brc-timer-desktop"));
    daemon.kill();
    daemon.waitForFinished(5000);
}

#include "test_timer.moc"
