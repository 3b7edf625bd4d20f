// Storing one new message of an archive run, in the program's own tables or
// in the MailSteward tables, on the run's archive connection. The caller
// holds the transaction; a store that fails removes what it wrote.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

#include "app/rowset.h"
#include "archiver/tags.h"

class ArchiveConnection;
class App;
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

// Whether a statement whose bound values total `bytes` can reach a server
// whose max_allowed_packet is maxPacket (0: unknown, anything goes).
bool fitsPacket(qint64 bytes, qint64 maxPacket);

class MessageStore
{
public:
    using TextExtractor =
        std::function<QString(const QString &fileName, const QByteArray &data, const QString &mimeType)>;

    MessageStore(ArchiveConnection &conn, const App &app, bool mailSteward, TextExtractor extract);
    void setMaxPacket(qint64 bytes) { m_maxPacket = bytes; }

    // Writes the message with its parts; the archive id, or 0 with the reason
    // in *error (rows written before the failure are deleted again).
    // `body` is the message's plain text, trimmed.
    qint64 store(const MessageRow &row, const MessageFile &file, const mime::MimeMessage &msg, const QString &body,
                 const TagValues &tags, bool skipAttachments, bool skipInlines, QString *error);

private:
    qint64 storeOwn(const MessageRow &row, const MessageFile &file, const mime::MimeMessage &msg,
                    const QString &body, const TagValues &tags, bool skipAtt, bool skipInl, QString *error);
    qint64 storeMailSteward(const MessageRow &row, const MessageFile &file, const mime::MimeMessage &msg,
                            const QString &body, const TagValues &tags, bool skipAtt, bool skipInl,
                            QString *error);
    bool run(const QString &sql, const QList<QVariant> &values, QString *error);
    qint64 insertedId(QString *error);
    void undo(qint64 id);

    ArchiveConnection &m_conn;
    const App &m_app;
    bool m_mailSteward;
    TextExtractor m_extract;
    qint64 m_maxPacket = 0;
};
