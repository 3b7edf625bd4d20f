// Start-up and shutdown on store fixtures in a private home: the three
// outcomes of the store test, the log item, the archive timer; the order in
// which the settings and the main window come; every way to quit; the
// message view's engine.
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QPushButton>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <limits>
#include <memory>

#include "app/App.h"
#include "app/lifecycle.h"
#include "app/menubar.h"
#include "app/preferences.h"
#include "common/testenv.h"
#include "mailstore/store_schema.h"
#include "mailstore/store_writer.h"
#include "platform/credential_store.h"
#include "program/startup.h"
#include "ui/main/Window1.h"
#include "ui/main/switch_control.h"
#include "ui/main/view_engine.h"
#include "ui/notice/wMessage.h"

// GoogleTest finds PrintTo through the namespace of the argument's type, so this must stay in the
// global namespace beside QString; inside the unnamed one below it would not be picked up, and
// failures would print raw bytes.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

TEST(ArchiveTimerPeriod, MinutesOrHoursClampedToWhatATimerHolds)
{
    // The period is in milliseconds and capped at 2147483647. 596 hours are 2145600000 and fit,
    // 597 would be 2149200000; 35791 minutes are 2147460000 and fit, 35792 would be 2147520000.
    const qint64 intMax = std::numeric_limits<int>::max();
    const struct { qint64 every, unit, ms; } cases[] = {
        {2, 0, 120000},
        {2, 1, 7200000},
        {2, 5, 7200000}, // every unit above 0 counts as hours
        {0, 1, 0},
        {-3, 0, 0},
        {596, 1, 596LL * 3600000}, // the largest whole number of hours that fits
        {597, 1, intMax},
        {35791, 0, 35791LL * 60000},
        {35792, 0, intMax},
        {std::numeric_limits<qint64>::max(), 1, intMax}, // would overflow 64 bits too
    };
    for (const auto &c : cases)
        EXPECT_EQ(startup::archiveTimerPeriod(c.every, c.unit), c.ms) << c.every << " unit " << c.unit;
}

// Kept outside the fixture because the quit hook captures nothing. SetUp resets both, and the code
// starts at -1 so that "never asked" differs from a quit with 0.
int g_quitCalls = 0;
int g_quitCode = -1;

struct StartupFixture : ::testing::Test
{
    testenv::PrivateHome home;
    std::unique_ptr<App> app;
    QStringList notices;

    void SetUp() override
    {
        // The version check reaches only this machine (the tests' main sets
        // BRC_MAKER_SERVER to 127.0.0.1).
        g_quitCalls = 0;
        g_quitCode = -1;
        // Quit requests are recorded here, so a test can count them and go on to look at what
        // start-up did afterwards.
        startup::setQuitHook([](int code) {
            ++g_quitCalls;
            g_quitCode = code;
        });
        // Notes the text of each message window and presses its first button, so that no test
        // waits for a person.
        wMessage::driver() = [this](wMessage *w) {
            notices << w->StaticText1()->text();
            w->PushButton1()->click();
        };
        // App is created in the body of SetUp, when the home member already exists, and gets an
        // in-memory store so that the machine's own keyring stays out of the test.
        app = std::make_unique<App>();
        app->credentials = std::make_shared<MemoryCredentialStore>();
        MainMenuBar::instance();
        _ApplicationAddMenuHandlers();
    }
    void TearDown() override
    {
        wMessage::driver() = nullptr;
        startup::setQuitHook(nullptr);
        // Objects given to deleteLater are freed by an event loop, and none runs here, so the
        // pending deletions are carried out by hand before the remaining windows and the App go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        deleteTopLevelWindows();
        app.reset();
    }

    QString storeFolder() const { return home.appSupport() + QStringLiteral("/MailMaven"); }
    QString indexPath() const { return storeFolder() + QLatin1Char('/') + mailstore::indexFileName(); }

    // A settings file with an archive timer of two minutes, written by the
    // program's own writer.
    void settingsWithTimer()
    {
        // A temporary App, gone when the helper returns. Callers release the fixture's App first
        // and make a new one afterwards, so one App exists at a time and the new one starts with
        // the finished file.
        App writer;
        writer.credentials = std::make_shared<MemoryCredentialStore>();
        writer.Preferences(QStringLiteral("R")); // the default file
        // Two with unit 0 means two minutes, a timer interval of 120000 ms.
        writer.archiveEvery = 2;
        writer.archiveEveryUnit = 0;
        writer.Preferences(QStringLiteral("S"));
    }
    void writeLog()
    {
        QDir().mkpath(home.logs());
        QFile f(home.logs() + QStringLiteral("/brindlecot.log"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("2026-01-01 10:00:00 : earlier run\n");
    }
};

TEST_F(StartupFixture, MissingIndexTellsTheUserAndQuitsAtOnce)
{
    app.reset();
    settingsWithTimer();
    app = std::make_unique<App>();
    app->credentials = std::make_shared<MemoryCredentialStore>();
    MainMenuBar::instance();
    // The log exists, so an empty logFile below means that the step was not reached, not that
    // there was nothing to find.
    writeLog();

    app->Event_Opening();

    EXPECT_EQ(notices, QStringList{QStringLiteral("No MailMaven data found on this Mac.")});
    EXPECT_EQ(g_quitCalls, 1);
    EXPECT_EQ(g_quitCode, 0);
    EXPECT_EQ(app->homeFolder, home.appSupport() + QStringLiteral("/MailMaven/"));
    EXPECT_EQ(app->archiveEvery, 2) << "the settings were read";
    // None of the later steps ran: no timer, no log file, no File items.
    EXPECT_EQ(app->archiveTimer, nullptr);
    EXPECT_TRUE(app->logFile.isEmpty());
    ASSERT_NE(Window1::existing(), nullptr) << "the main window was shown before the store test";
    EXPECT_TRUE(app->mainWinOpen);
}

TEST_F(StartupFixture, IndexThatIsNotADatabaseShowsTheErrorAndGoesOn)
{
    app.reset();
    settingsWithTimer();
    app = std::make_unique<App>();
    app->credentials = std::make_shared<MemoryCredentialStore>();
    MainMenuBar::instance();
    ASSERT_TRUE(QDir().mkpath(storeFolder()));
    QFile f(indexPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The index exists and can be read, but its content is no database. That takes start-up past
    // the missing-index case and into the connection error.
    f.write(QByteArray(4096, 'x'));
    f.close();
    // Switched on beforehand, so that finding them off afterwards proves that start-up disabled
    // them.
    for (const char *n : {"FileOpenFile", "FileOpenFolder", "FileArchiveEmail", "HelpViewlog"})
        app->menuAction(QLatin1String(n))->setEnabled(true);

    app->Event_Opening();

    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("DB Connection Error: "))) << notices[0].toStdString();
    // The fixed part "DB Connection Error: " is 21 characters long, so anything above that is the
    // added reason.
    EXPECT_GT(notices[0].size(), 21) << "the database's own message follows";
    EXPECT_EQ(g_quitCalls, 0);
    EXPECT_FALSE(app->appStarting);
    EXPECT_EQ(app->logFile, home.logs() + QStringLiteral("/brindlecot.log"));
    EXPECT_FALSE(app->HelpViewlog()->isEnabled()) << "no log file yet";
    // The settings file was written with seven empty MySQL entries, which is not enough to
    // connect.
    EXPECT_FALSE(app->FileOpenFile()->isEnabled()) << "incomplete connection settings";
    EXPECT_FALSE(app->FileArchiveEmail()->isEnabled());
    ASSERT_NE(app->archiveTimer, nullptr);
    EXPECT_EQ(app->archiveTimer->interval(), 120000);
    EXPECT_TRUE(app->archiveTimer->isActive());
    EXPECT_FALSE(app->archiveTimer->isSingleShot());

    // With the file gone, its presence after Event_Closing can come just from the save done while
    // closing.
    QFile::remove(prefs::filePath());
    app->Event_Closing();
    EXPECT_FALSE(app->archiveTimer->isActive());
    EXPECT_TRUE(QFile::exists(prefs::filePath())) << "the settings were written at quit";
}

TEST_F(StartupFixture, StoreWithoutMailboxesShowsTheMessageQuitsAndFinishesTheSteps)
{
    // A well-formed store without a single mailbox: the index opens, so the outcome is neither the
    // missing-index message nor the connection error.
    mailstore::StoreWriter w(storeFolder());
    ASSERT_TRUE(w.create()) << w.error().toStdString();
    ASSERT_TRUE(w.close()) << w.error().toStdString();
    writeLog();

    app->Event_Opening();

    EXPECT_EQ(notices, QStringList{QStringLiteral("No MailMaven mailboxes found.")});
    // The hook merely notes the request, which is why the steps after it can be observed at all.
    // The real quit likewise takes effect later, in the event loop.
    EXPECT_EQ(g_quitCalls, 1);
    EXPECT_EQ(g_quitCode, 0);
    // Steps 10 to 14 still ran after the quit request.
    EXPECT_FALSE(app->appStarting);
    EXPECT_EQ(app->logFile, home.logs() + QStringLiteral("/brindlecot.log"));
    EXPECT_TRUE(app->HelpViewlog()->isEnabled()) << "the log file exists";
    EXPECT_EQ(app->archiveTimer, nullptr) << "archiveEvery 0 in a new settings file";
    app->Event_Closing();
}

TEST_F(StartupFixture, IndexReachedThroughALinkAndAGoodStoreStartsQuietly)
{
    // The store lives elsewhere; the MailMaven folder is a link to it.
    const QString real = home.path() + QStringLiteral("/real-store");
    mailstore::StoreWriter w(real);
    ASSERT_TRUE(w.create()) << w.error().toStdString();
    // One mailbox is what separates this store from the one in the test before, and is the one
    // counted in mailBoxesMM below.
    ASSERT_GT(w.addMailbox(QStringLiteral("imap://me@example.test/INBOX")), 0) << w.error().toStdString();
    ASSERT_TRUE(w.close());
    ASSERT_TRUE(QFile::link(real, storeFolder()));

    app->Event_Opening();

    EXPECT_TRUE(notices.isEmpty()) << notices.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(g_quitCalls, 0);
    EXPECT_EQ(app->mailBoxesMM.size(), 1);
    EXPECT_FALSE(app->appStarting);
}

} // namespace

namespace {

// Global because the message driver in the test below captures nothing; cleared at the start of
// that test.
QStringList g_runNotices;

// Goes through startup::run with a real event loop and no quit hook, so the quit request has to
// end the loop, run the closing steps and release the App by itself.
TEST(ProgramRun, MissingStoreEndsTheEventLoopWithZeroAfterClosing)
{
    testenv::PrivateHome home;
    g_runNotices.clear();
    wMessage::driver() = [](wMessage *w) {
        g_runNotices << w->StaticText1()->text();
        w->PushButton1()->click();
    };
    // Should the quit never come, end the loop with a code the test rejects.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(30000);

    // run hands the new App to this callback, the place to swap in the in-memory store before any
    // password is looked up.
    const int rc = startup::run([](App *app) { app->credentials = std::make_shared<MemoryCredentialStore>(); });

    guard.stop();
    wMessage::driver() = nullptr;
    // This flag belongs to the whole application, so it is put back to Qt's default for the tests
    // that follow in the same process.
    QApplication::setQuitOnLastWindowClosed(true);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(g_runNotices, QStringList{QStringLiteral("No MailMaven data found on this Mac.")});
    EXPECT_EQ(App::instance(), nullptr) << "released after the loop";
    EXPECT_TRUE(QFile::exists(prefs::filePath())) << "the closing handler wrote the settings";
    // Menus are kept by the menu bar; the web view's render surface (a
    // QQuickWidget) is released by the web engine on its own schedule.
    // Any other window left over is one of ours that was never released.
    QStringList left;
    // Class names are collected instead of a count, so a failure says which window was left
    // behind.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (!qobject_cast<QMenu *>(w) && !w->inherits("QQuickWidget"))
            left << QString::fromLatin1(w->metaObject()->className());
    EXPECT_TRUE(left.isEmpty()) << left.join(QStringLiteral(", ")).toStdString();
}

} // namespace

namespace {

// The program's own start-up on the current home, with `then` run from the
// event loop once start-up is over. Ends the loop with 99 should it hang.
std::function<void(App *)> g_then;
// Held here with g_then because the callback given to startup::run below captures nothing.
std::shared_ptr<CredentialStore> g_credentials;

// The return value is the loop's exit code: 0 after a normal quit, 99 when the guard fired after
// 60 seconds.
int runProgram(std::shared_ptr<CredentialStore> credentials, std::function<void(App *)> then)
{
    g_then = std::move(then);
    g_credentials = std::move(credentials);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(60000);
    const int rc = startup::run([](App *app) {
        app->credentials = g_credentials;
        // The callback runs before start-up has finished, so a timer asks every 10 ms whether it
        // has. App is the timer's parent, so the timer cannot outlive it.
        auto *poll = new QTimer(app);
        QObject::connect(poll, &QTimer::timeout, app, [app, poll] {
            if (!startup::opened())
                return;
            // Stopped before the call: should g_then let events run, another tick would otherwise
            // call it a second time.
            poll->stop();
            g_then(app);
        });
        poll->start(10);
    });
    guard.stop();
    // Drops the stored function together with whatever it captured, now that the loop is over.
    g_then = nullptr;
    QApplication::setQuitOnLastWindowClosed(true);
    return rc;
}

// Returns the line right below the header. Failures give a text in brackets, so a comparison fails
// with the cause shown instead of matching an empty line by accident.
QString settingsLineAfter(const QString &header)
{
    QFile f(prefs::filePath());
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("(no settings file)");
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    const qsizetype at = lines.indexOf(header);
    return at >= 0 ? lines.value(at + 1) : QStringLiteral("(no %1)").arg(header);
}

// A store of three messages in the private home, archived into a fresh
// database of the test server, and settings that point there with the
// column choice `columns`; the password is in `credentials`.
struct ArchivedHome
{
    testenv::PrivateHome home;
    testenv::MySqlServer server;
    QString database;
    std::shared_ptr<CredentialStore> credentials = std::make_shared<MemoryCredentialStore>();

    // Builds the store, archives it through a temporary App, then saves the settings that the
    // program under test will load. On any failure it returns false, and the caller must stop
    // there.
    bool make(const QString &columns)
    {
        // The database name is kept in the member as soon as it is created, so the destructor
        // drops it even when a later step fails.
        if (!testenv::mysqlServer(server) || (database = testenv::createDatabase(server, QStringLiteral("start"))).isEmpty())
            return false;
        const QString inbox = QStringLiteral("imap://me@example.test/INBOX");
        mailstore::StoreWriter w(home.appSupport() + QStringLiteral("/MailMaven"));
        if (!w.create() || w.addMailbox(inbox) < 0)
            return false;
        const qint64 t0 = QDateTime::currentSecsSinceEpoch() - 86400;
        for (int i = 0; i < 3; ++i) {
            mailstore::StoreMessage m;
            m.mailboxUrl = inbox;
            m.subject = QStringLiteral("Start-up %1").arg(i);
            m.sender = {QStringLiteral("Ann"), QStringLiteral("ann@example.test")};
            m.to = {{QString(), QStringLiteral("bob@example.test")}};
            // Dates lie a day back and a minute apart, so all three messages are in the past and
            // have distinct times.
            m.dateSent = m.dateReceived = t0 + i * 60;
            m.raw = "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: " + m.subject.toUtf8()
                + "\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
            if (w.addMessage(m) < 0)
                return false;
        }
        if (!w.close())
            return false;
        App a;
        // The same store object is later passed to runProgram; saving puts the password there, and
        // the started program could not log in without it.
        a.credentials = credentials;
        a.loadStatements();
        a.Preferences(QStringLiteral("R"));
        a.homeFolder = home.appSupport() + QStringLiteral("/MailMaven/");
        a.logFile = home.logs() + QStringLiteral("/brindlecot.log");
        a.MySQL = {server.host, server.port, server.user, server.password, database, QStringLiteral("0"), QStringLiteral("0")};
        a.autoAddNewMbx = 1;
        // The connection values are put back after MySQLCheck, so that archiving and the saved
        // settings work with exactly these whatever the check does to the list.
        const QStringList saved = a.MySQL;
        a.MySQLCheck(); // makes the tables
        a.MySQL = saved;
        a.archiveEmails(0);
        a.MySQLClose();
        // Set after archiving and just before the save, so the file holds the caller's choice
        // unchanged.
        a.showCols = columns.split(QLatin1Char(','));
        a.Preferences(QStringLiteral("S"));
        // An ASSERT needs a function returning void; this one returns bool, so the error text is
        // printed by EXPECT and the failure passed on by the return value.
        EXPECT_TRUE(a.archiveError.isEmpty()) << a.archiveError.toStdString();
        return a.archiveError.isEmpty();
    }
    ~ArchivedHome()
    {
        // An empty name means that none was created, as when the test server is not available.
        if (!database.isEmpty())
            testenv::dropDatabase(server, database);
    }
};

struct ListSeen
{
    QString switches;
    int columns = 0, rows = 0;
    QList<int> widths;
};

// Captures the list as plain values, since the window is gone by the time the test compares them,
// after the loop has ended. The switches become a string with one digit for each position, in the
// order of kSwitchPositions.
ListSeen seen(Window1 *w)
{
    ListSeen s;
    for (int p : search::kSwitchPositions)
        s.switches += w->columnSwitch(p)->state() ? QLatin1Char('1') : QLatin1Char('0');
    s.columns = w->lbEmails()->columnCount();
    s.rows = w->lbEmails()->rowCount();
    for (int c = 0; c < s.columns; ++c)
        s.widths << w->lbEmails()->horizontalHeader()->sectionSize(c);
    return s;
}

TEST(ProgramRun, TheStoredColumnChoiceIsShownSearchedAndKept)
{
    // ID, From, Date, Subject and Mailbox, as a search leaves the line.
    const QString columns = QStringLiteral("1,1,0,0,1,0,1,0,0,0,0,0,0,0,1,0,0,0,0");
    ArchivedHome h;
    ASSERT_TRUE(h.make(columns));
    // Static, so the callback can fill them without a capture; they are compared after runProgram
    // returns.
    static ListSeen atStart, afterActivation;
    const int rc = runProgram(h.credentials, [](App *app) {
        Window1 *w = Window1::existing();
        // Quitting still gives exit code 0, but both records stay blank and the column and row
        // checks below fail.
        if (!w)
            return startup::quit();
        atStart = seen(w);
        // The user comes to the window: its activation searches again.
        app->prevWin.clear();
        QEvent activate(QEvent::WindowActivate);
        // sendEvent delivers at once, so the list is inspected after the window has handled its
        // activation.
        QApplication::sendEvent(w, &activate);
        afterActivation = seen(w);
        startup::quit();
    });
    EXPECT_EQ(rc, 0);
    for (const ListSeen &s : {atStart, afterActivation}) {
        // Nineteen values are stored and fifteen switches shown. Five are on in both, which is why
        // the list must have five columns; the rows are the three archived messages.
        EXPECT_EQ(s.switches, QStringLiteral("110011000000010"));
        EXPECT_EQ(s.columns, 5);
        EXPECT_EQ(s.rows, 3);
        ASSERT_EQ(s.widths.size(), 5);
        for (int width : s.widths)
            EXPECT_GT(width, 0);
    }
    EXPECT_EQ(settingsLineAfter(QStringLiteral("[columssel]")), columns) << "the choice outlives the quit";
}

// Each way to ask the program to quit, while a run is under way: the run is
// asked to stop, the program waits for it, then closes as File > Quit does.
TEST(ProgramRun, EveryQuitRequestWaitsForARunAndWritesTheSettings)
{
    const struct
    {
        const char *name;
        // Captureless lambdas fit this plain function pointer. The signal cases raise real signals
        // in the test process, so the program's handlers must be installed by then: the default
        // action of these signals would end the whole test run.
        void (*ask)(App *);
    } cases[] = {
        {"File > Quit", [](App *app) { app->menuAction(QStringLiteral("FileQuit"))->trigger(); }},
        {"SIGTERM", [](App *) { raise(SIGTERM); }},
        {"SIGINT", [](App *) { raise(SIGINT); }},
        {"SIGHUP (the terminal closed)", [](App *) { raise(SIGHUP); }},
        {"the platform's quit (the session's end)", [](App *) {
             // Sends the application the event that Qt uses for a quit coming from the platform,
             // without going through the menu.
             QEvent quit(QEvent::Quit);
             QCoreApplication::sendEvent(qApp, &quit);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testenv::PrivateHome home;
        mailstore::StoreWriter w(home.appSupport() + QStringLiteral("/MailMaven"));
        ASSERT_TRUE(w.create());
        ASSERT_GT(w.addMailbox(QStringLiteral("imap://me@example.test/INBOX")), 0);
        ASSERT_TRUE(w.close());
        // Static because the lambdas below use them without a capture. Their values last from case
        // to case, hence the reset before each run.
        static void (*ask)(App *);
        static bool waited, stopAsked, closedEarly;
        ask = c.ask;
        waited = stopAsked = closedEarly = false;
        const int rc = runProgram(std::make_shared<MemoryCredentialStore>(), [](App *app) {
            // Removes the file that start-up wrote, so the column line checked at the end must
            // come from the closing save.
            QFile::remove(prefs::filePath());
            app->showCols = QStringLiteral("1,0,1,0,0,0,1,0,0,0,0,0,0,0,0,0,0").split(QLatin1Char(','));
            app->archiveRunning = true; // a run pauses for the event loop
            // aboutToQuit comes as the loop is ending. If it arrives before the pretended run has
            // stopped, the program did not wait.
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, app, [] { closedEarly = !waited; });
            ask(app);
            // Plays the part of the run: 300 ms later it notes whether it was asked to stop, then
            // reports itself finished. Should the loop end sooner, this never fires and waited
            // stays false.
            QTimer::singleShot(300, app, [app] {
                waited = true;
                stopAsked = app->quitting;
                app->archiveRunning = false; // the run has stopped
            });
        });
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(waited);
        EXPECT_FALSE(closedEarly) << "the program did not wait for the run";
        EXPECT_TRUE(stopAsked) << "the run was not asked to stop";
        EXPECT_EQ(settingsLineAfter(QStringLiteral("[columssel]")), QStringLiteral("1,0,1,0,0,0,1,0,0,0,0,0,0,0,0,0,0"));
    }
}

TEST(ProgramRun, TheSessionsEndWritesTheSettingsAtOnce)
{
    testenv::PrivateHome home;
    App app;
    app.credentials = std::make_shared<MemoryCredentialStore>();
    app.Preferences(QStringLiteral("R"));
    app.showCols = QStringLiteral("1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1").split(QLatin1Char(','));
    // Called directly with no event loop, so the save has to be done by the time it returns. The
    // file already exists from the read above; the changed column line is the proof of a new
    // write.
    startup::sessionEnding();
    EXPECT_EQ(settingsLineAfter(QStringLiteral("[columssel]")), QStringLiteral("1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1"));
    EXPECT_FALSE(app.quitting) << "the session's end can still be cancelled";
}

TEST(MessageViewEngine, StartsWithoutItsSandboxOnlyAsRootAndElseSaysWhyItCannotStart)
{
    // The rows fix an order of rules. A sandbox already off settles it with nothing to say, even
    // for root. Next, root turns it off with a note, whether or not namespaces work. For other
    // users, missing namespaces are a problem, and the sandbox is not turned off to get round it.
    const struct
    {
        viewengine::Conditions c;
        bool disableSandbox, note, problem;
    } cases[] = {
        {{false, false, true}, false, false, false},  // a user with namespaces: the engine's own sandbox
        {{true, false, true}, true, true, false},     // root: without the sandbox, said once
        {{true, false, false}, true, true, false},
        {{false, false, false}, false, false, true},  // no namespaces: no view, and why
        {{false, true, false}, false, false, false},  // switched off by hand: as asked, nothing to say
        {{true, true, true}, false, false, false},
    };
    for (const auto &t : cases) {
        // The conditions are passed in as values, so the root and namespace cases can be tried
        // from an ordinary account and without starting the engine.
        const viewengine::Decision d = viewengine::decide(t.c);
        SCOPED_TRACE(testing::Message() << "root " << t.c.root << " off " << t.c.sandboxOffAlready << " ns "
                                        << t.c.namespacesUsable);
        EXPECT_EQ(d.disableSandbox, t.disableSandbox);
        EXPECT_EQ(!d.note.isEmpty(), t.note);
        EXPECT_EQ(!d.problem.isEmpty(), t.problem);
    }
}

TEST_F(StartupFixture, AViewThatCannotStartIsExplainedAndTheWindowGoesOn)
{
    mailstore::StoreWriter w(storeFolder());
    ASSERT_TRUE(w.create());
    ASSERT_GT(w.addMailbox(QStringLiteral("imap://me@example.test/INBOX")), 0);
    ASSERT_TRUE(w.close());
    // Has to be set before Event_Opening, because the main window is built there and decides then
    // whether to create the view.
    viewengine::setProblem(QStringLiteral("The message view cannot start: a test says so."));

    app->Event_Opening();

    // The problem text is shared by the whole process. It is cleared ahead of the ASSERTs, which
    // could leave the test early and pass it on to later ones.
    viewengine::setProblem(QString());
    EXPECT_EQ(notices, QStringList{QStringLiteral("The message view cannot start: a test says so.")});
    Window1 *main = Window1::existing();
    ASSERT_NE(main, nullptr);
    // No view is created, so code using hvEmails has to cope with null; a label carrying the
    // reason is found in the window instead.
    EXPECT_EQ(main->hvEmails(), nullptr);
    auto *why = main->findChild<QLabel *>(QStringLiteral("hvEmailsUnavailable"));
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(why->text(), QStringLiteral("The message view cannot start: a test says so."));
    // Searching and showing a message go on without it.
    main->Search();
    EXPECT_TRUE(main->loadEmail(1).isEmpty());
    EXPECT_FALSE(app->appStarting);
}

} // namespace
