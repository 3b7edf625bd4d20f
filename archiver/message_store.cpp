/*
 * Gathers what the archive writer takes for one message from four sources: the store's row, the
 * file as read, the parsed message and its tags. It runs no query and has one decision of its own,
 * whether the raw bytes go along.
 */
#include "archiver/message_store.h"

#include "archiver/message_file.h"
#include "mime/mime_message.h"

archivedb::MessageValues runMessageValues(const MessageRow &row, const MessageFile &file,
                                          const mime::MimeMessage &msg, const QString &body, const TagValues &tags,
                                          bool skipAttachments, bool skipInlines)
{
    archivedb::MessageValues m;
    m.mailbox = row.url;
    m.sender = row.sender;
    m.recipients = row.recipients;
    m.cc = row.cc;
    m.bcc = row.bcc;
    m.subject = row.subject;
    m.dateSent = row.dateSent;
    m.dateReceived = row.dateReceived;
    m.body = body;
    m.headerBlock = file.headerBlock;
    m.tagJson = row.tagJson;
    m.source = file.source;
    // Raw bytes are added only when the text differs from them. A lone byte E9 is not valid UTF-8,
    // so source holds C3 A9 in its place and the file could not be rebuilt from it.
    if (file.raw != file.source)
        m.rawSource = file.raw;
    m.project = tags.project;
    m.note = tags.note;
    m.mc = tags.mc;
    m.keywords = tags.keywords;
    m.im = tags.im;
    m.as = tags.as;
    m.msDate = row.dateSent;
    m.msRecipients = recipientsLine(row);
    m.msTagRow = tags.anyForMailSteward();
    m.msTagKeywords = tags.keywords;
    m.msTagImportance = tags.im;
    m.msTagNote = tags.mailStewardNote();
    m.attachments = msg.attachments();
    m.inlines = msg.inlines();
    m.skipAttachments = skipAttachments;
    m.skipInlines = skipInlines;
    return m;
}
