// One connection to the archive database (MariaDB Connector/C behind it).
// Values are always bound, never pasted into statement text. The object
// outlives its sessions: connect() and close() reconnect or close it in
// place, so a reference to it stays valid across a reconnect.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

#include "platform/rowset.h"

class ArchiveConnection
{
public:
    struct Params
    {
        QString host;
        unsigned port = 3306;
        QString user;
        QString password;
        QString database;
        // An unreachable server never freezes us for long. It also bounds
        // the wait for the server's greeting.
        int connectTimeoutSec = 5;
        int readWriteTimeoutSec = 14400;
    };

    ArchiveConnection();
    ~ArchiveConnection();
    ArchiveConnection(const ArchiveConnection &) = delete;
    ArchiveConnection &operator=(const ArchiveConnection &) = delete;

    // Connects with utf8mb4; false and lastError() on failure.
    bool connect(const Params &p);
    void close();
    // A real round trip to the server (automatic reconnect is off).
    bool isConnected();
    // Whether a session was made and not closed since (no round trip).
    bool isOpen() const;
    // Counts successful connects: a caller that saw another value earlier
    // knows its session, and what it left open there, has gone.
    quint64 generation() const;
    // Whether the session is on a Galera cluster node (wsrep_on), as seen
    // when it was made.
    bool isClusterNode() const;

    QString lastError() const;
    unsigned lastErrorNumber() const;
    // Whether the last failure has already ended the open transaction on
    // the server (deadlock, lost session, ...): nothing of it was kept.
    bool lastErrorLostTransaction() const;
    static bool errorLosesTransaction(unsigned errorNumber);
    // A deadlock, or on a Galera cluster a transaction that lost to another
    // node's (certification): the transaction is gone, the session is not.
    bool lastErrorIsConflict() const { return lastErrorNumber() == 1213; }

    // Runs a statement with bound values: QString -> text (utf8mb4),
    // QByteArray -> BLOB, QByteArrayList -> one BLOB of its pieces in order
    // (no joined copy is made), integer types -> BIGINT, an invalid QVariant
    // -> NULL. Statements with values stay prepared on the connection for
    // their next use.
    bool exec(const QString &sql, const QList<QVariant> &params = {});
    // A query; nullptr and lastError() on failure.
    std::unique_ptr<RowSet> query(const QString &sql, const QList<QVariant> &params = {});
    qint64 lastInsertId() const;
    qint64 affectedRows() const;

    bool begin();
    // Fails without sending COMMIT when the transaction was lost already.
    bool commit();
    bool rollback();
    // Whether the server ended the transaction begin() opened before its
    // commit (a deadlock, a cluster that certified another node's write
    // first, a lost session), whichever statement met it: nothing of it is
    // kept; every statement after it fails with its error until rollback(),
    // so none goes in on its own. Its error text, and whether it was a
    // conflict with another writer.
    bool transactionLost() const;
    QString transactionLostError() const;
    bool transactionLostInConflict() const;

    // The connection's own escaping (safe under NO_BACKSLASH_ESCAPES), for
    // the few places where a value must stand inside statement text.
    QString escape(const QString &value) const;

    // Prepares sql on the server without running it: the number of values
    // it takes, or -1 with lastError().
    int prepareOnly(const QString &sql);

    // The server's id of this session (for KILL), 0 when not connected.
    qint64 connectionId() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
