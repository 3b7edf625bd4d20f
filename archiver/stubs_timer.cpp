// Placeholders until the archive timer and the archive-now window land.
#include "app/App.h"
#include "archiver/wArchive.h"
void App::archiveTimerAction(QTimer *) {}
QString App::checkTime(const QString &t) { return t; }
void wArchive::showWindow(bool) {}
