// Placeholders until start-up and the menu commands land.
#include "app/App.h"
// Empty App handlers: the two events and setFileMenus() do nothing, and each action returns true
// without doing any work.
void App::Event_Opening() {}
void App::Event_Closing() {}
bool App::_About_Action() { return true; }
bool App::_FileArchiveEmail_Action() { return true; }
bool App::_HelpHelp_Action() { return true; }
bool App::_HelpViewlog_Action() { return true; }
bool App::_Preferences_Action() { return true; }
bool App::_WindowMainWindow_Action() { return true; }
void App::setFileMenus() {}
