#include "archiver/message_store.h"

#include "app/App.h"
#include "archive_db/archive_connection.h"
#include "archiver/message_file.h"
#include "mime/mime_message.h"

namespace {

qint64 sizeOf(const QList<QVariant> &values)
{
    qint64 n = 0;
    for (const QVariant &v : values) {
        if (v.typeId() == QMetaType::QByteArray)
            n += v.toByteArray().size();
        else if (v.typeId() == QMetaType::QByteArrayList)
            for (const QByteArray &piece : v.value<QByteArrayList>())
                n += piece.size();
        else if (v.typeId() == QMetaType::QString)
            n += 3 * qint64(v.toString().size()); // UTF-8 upper bound
        else
            n += 8;
    }
    return n;
}

} // namespace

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

bool fitsPacket(qint64 bytes, qint64 maxPacket)
{
    // Room for the statement text and the protocol's own framing.
    return maxPacket <= 0 || bytes + 64 * 1024 <= maxPacket;
}

MessageStore::MessageStore(ArchiveConnection &conn, const App &app, bool mailSteward, TextExtractor extract)
    : m_conn(conn), m_app(app), m_mailSteward(mailSteward), m_extract(std::move(extract))
{
}

bool MessageStore::run(const QString &sql, const QList<QVariant> &values, QString *error)
{
    if (!fitsPacket(sizeOf(values), m_maxPacket)) {
        *error = QStringLiteral("too large for the archive (%1 bytes in one statement, the server accepts %2)")
                     .arg(sizeOf(values))
                     .arg(m_maxPacket);
        return false;
    }
    if (m_conn.exec(sql, values))
        return true;
    *error = m_conn.lastError();
    return false;
}

qint64 MessageStore::insertedId(QString *error)
{
    if (m_conn.lastInsertId() > 0)
        return m_conn.lastInsertId();
    auto rows = m_conn.query(m_app.dbQueryMLlastid);
    const qint64 id = rows && !rows->isEmpty() ? rows->value(0, QStringLiteral("zzid")).toLongLong() : 0;
    if (id <= 0)
        *error = rows ? QStringLiteral("the archive gave no id for the stored message") : m_conn.lastError();
    return id;
}

void MessageStore::undo(qint64 id)
{
    // Inside the run's transaction this is what the rollback would do; on
    // tables without transactions it is the only way back.
    const QList<QVariant> v{id};
    if (m_mailSteward) {
        m_conn.exec(QStringLiteral("delete from attachments where `id` = ?"), v);
        m_conn.exec(QStringLiteral("delete from origemail where `id` = ?"), v);
        m_conn.exec(QStringLiteral("delete from tags where `id` = ?"), v);
        m_conn.exec(QStringLiteral("delete from email where `id` = ?"), v);
    } else {
        m_conn.exec(QStringLiteral("delete from brc_attachments where atemid = ?"), v);
        m_conn.exec(QStringLiteral("delete from brc_emails where emid = ?"), v);
    }
}

qint64 MessageStore::store(const MessageRow &row, const MessageFile &file, const mime::MimeMessage &msg,
                           const QString &body, const TagValues &tags, bool skipAttachments, bool skipInlines,
                           QString *error)
{
    return m_mailSteward ? storeMailSteward(row, file, msg, body, tags, skipAttachments, skipInlines, error)
                         : storeOwn(row, file, msg, body, tags, skipAttachments, skipInlines, error);
}

qint64 MessageStore::storeOwn(const MessageRow &row, const MessageFile &file, const mime::MimeMessage &msg,
                              const QString &body, const TagValues &tags, bool skipAtt, bool skipInl,
                              QString *error)
{
    const QList<QVariant> values{
        row.sender, row.recipients, row.subject, row.cc, row.bcc, row.dateSent, row.dateReceived,
        row.url, body, row.tagJson, file.headerBlock, file.source,
        tags.project, tags.note, tags.mc, tags.keywords, tags.im, tags.as};
    if (!run(m_app.dbQueryBRInsert1, values, error))
        return 0;
    const qint64 id = insertedId(error);
    if (id <= 0)
        return 0;
    for (int kind = 0; kind < 2; ++kind) {
        const bool skip = kind == 0 ? skipAtt : skipInl;
        for (const mime::Part &p : kind == 0 ? msg.attachments() : msg.inlines()) {
            const QString text = m_extract ? m_extract(p.fileName, p.data, p.mimeType) : QString();
            if (!run(m_app.dbQueryBRInsert4,
                     {id, p.mimeType, p.fileName, skip ? QByteArray() : p.data, text}, error)) {
                *error = QStringLiteral("part \"%1\": %2").arg(p.fileName, *error);
                undo(id);
                return 0;
            }
        }
    }
    return id;
}

qint64 MessageStore::storeMailSteward(const MessageRow &row, const MessageFile &file,
                                      const mime::MimeMessage &msg, const QString &body, const TagValues &tags,
                                      bool skipAtt, bool skipInl, QString *error)
{
    const QList<QVariant> values{
        row.url, body, row.subject, row.dateSent, row.sender, recipientsLine(row),
        QString(), QString(), qint64(0), QString(), file.headerBlock};
    if (!run(m_app.dbQueryMSInsert1, values, error))
        return 0;
    const qint64 id = insertedId(error);
    if (id <= 0)
        return 0;
    auto fail = [&](const QString &what) {
        *error = what + *error;
        undo(id);
        return qint64(0);
    };
    if (tags.anyForMailSteward()
        && !run(m_app.dbQueryMSInsert2, {id, tags.project, tags.keywords, tags.im, tags.mailStewardNote()}, error))
        return fail(QStringLiteral("tags: "));
    // The prefix and the source go as one value without joining them: a
    // large message is not copied for it.
    const QByteArrayList source{QByteArrayLiteral("0         \n"), file.source};
    if (!run(m_app.dbQueryMSInsert3, {id, QVariant::fromValue(source)}, error))
        return fail(QStringLiteral("source: "));

    QStringList names;
    QString collected;
    for (int kind = 0; kind < 2; ++kind) {
        const bool skip = kind == 0 ? skipAtt : skipInl;
        for (const mime::Part &p : kind == 0 ? msg.attachments() : msg.inlines()) {
            names.append(p.fileName);
            collected += m_extract ? m_extract(p.fileName, p.data, p.mimeType) : QString();
            if (!run(m_app.dbQueryMSInsert4,
                     {id, p.mimeType, p.fileName, skip ? qint64(0) : qint64(p.data.size()),
                      skip ? QByteArray() : p.data},
                     error))
                return fail(QStringLiteral("part \"%1\": ").arg(p.fileName));
        }
    }
    // Names and count go in even when no text came out of the parts: the
    // row's attachment names are what the search finds them by.
    if (!names.isEmpty()
        && !run(m_app.dbQueryMSUpdate1, {names.join(u','), int(names.size()), collected, id}, error))
        return fail(QStringLiteral("attachment names: "));
    return id;
}
