#include "archiver/message_store.h"

#include "archiver/message_file.h"
#include "mime/mime_message.h"

MessageRow MessageRow::fromRowSet(const RowSet &rows, qsizetype row)
{
    MessageRow r;
    r.url = rows.text(row, QStringLiteral("url_string"));
    r.sender = rows.text(row, QStringLiteral("zzsender"));
    r.recipients = rows.text(row, QStringLiteral("zzrecipients"));
    r.cc = rows.text(row, QStringLiteral("zzcc"));
    r.bcc = rows.text(row, QStringLiteral("zzbcc"));
    r.subject = rows.text(row, QStringLiteral("zzsubject"));
    r.dateSent = rows.text(row, QStringLiteral("zzdate_sent"));
    r.dateReceived = rows.text(row, QStringLiteral("zzdate_received"));
    r.yyDateSent = rows.text(row, QStringLiteral("yydate_sent"));
    r.yyDateReceived = rows.text(row, QStringLiteral("yydate_received"));
    r.msgFile = rows.text(row, QStringLiteral("zzmsgfile"));
    r.tagJson = rows.text(row, QStringLiteral("tag_json"));
    return r;
}

QString recipientsLine(const MessageRow &row)
{
    auto set = [](const QString &s) { return !s.isEmpty() && s != u"<>" && s != u"< >"; };
    QString line = row.recipients;
    if (set(row.cc))
        line += QStringLiteral(", cc:") + row.cc;
    if (set(row.bcc))
        line += QStringLiteral(", bcc:") + row.bcc;
    return line;
}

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
