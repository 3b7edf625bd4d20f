/*
 * Finds emails in the archive tables that were stored only in part, and checks and repairs the
 * MyISAM tables that hold them. Both searches share one select and differ in their where clause;
 * their result goes through one test that parses the stored source and compares its number of
 * parts with the rows present. Failures reach the caller through *error, so an empty list alone
 * does not mean that nothing is missing.
 */
#include "archive_db/partial_messages.h"

#include "archive_db/archive_connection.h"
#include "mime/mime_message.h"
#include "platform/rowset.h"

namespace partial {

qint64 newestId(ArchiveConnection &conn)
{
    // coalesce turns the null maximum of an empty table into 0, which keeps it apart from the -1
    // of a failed query.
    auto rows = conn.query(QStringLiteral("select coalesce(max(`id`), 0) as zzid from email"));
    return rows && !rows->isEmpty() ? rows->value(0, 0).toLongLong() : -1;
}

namespace {

// The left join keeps an email without a source row in the result, with a null zzsource; an inner
// join would hide just the emails that broke off earliest. The where clause is appended, hence the
// space at the end.
const char *kRows = "select e.`id` as zzid, e.numAttach as zznum, "
                    "(select count(*) from attachments a where a.`id` = e.`id`) as zzparts, "
                    "o.orig_fld as zzsource from email e left join origemail o on o.`id` = e.`id` ";

// The rows' ids whose message lacks rows: no source row, or fewer part rows
// or a smaller count than its source has parts.
QList<qint64> incomplete(ArchiveConnection &conn, std::unique_ptr<RowSet> rows, QString *error)
{
    // The callers pass the query's result on untested, so its failure is handled here for both of
    // them.
    if (!rows) {
        *error = conn.lastError();
        return {};
    }
    QList<qint64> out;
    for (qsizetype i = 0; i < rows->rowCount(); ++i) {
        const qint64 id = rows->value(i, QStringLiteral("zzid")).toLongLong();
        const QVariant source = rows->value(i, QStringLiteral("zzsource"));
        // Without a source there is nothing to count parts against, so the missing source row
        // alone marks the email.
        if (source.isNull()) {
            out.append(id);
            continue;
        }
        // The stored source begins with a fixed ten-character prefix and a line feed.
        QByteArray raw = source.toByteArray();
        const qsizetype eol = raw.indexOf('\n');
        // The limit keeps the cut to the short prefix: a line feed at index 10 removes 11 bytes,
        // while a source whose first line is longer than 16 bytes is parsed whole.
        if (eol >= 0 && eol <= 16)
            raw.remove(0, eol + 1);
        const mime::MimeMessage msg = mime::MimeMessage::parse(raw);
        const qint64 expected = msg.attachments().size() + msg.inlines().size();
        const qint64 parts = rows->value(i, QStringLiteral("zzparts")).toLongLong();
        const qint64 counted = rows->value(i, QStringLiteral("zznum")).toLongLong();
        // A source with 2 attachments and 1 inline part expects 3. Two part rows, or three rows
        // with a numAttach of 2, make the email incomplete; more rows than expected do not.
        if (parts < expected || (expected > 0 && counted < expected))
            out.append(id);
    }
    return out;
}

} // namespace

QList<qint64> incompleteAfter(ArchiveConnection &conn, qint64 afterId, bool imported, QString *error)
{
    // The comparison with 'Import' gives 1 or 0 in SQL, so one bound number selects either the
    // import's emails or the others.
    return incomplete(conn,
                      conn.query(QLatin1String(kRows)
                                     + QStringLiteral("where e.`id` > ? and (e.mailbox = 'Import') = ? order by e.`id`"),
                                 {afterId, imported ? 1 : 0}),
                      error);
}

QList<qint64> incompleteRows(ArchiveConnection &conn, const QString &mailbox, const QString &date,
                             const QString &subject, const QString &sender, QString *error)
{
    // A null QString is bound as an empty text, so that no null gets into the = comparisons, which
    // are never true against null.
    const auto text = [](const QString &s) { return QVariant(s.isNull() ? QStringLiteral("") : s); };
    // nullif turns an empty date into null, and <=> lets null match null; a plain = would never
    // find an email stored without a date.
    return incomplete(conn,
                      conn.query(QLatin1String(kRows)
                                     + QStringLiteral("where e.date_fld <=> nullif(?, '') and e.mailbox = ? "
                                                      "and e.subj_fld = ? and e.from_fld = ? order by e.`id`"),
                                 {text(date), text(mailbox), text(subject), text(sender)}),
                      error);
}

bool stillThere(ArchiveConnection &conn, qint64 id, const QString &mailbox, const QString &date, QString *error)
{
    auto rows = conn.query(QStringLiteral("select `id` from email where `id` = ? and mailbox = ? "
                                          "and date_fld <=> nullif(?, '')"),
                           {id, mailbox, date.isNull() ? QStringLiteral("") : date});
    // The return value is false both for a missing row and for a failed query; only the failure
    // sets *error.
    if (!rows) {
        *error = conn.lastError();
        return false;
    }
    return !rows->isEmpty();
}

namespace {

// CHECK TABLE and REPAIR TABLE give rows of table, op, message type, text.
bool tableOk(const RowSet &rows, QString *said)
{
    // An answer without rows counts as a failure, since nothing in it says that the table is
    // whole.
    bool ok = rows.rowCount() > 0;
    for (qsizetype i = 0; i < rows.rowCount(); ++i) {
        const QString type = rows.text(i, 2), text = rows.text(i, 3);
        // Other message types, such as warnings and notes, do not fail the table. The second
        // status text is accepted because the server gives it in place of OK for a table it need
        // not check again.
        if (type.compare(QLatin1String("error"), Qt::CaseInsensitive) == 0
            || (type.compare(QLatin1String("status"), Qt::CaseInsensitive) == 0 && text != QLatin1String("OK")
                && text != QLatin1String("Table is already up to date"))) {
            ok = false;
            if (said && !said->contains(text))
                *said += (said->isEmpty() ? QString() : QStringLiteral("; ")) + text;
        }
    }
    return ok;
}

} // namespace

bool checkTables(ArchiveConnection &conn, QStringList *repaired, QString *error)
{
    // Tables of another engine are not listed, so an archive without MyISAM tables returns true
    // with nothing checked.
    auto tables = conn.query(QStringLiteral(
        "select table_name as zzt from information_schema.tables where table_schema = database() "
        "and engine = 'MyISAM' and table_name in ('email', 'attachments', 'origemail', 'tags')"));
    if (!tables) {
        *error = conn.lastError();
        return false;
    }
    for (qsizetype i = 0; i < tables->rowCount(); ++i) {
        const QString table = tables->text(i, 0);
        // The names come from the list above: no outside text in the statement.
        const QString name = u'`' + table + u'`';
        auto check = conn.query(QStringLiteral("check table ") + name + QStringLiteral(" medium"));
        if (!check) {
            *error = table + QStringLiteral(": ") + conn.lastError();
            return false;
        }
        QString damage;
        if (tableOk(*check, &damage))
            continue;
        auto repair = conn.query(QStringLiteral("repair table ") + name);
        QString left;
        // The second check decides whether the repair worked, not the repair's own answer. It is
        // not run when the repair statement failed, so lastError() still tells of that failure.
        auto again = repair ? conn.query(QStringLiteral("check table ") + name + QStringLiteral(" medium")) : nullptr;
        if (!repair || !again || !tableOk(*again, &left)) {
            *error = table + QStringLiteral(" (") + damage + QStringLiteral("): ")
                + (repair && again ? left : conn.lastError());
            return false;
        }
        // Tables mended before a later one fails stay in *repaired, so the caller can report them
        // in both cases.
        repaired->append(table + QStringLiteral(" (") + damage + u')');
    }
    return true;
}

} // namespace partial
