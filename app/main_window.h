// What the core and the windows' shared pieces ask of the main window,
// which they cannot include: the program's composition root
// (program/startup.cpp), which knows every window, carries these out.
// The main window is made on first use.
#pragma once

namespace mainwindow {

// Shows the main window (App's opening, step 5). When its message view
// cannot start, the user is told once.
void show();
// The main window connects to the archive and shows the state in its lamp.
void openConnection();
// The main window searches (a tool window's Done).
void search();

} // namespace mainwindow
