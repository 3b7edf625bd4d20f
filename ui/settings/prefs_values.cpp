/*
 * Converts between the settings held by App and the plain structs that the controls are filled
 * from, and checks the texts typed into them. Numbers stay text while they are edited and are read
 * back with wholeNumber and timeValue when stored. The connection lists are addressed by position,
 * so each reader and its writer must agree on the order. For retention, retentionRows builds the
 * listing and rebuildOverrides turns its names and Keep cells back into overrides, running
 * keepCheck on every cell it takes.
 */
#include "ui/settings/prefs_values.h"

#include <QByteArray>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "app/App.h"
#include "mailstore/mailbox_entry.h"
#include "platform/platform.h"

namespace prefsui {

double numericValue(const QString &text) { return platform::leadingNumber(text); }

// The comparison is exact, so "2" leaves a box unticked just as "0" does.
bool ticks(const QString &stored) { return numericValue(stored) == 1.0; }

qint64 wholeNumber(const QString &text) { return platform::wholeNumber(text); }

qint64 timeValue(const QString &hhmm)
{
    QString digits;
    for (QChar c : hhmm)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    // No range is checked here. A text without digits gives 0, and so does one too long for 64
    // bits, because toLongLong returns 0 on overflow.
    return digits.isEmpty() ? 0 : digits.toLongLong();
}

GeneralValues loadGeneral(const App &app)
{
    GeneralValues v;
    v.maxChars = QString::number(app.maxCharsImport);
    v.autoAddNewMbx = app.autoAddNewMbx == 1;
    v.skipAttachments = app.skipAttachments == 1;
    v.skipInlineAttachments = app.skipInlineAttachments == 1;
    v.archiveEvery = QString::number(app.archiveEvery);
    // Clamped to the units that exist: a stored 7 is read as 1 here, and as 3 for the keep unit
    // below.
    v.archiveEveryUnit = int(std::clamp<qint64>(app.archiveEveryUnit, 0, 1));
    // The stored number has lost its leading zero, 08:30 being kept as 830, so checkTime is given
    // "830".
    v.between1 = App::checkTime(QString::number(app.archiveBetween1));
    v.between2 = App::checkTime(QString::number(app.archiveBetween2));
    v.pathToTess = app.pathToTesseract;
    v.pathToTika = app.pathToTika;
    v.keepPeriod = QString::number(app.keepPeriod);
    v.keepUnit = int(std::clamp<qint64>(app.keepPeriodUnit, 0, 3));
    return v;
}

QString intervalProblem(qint64 interval, int unit)
{
    // Zero and negative intervals pass without a message. Beyond that the limits are inclusive: 5
    // and 1440 minutes pass and 4 does not; 24 hours pass and 25 do not.
    if (interval <= 0)
        return {};
    if (unit == 0 && (interval < 5 || interval > 1440))
        return App::intervalCheckLine(0, interval);
    if (unit == 1 && (interval < 1 || interval > 24))
        return App::intervalCheckLine(1, interval);
    return {};
}

namespace {
// The member pointers name the look-up to run and the path it works on. The path is tested only
// after the look-up, which may have filled it; the message survives only if the path is still
// empty then.
QString lookUp(App &app, void (App::*find)(), QString App::*path)
{
    (app.*find)();
    if (!(app.*path).isEmpty())
        app.errMsg.clear();
    return app.errMsg;
}
} // namespace

QString lookUpTesseract(App &app) { return lookUp(app, &App::getPathTesseract, &App::pathToTesseract); }

QString lookUpTika(App &app) { return lookUp(app, &App::getPathApacheTika, &App::pathToTika); }

// Nothing is checked on the way, so the interval limits hold only if the caller has asked
// intervalProblem. The two program paths in v are not written here.
void storeGeneral(App &app, const GeneralValues &v)
{
    app.autoAddNewMbx = v.autoAddNewMbx ? 1 : 0;
    app.skipAttachments = v.skipAttachments ? 1 : 0;
    app.skipInlineAttachments = v.skipInlineAttachments ? 1 : 0;
    app.archiveEvery = wholeNumber(v.archiveEvery);
    app.archiveEveryUnit = v.archiveEveryUnit;
    app.archiveBetween1 = timeValue(v.between1);
    app.archiveBetween2 = timeValue(v.between2);
    app.maxCharsImport = wholeNumber(v.maxChars);
    app.keepPeriod = wholeNumber(v.keepPeriod);
    app.keepPeriodUnit = v.keepUnit;
}

MySqlTab mysqlFromList(const QStringList &list)
{
    MySqlTab t;
    // Read before the server, which depends on it. QStringList::value gives an empty text for a
    // missing position, so a short list leaves fields empty instead of failing.
    t.useSSH = ticks(list.value(6));
    t.server = t.useSSH ? QStringLiteral("127.0.0.1") : list.value(0);
    t.port = list.value(1);
    t.user = list.value(2);
    t.password = list.value(3);
    t.mailStewardTables = ticks(list.value(5));
    t.database = list.value(4);
    return t;
}

QStringList mysqlToList(const MySqlTab &t)
{
    // The order has to match mysqlFromList: database at 4, table flag at 5, tunnel flag at 6.
    const QString one = QStringLiteral("1"), zero = QStringLiteral("0");
    // In tunnel mode the database is reached at the tunnel's own address.
    return {t.useSSH ? QStringLiteral("127.0.0.1") : t.server.trimmed(),
            t.port.trimmed(),
            t.user.trimmed(),
            t.password,
            t.database.trimmed(),
            t.mailStewardTables ? one : zero,
            t.useSSH ? one : zero};
}

SshTab sshFromList(const QStringList &list)
{
    SshTab t;
    t.server = list.value(0);
    t.port = list.value(1);
    t.user = list.value(2);
    t.password = list.value(3);
    t.savePassword = ticks(list.value(4));
    return t;
}

QStringList sshToList(const SshTab &t)
{
    // sshFromList reads the first five positions only; the sixth is there to keep the list at its
    // full length.
    return {t.server.trimmed(), t.port.trimmed(), t.user.trimmed(), t.password,
            t.savePassword ? QStringLiteral("1") : QStringLiteral("0"), QString()};
}

int keyCode(int qtKey, const QString &text)
{
    // Named keys are matched before the text is looked at, because arrows carry no text and would
    // otherwise all come out as 0. Enter and Return keep separate codes, 3 and 13.
    switch (qtKey) {
    case Qt::Key_Enter: return 3;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Return: return 13;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Left: return 28;
    case Qt::Key_Right: return 29;
    case Qt::Key_Up: return 30;
    case Qt::Key_Down: return 31;
    case Qt::Key_Delete: return 127;
    default: return text.isEmpty() ? 0 : int(text.at(0).unicode());
    }
}

bool timeKeyAllowed(int code)
{
    if ((code >= '0' && code <= '9') || code == ':')
        return true;
    // Up and Down, 30 and 31, are not listed and so are refused.
    switch (code) {
    case 3: case 8: case 9: case 13: case 27: case 28: case 29: case 123: case 124: case 127: return true;
    default: return false;
    }
}

KeepKey keepKey(const QString &cellText, int code)
{
    // A zero may not open the number: "0" is refused in an empty cell but accepted after "1". The
    // cursor position is unknown here and digits also pass after a unit letter, so the final form
    // is left to keepCheck.
    if (code >= '0' && code <= '9')
        return (code == '0' && cellText.isEmpty()) ? KeepKey::Refuse : KeepKey::Accept;
    const QChar c = QChar(code).toLower();
    // One unit letter per cell, in either case, and only after something else: "6" takes an "m",
    // while "6m" refuses a further "w".
    if (c == QLatin1Char('d') || c == QLatin1Char('w') || c == QLatin1Char('m') || c == QLatin1Char('y')) {
        if (cellText.isEmpty())
            return KeepKey::Refuse;
        for (QChar h : cellText.toLower())
            if (h == QLatin1Char('d') || h == QLatin1Char('w') || h == QLatin1Char('m') || h == QLatin1Char('y'))
                return KeepKey::Refuse;
        return KeepKey::Accept;
    }
    switch (code) {
    case 8: case 28: case 29: case 123: case 124: case 127: return KeepKey::Accept;
    // These keys can end the edit, so the caller has to run the keep check before letting them
    // through.
    case 3: case 9: case 13: case 27: return KeepKey::CheckThenAccept;
    default: return KeepKey::Refuse;
    }
}

QString keepCheck(const QString &cellText) { return mbentry::validKeepCode(cellText); }

QString keepTooltip(const QString &keep)
{
    if (keep.isEmpty())
        return {};
    const QChar unit = keep.back().toLower();
    QString word = App::ltKeepUnitY();
    if (unit == QLatin1Char('d'))
        word = App::ltKeepUnitD();
    else if (unit == QLatin1Char('w'))
        word = App::ltKeepUnitW();
    else if (unit == QLatin1Char('m'))
        word = App::ltKeepUnitM();
    // The last character is cut off whatever it is, so the text must end in its unit letter.
    return keep.left(keep.size() - 1) + QLatin1Char(' ') + word;
}

QString displayName(const QString &stored)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(stored.toUtf8()));
}

QList<RetentionRow> retentionRows(const QStringList &selectedNames, const QStringList &archiveNames,
                                  const QStringList &overrides)
{
    QStringList names;
    // Searches the list as it grows, so archive names differing only in case are added once.
    // Selected names are added untested, and a repeated one gets a row each time.
    auto known = [&](const QString &n) {
        return std::any_of(names.cbegin(), names.cend(),
                           [&](const QString &k) { return k.compare(n, Qt::CaseInsensitive) == 0; });
    };
    for (const QString &n : selectedNames)
        names << n;
    for (const QString &n : archiveNames)
        if (!known(n))
            names << n;
    // This order is by character code and so case-sensitive: "Zoo" comes before "apple".
    std::stable_sort(names.begin(), names.end());
    QList<RetentionRow> rows;
    for (const QString &n : names) {
        RetentionRow r;
        r.stored = n;
        r.display = displayName(n);
        for (const QString &o : overrides) {
            const mbentry::Override ov = mbentry::parseOverride(o);
            // There is no break on a match, so a later override for the same mailbox replaces an
            // earlier one.
            if (ov.name.compare(n, Qt::CaseInsensitive) == 0)
                r.keep = ov.keep;
        }
        r.tooltip = keepTooltip(r.keep);
        rows << r;
    }
    return rows;
}

QString retentionOrigin(const RetentionRow &row) { return mbentry::encodeOverride(row.stored, row.keep); }

QStringList rebuildOverrides(const QStringList &storedNames, const QStringList &keepCells)
{
    QStringList out;
    // Names and cells are paired by position, so both lists must come from the same rows in the
    // same order; the surplus of a longer list is ignored.
    for (qsizetype i = 0; i < storedNames.size() && i < keepCells.size(); ++i) {
        const QString keep = keepCheck(keepCells[i]);
        if (!keep.isEmpty())
            out << mbentry::encodeOverride(storedNames[i], keep);
    }
    return out;
}

QString rebuiltEntry(const QString &entry, bool archive, const QString &attachTag, const QString &inlineTag)
{
    // The three writes below need ownFields to return at least four elements.
    QStringList f = mbentry::ownFields(entry);
    f[1] = archive ? QStringLiteral("1") : QStringLiteral("0");
    f[2] = attachTag;
    f[3] = inlineTag;
    for (const QString &field : mbentry::ruleFields(entry)) {
        if (!field.contains(mbentry::kRuleSep))
            continue;
        mbentry::Rule r = mbentry::parseRule(field);
        // Field 1 connects fields 0 and 2, and field 5 connects 4 and 6. A connector with an empty
        // side joins nothing and is cleared.
        if (r[0].isEmpty() || r[2].isEmpty())
            r[1].clear();
        if (r[4].isEmpty() || r[6].isEmpty())
            r[5].clear();
        f << mbentry::encodeRule(r);
    }
    return mbentry::joinFields(f);
}

int entryIndex(const QStringList &entries, int row, const QString &url)
{
    auto urlOf = [](const QString &e) { return e.section(mbentry::kFieldSep, 0, 0); };
    // The row is tried first so that, among entries sharing a URL, the one at the row wins; the
    // search below returns the first match.
    if (row >= 0 && row < entries.size() && urlOf(entries[row]) == url)
        return row;
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (urlOf(entries[i]) == url)
            return int(i);
    return -1;
}

QString archivedMailboxesStatement(bool mailSteward)
{
    return App::archivedMailboxesStatement(mailSteward);
}

} // namespace prefsui
