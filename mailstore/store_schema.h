// The MailMaven store as this program reads it: file names, the statements
// run on it, and the schema (which the fixture builder writes).
#pragma once

#include <QString>
#include <QStringList>

namespace mailstore {
QString indexFileName();     // dbMessageIndex
QString tagLibraryFileName(); // dbTagLibrary
QString messageListStatement(); // dbQueryMMList
QString lastDateStatement();    // dbQueryMMLastDate
// The number of rows the message query gives for one mailbox (column
// zzcount), with the same placeholders; rules: whether its rule filter
// ("%other%") is set.
QString messageCountStatement(bool rules);
// The message query a page at a time, in its order (date_received, then
// rowid): the condition, for the place of its rule filter, that keeps the
// rows after the one with this date_received and rowid; the limit put
// after the statement; the query's columns that hold a row's place.
QString pageAfter(qint64 dateReceived, qint64 rowid);
QString pageLimit(qsizetype rows);
QString pageDateColumn();
QString pageRowColumn();

// The store's layout, written once here. Dates are whole seconds since 1970
// (UTC); the time frame applies to date_received, both ends included.
// Message files live under the store folder; messages.file_path holds the
// path relative to it ("Messages/...").
//
//   mailboxes(rowid, url_string UNIQUE, display_name)
//   addresses(rowid, address, address_comment)          -- comment = the name
//   subjects(rowid, subject UNIQUE)
//   messages(rowid, message_key UNIQUE, mailbox, sender, subject, subject_prefix,
//            date_sent, date_received, snippet, file_path, size, header_message_id)
//   recipients(rowid, message, address, kind 0=to 1=cc 2=bcc, position)
//   tag library: message_tags(message_key PRIMARY KEY, tag_json)
//
// Statements that create the index database, one per element.
QStringList indexSchema();
// Statements that create the tag library database.
QStringList tagLibrarySchema();
// Folder (relative to the store folder) that holds the message files.
QString messagesFolderName();
// Recipient kinds in recipients.kind.
enum RecipientKind { RecipientTo = 0, RecipientCc = 1, RecipientBcc = 2 };
} // namespace mailstore
