// In app/ beside the menus: the icon is a resource, not a window, and the
// menus, the tray and the windows all show it.
// The program icon in its three sizes, loaded from the resources on first
// use and then shared. A picture that fails to load is retried next time.
#pragma once

#include <QPixmap>

QPixmap brindlecot16x16();
QPixmap brindlecot64x64();
QPixmap brindlecot128x128();
