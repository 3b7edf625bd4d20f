// Start-up, the quit, the tray, and the main window as the core asks for it
// (app/main_window.h); above the windows, see startup.h.
#include "program/startup.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

#include "app/App.h"
#include "app/filetypes.h"
#include "app/icons.h"
#include "app/lifecycle.h"
#include "app/main_window.h"
#include "app/menubar.h"
#include "app/preferences.h"
#include "ui/main/Window1.h"
#include "ui/main/view_engine.h"

namespace {
std::unique_ptr<App> g_app;
QPointer<QSystemTrayIcon> g_tray;
QPointer<QMenu> g_trayMenu;
bool g_opened = false;
bool g_quitting = false; // our own quit request is under way: let it through

// SIGTERM, SIGINT and SIGHUP (the terminal it was started from closed)
// reach the event loop through a socket pair: the handler only writes a
// byte, the loop reads it and quits like File > Quit.
int g_signalFds[2] = {-1, -1};
volatile sig_atomic_t g_signalsSeen = 0;
const int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kQuitSignalCount = int(sizeof kQuitSignals / sizeof kQuitSignals[0]);
struct sigaction g_oldActions[kQuitSignalCount];
QSocketNotifier *g_signalNotifier = nullptr;
bool g_inLoop = false; // the event loop runs

extern "C" void onQuitSignal(int sig)
{
    const int saved = errno;
    const bool again = g_signalsSeen != 0;
    g_signalsSeen = 1;
    if (again) {
        // Asked again while the first request waits (a run that does not
        // pause, say): the signal's own action, at once.
        signal(sig, SIG_DFL);
        raise(sig);
    }
    const char byte = char(sig);
    if (g_signalFds[1] >= 0)
        (void)!write(g_signalFds[1], &byte, 1);
    errno = saved;
}

void installQuitSignals()
{
    if (g_signalNotifier || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalFds) != 0)
        return;
    g_signalsSeen = 0;
    g_signalNotifier = new QSocketNotifier(g_signalFds[0], QSocketNotifier::Read);
    QObject::connect(g_signalNotifier, &QSocketNotifier::activated, [] {
        char buf[16];
        while (read(g_signalFds[0], buf, sizeof buf) > 0) {
        }
        startup::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < kQuitSignalCount; ++i) {
        sigaction(kQuitSignals[i], nullptr, &g_oldActions[i]);
        // Started under nohup, or in the background by a shell: an ignored
        // hang-up or interrupt stays ignored, as the starter asked.
        if (kQuitSignals[i] != SIGTERM && g_oldActions[i].sa_handler == SIG_IGN)
            continue;
        sigaction(kQuitSignals[i], &sa, nullptr);
    }
}

void removeQuitSignals()
{
    if (!g_signalNotifier)
        return;
    for (int i = 0; i < kQuitSignalCount; ++i)
        sigaction(kQuitSignals[i], &g_oldActions[i], nullptr);
    delete g_signalNotifier;
    g_signalNotifier = nullptr;
    for (int &fd : g_signalFds) {
        close(fd);
        fd = -1;
    }
}

// Qt's display plugins end the process with exit() when the display goes
// away ("The X11 connection broke"). The windows and the App still stand
// then, and tearing them down against the dead display crashes; so the
// settings file is written without the desktop (no keyring, no notice: both
// would need the display or the event loop) and the process ends here, with
// the status the plugin gave. A run cut short this way is finished by the
// next one.
extern "C" void onExitInsideLoop()
{
    if (!g_inLoop)
        return;
    g_inLoop = false;
    QString failure = QStringLiteral("no settings to write");
    if (App *app = App::instance())
        failure = prefs::writeFileAlone(*app);
    if (failure.isEmpty())
        std::fputs("Brindlecot: the display has gone; the settings are written, quitting.\n", stderr);
    else
        std::fprintf(stderr, "Brindlecot: the display has gone; the settings could not be written (%s), quitting.\n",
                     failure.toLocal8Bit().constData());
    std::fflush(nullptr);
    _exit(1);
}

// The platform's own request to quit (the session's end on X11, the Dock's
// Quit on macOS) takes the road of File > Quit, which waits for a run.
class QuitEventFilter : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (watched == qApp && e->type() == QEvent::Quit && !g_quitting) {
            startup::quit();
            return true;
        }
        return false;
    }
};
} // namespace

// ---------------------------------------------------------------------------
// Before the event loop.

void _EarlyStartup()
{
    // High-resolution drawing and the dark appearance are Qt 6's defaults.
    _InitFileTypes();
    _NewAppInstance();
    _ApplicationAddMenuHandlers();
    // The archive timer keeps running while no window is open; what closing
    // the last window does is decided in startup::lastWindowClosed.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, App::instance(),
                     [] { startup::lastWindowClosed(); });
}

void _NewAppInstance()
{
    g_app = std::make_unique<App>();
    QApplication::setApplicationVersion(g_app->shortVersion());
    MainMenuBar::instance();
}

void _LateStartup() { _MakeDefaultView(); }

void _MakeDefaultView() { Window1::instance(); }

void _ReleaseAppInstance()
{
    delete g_tray;
    delete g_trayMenu;
    deleteTopLevelWindows();
    g_app.reset();
}

void deleteTopLevelWindows()
{
    QList<QPointer<QWidget>> tops;
    for (QWidget *w : QApplication::topLevelWidgets())
        tops << w;
    for (const QPointer<QWidget> &w : tops) // deleting one may delete another
        if (w && !qobject_cast<QMenu *>(w.data()))
            delete w.data();
}

// ---------------------------------------------------------------------------

namespace startup {

int run(void (*beforeLoop)(App *))
{
    _EarlyStartup();
    App *app = App::instance();
    g_opened = false;
    g_quitting = false;
    installQuitSignals();
    QuitEventFilter quitFilter;
    qApp->installEventFilter(&quitFilter);
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, app, [](QSessionManager &) { sessionEnding(); },
                     Qt::DirectConnection);
    static const bool exitHandled = std::atexit(onExitInsideLoop) == 0;
    Q_UNUSED(exitHandled);
    if (beforeLoop)
        beforeLoop(app);
    // The App opens before the main window exists: the window's opening
    // reads the column switches from the settings the App has just read.
    // The default-window step then finds that window.
    QTimer::singleShot(0, app, [app] {
        app->Event_Opening();
        _LateStartup();
        g_opened = true;
    });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, app, [app] { app->Event_Closing(); });
    g_inLoop = true;
    const int rc = QApplication::exec();
    g_inLoop = false;
    qApp->removeEventFilter(&quitFilter);
    removeQuitSignals();
    _ReleaseAppInstance();
    return rc;
}

bool opened() { return g_opened; }

void quit()
{
    App *app = App::instance();
    if (app) {
        app->quitting = true;
        // A run under way ends at its next pause for the event loop, as
        // far as its last message; the quit follows once it has returned.
        if (app->archiveRunning || app->importRunning) {
            QTimer::singleShot(50, app, [] { quit(); });
            return;
        }
    }
    g_quitting = true;
    QApplication::closeAllWindows();
    QCoreApplication::quit();
    g_quitting = false;
}

void sessionEnding()
{
    if (App *app = App::instance())
        app->Preferences(QStringLiteral("S"));
}

void lastWindowClosed()
{
#ifdef Q_OS_MACOS
    return; // the program stays reachable through the Dock and its menu bar
#else
    App *app = App::instance();
    if (!app || !app->archiveTimer || !QSystemTrayIcon::isSystemTrayAvailable()) {
        requestQuit(0);
        return;
    }
    if (!g_tray) {
        // A tray entry to bring the main window back or quit while the
        // archive timer goes on.
        g_tray = new QSystemTrayIcon(QIcon(brindlecot64x64()), app);
        auto *menu = new QMenu;
        g_trayMenu = menu;
        if (QAction *a = app->menuAction(QStringLiteral("WindowMainWindow")))
            menu->addAction(a);
        if (QAction *a = app->menuAction(QStringLiteral("FileQuit")))
            menu->addAction(a);
        g_tray->setContextMenu(menu);
        g_tray->setToolTip(QStringLiteral("Brindlecot"));
        QObject::connect(g_tray, &QSystemTrayIcon::activated, app, [app](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
                app->_WindowMainWindow_Action();
        });
    }
    g_tray->show();
#endif
}

} // namespace startup

// ---------------------------------------------------------------------------
// The main window as the core asks for it (app/main_window.h).

namespace mainwindow {

void show()
{
    Window1 *main = Window1::instance();
    main->show();
    // The message view could not start: the window shows why in its place,
    // and the user hears it once (the reason is on standard error too).
    if (!viewengine::problem().isEmpty())
        App::instance()->showMessage(viewengine::problem(), QString());
}

void openConnection() { Window1::instance()->openConnection(); }

void search()
{
    if (Window1 *w = Window1::instance())
        w->Search();
}

} // namespace mainwindow
