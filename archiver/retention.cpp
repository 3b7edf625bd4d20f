/*
 * Decides which emails are past their keep period. isTooOld tests a single message in memory,
 * while deletionSelect builds the statement that finds such emails in the archive, its
 * placeholders filled from mailboxPatterns and sqlDateTime. An override gives a mailbox and those
 * inside it a period of their own, in place of the general one. Both ways treat mailbox names as a
 * tree, where a mailbox covers itself and whatever begins with its name and the separator.
 */
#include "archiver/retention.h"

#include <algorithm>

namespace retention {

KeepOverride parseOverride(const QString &entry)
{
    KeepOverride o;
    QStringList pieces = entry.split(QStringLiteral("{~}"));
    // An entry without the separator still has a second piece this way, an empty code, and comes
    // back unusable.
    pieces.append(QString());
    o.mailbox = pieces.at(0);
    o.code = pieces.at(1);
    if (o.code.isEmpty())
        return o;
    // The last character is the unit and the rest the count: "Work{~}30d" gives mailbox Work,
    // count 30, unit D.
    o.unit = o.code.back().toUpper();
    // Leading digits only: anything else reads as 0, which never deletes.
    const QString digits = o.code.left(o.code.size() - 1).trimmed();
    qint64 n = 0;
    for (QChar c : digits) {
        if (!c.isDigit() || c.unicode() > '9')
            break;
        // Further digits are dropped once n reaches 1000000, so a long number cannot overflow; the
        // largest result is 9999999, which cutOff lowers to 1000000.
        if (n < 1000000)
            n = n * 10 + (c.unicode() - '0');
    }
    o.count = n;
    // A count of 0 is still usable: such an override governs its mailbox and keeps its emails,
    // where an unusable one would leave them to the general period.
    o.usable = unitFromLetter(o.unit) >= 0 && !o.mailbox.isEmpty();
    return o;
}

QList<KeepOverride> parseOverrides(const QStringList &entries)
{
    QList<KeepOverride> out;
    out.reserve(entries.size());
    for (const QString &e : entries)
        out.append(parseOverride(e));
    return out;
}

namespace {

// The text the names of the mailboxes inside it begin with.
QString insidePrefix(const QString &mailbox)
{
    // Ending the prefix with the separator keeps "Work" from covering "Workshop".
    return mailbox.endsWith(kMailboxSeparator) ? mailbox : mailbox + QChar(kMailboxSeparator);
}

} // namespace

bool covers(const QString &overrideMailbox, const QString &mailbox)
{
    // Without this test an empty name would cover each mailbox whose name begins with the
    // separator.
    if (overrideMailbox.isEmpty())
        return false;
    return mailbox.compare(overrideMailbox, Qt::CaseInsensitive) == 0
        || mailbox.startsWith(insidePrefix(overrideMailbox), Qt::CaseInsensitive);
}

qsizetype governing(const QList<KeepOverride> &overrides, const QString &mailbox)
{
    // The first match wins, not the closest one, so the order of the list matters when overrides
    // for a mailbox and its parent both apply.
    for (qsizetype i = 0; i < overrides.size(); ++i)
        if (overrides[i].usable && covers(overrides[i].mailbox, mailbox))
            return i;
    return -1;
}

int unitFromLetter(QChar unit)
{
    switch (unit.unicode()) {
    case 'D': return 0;
    case 'W': return 1;
    case 'M': return 2;
    case 'Y': return 3;
    default: return -1;
    }
}

QDateTime cutOff(const QDateTime &now, qint64 count, int unit)
{
    // The cap keeps the value within int for the month and year steps.
    const int n = int(std::min<qint64>(count, 1000000));
    switch (unit) {
    case 0: return now.addDays(-n);
    case 1: return now.addDays(-7LL * n);
    case 2: return now.addMonths(-n);
    default: return now.addYears(-n);
    }
}

QString sqlDateTime(const QDateTime &t)
{
    // Fixed width with the largest unit first, so comparing two such texts as strings also
    // compares their times.
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

bool isTooOld(const QString &urlString, const QString &dateSent, const QStringList &overrides,
              qint64 keepPeriod, qint64 keepPeriodUnit, const QDateTime &now)
{
    const QList<KeepOverride> read = parseOverrides(overrides);
    const qsizetype at = governing(read, urlString);
    if (at >= 0) {
        const KeepOverride &o = read[at];
        if (o.count < 1)
            return false;
        // A text comparison, valid only when dateSent has the form sqlDateTime writes. An email
        // sent exactly at the cut-off is kept.
        return dateSent < sqlDateTime(cutOff(now, o.count, unitFromLetter(o.unit)));
    }
    if (keepPeriod < 1)
        return false;
    return dateSent < sqlDateTime(cutOff(now, keepPeriod, int(keepPeriodUnit)));
}

void sortDescending(QStringList &overrides)
{
    std::stable_sort(overrides.begin(), overrides.end(), [](const QString &a, const QString &b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        // Names that differ only in case are ordered by a case-sensitive comparison, so the result
        // does not depend on the order they came in.
        return c != 0 ? c > 0 : a.compare(b) > 0;
    });
}

namespace {

QString likeLiteral(const QString &text)
{
    QString p;
    p.reserve(text.size() + 4);
    for (QChar c : text) {
        // The escape character is escaped too: "a_b!" becomes "a!_b!!" and matches only itself.
        if (c == u'!' || c == u'%' || c == u'_')
            p += u'!';
        p += c;
    }
    return p;
}

} // namespace

MailboxPatterns mailboxPatterns(const QString &mailbox)
{
    // The first pattern matches the mailbox itself, the second what lies inside it; only the
    // appended % is a wildcard.
    return {likeLiteral(mailbox), likeLiteral(insidePrefix(mailbox)) + u'%'};
}

QString likeEscapeClause()
{
    // Not the backslash: its meaning in statement text changes with
    // NO_BACKSLASH_ESCAPES, "!" means the same under every sql_mode.
    return QStringLiteral(" escape '!'");
}

QString deletionSelect(bool mailSteward, bool withPattern, int exclusionCount)
{
    const QString table = mailSteward ? QStringLiteral("email") : QStringLiteral("brc_emails");
    const QString id = mailSteward ? QStringLiteral("`id`") : QStringLiteral("emid");
    const QString mbx = mailSteward ? QStringLiteral("mailbox") : QStringLiteral("emmailbox");
    const QString date = mailSteward ? QStringLiteral("date_fld") : QStringLiteral("emdate_sent");
    const QString covered = u'(' + mbx + QStringLiteral(" like ?") + likeEscapeClause() + QStringLiteral(" or ") + mbx
        + QStringLiteral(" like ?") + likeEscapeClause() + u')';
    QString sql = QStringLiteral("select %1 as zzid, %2 as zzmbx, date_format(%3, '%Y-%m-%d %H:%i:%s') as zzdate "
                                 "from %4 where ")
                      .arg(id, mbx, date, table);
    // Values are bound in the order of the text: two patterns if withPattern, the cut-off, then
    // two patterns for each exclusion. With a pattern and 2 exclusions that makes 2 + 1 + 4 = 7.
    if (withPattern)
        sql += covered + QStringLiteral(" and ");
    // A null date fails this comparison, so such an email is not selected.
    sql += date + QStringLiteral(" < ?");
    for (int i = 0; i < exclusionCount; ++i)
        sql += QStringLiteral(" and not ") + covered;
    sql += QStringLiteral(" order by ") + id;
    return sql;
}

} // namespace retention
