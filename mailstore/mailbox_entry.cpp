/*
 * Splits and joins the stored texts of the mailbox list by plain separator strings, with no
 * escaping. That works only if typed texts pass through clean() before they are joined: encodeRule
 * does this itself, while joinFields, withRules and encodeOverride take their parts as they are.
 * parseRule and parseOverride accept short input and leave the missing parts empty.
 */
#include "mailstore/mailbox_entry.h"

namespace mbentry {

QStringList fields(const QString &entry) { return entry.split(kFieldSep); }

QString joinFields(const QStringList &f) { return f.join(kFieldSep); }

QStringList ownFields(const QString &entry, const QString &pad)
{
    QStringList f = fields(entry).mid(0, 4);
    while (f.size() < 4)
        f << pad;
    return f;
}

QStringList ruleFields(const QString &entry) { return fields(entry).mid(4); }

QString withRules(const QString &entry, const QStringList &rules) { return joinFields(ownFields(entry) + rules); }

bool isRule(const QString &field) { return !field.isEmpty() && field != kEmptyRule; }

Rule parseRule(const QString &field)
{
    Rule r;
    // Missing parts stay empty and parts past the seventh are dropped, so the result has its seven
    // fields whatever the input.
    const QStringList parts = field.split(kRuleSep);
    for (qsizetype i = 0; i < qsizetype(r.size()) && i < parts.size(); ++i)
        r[size_t(i)] = parts[i];
    return r;
}

QString encodeRule(const Rule &rule)
{
    QStringList parts;
    for (size_t i = 0; i < rule.size(); ++i)
        parts << clean(rule[i], i + 1 == rule.size() ? Place::Last : Place::Inner);
    return parts.join(kRuleSep);
}

QString clean(const QString &typed, Place place)
{
    QString t = typed;
    // Taking one separator out can form another: "{(~)~}" loses "(~)" and becomes "{~}", which the
    // next pass removes. Each repeat follows a removal, so the loop ends.
    for (bool again = true; again;) {
        again = false;
        for (const QString *sep : {&kFieldSep, &kRuleSep, &kListSep}) {
            if (t.contains(*sep)) {
                t.remove(*sep);
                again = true;
            }
        }
    }
    // "a|%" followed by "|%|" reads as "a" and "%|...": the "|%|" overlaps itself.
    while (place == Place::Inner && t.endsWith(QLatin1String("|%")))
        t.chop(1);
    return t;
}

Override parseOverride(const QString &element)
{
    const qsizetype at = element.indexOf(kFieldSep);
    if (at < 0)
        return {element, QString()};
    // The code is what follows the separator up to a next one, if any.
    return {element.left(at), element.mid(at + kFieldSep.size()).section(kFieldSep, 0, 0)};
}

QString encodeOverride(const QString &name, const QString &keep) { return name + kFieldSep + keep; }

QString validKeepCode(const QString &text)
{
    const QString t = text.trimmed().toUpper();
    if (t.size() < 2)
        return {};
    const QChar unit = t.back();
    if (unit != QLatin1Char('D') && unit != QLatin1Char('W') && unit != QLatin1Char('M') && unit != QLatin1Char('Y'))
        return {};
    QString digits = t.left(t.size() - 1);
    for (QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return {};
    // "007d" ends as "7D", while "0D" has no digit left and is refused. The number stays text, so
    // a long one cannot overflow.
    while (digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    if (digits.isEmpty())
        return {};
    return digits + unit;
}

} // namespace mbentry
