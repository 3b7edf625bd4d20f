// Desktop notifications: freedesktop notifications over D-Bus on Linux, the
// application's notification script on macOS. Posting never waits for an
// answer and never raises; false means it could not be handed over.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

namespace platform {

bool postNotification(const QStringList &values);
// The same over a given bus (tests run a private one).
bool postNotification(const QDBusConnection &bus, const QStringList &values);

// The notification script for an executable in executableDir: the file
// "notification.scpt" in the folder "Resources" beside executableDir, links followed.
QString notificationScriptPath(const QString &executableDir);

} // namespace platform
