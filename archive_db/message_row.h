// In archive_db/ beside the duplicate check: the message row it compares,
// and its MailSteward recipients line. The archive run fills it from the
// mail client's store, the import from a message file.
#pragma once

#include <QString>

#include "platform/rowset.h"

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
