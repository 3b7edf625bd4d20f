#include "app/App.h"
#include "app/notification.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <exception>

namespace {

// A daily-window bound as the log shows it: the last four characters of
// "0000" + the number, as "HH:MMh".
QString boundText(qint64 n)
{
    const QString t = (QStringLiteral("0000") + QString::number(n)).right(4);
    return t.left(2) + QLatin1Char(':') + t.right(2) + QLatin1Char('h');
}

// Opens the log once for appending (creating it and its folder when
// missing), so a log that cannot be written is found before anything is
// written. existed tells whether the file was there before.
bool logWritable(const QString &path, bool &existed, QString &error)
{
    existed = QFileInfo::exists(path);
    if (!existed && !QDir().mkpath(QFileInfo(path).absolutePath())) {
        error = QStringLiteral("cannot create the folder ") + QFileInfo(path).absolutePath();
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        error = f.errorString();
        return false;
    }
    return true;
}

} // namespace

bool App::inArchiveWindow(qint64 from, qint64 to, int hhmm)
{
    if (from == 0 && to == 0)
        return true;
    if (from < to)
        return from <= hhmm && hhmm <= to;
    if (from > to) // runs past midnight
        return (from <= hhmm && hhmm <= 2359) || (0 <= hhmm && hhmm <= to);
    return true;
}

QString App::archiveBetweenText(qint64 from, qint64 to)
{
    const bool set = from > 0 || to > 0;
    const QString a = set ? boundText(from) : QStringLiteral("-");
    const QString b = set ? boundText(to) : QStringLiteral("-");
    return QStringLiteral("Archive between ") + a + QStringLiteral(" and ") + b + QLatin1Char('.');
}

void App::archiveTimerAction(QTimer *)
{
    const QTime now = QTime::currentTime();
    archiveTimerTick(now.hour() * 100 + now.minute());
}

void App::archiveTimerTick(int hhmm)
{
    // A run that yields to the event loop may let a tick in; a second run
    // would rebuild its message list, empty its ids and share its log.
    // Such a tick touches nothing and only leaves a line in the log.
    if (archiveRunning || archiveNowRunning) {
        writeLog(QStringLiteral("Archive timer: tick skipped, an archive run is under way."));
        return;
    }
    if (importRunning) {
        writeLog(QStringLiteral("Archive timer: tick skipped, an import is under way."));
        return;
    }

    ArchDateFrom = 0;
    ArchDateTo = 0;

    if (!logFile.isEmpty()) {
        bool existed = false;
        QString error;
        if (!logWritable(logFile, existed, error)) {
            // Nothing is archived without its log; say so once, not on every tick.
            qWarning("Archive timer: the log file %s cannot be written: %s",
                     qPrintable(logFile), qPrintable(error));
            if (!archiveLogErrorShown) {
                archiveLogErrorShown = true;
                showMessage(QStringLiteral("The log file cannot be written, so timed archiving is paused: ")
                                + logFile + QStringLiteral(" (") + error + QLatin1Char(')'),
                            QString());
            }
            return;
        }
        archiveLogErrorShown = false;
        if (existed)
            writeLogRaw({QString(), QString(60, QLatin1Char('=')), QString()});
    }
    writeLog(archiveBetweenText(archiveBetween1, archiveBetween2));

    if (!inArchiveWindow(archiveBetween1, archiveBetween2, hhmm))
        return;
    // Nothing may leave a timer action for the event loop; the run's guard
    // has already given back its flag and menu item.
    QString failure;
    try {
        archiveEmails(0);
        failure = archiveError;
    } catch (const std::exception &e) {
        failure = QStringLiteral("Archiving failed: ") + QString::fromUtf8(e.what());
        writeLog(failure);
    } catch (...) {
        failure = QStringLiteral("Archiving failed: unknown error");
        writeLog(failure);
    }
    // Only the log would know a timed run failed: the desktop is told once,
    // not at every interval while the archive stays out of reach.
    if (failure.isEmpty() || archiveFailureTold)
        return;
    archiveFailureTold = true;
    notification({QStringLiteral("Timed archiving failed"),
                  failure + QStringLiteral("\nIt is tried again at every interval; you are told again once a run "
                                           "has worked.")});
}
