// The menu commands that open a window: About, Archive email, Preferences
// and Main Window. They are App's handlers, bound with the others in
// app/menu_commands.cpp; only the program knows the windows they open.
#include "app/App.h"
#include "archiver/wArchive.h"
#include "ui/main/Window1.h"
#include "ui/notice/wAbout.h"
#include "ui/settings/wPrefs.h"

bool App::_About_Action()
{
    const bool modal = mainWinOpen;
    wAbout *w = wAbout::instance();
    if (modal && !w->isVisible())
        w->exec();
    else {
        w->show();
        w->raise();
        w->activateWindow();
    }
    return true;
}

bool App::_FileArchiveEmail_Action()
{
    wArchive::showWindow(mainWinOpen);
    return true;
}

bool App::_Preferences_Action()
{
    wPrefs::showWindow(mainWinOpen);
    return true;
}

bool App::_WindowMainWindow_Action()
{
    Window1 *w = Window1::instance();
    w->show();
    w->raise();
    w->activateWindow();
    return true;
}
