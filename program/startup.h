// Process start and end around the event loop; in program/ because start-up
// makes the main window and the tray. main() runs, in order:
// _EarlyStartup (file types, the App with its menu bar, the menu handlers),
// then from the event loop App::Event_Opening and _LateStartup; at quit
// App::Event_Closing, and _ReleaseAppInstance once the loop has returned.
// The App opens first: it reads the settings file before the main window
// exists, so the window's opening finds the stored column switches.
//
// SIGTERM, SIGINT, SIGHUP, the desktop session's end and the platform's own
// quit request all end the program the way File > Quit does (startup::quit);
// a hang-up or interrupt ignored by whoever started the program stays
// ignored. When the display goes away the program writes its settings file
// and ends with status 1.
//
// High-resolution drawing and the dark appearance need no switch: Qt 6
// scales for high-DPI screens and follows the system palette by default.
//
// Closing the last window: on macOS the program keeps running (it stays in
// the Dock, reachable through its menu bar). Elsewhere the program also
// keeps running while an archive timer exists and a system tray is there to
// bring the main window back or quit; with no timer, or no tray, closing the
// last window quits. File > Quit always quits.
#pragma once

class App;

void _EarlyStartup();
void _NewAppInstance();
void _LateStartup();
void _MakeDefaultView();
// Deletes the windows and the App made by _NewAppInstance (before the
// QApplication goes).
void _ReleaseAppInstance();
// Deletes every top-level window but the shared menus (menus belong to App).
void deleteTopLevelWindows();

namespace startup {

// The whole run of the program on an existing QApplication: _EarlyStartup,
// the event loop with _LateStartup and the opening event queued in the
// framework's order, the closing event at quit, then _ReleaseAppInstance.
// beforeLoop (tests) sees the new App before the loop starts. Gives the
// event loop's exit code.
int run(void (*beforeLoop)(App *) = nullptr);

// What to do when the last window has closed (see the top of this file).
void lastWindowClosed();

// True once the opening handler and the default-window step have run.
bool opened();

// The desktop session is ending (it may still be cancelled): the settings
// file is written now, as at quit, in case the session ends the process
// before the program can quit by itself.
void sessionEnding();

} // namespace startup
