// Placeholders until the archiving engine lands.
#include "app/App.h"
void App::archiveEmails(qint64) {}
void App::archiveTimerAction(QTimer *) {}
QString App::checkTime(const QString &t) { return t; }
