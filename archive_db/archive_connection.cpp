// The archive connection over MariaDB Connector/C. Statements without
// values go through the text protocol, statements with values through
// prepared statements; both hand back the same RowSet shapes.
#include "archive_db/archive_connection.h"

#include <errmsg.h>
#include <mysql.h>

#include <QHash>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

void initLibraryOnce()
{
    // mysql_library_init is not thread-safe; call it before anything else.
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

bool isIntegerType(enum_field_types t)
{
    switch (t) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR:
        return true;
    default:
        return false;
    }
}

// Binary strings (BLOB, BINARY, VARBINARY) carry the binary character set.
bool isBinaryType(const MYSQL_FIELD &f)
{
    if (f.charsetnr != 63)
        return false;
    switch (f.type) {
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_GEOMETRY:
        return true;
    default:
        return false;
    }
}

QVariant textValue(const MYSQL_FIELD &f, const char *data, unsigned long len)
{
    if (!data)
        return {};
    if (isIntegerType(f.type)) {
        bool ok = false;
        const QByteArray raw(data, qsizetype(len));
        const qint64 v = raw.toLongLong(&ok);
        if (ok)
            return v;
        return QString::fromLatin1(raw);
    }
    if (isBinaryType(f))
        return QByteArray(data, qsizetype(len));
    return QString::fromUtf8(data, qsizetype(len));
}

QStringList columnNames(MYSQL_RES *meta)
{
    QStringList names;
    const unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD *fields = mysql_fetch_fields(meta);
    for (unsigned i = 0; i < n; ++i)
        names << QString::fromUtf8(fields[i].name, fields[i].name_length);
    return names;
}

// Values from this size on go to the server in pieces before the statement
// runs (mysql_stmt_send_long_data), so the client never builds one packet
// holding a whole large attachment or message source next to the value.
constexpr qsizetype kLongValue = 1024 * 1024;
constexpr qsizetype kLongPiece = 1024 * 1024;

// Parameter storage that outlives mysql_stmt_execute. Byte values are
// shared with the caller's, never copied.
struct ParamBuffers
{
    std::vector<MYSQL_BIND> binds;
    std::vector<QByteArray> bytes;
    std::vector<QByteArrayList> pieces; // a long value: sent piece by piece
    std::vector<long long> ints;
    std::vector<double> doubles;
    std::vector<unsigned long> lengths;
};

void bindParams(const QList<QVariant> &params, ParamBuffers &b)
{
    const size_t n = size_t(params.size());
    b.binds.assign(n, MYSQL_BIND{});
    b.bytes.assign(n, QByteArray());
    b.pieces.assign(n, QByteArrayList());
    b.ints.assign(n, 0);
    b.doubles.assign(n, 0);
    b.lengths.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const QVariant &v = params[qsizetype(i)];
        MYSQL_BIND &bd = b.binds[i];
        if (!v.isValid() || v.isNull()) {
            bd.buffer_type = MYSQL_TYPE_NULL;
            continue;
        }
        switch (v.metaType().id()) {
        case QMetaType::QByteArray:
            b.bytes[i] = v.toByteArray();
            bd.buffer_type = MYSQL_TYPE_BLOB;
            break;
        case QMetaType::QByteArrayList: {
            // One value written as its pieces one after the other.
            const QByteArrayList list = v.value<QByteArrayList>();
            qsizetype total = 0;
            for (const QByteArray &p : list)
                total += p.size();
            if (total >= kLongValue)
                b.pieces[i] = list;
            else
                b.bytes[i] = list.join();
            bd.buffer_type = MYSQL_TYPE_BLOB;
            break;
        }
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            b.ints[i] = v.toLongLong();
            bd.buffer_type = MYSQL_TYPE_LONGLONG;
            bd.buffer = &b.ints[i];
            continue;
        case QMetaType::ULongLong:
            b.ints[i] = static_cast<long long>(v.toULongLong());
            bd.buffer_type = MYSQL_TYPE_LONGLONG;
            bd.is_unsigned = 1;
            bd.buffer = &b.ints[i];
            continue;
        case QMetaType::Double:
        case QMetaType::Float:
            b.doubles[i] = v.toDouble();
            bd.buffer_type = MYSQL_TYPE_DOUBLE;
            bd.buffer = &b.doubles[i];
            continue;
        default:
            b.bytes[i] = v.toString().toUtf8();
            bd.buffer_type = MYSQL_TYPE_STRING;
            break;
        }
        if (b.pieces[i].isEmpty() && b.bytes[i].size() >= kLongValue)
            b.pieces[i] = {b.bytes[i]};
        if (!b.pieces[i].isEmpty()) {
            b.bytes[i] = QByteArray();
            bd.buffer = nullptr; // its bytes come through sendLongValues
            continue;
        }
        b.lengths[i] = static_cast<unsigned long>(b.bytes[i].size());
        // A non-null pointer even for an empty value, or the library sends
        // NULL. constData(): data() would copy bytes shared with the caller.
        bd.buffer = const_cast<char *>(b.bytes[i].isEmpty() ? "" : b.bytes[i].constData());
        bd.buffer_length = b.lengths[i];
        bd.length = &b.lengths[i];
    }
}

bool sendLongValues(MYSQL_STMT *st, const ParamBuffers &b)
{
    for (size_t i = 0; i < b.pieces.size(); ++i) {
        for (const QByteArray &p : b.pieces[i]) {
            for (qsizetype at = 0; at < p.size(); at += kLongPiece) {
                const qsizetype len = std::min(kLongPiece, p.size() - at);
                if (mysql_stmt_send_long_data(st, unsigned(i), p.constData() + at, static_cast<unsigned long>(len)))
                    return false;
            }
        }
    }
    return true;
}

// A Galera node cut off from the cluster's primary component refuses work
// with this number and a text only a cluster's administrator reads.
constexpr unsigned kNotInCluster = 1047;

QString notInClusterText()
{
    return QStringLiteral("This database server is a node of a Galera cluster that is cut off from the rest of "
                          "the cluster, so it takes no work until it has joined it again (the server says: WSREP "
                          "has not yet prepared node for application use). Connect to another node of the "
                          "cluster, or try again later.");
}

} // namespace

struct ArchiveConnection::Impl
{
    MYSQL *mysql = nullptr;
    QString error;
    unsigned errorNumber = 0;
    qint64 insertId = 0;
    qint64 affected = 0;
    quint64 generation = 0;
    bool clusterNode = false;
    // The transaction begin() opened, until commit() or rollback(): whether
    // the server has ended it since, and how.
    bool inTransaction = false;
    bool transactionLost = false;
    bool transactionConflict = false;
    QString transactionError;
    unsigned transactionErrorNumber = 0;
    // Prepared statements by text: the run's inserts are prepared once per
    // connection, not once per message.
    QHash<QByteArray, MYSQL_STMT *> statements;

    MYSQL_STMT *statement(const QByteArray &sql);
    void forget(const QByteArray &sql);
    void closeStatements()
    {
        for (MYSQL_STMT *st : std::as_const(statements))
            mysql_stmt_close(st);
        statements.clear();
    }

    void setError(const QString &text, unsigned number)
    {
        error = number == kNotInCluster && text.contains(QLatin1String("WSREP")) ? notInClusterText() : text;
        errorNumber = number;
        // Whatever statement met it: the statements after it would run on
        // their own, outside the transaction.
        if (inTransaction && !transactionLost && errorLosesTransaction(number))
            loseTransaction(error, number);
    }
    void loseTransaction(const QString &why, unsigned number)
    {
        transactionLost = true;
        transactionError = why;
        transactionErrorNumber = number;
        transactionConflict = number == 1213;
    }
    // After a statement that worked: a server that no longer reports the
    // transaction open has ended it without a word to this statement.
    void checkTransaction()
    {
        unsigned int status = 0;
        if (inTransaction && !transactionLost && mysql
            && mariadb_get_infov(mysql, MARIADB_CONNECTION_SERVER_STATUS, &status) == 0
            && !(status & SERVER_STATUS_IN_TRANS))
            loseTransaction(QStringLiteral("the archive ended the transaction before it was committed"),
                            CR_UNKNOWN_ERROR);
    }
    // Statements after a lost transaction would go in on their own: each
    // fails as the transaction did, until rollback() (or commit()) ends it.
    bool refuseAfterLoss()
    {
        if (!inTransaction || !transactionLost)
            return false;
        error = transactionError;
        errorNumber = transactionErrorNumber;
        return true;
    }
    void endTransaction()
    {
        inTransaction = transactionLost = transactionConflict = false;
        transactionError.clear();
        transactionErrorNumber = 0;
    }
    void takeError()
    {
        if (mysql)
            setError(QString::fromUtf8(mysql_error(mysql)), mysql_errno(mysql));
    }
    void takeError(MYSQL_STMT *st) { setError(QString::fromUtf8(mysql_stmt_error(st)), mysql_stmt_errno(st)); }
    void clearError() { setError(QString(), 0); }

    bool notConnected()
    {
        if (mysql)
            return false;
        setError(QStringLiteral("Not connected to the archive database."), CR_SERVER_GONE_ERROR);
        return true;
    }

    std::unique_ptr<RowSet> runText(const QByteArray &sql, bool wantRows);
    std::unique_ptr<RowSet> runPrepared(const QByteArray &sql, const QList<QVariant> &params, bool wantRows);
};

// Reads every result of a text-protocol statement; the first one with
// columns becomes the row set.
std::unique_ptr<RowSet> ArchiveConnection::Impl::runText(const QByteArray &sql, bool wantRows)
{
    if (mysql_real_query(mysql, sql.constData(), static_cast<unsigned long>(sql.size())) != 0) {
        takeError();
        return nullptr;
    }
    std::unique_ptr<RowSet> rows;
    bool first = true;
    for (;;) {
        MYSQL_RES *res = mysql_store_result(mysql);
        if (res) {
            if (!rows) {
                rows = std::make_unique<RowSet>(columnNames(res));
                const unsigned n = mysql_num_fields(res);
                MYSQL_FIELD *fields = mysql_fetch_fields(res);
                while (MYSQL_ROW r = mysql_fetch_row(res)) {
                    unsigned long *lens = mysql_fetch_lengths(res);
                    QList<QVariant> row;
                    row.reserve(n);
                    for (unsigned i = 0; i < n; ++i)
                        row.append(textValue(fields[i], r[i], lens[i]));
                    rows->appendRow(std::move(row));
                }
            }
            mysql_free_result(res);
        } else if (mysql_field_count(mysql) != 0) {
            takeError();
            return nullptr;
        } else if (first) {
            affected = static_cast<qint64>(mysql_affected_rows(mysql));
            insertId = static_cast<qint64>(mysql_insert_id(mysql));
        }
        first = false;
        const int more = mysql_next_result(mysql);
        if (more > 0) {
            takeError();
            return nullptr;
        }
        if (more < 0)
            break;
    }
    if (!rows && wantRows)
        rows = std::make_unique<RowSet>();
    return rows;
}

MYSQL_STMT *ArchiveConnection::Impl::statement(const QByteArray &sql)
{
    if (MYSQL_STMT *st = statements.value(sql))
        return st;
    MYSQL_STMT *st = mysql_stmt_init(mysql);
    if (!st) {
        takeError();
        return nullptr;
    }
    if (mysql_stmt_prepare(st, sql.constData(), static_cast<unsigned long>(sql.size())) != 0) {
        takeError(st);
        mysql_stmt_close(st);
        return nullptr;
    }
    // Statement texts built from varying values would pile up on the server.
    if (statements.size() >= 64)
        closeStatements();
    statements.insert(sql, st);
    return st;
}

void ArchiveConnection::Impl::forget(const QByteArray &sql)
{
    if (MYSQL_STMT *st = statements.take(sql))
        mysql_stmt_close(st);
}

std::unique_ptr<RowSet> ArchiveConnection::Impl::runPrepared(const QByteArray &sql, const QList<QVariant> &params,
                                                            bool wantRows)
{
    MYSQL_STMT *st = statement(sql);
    if (!st)
        return nullptr;
    // Any failure drops the statement: the next use prepares it afresh.
    struct Dropper
    {
        Impl *impl;
        const QByteArray &sql;
        MYSQL_STMT *st;
        bool keep = false;
        ~Dropper()
        {
            if (keep)
                mysql_stmt_free_result(st);
            else
                impl->forget(sql);
        }
    } dropper{this, sql, st};

    if (mysql_stmt_param_count(st) != static_cast<unsigned long>(params.size())) {
        setError(QStringLiteral("The statement takes %1 values, %2 were given.")
                     .arg(mysql_stmt_param_count(st))
                     .arg(params.size()),
                 CR_PARAMS_NOT_BOUND);
        return nullptr;
    }
    ParamBuffers pb;
    if (!params.isEmpty()) {
        bindParams(params, pb);
        if (mysql_stmt_bind_param(st, pb.binds.data()) || !sendLongValues(st, pb)) {
            takeError(st);
            return nullptr;
        }
    }
    if (mysql_stmt_execute(st) != 0) {
        takeError(st);
        return nullptr;
    }
    affected = static_cast<qint64>(mysql_stmt_affected_rows(st));
    insertId = static_cast<qint64>(mysql_stmt_insert_id(st));

    MYSQL_RES *meta = mysql_stmt_result_metadata(st);
    if (!meta) {
        dropper.keep = true;
        return wantRows ? std::make_unique<RowSet>() : nullptr;
    }
    auto rows = std::make_unique<RowSet>(columnNames(meta));
    const unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD *fields = mysql_fetch_fields(meta);

    if (mysql_stmt_store_result(st) != 0) {
        takeError(st);
        mysql_free_result(meta);
        return nullptr;
    }
    std::vector<MYSQL_BIND> out(n, MYSQL_BIND{});
    std::vector<long long> ints(n, 0);
    std::vector<unsigned long> lens(n, 0);
    std::vector<my_bool> nulls(n, 0);
    std::vector<char> probe(n, 0);
    for (unsigned i = 0; i < n; ++i) {
        out[i].is_null = &nulls[i];
        out[i].length = &lens[i];
        if (isIntegerType(fields[i].type)) {
            out[i].buffer_type = MYSQL_TYPE_LONGLONG;
            out[i].buffer = &ints[i];
            out[i].is_unsigned = (fields[i].flags & UNSIGNED_FLAG) ? 1 : 0;
        } else {
            // Length first, then the whole value through fetch_column.
            out[i].buffer_type = isBinaryType(fields[i]) ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
            out[i].buffer = &probe[i];
            out[i].buffer_length = 0;
        }
    }
    if (mysql_stmt_bind_result(st, out.data())) {
        takeError(st);
        mysql_free_result(meta);
        return nullptr;
    }
    for (;;) {
        const int rc = mysql_stmt_fetch(st);
        if (rc == MYSQL_NO_DATA)
            break;
        if (rc == 1) {
            takeError(st);
            mysql_free_result(meta);
            return nullptr;
        }
        QList<QVariant> row;
        row.reserve(n);
        for (unsigned i = 0; i < n; ++i) {
            if (nulls[i]) {
                row.append(QVariant());
                continue;
            }
            if (out[i].buffer_type == MYSQL_TYPE_LONGLONG) {
                row.append(qint64(ints[i]));
                continue;
            }
            QByteArray data(qsizetype(lens[i]), Qt::Uninitialized);
            if (lens[i] > 0) {
                MYSQL_BIND col{};
                unsigned long got = 0;
                col.buffer_type = out[i].buffer_type;
                col.buffer = data.data();
                col.buffer_length = lens[i];
                col.length = &got;
                if (mysql_stmt_fetch_column(st, &col, i, 0) != 0) {
                    takeError(st);
                    mysql_free_result(meta);
                    return nullptr;
                }
                if (got < lens[i])
                    data.truncate(qsizetype(got));
            }
            if (out[i].buffer_type == MYSQL_TYPE_BLOB)
                row.append(data);
            else
                row.append(QString::fromUtf8(data));
        }
        rows->appendRow(std::move(row));
    }
    mysql_free_result(meta);
    dropper.keep = true;
    return rows;
}

ArchiveConnection::ArchiveConnection() : d(std::make_unique<Impl>()) {}

ArchiveConnection::~ArchiveConnection() { close(); }

bool ArchiveConnection::connect(const Params &p)
{
    close();
    initLibraryOnce();
    d->clearError();
    d->mysql = mysql_init(nullptr);
    if (!d->mysql) {
        d->setError(QStringLiteral("Out of memory."), CR_OUT_OF_MEMORY);
        return false;
    }
    const unsigned connectTimeout = unsigned(qMax(1, p.connectTimeoutSec));
    const unsigned rwTimeout = unsigned(qMax(1, p.readWriteTimeoutSec));
    const my_bool reconnect = 0;
    const unsigned long maxPacket = 1024UL * 1024UL * 1024UL;
    mysql_options(d->mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_options(d->mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(d->mysql, MYSQL_OPT_READ_TIMEOUT, &rwTimeout);
    mysql_options(d->mysql, MYSQL_OPT_WRITE_TIMEOUT, &rwTimeout);
    mysql_options(d->mysql, MYSQL_OPT_RECONNECT, &reconnect);
    mysql_options(d->mysql, MYSQL_OPT_MAX_ALLOWED_PACKET, &maxPacket);
    // We never load files; a server must not be able to ask for one of ours.
    const unsigned localInfile = 0;
    mysql_options(d->mysql, MYSQL_OPT_LOCAL_INFILE, &localInfile);
    // As every MySQL client: "localhost" is the server's Unix socket (the
    // library's default path, or MYSQL_UNIX_PORT), any other name is TCP.
    if (p.host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
        const unsigned protocol = MYSQL_PROTOCOL_TCP;
        mysql_options(d->mysql, MYSQL_OPT_PROTOCOL, &protocol);
    }

    const QByteArray host = p.host.toUtf8();
    const QByteArray user = p.user.toUtf8();
    const QByteArray password = p.password.toUtf8();
    const QByteArray database = p.database.toUtf8();
    if (!mysql_real_connect(d->mysql, host.constData(), user.constData(), password.constData(),
                            database.isEmpty() ? nullptr : database.constData(), p.port, nullptr,
                            CLIENT_MULTI_RESULTS)) {
        d->takeError();
        mysql_close(d->mysql);
        d->mysql = nullptr;
        return false;
    }
    // The server's idle limit for this session follows the read time-out.
    const QByteArray wait = "SET SESSION wait_timeout = " + QByteArray::number(rwTimeout);
    if (mysql_real_query(d->mysql, wait.constData(), static_cast<unsigned long>(wait.size())) != 0) {
        d->takeError();
        mysql_close(d->mysql);
        d->mysql = nullptr;
        return false;
    }
    // Such a node takes connections and answers SHOW, but no statement on a
    // table. (A server that is no cluster node says OFF to both.)
    const auto shows = [&](const QByteArray &sql) {
        QByteArray value;
        if (mysql_real_query(d->mysql, sql.constData(), static_cast<unsigned long>(sql.size())) != 0)
            return value;
        MYSQL_RES *res = mysql_store_result(d->mysql);
        MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr;
        if (row && row[1])
            value = row[1];
        if (res)
            mysql_free_result(res);
        return value;
    };
    d->clusterNode = shows("SHOW VARIABLES LIKE 'wsrep_on'") == "ON";
    if (d->clusterNode && shows("SHOW STATUS LIKE 'wsrep_ready'") != "ON") {
        d->setError(QStringLiteral("WSREP"), kNotInCluster);
        mysql_close(d->mysql);
        d->mysql = nullptr;
        return false;
    }
    ++d->generation;
    return true;
}

void ArchiveConnection::close()
{
    d->endTransaction();
    d->closeStatements();
    if (d->mysql) {
        mysql_close(d->mysql);
        d->mysql = nullptr;
    }
}

bool ArchiveConnection::isConnected()
{
    if (!d->mysql)
        return false;
    if (mysql_ping(d->mysql) != 0) {
        d->takeError();
        return false;
    }
    return true;
}

bool ArchiveConnection::isOpen() const { return d->mysql != nullptr; }

QString ArchiveConnection::lastError() const { return d->error; }
unsigned ArchiveConnection::lastErrorNumber() const { return d->errorNumber; }

bool ArchiveConnection::errorLosesTransaction(unsigned n)
{
    switch (n) {
    case 1213: // deadlock victim
    case 1927: // connection killed
    case 1053: // server shutdown
    case 4031: // idle session closed by the server
    case 1047: // a cluster node cut off from the cluster: it commits nothing
        return true;
    default:
        // Client-side: the session is gone (2006 gone away, 2013 lost, ...).
        return n == CR_SERVER_GONE_ERROR || n == CR_SERVER_LOST || n == CR_CONN_HOST_ERROR
            || n == CR_CONNECTION_ERROR || n == CR_SERVER_LOST_EXTENDED;
    }
}

bool ArchiveConnection::lastErrorLostTransaction() const { return errorLosesTransaction(d->errorNumber); }

quint64 ArchiveConnection::generation() const { return d->generation; }
bool ArchiveConnection::isClusterNode() const { return d->mysql && d->clusterNode; }

bool ArchiveConnection::exec(const QString &sql, const QList<QVariant> &params)
{
    if (d->notConnected() || d->refuseAfterLoss())
        return false;
    d->clearError();
    const QByteArray text = sql.toUtf8();
    // A result set produced by a command is read and dropped.
    if (params.isEmpty())
        d->runText(text, false);
    else
        d->runPrepared(text, params, false);
    if (d->errorNumber != 0)
        return false;
    d->checkTransaction();
    return true;
}

std::unique_ptr<RowSet> ArchiveConnection::query(const QString &sql, const QList<QVariant> &params)
{
    if (d->notConnected() || d->refuseAfterLoss())
        return nullptr;
    d->clearError();
    const QByteArray text = sql.toUtf8();
    auto rows = params.isEmpty() ? d->runText(text, true) : d->runPrepared(text, params, true);
    if (d->errorNumber != 0)
        return nullptr;
    d->checkTransaction();
    return rows;
}

qint64 ArchiveConnection::lastInsertId() const { return d->insertId; }
qint64 ArchiveConnection::affectedRows() const { return d->affected; }

bool ArchiveConnection::begin()
{
    d->endTransaction();
    if (!exec(QStringLiteral("START TRANSACTION")))
        return false;
    d->inTransaction = true;
    return true;
}

bool ArchiveConnection::commit()
{
    // A transaction the server ended before would commit nothing: the
    // statements since went in on their own.
    if (d->inTransaction && d->transactionLost) {
        const QString why = d->transactionError;
        const unsigned number = d->transactionErrorNumber;
        d->endTransaction();
        d->setError(why, number);
        return false;
    }
    d->endTransaction();
    return exec(QStringLiteral("COMMIT"));
}

bool ArchiveConnection::rollback()
{
    d->endTransaction();
    return exec(QStringLiteral("ROLLBACK"));
}

bool ArchiveConnection::transactionLost() const { return d->inTransaction && d->transactionLost; }
QString ArchiveConnection::transactionLostError() const { return d->transactionError; }
bool ArchiveConnection::transactionLostInConflict() const { return d->transactionConflict; }

QString ArchiveConnection::escape(const QString &value) const
{
    const QByteArray in = value.toUtf8();
    if (!d->mysql) {
        // No connection to ask: the escaping that is safe in either quoting mode
        // is not available, so quotes are doubled and backslashes doubled.
        QString out;
        out.reserve(value.size());
        for (QChar c : value) {
            if (c == QLatin1Char('\''))
                out += QLatin1String("''");
            else if (c == QLatin1Char('\\'))
                out += QLatin1String("\\\\");
            else
                out += c;
        }
        return out;
    }
    QByteArray out(in.size() * 2 + 1, Qt::Uninitialized);
    const unsigned long n =
        mysql_real_escape_string(d->mysql, out.data(), in.constData(), static_cast<unsigned long>(in.size()));
    if (n == static_cast<unsigned long>(-1))
        return QString();
    out.truncate(qsizetype(n));
    return QString::fromUtf8(out);
}

qint64 ArchiveConnection::connectionId() const
{
    return d->mysql ? static_cast<qint64>(mysql_thread_id(d->mysql)) : 0;
}

int ArchiveConnection::prepareOnly(const QString &sql)
{
    if (d->notConnected())
        return -1;
    d->clearError();
    MYSQL_STMT *st = mysql_stmt_init(d->mysql);
    if (!st) {
        d->takeError();
        return -1;
    }
    const QByteArray text = sql.toUtf8();
    int count = -1;
    if (mysql_stmt_prepare(st, text.constData(), static_cast<unsigned long>(text.size())) == 0)
        count = int(mysql_stmt_param_count(st));
    else
        d->takeError(st);
    mysql_stmt_close(st);
    return count;
}
