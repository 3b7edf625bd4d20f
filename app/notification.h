// The system notification near the end of an archive run that had work:
// the title first, then the run's counts text.
#pragma once

#include <QString>
#include <QStringList>

// Posts a notification of the values; a failure is logged nowhere and never
// ends the caller's run.
void notification(const QStringList &values);

// "3 new / 2 duplicates (1 updates) / 0 too old."
QString archiveCountsText(qint64 newMessages, qint64 duplicates, qint64 updates, qint64 tooOld);
