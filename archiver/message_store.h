// What the archive run hands the archive writer for one new message of the
// mail client's store.
#pragma once

#include <QString>

#include "app/rowset.h"
#include "archive_db/archive_writer.h"
#include "archiver/tags.h"

namespace mime { class MimeMessage; }
struct MessageFile;

// The columns of one row of the mail client's message query, by name.
struct MessageRow
{
    QString url, sender, recipients, cc, bcc, subject;
    QString dateSent, dateReceived, yyDateSent, yyDateReceived, msgFile, tagJson;
    static MessageRow fromRowSet(const RowSet &rows, qsizetype row);
};

// The MailSteward recipients line: To, then ", cc:" Cc and ", bcc:" Bcc
// when they hold more than "<>" or "< >".
QString recipientsLine(const MessageRow &row);

// The writer's values of a message of the store. `body` is the message's
// plain text, trimmed.
archivedb::MessageValues runMessageValues(const MessageRow &row, const MessageFile &file,
                                          const mime::MimeMessage &msg, const QString &body, const TagValues &tags,
                                          bool skipAttachments, bool skipInlines);
