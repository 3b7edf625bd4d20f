// Start-up and shutdown on store fixtures in a private home: the three
// outcomes of the store test, the log item, the archive timer.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "app/App.h"
#include "app/menubar.h"
#include "app/preferences.h"
#include "app/startup.h"
#include "common/testenv.h"
#include "mailstore/store_schema.h"
#include "mailstore/store_writer.h"
#include "platform/credential_store.h"
#include "ui/main/Window1.h"
#include "ui/main/view_engine.h"
#include "ui/notice/wMessage.h"

namespace {

TEST(ArchiveTimerPeriod, MinutesOrHoursClampedToWhatATimerHolds)
{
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
        startup::setQuitHook([](int code) {
            ++g_quitCalls;
            g_quitCode = code;
        });
        wMessage::driver() = [this](wMessage *w) {
            notices << w->StaticText1()->text();
            w->PushButton1()->click();
        };
        app = std::make_unique<App>();
        app->credentials = std::make_shared<MemoryCredentialStore>();
        MainMenuBar::instance();
        _ApplicationAddMenuHandlers();
    }
    void TearDown() override
    {
        wMessage::driver() = nullptr;
        startup::setQuitHook(nullptr);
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
        App writer;
        writer.credentials = std::make_shared<MemoryCredentialStore>();
        writer.Preferences(QStringLiteral("R")); // the default file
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
    f.write(QByteArray(4096, 'x'));
    f.close();
    for (const char *n : {"FileOpenFile", "FileOpenFolder", "FileArchiveEmail", "HelpViewlog"})
        app->menuAction(QLatin1String(n))->setEnabled(true);

    app->Event_Opening();

    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("DB Connection Error: "))) << notices[0].toStdString();
    EXPECT_GT(notices[0].size(), 21) << "the database's own message follows";
    EXPECT_EQ(g_quitCalls, 0);
    EXPECT_FALSE(app->appStarting);
    EXPECT_EQ(app->logFile, home.logs() + QStringLiteral("/brindlecot.log"));
    EXPECT_FALSE(app->HelpViewlog()->isEnabled()) << "no log file yet";
    EXPECT_FALSE(app->FileOpenFile()->isEnabled()) << "incomplete connection settings";
    EXPECT_FALSE(app->FileArchiveEmail()->isEnabled());
    ASSERT_NE(app->archiveTimer, nullptr);
    EXPECT_EQ(app->archiveTimer->interval(), 120000);
    EXPECT_TRUE(app->archiveTimer->isActive());
    EXPECT_FALSE(app->archiveTimer->isSingleShot());

    QFile::remove(prefs::filePath());
    app->Event_Closing();
    EXPECT_FALSE(app->archiveTimer->isActive());
    EXPECT_TRUE(QFile::exists(prefs::filePath())) << "the settings were written at quit";
}

TEST_F(StartupFixture, StoreWithoutMailboxesShowsTheMessageQuitsAndFinishesTheSteps)
{
    mailstore::StoreWriter w(storeFolder());
    ASSERT_TRUE(w.create()) << w.error().toStdString();
    ASSERT_TRUE(w.close()) << w.error().toStdString();
    writeLog();

    app->Event_Opening();

    EXPECT_EQ(notices, QStringList{QStringLiteral("No MailMaven mailboxes found.")});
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

QStringList g_runNotices;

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

    const int rc = startup::run([](App *app) { app->credentials = std::make_shared<MemoryCredentialStore>(); });

    guard.stop();
    wMessage::driver() = nullptr;
    QApplication::setQuitOnLastWindowClosed(true);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(g_runNotices, QStringList{QStringLiteral("No MailMaven data found on this Mac.")});
    EXPECT_EQ(App::instance(), nullptr) << "released after the loop";
    EXPECT_TRUE(QFile::exists(prefs::filePath())) << "the closing handler wrote the settings";
    // Menus are kept by the menu bar; the web view's render surface (a
    // QQuickWidget) is released by the web engine on its own schedule.
    // Any other window left over is one of ours that was never released.
    QStringList left;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (!qobject_cast<QMenu *>(w) && !w->inherits("QQuickWidget"))
            left << QString::fromLatin1(w->metaObject()->className());
    EXPECT_TRUE(left.isEmpty()) << left.join(QStringLiteral(", ")).toStdString();
}

} // namespace

namespace {

TEST(MessageViewEngine, StartsWithoutItsSandboxOnlyAsRootAndElseSaysWhyItCannotStart)
{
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
    viewengine::setProblem(QStringLiteral("The message view cannot start: a test says so."));

    app->Event_Opening();

    viewengine::setProblem(QString());
    EXPECT_EQ(notices, QStringList{QStringLiteral("The message view cannot start: a test says so.")});
    Window1 *main = Window1::existing();
    ASSERT_NE(main, nullptr);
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
