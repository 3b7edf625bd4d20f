// The menu commands the application carries out itself, their binding to
// the shared menu items, and the switching of the File menu's three items.
// The commands that open a window are the program's (program/window_commands.cpp).
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "app/App.h"
#include "app/menubar.h"
#include "platform/platform.h"

void _ApplicationAddMenuHandlers()
{
    App *app = App::instance();
    struct Binding { const char *name; bool (App::*handler)(); };
    static const Binding table[] = {
        {"About", &App::_About_Action},
        {"FileArchiveEmail", &App::_FileArchiveEmail_Action},
        {"FileOpenFile", &App::_FileOpenFile_Action},
        {"FileOpenFolder", &App::_FileOpenFolder_Action},
        {"HelpHelp", &App::_HelpHelp_Action},
        {"HelpViewlog", &App::_HelpViewlog_Action},
        {"Preferences", &App::_Preferences_Action},
        {"WindowMainWindow", &App::_WindowMainWindow_Action},
    };
    for (const Binding &b : table) {
        QAction *a = app->menuAction(QLatin1String(b.name));
        if (!a || a->property("brcBound").toBool())
            continue; // bound once, however often this runs
        a->setProperty("brcBound", true);
        auto handler = b.handler;
        QObject::connect(a, &QAction::triggered, app, [app, handler] { (app->*handler)(); });
    }
}

// The log file: "brindlecot.log" in the Logs folder, links followed.
QString brindlecotLogFile()
{
    QString dir = platform::logsDir();
    const QString real = QFileInfo(dir).canonicalFilePath();
    if (!real.isEmpty())
        dir = real;
    const QString file = QDir(dir).absoluteFilePath(QStringLiteral("brindlecot.log"));
    const QString realFile = QFileInfo(file).canonicalFilePath();
    return realFile.isEmpty() ? file : realFile;
}

// A desktop without a browser or without a program for the log file says
// why only on standard error: the user hears it in a notice.
bool App::_HelpHelp_Action()
{
    const QString page = menucmd::productPage();
    if (!menucmd::openUrl(page))
        showMessage(ltHelpNoBrowser().arg(page), QString());
    return false;
}

bool App::_HelpViewlog_Action()
{
    logFile = brindlecotLogFile();
    if (QFileInfo::exists(logFile) && !menucmd::openUrl(QUrl::fromLocalFile(logFile).toString()))
        showMessage(ltHelpLogNoViewer().arg(QDir::toNativeSeparators(logFile)), QString());
    return false;
}

void App::setFileMenus()
{
    // Entries 0 to 4 must all be set; nothing is trimmed, and a list that is
    // short (a settings folder that could not be made) counts as incomplete.
    bool complete = MySQL.size() >= 5;
    for (int i = 0; complete && i < 5; ++i)
        complete = !MySQL.at(i).isEmpty();
    for (QAction *a : {FileOpenFile(), FileOpenFolder(), FileArchiveEmail()})
        if (a)
            a->setEnabled(complete);
}
