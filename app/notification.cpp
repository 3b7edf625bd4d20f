/*
 * Hands the given texts to the platform's notifier, and formats the four counts of an archive run
 * as one line, with updates in brackets behind duplicates.
 */
#include "app/notification.h"

#include "platform/notifier.h"

void notification(const QStringList &values)
{
    platform::postNotification(values);
}

QString archiveCountsText(qint64 newMessages, qint64 duplicates, qint64 updates, qint64 tooOld)
{
    return QString::number(newMessages) + QStringLiteral(" new / ") + QString::number(duplicates)
           + QStringLiteral(" duplicates (") + QString::number(updates) + QStringLiteral(" updates) / ")
           + QString::number(tooOld) + QStringLiteral(" too old.");
}
