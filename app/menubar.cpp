/*
 * Builds the program's menus once and shows them in as many menu bars as there are windows. The
 * constructor creates the menus through addMenu, addItem and addSeparator, which name each action
 * and enter it in App's list, and install then hangs the finished menus on a new bar for one
 * window. Lookups run on those object names: MenuAccessors asks the window's own bar through
 * findIn first, then App. The App instance has to exist before the first call of instance(). The
 * edit commands act on the focused widget, and menucmd opens URLs through a replaceable function.
 */
#include "app/menubar.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QKeyEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>
#include <QVBoxLayout>

#include "app/App.h"
#include "app/icons.h"
#include "app/lifecycle.h"

// The instance is a child of App and is deleted with it; QPointer then turns null by itself, so
// existing() gives nullptr instead of a dangling pointer.
QPointer<MainMenuBar> MainMenuBar::s_instance;

namespace {

// Our shortcut words to Qt's: Command is Ctrl (Qt maps it back to
// Command on macOS), Option is Alt.
QKeySequence toKeySequence(const QString &shortcut)
{
    if (shortcut.isEmpty())
        return {};
    QString s = shortcut;
    s.replace(QLatin1String("Cmd"), QLatin1String("Ctrl"));
    s.replace(QLatin1String("Option"), QLatin1String("Alt"));
    // PortableText keeps the parsing independent of the user's language. "Cmd+Option+I" arrives
    // here as "Ctrl+Alt+I".
    return QKeySequence(s, QKeySequence::PortableText);
}

// The standard edit commands go to whatever text control has the focus.
void editCommand(const char *slot, int key = 0)
{
    QWidget *w = QApplication::focusWidget();
    if (!w)
        return;
    // A key takes precedence over slot, which may then be null, as it is for EditClear.
    if (key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
        return;
    }
    // The slot is looked up by name at run time. A focused widget without such a slot, a button
    // for instance, leaves the command without effect.
    QMetaObject::invokeMethod(w, slot);
}

} // namespace

MainMenuBar *MainMenuBar::instance()
{
    if (!s_instance) {
        App *app = App::instance();
        // addItem and addSeparator use App without a null test, so the menus cannot be built
        // before it exists.
        Q_ASSERT_X(app, "MainMenuBar", "built after the App instance");
        s_instance = new MainMenuBar(app);
    }
    return s_instance;
}

MainMenuBar *MainMenuBar::existing() { return s_instance; }

MainMenuBar::MainMenuBar(QObject *owner) : QObject(owner)
{
    setObjectName(QStringLiteral("MainMenuBar"));
    // The order of these four calls is fixed: fileMenu(), editMenu(), windowMenu() and helpMenu()
    // read m_menus by the indexes 0 to 3.
    FileMenu();
    EditMenu();
    WindowMenu();
    HelpMenu();
#ifdef Q_OS_MACOS
    // A parentless menu bar is the application's own on macOS.
    m_appBar = new QMenuBar(nullptr);
    for (QMenu *m : m_menus)
        m_appBar->addMenu(m);
#endif
}

MainMenuBar::~MainMenuBar()
{
    App *app = App::instance();
    // A menu's own action dies with the menu, so it leaves App's list before qDeleteAll runs.
    // Items and separators have App as their parent and stay in the list.
    for (QMenu *m : m_menus) {
        if (app)
            app->menuActions.removeAll(m->menuAction());
    }
    delete m_appBar;
    qDeleteAll(m_menus);
}

QMenu *MainMenuBar::addMenu(const QString &name, const QString &text)
{
    auto *menu = new QMenu(text);
    menu->setObjectName(name);
    QAction *a = menu->menuAction();
    // A menu bar lists this action, not the QMenu, so the name has to be on the action for findIn
    // to match "FileMenu" and the like.
    a->setObjectName(name);
    // Without an explicit role, Qt on macOS guesses one from the text and may move the entry into
    // the application menu.
    a->setMenuRole(QAction::NoRole);
    m_menus.append(menu);
    if (App *app = App::instance())
        app->menuActions.append(a);
    return menu;
}

QAction *MainMenuBar::addItem(QMenu *menu, const QString &name, const QString &text, const QString &shortcut)
{
    App *app = App::instance();
    auto *a = new QAction(text, app);
    a->setObjectName(name);
    a->setShortcut(toKeySequence(shortcut));
    a->setMenuRole(QAction::NoRole); // only the three special kinds move on macOS
    menu->addAction(a);
    app->menuActions.append(a);
    return a;
}

void MainMenuBar::addSeparator(QMenu *menu, const QString &name)
{
    App *app = App::instance();
    auto *a = new QAction(app);
    a->setSeparator(true);
    a->setObjectName(name);
    menu->addAction(a);
    app->menuActions.append(a);
}

void MainMenuBar::FileMenu()
{
    QMenu *m = addMenu(QStringLiteral("FileMenu"), QStringLiteral("&File"));
    // The three File commands are the program's to turn on (start-up does,
    // once it knows the archive settings); nothing may run them before.
    addItem(m, QStringLiteral("FileOpenFile"), App::ltOpenFile(), QStringLiteral("Cmd+I"))->setEnabled(false);
    addItem(m, QStringLiteral("FileOpenFolder"), App::ltOpenFolder(), QStringLiteral("Cmd+Option+I"))
        ->setEnabled(false);
    addSeparator(m, QStringLiteral("UntitledSeparator"));
    addItem(m, QStringLiteral("FileArchiveEmail"), App::ltMenuArchive(), QStringLiteral("Cmd+Option+A"))
        ->setEnabled(false);
    // Separators have names of their own as well, because a lookup by name stops at the first
    // match.
    addSeparator(m, QStringLiteral("UntitledSeparator0"));
    QAction *quit = addItem(m, QStringLiteral("FileQuit"), QStringLiteral("&Quit"), QStringLiteral("Cmd+Q"));
    quit->setMenuRole(QAction::QuitRole);
    // Closes the windows and leaves the event loop, once a run under way
    // has stopped (a quit signal takes the same road).
    connect(quit, &QAction::triggered, qApp, [] { startup::quit(); });
}

void MainMenuBar::EditMenu()
{
    QMenu *m = addMenu(QStringLiteral("EditMenu"), QStringLiteral("&Edit"));
    // Passing this as context ends the connections along with the instance, even though the
    // actions belong to App.
    connect(addItem(m, QStringLiteral("EditUndo"), QStringLiteral("&Undo"), QStringLiteral("Cmd+Z")),
            &QAction::triggered, this, [] { editCommand("undo"); });
    addSeparator(m, QStringLiteral("EditSeparator1"));
    connect(addItem(m, QStringLiteral("EditCut"), QStringLiteral("Cu&t"), QStringLiteral("Cmd+X")),
            &QAction::triggered, this, [] { editCommand("cut"); });
    connect(addItem(m, QStringLiteral("EditCopy"), QStringLiteral("&Copy"), QStringLiteral("Cmd+C")),
            &QAction::triggered, this, [] { editCommand("copy"); });
    connect(addItem(m, QStringLiteral("EditPaste"), QStringLiteral("&Paste"), QStringLiteral("Cmd+V")),
            &QAction::triggered, this, [] { editCommand("paste"); });
    // Sends a Delete key press instead of calling a slot, so the focused control treats it like
    // the real key.
    connect(addItem(m, QStringLiteral("EditClear"), QStringLiteral("&Delete"), QString()),
            &QAction::triggered, this, [] { editCommand(nullptr, Qt::Key_Delete); });
    addSeparator(m, QStringLiteral("EditSeparator2"));
    connect(addItem(m, QStringLiteral("EditSelectAll"), QStringLiteral("Select &All"), QStringLiteral("Cmd+A")),
            &QAction::triggered, this, [] { editCommand("selectAll"); });
    // On macOS the roles move Preferences and About into the application menu; elsewhere both stay
    // at the end of Edit.
    addItem(m, QStringLiteral("Preferences"), App::ltMenuPrefs(), QStringLiteral("Cmd+,"))
        ->setMenuRole(QAction::PreferencesRole);
    addItem(m, QStringLiteral("About"), App::ltAbout(), QString())->setMenuRole(QAction::AboutRole);
}

void MainMenuBar::WindowMenu()
{
    QMenu *m = addMenu(QStringLiteral("WindowMenu"), QStringLiteral("Window"));
    addSeparator(m, QStringLiteral("UntitledSeparator1"));
    QAction *main = addItem(m, QStringLiteral("WindowMainWindow"), App::ltWinMain(), QStringLiteral("Option+W"));
    const QPixmap icon = brindlecot16x16();
    if (!icon.isNull())
        main->setIcon(QIcon(icon));
}

void MainMenuBar::HelpMenu()
{
    QMenu *m = addMenu(QStringLiteral("HelpMenu"), QStringLiteral("&Help"));
    addItem(m, QStringLiteral("HelpHelp"), App::ltHelp(), QString());
    addItem(m, QStringLiteral("HelpViewlog"), App::ltHelpLog(), QString());
}

QMenuBar *MainMenuBar::install(QWidget *window)
{
    // The bar belongs to the window and goes with it. The menus survive that, since
    // QMenuBar::addMenu takes no ownership of them.
    auto *bar = new QMenuBar(window);
    bar->setObjectName(QStringLiteral("MainMenuBar"));
    for (QMenu *m : m_menus)
        bar->addMenu(m);
    if (auto *mw = qobject_cast<QMainWindow *>(window)) {
        mw->setMenuBar(bar);
    } else {
        // Outside a QMainWindow the layout holds the menu bar, so a window without one gets an
        // empty layout, with no margins to push its content inwards.
        if (!window->layout()) {
            auto *l = new QVBoxLayout(window);
            l->setContentsMargins(0, 0, 0, 0);
            l->setSpacing(0);
        }
        window->layout()->setMenuBar(bar);
    }
    return bar;
}

// Goes through the bar menu by menu, testing the menu's name before those of its items, and does
// not descend into submenus. "EditCopy" is found after FileMenu with its six entries, EditMenu,
// EditUndo, EditSeparator1 and EditCut.
QAction *MainMenuBar::findIn(const QMenuBar *bar, const QString &name)
{
    if (!bar)
        return nullptr;
    const QList<QAction *> top = bar->actions();
    for (QAction *a : top) {
        if (a->objectName() == name)
            return a;
        if (QMenu *m = a->menu()) {
            const QList<QAction *> items = m->actions();
            for (QAction *i : items)
                if (i->objectName() == name)
                    return i;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------

QAction *MenuAccessors::entry(const QString &name) const
{
    // findIn accepts a null bar, so a window without one goes straight on to App's list.
    if (QAction *a = MainMenuBar::findIn(accessorMenuBar(), name))
        return a;
    App *app = App::instance();
    return app ? app->menuAction(name) : nullptr;
}

void MenuAccessors::fileItemsOff() const
{
    for (QAction *a : {FileOpenFile(), FileOpenFolder(), FileArchiveEmail()})
        if (a)
            a->setEnabled(false);
}

// ---------------------------------------------------------------------------

namespace menucmd {

namespace {
UrlOpener g_opener = nullptr;
}

void setUrlOpener(UrlOpener opener) { g_opener = opener; }

bool openUrl(const QString &url)
{
    // A replacement decides the result alone; the desktop is not tried after it, even when it
    // returns false.
    if (g_opener)
        return g_opener(url);
    return QDesktopServices::openUrl(QUrl(url));
}

QString productPage()
{
    App *app = App::instance();
    return app ? app->productPageUrl()
               : QStringLiteral("https://www.kestrune.com/products/brindlecot/");
}

} // namespace menucmd
