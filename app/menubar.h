// The one menu bar of the program. Its actions are shared: App owns them
// (App::menuActions, found by objectName), and every window's QMenuBar shows
// the same four QMenus, so enabling an entry enables it in every window.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

class MainMenuBar : public QObject
{
    Q_OBJECT
public:
    // The one instance, built on the first request (needs the App instance).
    static MainMenuBar *instance();
    // The instance if it has been built, else nullptr.
    static MainMenuBar *existing();
    ~MainMenuBar() override;

    // Builds a QMenuBar showing the shared menus and installs it on window
    // (QMainWindow::setMenuBar, or the menu bar slot of a dialog's layout).
    QMenuBar *install(QWidget *window);

    QMenu *fileMenu() const { return m_menus.value(0); }
    QMenu *editMenu() const { return m_menus.value(1); }
    QMenu *windowMenu() const { return m_menus.value(2); }
    QMenu *helpMenu() const { return m_menus.value(3); }
    QList<QMenu *> menus() const { return m_menus; }

    // Looks an entry (menu, item or separator) up by name in a menu bar's
    // whole tree; nullptr when that bar holds none of the name.
    static QAction *findIn(const QMenuBar *bar, const QString &name);

private:
    explicit MainMenuBar(QObject *owner);
    void FileMenu();
    void EditMenu();
    void WindowMenu();
    void HelpMenu();
    QMenu *addMenu(const QString &name, const QString &text);
    QAction *addItem(QMenu *menu, const QString &name, const QString &text, const QString &shortcut);
    void addSeparator(QMenu *menu, const QString &name);

    QList<QMenu *> m_menus;     // parentless, deleted with the instance
    QMenuBar *m_appBar = nullptr; // the application-wide bar (macOS)
    static QPointer<MainMenuBar> s_instance;
};

// The 24 per-window accessors: each looks its entry up afresh in the
// window's own menu bar (falling back to the shared actions of App).
class MenuAccessors
{
public:
    virtual ~MenuAccessors() = default;
    QAction *HelpMenu() const { return entry(QStringLiteral("HelpMenu")); }
    QAction *HelpViewlog() const { return entry(QStringLiteral("HelpViewlog")); }
    QAction *HelpHelp() const { return entry(QStringLiteral("HelpHelp")); }
    QAction *WindowMenu() const { return entry(QStringLiteral("WindowMenu")); }
    QAction *WindowMainWindow() const { return entry(QStringLiteral("WindowMainWindow")); }
    QAction *UntitledSeparator1() const { return entry(QStringLiteral("UntitledSeparator1")); }
    QAction *EditMenu() const { return entry(QStringLiteral("EditMenu")); }
    QAction *About() const { return entry(QStringLiteral("About")); }
    QAction *Preferences() const { return entry(QStringLiteral("Preferences")); }
    QAction *EditSelectAll() const { return entry(QStringLiteral("EditSelectAll")); }
    QAction *EditSeparator2() const { return entry(QStringLiteral("EditSeparator2")); }
    QAction *EditClear() const { return entry(QStringLiteral("EditClear")); }
    QAction *EditPaste() const { return entry(QStringLiteral("EditPaste")); }
    QAction *EditCopy() const { return entry(QStringLiteral("EditCopy")); }
    QAction *EditCut() const { return entry(QStringLiteral("EditCut")); }
    QAction *EditSeparator1() const { return entry(QStringLiteral("EditSeparator1")); }
    QAction *EditUndo() const { return entry(QStringLiteral("EditUndo")); }
    QAction *FileMenu() const { return entry(QStringLiteral("FileMenu")); }
    QAction *FileQuit() const { return entry(QStringLiteral("FileQuit")); }
    QAction *UntitledSeparator0() const { return entry(QStringLiteral("UntitledSeparator0")); }
    QAction *FileArchiveEmail() const { return entry(QStringLiteral("FileArchiveEmail")); }
    QAction *UntitledSeparator() const { return entry(QStringLiteral("UntitledSeparator")); }
    QAction *FileOpenFolder() const { return entry(QStringLiteral("FileOpenFolder")); }
    QAction *FileOpenFile() const { return entry(QStringLiteral("FileOpenFile")); }

    // The three File items off, in the order the windows switch them.
    void fileItemsOff() const;

protected:
    // The window's own menu bar, or nullptr.
    virtual QMenuBar *accessorMenuBar() const = 0;

private:
    QAction *entry(const QString &name) const;
};

// Opens a URL in the desktop's default handler. Tests replace it so that
// nothing leaves the machine and no browser starts.
namespace menucmd {
using UrlOpener = bool (*)(const QString &url);
void setUrlOpener(UrlOpener opener); // nullptr restores the desktop's
bool openUrl(const QString &url);
// The product page on the maker's server (App::productPageUrl).
QString productPage();
} // namespace menucmd

// Binds the eight named items to the App handlers of the same names.
void _ApplicationAddMenuHandlers();
// The log file's path: "brindlecot.log" in the Logs folder, links followed.
QString brindlecotLogFile();
