#include "archiver/retention.h"

#include <algorithm>

namespace retention {

KeepOverride parseOverride(const QString &entry)
{
    KeepOverride o;
    QStringList pieces = entry.split(QStringLiteral("{~}"));
    pieces.append(QString());
    o.mailbox = pieces.at(0);
    o.code = pieces.at(1);
    if (o.code.isEmpty())
        return o;
    o.unit = o.code.back().toUpper();
    // Leading digits only: anything else reads as 0, which never deletes.
    const QString digits = o.code.left(o.code.size() - 1).trimmed();
    qint64 n = 0;
    for (QChar c : digits) {
        if (!c.isDigit() || c.unicode() > '9')
            break;
        if (n < 1000000)
            n = n * 10 + (c.unicode() - '0');
    }
    o.count = n;
    o.usable = unitFromLetter(o.unit) >= 0 && !o.mailbox.isEmpty();
    return o;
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
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

bool isTooOld(const QString &urlString, const QString &dateSent, const QStringList &overrides,
              qint64 keepPeriod, qint64 keepPeriodUnit, const QDateTime &now)
{
    for (const QString &entry : overrides) {
        const KeepOverride o = parseOverride(entry);
        if (!o.usable || !urlString.contains(o.mailbox, Qt::CaseInsensitive))
            continue;
        if (o.count < 1)
            return false;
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
        return c != 0 ? c > 0 : a.compare(b) > 0;
    });
}

QString mailboxPattern(const QString &mailbox)
{
    QString p;
    p.reserve(mailbox.size() + 4);
    for (QChar c : mailbox) {
        if (c == u'!' || c == u'%')
            p += u'!';
        p += c;
    }
    p += u'%';
    return p;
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
    QString sql = QStringLiteral("select %1 as zzid from %2 where ").arg(id, table);
    if (withPattern)
        sql += mbx + QStringLiteral(" like ?") + likeEscapeClause() + QStringLiteral(" and ");
    sql += date + QStringLiteral(" < ?");
    for (int i = 0; i < exclusionCount; ++i)
        sql += QStringLiteral(" and ") + mbx + QStringLiteral(" not like ?") + likeEscapeClause();
    sql += QStringLiteral(" order by ") + id;
    return sql;
}

} // namespace retention
