// Retention periods: reading a keep override, which override governs a
// mailbox, turning a period into a cut-off moment, the too-old test of the
// message loop, and the selects of the retention deletion. The too-old test
// and the deletion ask governing() the same question, so they never disagree
// on the period of a mailbox.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace retention {

// One element of App::mailBoxesBRC: mailbox text "{~}" count + unit letter.
struct KeepOverride
{
    QString mailbox;   // the mailbox it covers, with the mailboxes inside it
    QString code;      // as written, e.g. "6M"
    QChar unit;        // upper case: D, W, M or Y when usable
    qint64 count = 0;  // the code without its unit letter, read as a number
    // The code is not empty and ends in D, W, M or Y; an empty mailbox text
    // never counts as usable (it would match, and delete, every mailbox).
    bool usable = false;
};

KeepOverride parseOverride(const QString &entry);
QList<KeepOverride> parseOverrides(const QStringList &entries);

// What separates a mailbox from the mailboxes inside it in the store's
// mailbox URLs ("imap://me@host/Work/Sub" lies inside ".../Work").
inline constexpr char16_t kMailboxSeparator = u'/';

// The override's text covers the mailbox of that name and the mailboxes
// inside it, letter case ignored; never another mailbox whose name only
// begins with or contains the text ("Work" does not cover "Workshop").
bool covers(const QString &overrideMailbox, const QString &mailbox);

// The override that governs a mailbox: the first usable one in list order
// that covers it (a count below 1 keeps its mail for ever), or -1 when the
// default period applies.
qsizetype governing(const QList<KeepOverride> &overrides, const QString &mailbox);

// Unit number 0..3 (days, weeks, months, years) from a unit letter; -1 if none.
int unitFromLetter(QChar unit);

// `now` moved back by count units (0 days, 1 weeks, 2 months, 3 years),
// calendar-wise in local time, time of day kept.
QDateTime cutOff(const QDateTime &now, qint64 count, int unit);
// "yyyy-MM-dd HH:mm:ss", the form dates travel in.
QString sqlDateTime(const QDateTime &t);

// The too-old test for one message. overrides are in the (sorted) list order;
// the governing one applies, else the default period.
bool isTooOld(const QString &urlString, const QString &dateSent, const QStringList &overrides,
              qint64 keepPeriod, qint64 keepPeriodUnit, const QDateTime &now);

// Sorts the overrides into descending order, as the run does before the loop.
void sortDescending(QStringList &overrides);

// The two LIKE patterns of the mailboxes an override covers: the mailbox
// itself and those inside it. "%", "_" and the escape character match only
// themselves. Used with `likeEscapeClause()`.
struct MailboxPatterns
{
    QString self, inside;
};
MailboxPatterns mailboxPatterns(const QString &mailbox);
QString likeEscapeClause();

// The select of one deletion pass: id (zzid), mailbox (zzmbx) and sent date
// text (zzdate) of the rows older than the cut-off, limited to the
// mailboxes of one override when withPattern, leaving out those of each
// exclusion. Values are bound in this order: the override's two patterns
// (if any), the cut-off text, then each exclusion's two patterns.
QString deletionSelect(bool mailSteward, bool withPattern, int exclusionCount);

} // namespace retention
