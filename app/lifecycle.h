// App's opening and closing (App::Event_Opening, App::Event_Closing) and
// what they and the menus ask of the program around them. The quit is the
// program's own (program/startup.cpp), and so is the main window
// (app/main_window.h): the core names them here and includes no window.
#pragma once

#include <QtGlobal>

namespace startup {

// The archive timer's period in milliseconds for a setting: every in minutes
// (unit 0) or hours (unit above 0). 0 when every is 0 or less (no timer).
// Clamped to what a QTimer can hold, so a large setting cannot overflow.
qint64 archiveTimerPeriod(qint64 every, qint64 unit);

// Asks the application to quit with code. Tests install a hook that only
// records the request; nullptr restores the real quit.
using QuitHook = void (*)(int code);
void setQuitHook(QuitHook hook);
void requestQuit(int code);

// File > Quit, and what a quit signal or the session's end does: an archive
// run or import under way is asked to stop (App::quitting) and the quit
// follows once it has returned; then every window closes and the event loop
// ends, so App::Event_Closing writes the settings file. The program carries
// it out (program/startup.cpp), beside the quit signals it shares a flag with.
void quit();

} // namespace startup
