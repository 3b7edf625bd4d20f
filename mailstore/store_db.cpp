/*
 * Wraps one sqlite3 connection and its statements. Both open calls drop the old connection, then
 * go through openWith and finishOpen, which adds the concat function and reads the schema; d->db
 * is set only after that, so isOpen means the schema could be read. exec keeps statements with
 * bound values in a cache until close, while query compiles its own, copies the rows out and
 * finalizes it. Failures come back as false or nullptr with the text in m_error, which the next
 * open, exec or query clears.
 */
#include "mailstore/store_db.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sqlite3.h>

namespace mailstore {

namespace {

// concat() as newer SQLite has it: every argument as text, NULL as empty.
void concatFunction(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    QByteArray out;
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
            continue;
        // The text is asked for before its length: this call may convert a number to text, and the
        // byte count must be that of the converted value.
        const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[i]));
        out.append(text, sqlite3_value_bytes(argv[i]));
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because out is gone on return.
    sqlite3_result_text(ctx, out.constData(), int(out.size()), SQLITE_TRANSIENT);
}

int stopRequested(void *flag)
{
    // A nonzero return makes SQLite break off the running statement with SQLITE_INTERRUPT, so exec
    // or query reports a failure.
    return static_cast<const std::atomic<bool> *>(flag)->load() ? 1 : 0;
}

QString dbMessage(sqlite3 *db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

} // namespace

struct StoreDb::Impl
{
    sqlite3 *db = nullptr;
    QHash<QString, sqlite3_stmt *> cache;

    // Statements are finalized first, since sqlite3_close_v2 keeps a connection alive while it
    // still has some. A second call finds cache and db empty and does nothing.
    void close()
    {
        for (sqlite3_stmt *s : std::as_const(cache))
            sqlite3_finalize(s);
        cache.clear();
        if (db)
            sqlite3_close_v2(db);
        db = nullptr;
    }
};

StoreDb::StoreDb() : d(std::make_unique<Impl>()) {}
StoreDb::~StoreDb() { d->close(); }

bool StoreDb::isOpen() const { return d->db != nullptr; }

// The handler belongs to the open connection: set it after opening and again after each reopening,
// as a call on a closed one does nothing.
void StoreDb::stopWhen(const std::atomic<bool> *stop)
{
    if (!d->db)
        return;
    // Asked every few thousand steps of the virtual machine: cheap, and a
    // long count stops within milliseconds.
    sqlite3_progress_handler(d->db, stop ? 4000 : 0, stop ? stopRequested : nullptr,
                             const_cast<std::atomic<bool> *>(stop));
}

void StoreDb::close() { d->close(); }

QByteArray StoreDb::readOnlyUri(const QString &path)
{
    // Percent-encode all but the unreserved characters and "/" so that "?",
    // "#" and "%" in a folder name stay part of the path.
    const QString abs = QFileInfo(path).absoluteFilePath();
    // A file "/mail/a?b.db" becomes "file:/mail/a%3Fb.db?mode=ro", so the one bare "?" starts the
    // parameters.
    QByteArray uri = "file:" + abs.toUtf8().toPercentEncoding("/") + "?mode=ro";
    // Even a read-only reader of a WAL database leaves "-wal" and "-shm"
    // files behind. When no writer has them open (no "-wal" file), the
    // database file alone is the whole state: read it as immutable.
    QFile f(abs);
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray head = f.read(20);
        // Byte 18 of an SQLite header is the write version, 2 for WAL. A file shorter than 20
        // bytes counts as not WAL and gets the plain URI.
        const bool wal = head.size() == 20 && head.startsWith("SQLite format 3") && head[18] == 2;
        if (wal && !QFileInfo::exists(abs + QStringLiteral("-wal")) && !QFileInfo::exists(abs + QStringLiteral("-shm")))
            uri += "&immutable=1";
    }
    return uri;
}

static bool finishOpen(sqlite3 *db, QString &error)
{
    sqlite3_extended_result_codes(db, 1);
    // Waits up to 5000 ms for a lock held by another connection instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    if (sqlite3_create_function_v2(db, "concat", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   concatFunction, nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = dbMessage(db);
        return false;
    }
    // sqlite opens lazily: read the schema now so that a file that is not a
    // database fails here, as a connection error.
    char *msg = nullptr;
    if (sqlite3_exec(db, "select count(*) from sqlite_master", nullptr, nullptr, &msg) != SQLITE_OK) {
        error = msg ? QString::fromUtf8(msg) : dbMessage(db);
        sqlite3_free(msg);
        return false;
    }
    return true;
}

bool StoreDb::openReadOnly(const QString &path)
{
    d->close();
    m_error.clear();
    m_readOnly = true;
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        m_error = QStringLiteral("unable to open database file");
        return false;
    }
    return openWith(readOnlyUri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
}

bool StoreDb::openReadWrite(const QString &path, bool create)
{
    d->close();
    m_error.clear();
    m_readOnly = false;
    // The path goes in as a plain name, without the URI flag; attach follows m_readOnly and then
    // binds a plain path too.
    return openWith(path.toUtf8(), SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0));
}

bool StoreDb::openWith(const QByteArray &name, int flags)
{
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    // sqlite3_open_v2 usually hands out a handle even when it fails. That handle holds the error
    // text, so the text is read first and the handle closed after.
    if (rc != SQLITE_OK || !finishOpen(db, m_error)) {
        if (m_error.isEmpty())
            m_error = dbMessage(db);
        sqlite3_close_v2(db);
        return false;
    }
    d->db = db;
    return true;
}

bool StoreDb::attach(const QString &path, const QString &schema)
{
    // The schema name is ours, never outside input; the file name is bound.
    if (m_readOnly && !QFileInfo::exists(path)) {
        m_error = QStringLiteral("unable to open database: %1").arg(path);
        return false;
    }
    const QString sql = QStringLiteral("attach ? as ") + schema;
    const QVariant file = m_readOnly ? QVariant(QString::fromUtf8(readOnlyUri(path)))
                                     : QVariant(path);
    return exec(sql, {file});
}

namespace {

bool bindAll(sqlite3_stmt *st, const QList<QVariant> &values)
{
    // A cached statement may still hold the last run's values: bindings can be changed only after
    // a reset, and clearing turns a parameter without a new value into NULL. More values than
    // parameters make the bind fail.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &v = values[i];
        int rc;
        if (!v.isValid() || v.isNull()) {
            rc = sqlite3_bind_null(st, i + 1);
        } else if (v.typeId() == QMetaType::QByteArray) {
            const QByteArray b = v.toByteArray();
            rc = sqlite3_bind_blob64(st, i + 1, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
        } else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong
                   || v.typeId() == QMetaType::UInt || v.typeId() == QMetaType::ULongLong
                   || v.typeId() == QMetaType::Bool) {
            rc = sqlite3_bind_int64(st, i + 1, v.toLongLong());
        } else if (v.typeId() == QMetaType::Double) {
            rc = sqlite3_bind_double(st, i + 1, v.toDouble());
        } else {
            const QByteArray t = v.toString().toUtf8();
            rc = sqlite3_bind_text64(st, i + 1, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        }
        if (rc != SQLITE_OK)
            return false;
    }
    return true;
}

} // namespace

static sqlite3_stmt *prepare(sqlite3 *db, QHash<QString, sqlite3_stmt *> &cache, const QString &sql,
                             bool keep)
{
    if (keep) {
        if (sqlite3_stmt *s = cache.value(sql))
            return s;
    }
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *st = nullptr;
    // Only the first statement of the text is compiled, as no tail pointer is passed.
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return nullptr;
    }
    if (st && keep)
        cache.insert(sql, st);
    return st;
}

bool StoreDb::exec(const QString &sql, const QList<QVariant> &values)
{
    m_error.clear();
    if (!d->db) {
        m_error = QStringLiteral("database not open");
        return false;
    }
    // Statements with bound values are cached (the fixture builder repeats
    // them thousands of times); others are prepared once.
    const bool keep = !values.isEmpty();
    sqlite3_stmt *st = prepare(d->db, d->cache, sql, keep);
    if (!st) {
        m_error = dbMessage(d->db);
        return false;
    }
    bool ok = bindAll(st, values);
    if (ok) {
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        ok = rc == SQLITE_DONE;
    }
    if (!ok)
        m_error = dbMessage(d->db);
    // A statement left unreset could keep its transaction and locks open, so the cached one is
    // reset here even after a failure.
    if (keep)
        sqlite3_reset(st);
    else
        sqlite3_finalize(st);
    return ok;
}

std::unique_ptr<RowSet> StoreDb::query(const QString &sql, const QList<QVariant> &values, bool packed)
{
    m_error.clear();
    if (!d->db) {
        m_error = QStringLiteral("database not open");
        return nullptr;
    }
    sqlite3_stmt *st = prepare(d->db, d->cache, sql, false);
    if (!st) {
        m_error = dbMessage(d->db);
        return nullptr;
    }
    if (!bindAll(st, values)) {
        m_error = dbMessage(d->db);
        sqlite3_finalize(st);
        return nullptr;
    }
    const int n = sqlite3_column_count(st);
    QStringList cols;
    for (int i = 0; i < n; ++i)
        cols << QString::fromUtf8(sqlite3_column_name(st, i));
    auto rows = std::make_unique<RowSet>(cols);
    if (packed)
        rows->setPacked();
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        QList<QVariant> row;
        row.reserve(n);
        for (int i = 0; i < n; ++i) {
            // The type is read before the value, as SQLite leaves it undefined after a conversion.
            switch (sqlite3_column_type(st, i)) {
            case SQLITE_NULL:
                row.append(QVariant());
                break;
            case SQLITE_INTEGER:
                row.append(QVariant(qint64(sqlite3_column_int64(st, i))));
                break;
            case SQLITE_FLOAT:
                row.append(QVariant(sqlite3_column_double(st, i)));
                break;
            case SQLITE_BLOB: {
                const void *p = sqlite3_column_blob(st, i);
                row.append(QVariant(QByteArray(static_cast<const char *>(p), sqlite3_column_bytes(st, i))));
                break;
            }
            default: {
                const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
                row.append(QVariant(QString::fromUtf8(p, sqlite3_column_bytes(st, i))));
            }
            }
        }
        rows->appendRow(std::move(row));
    }
    // A statement that failed or was interrupted midway gives nullptr; the rows read so far are
    // dropped, so a caller does not take a part for the whole.
    if (rc != SQLITE_DONE) {
        m_error = dbMessage(d->db);
        sqlite3_finalize(st);
        return nullptr;
    }
    sqlite3_finalize(st);
    return rows;
}

qint64 StoreDb::lastInsertId() const
{
    // -1 means no open connection; SQLite itself gives 0 when nothing was inserted on this one.
    return d->db ? qint64(sqlite3_last_insert_rowid(d->db)) : -1;
}

} // namespace mailstore
