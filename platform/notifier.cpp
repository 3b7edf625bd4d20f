/*
 * Hands a list of texts to the desktop as a notification. The list-only overload chooses the route
 * at compile time: on macOS it starts osascript with the bundled script, elsewhere it passes the
 * session bus to the other overload, which sends a Notify call. Success means only that the
 * process started or the message was queued, not that anything was shown.
 */
#include "platform/notifier.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QVariantMap>

namespace platform {

QString notificationScriptPath(const QString &executableDir)
{
    QFileInfo dir(executableDir);
    // Links are resolved before "/.." is added, because cleanPath removes it textually and would
    // otherwise give the folder beside the link. canonicalFilePath is empty for a missing path,
    // hence the absolute one as fallback.
    const QString exeDir = dir.canonicalFilePath().isEmpty() ? dir.absoluteFilePath() : dir.canonicalFilePath();
    QString resources = QDir::cleanPath(exeDir + QStringLiteral("/../Resources"));
    const QString canonRes = QFileInfo(resources).canonicalFilePath();
    if (!canonRes.isEmpty())
        resources = canonRes;
    const QString script = resources + QStringLiteral("/notification.scpt");
    const QString canonScript = QFileInfo(script).canonicalFilePath();
    return canonScript.isEmpty() ? script : canonScript;
}

bool postNotification(const QDBusConnection &bus, const QStringList &values)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The first value is the title, the rest become body lines: "Done", "12 mails", "3 errors"
    // gives the body "12 mails\n3 errors". An empty list gives empty texts, since value(0) is
    // bounds-checked.
    const QString title = values.value(0);
    const QString body = values.mid(1).join(QLatin1Char('\n'));
    call << QStringLiteral("Brindlecot") << uint(0) << QStringLiteral("mail-send-receive") << title << body
         << QStringList() << QVariantMap() << int(-1);
    // Fire and forget: an archive run never waits for the desktop.
    return bus.send(call);
}

bool postNotification(const QStringList &values)
{
#ifdef Q_OS_MACOS
    const QString script = notificationScriptPath(QCoreApplication::applicationDirPath());
    if (!QFileInfo::exists(script))
        return false;
    return QProcess::startDetached(QStringLiteral("/usr/bin/osascript"), QStringList{script} + values);
#else
    return postNotification(QDBusConnection::sessionBus(), values);
#endif
}

} // namespace platform
