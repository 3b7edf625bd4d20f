// The stored text formats of the mailbox list, read and written in one
// place: the mailbox entry ("{~}" fields: URL, archive flag, attachment
// choice, inline choice, then one archiving rule per field), the archiving
// rule (seven "|%|" fields), the selected-mailbox list ("(~)") and the
// retention override ("name{~}keep code"). The store reader and the
// settings window both go through it.
#pragma once

#include <QString>
#include <QStringList>

#include <array>

namespace mbentry {

inline const QString kFieldSep = QStringLiteral("{~}");
inline const QString kRuleSep = QStringLiteral("|%|");
inline const QString kListSep = QStringLiteral("(~)");
inline const QString kEmptyRule = QStringLiteral("|%||%||%||%||%||%|");

// The fields of an entry; joinFields is its inverse.
QStringList fields(const QString &entry);
QString joinFields(const QStringList &fields);

// Fields 0 to 3 of an entry, padded with pad to four (rules dropped).
QStringList ownFields(const QString &entry, const QString &pad = QString());

// The rule fields of an entry (field 4 on), as stored.
QStringList ruleFields(const QString &entry);

// An entry rebuilt from its four own fields and its rules.
QString withRules(const QString &entry, const QStringList &rules);

// Whether an entry field from index 4 on is a rule the message query reads.
bool isRule(const QString &field);

// One archiving rule: sender, connector, recipient, the fixed "and" column,
// subject, connector, body.
using Rule = std::array<QString, 7>;
Rule parseRule(const QString &field);
// Always seven fields; each text cleaned of separators first.
QString encodeRule(const Rule &rule);

// A typed text that can stand inside any of the formats: every separator
// is taken out (also those that the taking-out itself forms) and a tail
// that would join the next "|%|" into one is cut, so a stored entry always
// splits back into the fields it was made of. A rule's last field (Last)
// has no "|%|" after it and keeps such a tail.
enum class Place { Inner, Last };
QString clean(const QString &typed, Place place = Place::Inner);

// A retention override: name and keep code ("" when it has no "{~}").
struct Override { QString name, keep; };
Override parseOverride(const QString &element);
QString encodeOverride(const QString &name, const QString &keep);

// A keep code in its one valid form: digits without a leading zero and a
// unit letter D, W, M or Y in upper case; "" for anything else.
QString validKeepCode(const QString &text);

} // namespace mbentry
