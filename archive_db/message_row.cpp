/*
 * Copies one row of the message query into a MessageRow, column by column name, and joins a row's
 * recipient fields into one line.
 */
#include "archive_db/message_row.h"

MessageRow MessageRow::fromRowSet(const RowSet &rows, qsizetype row)
{
    // The dates stay text like the other fields: nothing is parsed or checked on the way.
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
    // An empty field or a bare pair of brackets counts as no address: recipients "a", cc "<>" and
    // bcc "b" give "a, bcc:b".
    auto set = [](const QString &s) { return !s.isEmpty() && s != u"<>" && s != u"< >"; };
    QString line = row.recipients;
    if (set(row.cc))
        line += QStringLiteral(", cc:") + row.cc;
    if (set(row.bcc))
        line += QStringLiteral(", bcc:") + row.bcc;
    return line;
}
