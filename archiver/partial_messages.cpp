/*
 * Finds archived emails whose stored parts fall short of what their own stored source holds.
 * incompleteAfter looks only at ids above a given one, for which newestId can supply the mark,
 * then parses each source again and compares it with the attachment rows and the stored count.
 */
#include "archiver/partial_messages.h"

#include "archive_db/archive_connection.h"
#include "mime/mime_message.h"

namespace partial {

qint64 newestId(ArchiveConnection &conn)
{
    // An empty table gives 0, a failed query -1, so the two stay distinct.
    auto rows = conn.query(QStringLiteral("select coalesce(max(`id`), 0) as zzid from email"));
    return rows && !rows->isEmpty() ? rows->value(0, 0).toLongLong() : -1;
}

QList<qint64> incompleteAfter(ArchiveConnection &conn, qint64 afterId, bool imported, QString *error)
{
    auto rows = conn.query(
        QStringLiteral("select e.`id` as zzid, e.numAttach as zznum, "
                       "(select count(*) from attachments a where a.`id` = e.`id`) as zzparts, "
                       "o.orig_fld as zzsource from email e left join origemail o on o.`id` = e.`id` "
                       "where e.`id` > ? and (e.mailbox = 'Import') = ? order by e.`id`"),
        {afterId, imported ? 1 : 0});
    // An empty list also means that nothing is incomplete; only error tells a failure, and success
    // leaves it untouched.
    if (!rows) {
        *error = conn.lastError();
        return {};
    }
    QList<qint64> out;
    for (qsizetype i = 0; i < rows->rowCount(); ++i) {
        const qint64 id = rows->value(i, QStringLiteral("zzid")).toLongLong();
        const QVariant source = rows->value(i, QStringLiteral("zzsource"));
        // The left join yields null here when the email has no source row.
        if (source.isNull()) {
            out.append(id);
            continue;
        }
        // The stored source begins with a fixed ten-character prefix and a line feed.
        QByteArray raw = source.toByteArray();
        const qsizetype eol = raw.indexOf('\n');
        // A line feed further on ends a header line, not the prefix, so nothing is cut.
        if (eol >= 0 && eol <= 16)
            raw.remove(0, eol + 1);
        const mime::MimeMessage msg = mime::MimeMessage::parse(raw);
        const qint64 expected = msg.attachments().size() + msg.inlines().size();
        const qint64 parts = rows->value(i, QStringLiteral("zzparts")).toLongLong();
        const qint64 counted = rows->value(i, QStringLiteral("zznum")).toLongLong();
        // With two attachments and one inline part in the source, 3 are expected: 2 rows, or 3
        // rows with a stored count of 2, make the email incomplete.
        if (parts < expected || (expected > 0 && counted < expected))
            out.append(id);
    }
    return out;
}

} // namespace partial
