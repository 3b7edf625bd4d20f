#include "app/App.h"

// Normalises a typed time of day to "HH:MM". Works on the digit string
// itself, so any number of digits is handled without overflow: the last two
// digits are the minutes, the rest the hours, each clamped on its own.
QString App::checkTime(const QString &typed)
{
    QString digits;
    for (const QChar c : typed)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;

    qsizetype lead = 0;
    while (lead < digits.size() && digits.at(lead) == QLatin1Char('0'))
        ++lead;
    digits = digits.mid(lead);

    // 2400 is read as the last minute of the day, not as 23:00.
    if (digits == QLatin1String("2400"))
        return QStringLiteral("23:59");

    digits = digits.rightJustified(4, QLatin1Char('0'));
    QString h = digits.left(digits.size() - 2);
    QString m = digits.right(2);

    // Without leading zeros, more than two hour digits always means 100 or more.
    if (h.size() > 2 || h.toInt() >= 24)
        h = QStringLiteral("23");
    if (m.toInt() >= 60)
        m = QStringLiteral("59");
    return h + QLatin1Char(':') + m;
}
