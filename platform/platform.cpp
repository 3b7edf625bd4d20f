/*
 * Collects small helpers over Qt: folder lookup, translated texts, the wait cursor, event
 * processing, and parsing and filling of text. The folder functions build on homeDir, and
 * wholeNumber on leadingNumber. fillFirst gets its positions from firstOccurrences and assembles
 * the result from them. The only state kept between calls is the wait cursor flag.
 */
#include "platform/platform.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QCursor>
#include <QGuiApplication>
#include <QOperatingSystemVersion>
#include <QStandardPaths>
#include <QSysInfo>

namespace platform {

namespace {
QString homeDir()
{
    // Read afresh on each call, so a changed HOME takes effect at once.
    const QByteArray home = qgetenv("HOME");
    return home.isEmpty() ? QDir::homePath() : QString::fromLocal8Bit(home);
}
QString xdgDir(const char *var, const QString &fallbackUnderHome)
{
    // A relative value is ignored like an unset one; otherwise the result would depend on the
    // working folder.
    const QByteArray v = qgetenv(var);
    if (!v.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(v)))
        return QDir::cleanPath(QString::fromLocal8Bit(v));
    return QDir::cleanPath(homeDir() + QLatin1Char('/') + fallbackUnderHome);
}
// The last state asked for, which setWaitCursor compares against and waitCursorShown reports.
bool g_waitCursor = false;
} // namespace

QString applicationSupportDir()
{
#ifdef Q_OS_MACOS
    return QDir::cleanPath(homeDir() + QStringLiteral("/Library/Application Support"));
#else
    return xdgDir("XDG_DATA_HOME", QStringLiteral(".local/share"));
#endif
}

QString logsDir()
{
#ifdef Q_OS_MACOS
    return QDir::cleanPath(homeDir() + QStringLiteral("/Library/Logs"));
#else
    return xdgDir("XDG_STATE_HOME", QStringLiteral(".local/state"));
#endif
}

QString desktopDir()
{
    // The desktop folder the system names (XDG_DESKTOP_DIR on Linux); many
    // Linux homes have none, and a dialog opened in a missing folder would
    // fail the save with "No such file or directory".
    const QString d = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return !d.isEmpty() && QFileInfo(d).isDir() ? d : homeDir();
}

QString homeFolder() { return homeDir(); }

QString chooserFolder(const QString &folder)
{
    // Climbs one level per round: with "/home/u/a/b" and "a" both gone it tries those two and
    // returns "/home/u". A path that is its own parent ends the climb.
    for (QString d = folder; !d.isEmpty();) {
        if (QFileInfo(d).isDir())
            return d;
        const QString up = QFileInfo(d).absolutePath();
        if (up == d)
            break;
        d = up;
    }
    return homeDir();
}

QString tempDir() { return QDir::tempPath(); }

QString osVersionText()
{
#ifdef Q_OS_MACOS
    return QOperatingSystemVersion::current().name() + QLatin1Char(' ') + QSysInfo::productVersion();
#else
    return QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelType() + QLatin1Char(' ')
           + QSysInfo::kernelVersion() + QLatin1Char(')');
#endif
}

QString localized(const QString &key, const QString &englishDefault)
{
    // No translations are shipped; a translator would be consulted here.
    const QString t = QCoreApplication::translate("App", key.toUtf8().constData());
    // translate() hands back its source text when it finds nothing, so a result equal to the key
    // counts as no translation.
    return (t.isEmpty() || t == key) ? englishDefault : t;
}

void setWaitCursor(bool wait)
{
    // Qt stacks override cursors, so a repeated request must not push a second one.
    if (wait == g_waitCursor)
        return;
    // Recorded even without a GUI application, where there is no cursor to change.
    g_waitCursor = wait;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    if (wait)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
}

bool waitCursorShown() { return g_waitCursor; }

// Handlers of pending events, user input included, run inside this call, so the caller's state
// must be fit for re-entry. A limit of zero or less is raised to 1 ms.
void yieldEvents(int ms)
{
    if (!QCoreApplication::instance())
        return;
    // Returns as soon as nothing is pending, so it never idles.
    QCoreApplication::processEvents(QEventLoop::AllEvents, qMax(1, ms));
}

// Takes an optional sign, digits and at most one dot. "1.2.3" gives 1.2, "1e5" gives 1 because
// exponents are not read, and a lone "-" or "." gives 0 for want of a digit.
double leadingNumber(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype end = 0;
    if (end < t.size() && (t[end] == QLatin1Char('-') || t[end] == QLatin1Char('+')))
        ++end;
    bool digits = false, dot = false;
    while (end < t.size()) {
        const QChar c = t[end];
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits = true;
        else if (c == QLatin1Char('.') && !dot)
            dot = true;
        else
            break;
        ++end;
    }
    return digits ? t.left(end).toDouble() : 0.0;
}

qint64 wholeNumber(const QString &text)
{
    // A run of digits can exceed any 64-bit value; converting that is undefined.
    const double v = std::trunc(leadingNumber(text));
    // So many digits that the double overflows to infinity yield 0, not the limit.
    if (!std::isfinite(v))
        return 0;
    // The bounds lie just inside the qint64 range of about 9.22e18, so the cast is defined. A
    // 20-digit number comes out as 9.0e18, while "-12.7" has already been cut towards zero to -12.
    return qint64(std::clamp(v, -9.0e18, 9.0e18));
}

QString singleLine(const QString &text)
{
    QString out = text;
    // Replaces one character by one, so the length stays: "a\r\nb" gets two blanks.
    for (QChar &c : out) {
        const QChar::Category cat = c.category();
        if (cat == QChar::Other_Control || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph)
            c = u' ';
    }
    return out;
}

QString replaceFirst(const QString &text, const QString &placeholder, const QString &value)
{
    const qsizetype at = text.indexOf(placeholder);
    // An empty placeholder would be found at position 0 and put the value in front of the text.
    if (at < 0 || placeholder.isEmpty())
        return text;
    QString out = text;
    out.replace(at, placeholder.size(), value);
    return out;
}

QList<PlaceholderHit> firstOccurrences(const QString &templ, const QStringList &placeholders)
{
    QList<PlaceholderHit> hits;
    for (int i = 0; i < placeholders.size(); ++i) {
        if (placeholders[i].isEmpty())
            continue;
        const qsizetype at = templ.indexOf(placeholders[i]);
        if (at >= 0)
            hits.append({at, placeholders[i].size(), i});
    }
    // Hits were gathered in list order; fillFirst needs them by position to copy the template from
    // left to right.
    std::sort(hits.begin(), hits.end(), [](const PlaceholderHit &a, const PlaceholderHit &b) { return a.at < b.at; });
    return hits;
}

// With the template "%a-%b", "%b" for %a and "x" for %b, the result is "%b-x".
QString fillFirst(const QString &templ, const QList<QPair<QString, QString>> &values)
{
    // Locate every placeholder in the template first, then build the result
    // left to right, so a value that contains another placeholder stays literal.
    QStringList names;
    for (const auto &pv : values)
        names << pv.first;
    QString out;
    qsizetype pos = 0;
    for (const PlaceholderHit &h : firstOccurrences(templ, names)) {
        // In "abc" with placeholders "ab" and "bc", the first moves pos to 2, so the hit at 1 is
        // dropped and "c" is copied as it stands. A name listed twice is likewise filled once.
        if (h.at < pos)
            continue; // overlapping placeholder: the earlier one wins
        out += QStringView(templ).mid(pos, h.at - pos);
        out += values[h.index].second;
        pos = h.at + h.length;
    }
    out += QStringView(templ).mid(pos);
    return out;
}

} // namespace platform
