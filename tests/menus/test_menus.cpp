// The shared menu bar: its entries, the File items' enable rules, and the
// menu commands that open windows or files.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include "app/App.h"
#include "app/menubar.h"
#include "common/testenv.h"
#include "program/startup.h"
#include "ui/main/Window1.h"
#include "ui/notice/wAbout.h"
#include "ui/notice/wMessage.h"
#include "ui/settings/wPrefs.h"

namespace {

// Gives a test its own App, the shared menu bar and the handlers connected to it, and afterwards
// closes and deletes the windows the test leaves behind. Tests reach entries by object name
// through item(), trigger them or set their state, and then read the outcome from App's fields,
// from the windows' existing() accessors and from the text of notices. Tests that expect a notice
// first set a wMessage driver that presses its button, and set it back to null at the end.
struct MenuFixture : ::testing::Test
{
    App app;
    void SetUp() override
    {
        // A full-length list of empty strings counts as incomplete settings, so a test that needs
        // the File items on must first fill indices 0 to 4.
        app.MySQL = QStringList(7, QString());
        MainMenuBar::instance();
        _ApplicationAddMenuHandlers();
    }
    // Menus are top-level widgets too, so they are skipped when the leftover windows are closed;
    // they belong to the menu bar.
    void TearDown() override
    {
        // Windows built but never shown do not close: delete whatever is left.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (!qobject_cast<QMenu *>(w))
                w->close();
        // Deferred deletes normally wait for an event loop, and none runs here. Sending them with
        // a null receiver deletes the closed windows now, before the remaining ones are swept up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        deleteTopLevelWindows();
    }
    // The result is not checked here and callers dereference it at once, so the name must be that
    // of a registered entry.
    QAction *item(const char *name) { return app.menuAction(QLatin1String(name)); }
};

// One expected menu entry. An empty text marks a separator, and an empty shortcut means the entry
// has none.
struct EntryCase
{
    const char *menu, *name, *text, *shortcut;
};

TEST_F(MenuFixture, EveryEntryInItsMenuWithTextAndShortcut)
{
    // Row order matters within a menu: the nth row naming a menu is compared with the nth action
    // in it.
    const EntryCase entries[] = {
        {"FileMenu", "FileOpenFile", "Import email file(s)...", "Ctrl+I"},
        {"FileMenu", "FileOpenFolder", "Import folder(s)...", "Ctrl+Alt+I"},
        {"FileMenu", "UntitledSeparator", "", ""},
        {"FileMenu", "FileArchiveEmail", "Archive email...", "Ctrl+Alt+A"},
        {"FileMenu", "UntitledSeparator0", "", ""},
        {"FileMenu", "FileQuit", "&Quit", "Ctrl+Q"},
        {"EditMenu", "EditUndo", "&Undo", "Ctrl+Z"},
        {"EditMenu", "EditSeparator1", "", ""},
        {"EditMenu", "EditCut", "Cu&t", "Ctrl+X"},
        {"EditMenu", "EditCopy", "&Copy", "Ctrl+C"},
        {"EditMenu", "EditPaste", "&Paste", "Ctrl+V"},
        {"EditMenu", "EditClear", "&Delete", ""},
        {"EditMenu", "EditSeparator2", "", ""},
        {"EditMenu", "EditSelectAll", "Select &All", "Ctrl+A"},
        {"EditMenu", "Preferences", "Preferences...", "Ctrl+,"},
        {"EditMenu", "About", "About Brindlecot", ""},
        {"WindowMenu", "UntitledSeparator1", "", ""},
        {"WindowMenu", "WindowMainWindow", "Main Window", "Alt+W"},
        {"HelpMenu", "HelpHelp", "Manual ...", ""},
        {"HelpMenu", "HelpViewlog", "View log...", ""},
    };
    MainMenuBar *bar = MainMenuBar::instance();
    EXPECT_EQ(MainMenuBar::instance(), bar) << "one instance";
    const QStringList menuNames{QStringLiteral("FileMenu"), QStringLiteral("EditMenu"), QStringLiteral("WindowMenu"),
                                QStringLiteral("HelpMenu")};
    const QStringList menuTexts{QStringLiteral("&File"), QStringLiteral("&Edit"), QStringLiteral("Window"),
                                QStringLiteral("&Help")};
    // Stops the test on a wrong count, because the loops below index the list up to 3.
    ASSERT_EQ(bar->menus().size(), 4);
    QHash<QString, int> pos;
    for (int m = 0; m < 4; ++m) {
        EXPECT_EQ(bar->menus()[m]->menuAction()->objectName(), menuNames[m]);
        EXPECT_EQ(bar->menus()[m]->title(), menuTexts[m]);
    }
    for (const EntryCase &e : entries) {
        // The position of the name in menuNames is also the position of the menu in the bar. A row
        // with a name outside that list would give -1 and index out of range.
        QMenu *menu = bar->menus()[int(menuNames.indexOf(QLatin1String(e.menu)))];
        const QList<QAction *> acts = menu->actions();
        // A missing key starts at 0, so the first FileMenu row checks action 0 and FileQuit, the
        // sixth, checks action 5.
        const int at = pos[QLatin1String(e.menu)]++;
        ASSERT_LT(at, acts.size()) << e.name;
        QAction *a = acts[at];
        EXPECT_EQ(a->objectName(), QLatin1String(e.name));
        // The first character is the terminating zero exactly when the expected text is empty.
        EXPECT_EQ(a->isSeparator(), *e.text == 0) << e.name;
        if (*e.text) {
            EXPECT_EQ(a->text(), QLatin1String(e.text)) << e.name;
        }
        // Portable text spells shortcuts the same way on all platforms, whereas native text may
        // use symbols on macOS.
        EXPECT_EQ(a->shortcut().toString(QKeySequence::PortableText), QLatin1String(e.shortcut)) << e.name;
        EXPECT_EQ(app.menuAction(QLatin1String(e.name)), a) << "App finds " << e.name;
    }
    // The loop above would not notice surplus actions after the last row of a menu, so the sizes
    // are checked separately. The total of 24 matches the 20 table rows plus the four menus' own
    // actions.
    EXPECT_EQ(bar->fileMenu()->actions().size(), 6);
    EXPECT_EQ(bar->editMenu()->actions().size(), 10);
    EXPECT_EQ(app.menuActions.size(), 24);
    EXPECT_FALSE(item("WindowMainWindow")->icon().isNull());
    // Roles tell Qt which entries belong in the application menu on macOS. NoRole keeps Manual
    // where it is instead of letting Qt judge by its text.
    EXPECT_EQ(item("FileQuit")->menuRole(), QAction::QuitRole);
    EXPECT_EQ(item("Preferences")->menuRole(), QAction::PreferencesRole);
    EXPECT_EQ(item("About")->menuRole(), QAction::AboutRole);
    EXPECT_EQ(item("HelpHelp")->menuRole(), QAction::NoRole);
}

// One settings list, the state that all three File items must end up in, and a reason printed on
// failure.
struct FileMenusCase
{
    QStringList mysql;
    bool on;
    const char *why;
};

TEST_F(MenuFixture, FileCommandsStartOffUntilTheProgramTurnsThemOn)
{
    for (const char *n : {"FileOpenFile", "FileOpenFolder", "FileArchiveEmail"})
        EXPECT_FALSE(item(n)->isEnabled()) << n;
    // Filling indices 0 to 4 is enough; the last two stay empty.
    app.MySQL = {"h", "3306", "u", "pw", "db", "", ""};
    app.setFileMenus();
    for (const char *n : {"FileOpenFile", "FileOpenFolder", "FileArchiveEmail"})
        EXPECT_TRUE(item(n)->isEnabled()) << n;
}

TEST_F(MenuFixture, SetFileMenusNeedsTheFirstFiveSettings)
{
    const QString e;
    const FileMenusCase cases[] = {
        {{"h", "3306", "u", "pw", "db", e, e}, true, "all five set"},
        {{"h", "3306", "u", e, "db", e, e}, false, "empty password"},
        {{e, "3306", "u", "pw", "db", e, e}, false, "no server"},
        {{"h", "3306", "u", "pw", e, "1", "1"}, false, "no database; 5 and 6 do not help"},
        {{" ", " ", " ", " ", " ", e, e}, true, "blanks count as set"},
        {{"h", "3306", "u", "pw", "db", "1", "1"}, true, "5 and 6 make no difference"},
        {{"h", "3306", "u"}, false, "a short list is incomplete"},
        {{}, false, "no list at all"},
    };
    for (const FileMenusCase &c : cases) {
        // Both starting states are tried because setFileMenus has to write the state in both
        // directions. Code that could only enable would pass the complete cases but fail "empty
        // password" when the items start on.
        for (bool before : {true, false}) {
            for (const char *n : {"FileOpenFile", "FileOpenFolder", "FileArchiveEmail"})
                item(n)->setEnabled(before);
            app.MySQL = c.mysql;
            app.setFileMenus();
            for (const char *n : {"FileOpenFile", "FileOpenFolder", "FileArchiveEmail"})
                EXPECT_EQ(item(n)->isEnabled(), c.on) << c.why << " " << n;
        }
    }
}

TEST_F(MenuFixture, AWindowsAccessorSwitchesTheItemInEveryWindow)
{
    app.mainWinOpen = false;
    Window1 *main = Window1::instance();
    wAbout *about = wAbout::instance(); // its opening turns the File items off
    QMenuBar *mainBar = main->findChild<QMenuBar *>(QStringLiteral("MainMenuBar"));
    ASSERT_NE(mainBar, nullptr);
    // Looks the entry up through the main window's own bar, to compare it with what the other
    // accessors return.
    QAction *inMain = MainMenuBar::findIn(mainBar, QStringLiteral("FileOpenFile"));
    ASSERT_NE(inMain, nullptr);
    // These compare pointers: the windows and App hand out the same QAction, so there is no
    // per-window state to keep in step.
    EXPECT_EQ(inMain, about->FileOpenFile());
    EXPECT_EQ(inMain, app.FileOpenFile());
    EXPECT_FALSE(inMain->isEnabled());
    EXPECT_FALSE(main->FileArchiveEmail()->isEnabled());
    // Switched through one window and read through the other.
    about->FileOpenFile()->setEnabled(true);
    EXPECT_TRUE(main->FileOpenFile()->isEnabled());
    // Installing the bar in more windows does not add entries.
    EXPECT_EQ(MainMenuBar::instance()->fileMenu()->actions().size(), 6);
    EXPECT_EQ(MainMenuBar::findIn(mainBar, QStringLiteral("NoSuchItem")), nullptr);
}

TEST_F(MenuFixture, MainWindowOpenCloseAndActivation)
{
    // Complete settings, but nothing listens there: activations connect,
    // fail at once and say so in a notice, which is closed here.
    app.MySQL = {QStringLiteral("127.0.0.1"), QStringLiteral("9"), QStringLiteral("u"), QStringLiteral("p"),
                 QStringLiteral("d"), QString(), QString()};
    // Must be set before the first trigger, since opening the window can activate it and so start
    // a connection attempt that ends in a notice.
    wMessage::driver() = [](wMessage *m) { m->PushButton1()->click(); };
    item("WindowMainWindow")->trigger();
    Window1 *w = Window1::existing();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(app.mainWinOpen);
    item("WindowMainWindow")->trigger();
    EXPECT_EQ(Window1::existing(), w) << "no second main window";

    // Activation does nothing while start-up runs, then sets the File items.
    for (const char *n : {"FileOpenFile", "FileOpenFolder", "FileArchiveEmail"})
        item(n)->setEnabled(false);
    // Sent by hand with sendEvent, which delivers at once, so the checks do not depend on when the
    // window system activates the window.
    QEvent activate(QEvent::WindowActivate);
    app.appStarting = true;
    QApplication::sendEvent(w, &activate);
    EXPECT_FALSE(item("FileOpenFile")->isEnabled());
    app.appStarting = false;
    QApplication::sendEvent(w, &activate);
    EXPECT_TRUE(item("FileOpenFile")->isEnabled());
    EXPECT_TRUE(item("FileArchiveEmail")->isEnabled());

    QEvent deactivate(QEvent::WindowDeactivate);
    // Starts from another window's code, so that finding W1 afterwards proves the deactivation
    // wrote it.
    app.prevWin = QStringLiteral("PRF");
    QApplication::sendEvent(w, &deactivate);
    EXPECT_EQ(app.prevWin, QStringLiteral("W1"));

    // Closing turns the two import items off and leaves Archive email.
    w->close();
    // The window is destroyed only when its deferred delete is delivered; existing() is checked
    // for null after that.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(app.mainWinOpen);
    EXPECT_FALSE(item("FileOpenFile")->isEnabled());
    EXPECT_FALSE(item("FileOpenFolder")->isEnabled());
    EXPECT_TRUE(item("FileArchiveEmail")->isEnabled());
    EXPECT_EQ(Window1::existing(), nullptr);
    wMessage::driver() = nullptr;
}

TEST_F(MenuFixture, OpenConnectionOnlyWithCompleteSettings)
{
    // Incomplete settings: nothing is tried and nothing is shown.
    app.mainWinOpen = true;
    int notices = 0;
    wMessage::driver() = [&](wMessage *w) {
        ++notices;
        w->PushButton1()->click();
    };
    // Index 3, the password, is empty, which alone makes the settings incomplete.
    app.MySQL = {QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("u"), QString(),
                 QStringLiteral("d"), QString(), QString()};
    // A marker text: if openConnection set or cleared errMsg on this path, the comparison below
    // would fail.
    app.errMsg = QStringLiteral("left from before");
    Window1::instance()->openConnection();
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(app.errMsg, QStringLiteral("left from before"));

    // Complete settings but nothing listens there: the failure is shown once
    // and cleared.
    QString shown;
    wMessage::driver() = [&](wMessage *w) {
        ++notices;
        shown = w->StaticText1()->text();
        w->PushButton1()->click();
    };
    // Filling the one gap completes the first five settings, so the next call does try to connect.
    app.MySQL[3] = QStringLiteral("pw");
    Window1::instance()->openConnection();
    // The counter was not reset, so 1 covers both calls: none from the first and one from the
    // second.
    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_TRUE(app.errMsg.isEmpty());
    // The driver captures locals of this test by reference, so it must not stay installed after
    // they are gone.
    wMessage::driver() = nullptr;
}

TEST_F(MenuFixture, PreferencesAndAboutAreModalOnlyWhileTheMainWindowIsOpen)
{
    struct Case { const char *item; bool mainOpen; const char *code; };
    const Case cases[] = {
        {"Preferences", false, "PRF"}, {"Preferences", true, "PRF"},
        {"About", false, "ABT"}, {"About", true, "ABT"},
    };
    for (const Case &c : cases) {
        app.mainWinOpen = c.mainOpen;
        // Complete settings let closing the window turn the File items back on, which the end of
        // the loop checks.
        app.MySQL = QStringList(7, QStringLiteral("x"));
        item("FileOpenFile")->setEnabled(true);
        bool modalSeen = false, offWhileOpen = false;
        QString codeWhileOpen;
        // While a modal window waits, close it from the event loop.
        QTimer::singleShot(0, [&] {
            QWidget *m = QApplication::activeModalWidget();
            modalSeen = m != nullptr;
            offWhileOpen = !item("FileOpenFile")->isEnabled();
            codeWhileOpen = app.prevWin;
            if (m)
                m->close();
        });
        item(c.item)->trigger();
        // The first letter is enough to tell Preferences from About. The pointer is used only in
        // the branch where the window was shown without waiting.
        QWidget *stillOpen = c.item[0] == 'P' ? static_cast<QWidget *>(wPrefs::existing())
                                              : static_cast<QWidget *>(wAbout::existing());
        if (c.mainOpen) {
            EXPECT_TRUE(modalSeen) << c.item;
            EXPECT_TRUE(offWhileOpen) << c.item;
            EXPECT_EQ(codeWhileOpen, QLatin1String(c.code));
        } else {
            // Shown without waiting: the command has returned with the window open.
            ASSERT_NE(stillOpen, nullptr) << c.item;
            EXPECT_TRUE(stillOpen->isVisible());
            EXPECT_FALSE(item("FileOpenFile")->isEnabled());
            EXPECT_EQ(app.prevWin, QLatin1String(c.code));
            QApplication::processEvents(); // the timer finds no modal window
            stillOpen->close();
        }
        // Delivers the deletion of the closed window before the next case opens one of its kind.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(item("FileOpenFile")->isEnabled()) << c.item << ": closing sets the items";
    }
}

TEST_F(MenuFixture, HandlersReturnTheirFlags)
{
    // Static so that the lambda can reach it without a capture, and cleared because it keeps its
    // contents if the test is repeated in one process.
    static QStringList opened;
    opened.clear();
    menucmd::setUrlOpener([](const QString &url) {
        opened << url;
        return true;
    });
    testenv::PrivateHome home;
    app.makerServer = QStringLiteral("http://127.0.0.1:9");
    EXPECT_FALSE(app._HelpHelp_Action());
    EXPECT_EQ(opened, QStringList{QStringLiteral("http://127.0.0.1:9/products/brindlecot/")});

    // View log without a log file: sets logFile, opens nothing.
    opened.clear();
    EXPECT_FALSE(app._HelpViewlog_Action());
    EXPECT_EQ(app.logFile, home.logs() + QStringLiteral("/brindlecot.log"));
    EXPECT_TRUE(opened.isEmpty());
    QFile f(app.logFile);
    // An empty file is enough: View log looks for the file to exist, not for content.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_FALSE(app._HelpViewlog_Action());
    EXPECT_EQ(opened, QStringList{QUrl::fromLocalFile(app.logFile).toString()});
    menucmd::setUrlOpener(nullptr);

    app.mainWinOpen = false;
    EXPECT_TRUE(app._WindowMainWindow_Action());
    // Opening the main window sets this flag. Left true, About and Preferences would open as modal
    // windows and wait, with nothing here to close them.
    app.mainWinOpen = false; // modeless, so the commands return at once
    EXPECT_TRUE(app._About_Action());
    EXPECT_TRUE(app._Preferences_Action());
}

// Help > Manual and Help > View log on a desktop with no browser, or no
// program for the log file: the user is told where the page or file is.
TEST_F(MenuFixture, ManualAndViewLogSayWhyNothingOpened)
{
    testenv::PrivateHome home;
    app.makerServer = QStringLiteral("http://127.0.0.1:9");
    QStringList notices;
    wMessage::driver() = [&](wMessage *m) {
        notices << m->StaticText1()->text();
        m->PushButton1()->click();
    };
    // The path is set up front because the expected notice below is built from it, and the file is
    // created because View log opens nothing without one.
    app.logFile = brindlecotLogFile();
    QFile f(app.logFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Static for the captureless opener below; the loop sets it to choose whether opening
    // succeeds.
    static bool opens;
    menucmd::setUrlOpener([](const QString &) { return opens; });
    // Each row names a command as a pointer to member, the opener's result and the notice
    // expected. An empty notice means none may appear.
    const struct { const char *name; bool (App::*command)(); bool opens; QString notice; } cases[] = {
        {"Manual, no browser", &App::_HelpHelp_Action, false,
         QStringLiteral("No web browser could be started to show the manual. It is at "
                        "http://127.0.0.1:9/products/brindlecot/")},
        {"View log, no program for it", &App::_HelpViewlog_Action, false,
         QStringLiteral("No program could be started to show the log file. It is at ") + app.logFile},
        {"Manual, shown", &App::_HelpHelp_Action, true, QString()},
        {"View log, shown", &App::_HelpViewlog_Action, true, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        opens = c.opens;
        // The flag is false whether or not the page or file could be opened, so the notice is the
        // visible difference.
        EXPECT_FALSE((app.*c.command)());
        EXPECT_EQ(notices, c.notice.isEmpty() ? QStringList() : QStringList{c.notice});
    }
    menucmd::setUrlOpener(nullptr);
    wMessage::driver() = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

namespace {

TEST_F(MenuFixture, AltWWithoutCtrlChoosesMainWindowInTheActiveWindow)
{
    Window1 *w = Window1::instance();
    w->activateWindow();
    QApplication::setActiveWindow(w);
    // Shortcuts are matched against the active window, so the keys are sent only once the window
    // is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    int chosen = 0;
    QObject::connect(item("WindowMainWindow"), &QAction::triggered, [&] { ++chosen; });
    // A shortcut matches its exact modifiers, so the extra Ctrl must keep Alt+W from firing.
    QTest::keyClick(w, Qt::Key_W, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(chosen, 0);
    QTest::keyClick(w, Qt::Key_W, Qt::AltModifier);
    EXPECT_EQ(chosen, 1);
}

} // namespace

namespace {

TEST_F(MenuFixture, EditCommandsWorkOnTheFocusedTextField)
{
    Window1 *w = Window1::instance();
    QLineEdit *field = w->tfSubject();
    field->setText(QStringLiteral("hello world"));
    QApplication::setActiveWindow(w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    field->setFocus();
    // The Edit commands are meant to act on the focus widget; without this check a failure below
    // could merely mean that focus never arrived.
    ASSERT_EQ(QApplication::focusWidget(), field);

    item("EditSelectAll")->trigger();
    EXPECT_EQ(field->selectedText(), QStringLiteral("hello world"));
    item("EditCopy")->trigger();
    // Copying leaves the selection in place, so Delete removes the whole text while the clipboard
    // keeps it.
    item("EditClear")->trigger();
    EXPECT_TRUE(field->text().isEmpty());
    // Pasting twice into the emptied field gives the 11 characters two times over, 22 in all.
    item("EditPaste")->trigger();
    item("EditPaste")->trigger();
    EXPECT_EQ(field->text(), QStringLiteral("hello worldhello world"));
    item("EditUndo")->trigger();
    // Asks only that the text changed, since how many edits one undo step takes back is left to
    // the field.
    EXPECT_NE(field->text(), QStringLiteral("hello worldhello world"));
}

} // namespace
