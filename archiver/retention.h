// Retention periods: reading a keep override, turning a period into a
// cut-off moment, the too-old test of the message loop, and the selects of
// the retention deletion.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace retention {

// One element of App::mailBoxesBRC: mailbox text "{~}" count + unit letter.
struct KeepOverride
{
    QString mailbox;   // matched anywhere in a url_string, case ignored
    QString code;      // as written, e.g. "6M"
    QChar unit;        // upper case: D, W, M or Y when usable
    qint64 count = 0;  // the code without its unit letter, read as a number
    // The code is not empty and ends in D, W, M or Y; an empty mailbox text
    // never counts as usable (it would match, and delete, every mailbox).
    bool usable = false;
};

KeepOverride parseOverride(const QString &entry);

// Unit number 0..3 (days, weeks, months, years) from a unit letter; -1 if none.
int unitFromLetter(QChar unit);

// `now` moved back by count units (0 days, 1 weeks, 2 months, 3 years),
// calendar-wise in local time, time of day kept.
QDateTime cutOff(const QDateTime &now, qint64 count, int unit);
// "yyyy-MM-dd HH:mm:ss", the form dates travel in.
QString sqlDateTime(const QDateTime &t);

// The too-old test for one message. overrides are in the (sorted) list order;
// the first matching usable one wins, else the default period applies.
bool isTooOld(const QString &urlString, const QString &dateSent, const QStringList &overrides,
              qint64 keepPeriod, qint64 keepPeriodUnit, const QDateTime &now);

// Sorts the overrides into descending order, as the run does before the loop.
void sortDescending(QStringList &overrides);

// LIKE pattern for the mailboxes that begin with the text: the escape
// character and "%" match only themselves, "_" stays the one-character
// wildcard. Used with `likeEscapeClause()`.
QString mailboxPattern(const QString &mailbox);
QString likeEscapeClause();

// The select of one deletion pass: ids (as zzid) of rows older than the
// cut-off, limited to `pattern` when it is not empty, leaving out every
// pattern of `exclusions`. Values are bound in this order: pattern (if any),
// cut-off text, then the exclusions.
QString deletionSelect(bool mailSteward, bool withPattern, int exclusionCount);

} // namespace retention
