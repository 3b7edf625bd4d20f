// A query result held in memory: named columns, rows of values. Both the
// archive database and the mail client's store hand results back as this,
// so no library type leaves its adapter.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class RowSet
{
public:
    RowSet() = default;
    explicit RowSet(QStringList columns) : m_columns(std::move(columns)) {}

    const QStringList &columns() const { return m_columns; }
    qsizetype columnCount() const { return m_columns.size(); }
    qsizetype rowCount() const { return m_rows.size(); }
    bool isEmpty() const { return m_rows.isEmpty(); }

    // Column index by name (case-insensitive, as the databases treat it); -1 if none.
    int columnIndex(const QString &name) const
    {
        for (int i = 0; i < m_columns.size(); ++i)
            if (m_columns[i].compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }

    // A NULL value is an invalid QVariant; text columns hold QString,
    // binary columns QByteArray, integers qint64.
    QVariant value(qsizetype row, int column) const
    {
        if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_rows[row].size())
            return {};
        return m_rows[row][column];
    }
    QVariant value(qsizetype row, const QString &column) const { return value(row, columnIndex(column)); }
    QString text(qsizetype row, int column) const { return value(row, column).toString(); }
    QString text(qsizetype row, const QString &column) const { return value(row, column).toString(); }
    QByteArray bytes(qsizetype row, const QString &column) const { return value(row, column).toByteArray(); }

    void appendRow(QList<QVariant> row) { m_rows.append(std::move(row)); }
    const QList<QList<QVariant>> &rows() const { return m_rows; }

private:
    QStringList m_columns;
    QList<QList<QVariant>> m_rows;
};
