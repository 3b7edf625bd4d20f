// The plain logic of the store reader, apart from App so tests can drive it:
// the mailbox list sync and the rule filter of the message query.
#pragma once

#include <QString>
#include <QStringList>

namespace mailstore {

// Brings entries in step with the store's mailbox URLs (steps after the
// query: add new, sort, drop malformed, duplicate and vanished entries).
QStringList syncMailboxEntries(const QStringList &entries, const QStringList &storeUrls, bool autoAdd);

// Takes out of urls every URL that holds a separator of the stored entry
// formats ("{~}", "(~)", "|%|"): such a name would rewrite its own entry or
// the rules. Returns them, in order.
QStringList takeUnstorableUrls(QStringList &urls);

// The selected-mailbox list ("(~)"-joined entries whose flag is "1"), or
// with countOnly the number of them.
QString selectedMailboxes(const QStringList &entries, bool countOnly);

// The rule filter of one mailbox entry (its "{~}" fields): "" or
// " and (...)". A rule without any From, To, Subject or Body text adds no
// condition. A connector other than "or"/"and" where one is needed
// leaves a message in *error and returns "".
QString ruleFilter(const QStringList &entryFields, QString *error);

// A text for inside a single-quoted SQLite literal.
QString sqlQuoted(const QString &text);

} // namespace mailstore
