// In program/ because it works every window. A remote control for the
// end-to-end test of the program as shipped: with
// BRC_TEST_DRIVER=stdio the program reads one command a line from standard
// input and answers each on standard output ("BRC> ok", "BRC> value <base64>",
// "BRC> error <text>"). The commands work the real controls and menu items,
// as a user's mouse and keys would; nothing else changes. Without the
// variable none of this exists.
//
//   started                     1 once start-up is over, else 0
//   windows                     the visible windows, by name (class when unnamed)
//   get PATH PROPERTY           a property's value ("state" for a switch)
//   set PATH PROPERTY BASE64    sets a property (the text of a field)
//   click PATH                  a click on a button, or in the middle of another control
//   activate PATH               brings a window to the front, as the desktop does
//   select PATH ROW             a click on a row of a list
//   cells PATH                  a list's cells: rows by line feed, cells by tab
//   widths PATH                 a list's column widths, by comma
//   trigger ACTION              chooses a menu item, by name
//   page                        the text of the page the message view was given
//   viewtext                    the text the message view shows
//   choose BASE64               chooses a folder in the open folder panel
// PATH is a window's name, then the names of controls inside it, joined by
// "/" (Window1/btnSearch). Clicks and menu items run from the event loop, so
// a window they open modally does not hold up the next command.
#pragma once

namespace testdriver {

// True when BRC_TEST_DRIVER asks for it.
bool wanted();
// Starts reading commands; once the QApplication exists.
void install();

} // namespace testdriver
