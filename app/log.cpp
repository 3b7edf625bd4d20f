/*
 * Appends lines to the log file, opening it anew for each call; writeLog puts the time in front
 * and passes its text on to writeLogRaw.
 */
#include "app/App.h"
#include "platform/platform.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

void App::writeLogRaw(const QStringList &lines)
{
    // With no path set, as before step 10 of the opening, the lines are dropped.
    if (logFile.isEmpty())
        return;
    QDir().mkpath(QFileInfo(logFile).absolutePath());
    QFile f(logFile);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return; // a log that cannot be written never ends a run
    for (const QString &l : lines) {
        f.write(platform::singleLine(l).toUtf8());
        f.write("\n");
    }
}

void App::writeLog(const QString &text)
{
    writeLogRaw({QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                 + QStringLiteral(" : ") + text});
}
