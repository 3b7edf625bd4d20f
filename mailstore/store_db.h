// The one place that speaks sqlite3. A small owning wrapper: open, run,
// read rows into a RowSet; the error text of the last failure.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>

#include "platform/rowset.h"

namespace mailstore {

class StoreDb
{
public:
    StoreDb();
    ~StoreDb();
    StoreDb(const StoreDb &) = delete;
    StoreDb &operator=(const StoreDb &) = delete;

    // Read-only: never creates or changes a file. The file must already be
    // an SQLite database, or opening fails.
    bool openReadOnly(const QString &path);
    // Read-write, creating the file when create is set (the fixture builder).
    bool openReadWrite(const QString &path, bool create);
    void close();
    bool isOpen() const;

    // ATTACH ? AS schema, the file name bound (read-only URI when the main
    // database is read-only).
    bool attach(const QString &path, const QString &schema);
    // Runs a statement with values bound to its ? parameters in order.
    bool exec(const QString &sql, const QList<QVariant> &values = {});
    // Runs a query and returns all of its rows (packed: see RowSet); nullptr on failure.
    std::unique_ptr<RowSet> query(const QString &sql, const QList<QVariant> &values = {}, bool packed = false);
    qint64 lastInsertId() const;
    // A statement running while *stop is true ends as failed ("interrupted").
    // stop must outlive the connection, or be reset with nullptr.
    void stopWhen(const std::atomic<bool> *stop);

    // The database's own message of the last failure.
    QString error() const { return m_error; }

    // "file:" URI for a path, with mode=ro.
    static QByteArray readOnlyUri(const QString &path);

private:
    bool openWith(const QByteArray &name, int flags);
    struct Impl;
    std::unique_ptr<Impl> d;
    QString m_error;
    bool m_readOnly = false;
};

} // namespace mailstore
