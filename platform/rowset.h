// In platform/ with the other plain types: the adapters hand results back
// as it, and everything above them reads it.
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

    // From now on rows are kept packed, one block of bytes each (texts as
    // UTF-8): about a third of the memory, for large results read once.
    // Only null, text, bytes, integers and doubles keep their type.
    void setPacked() { m_packed = true; }

    const QStringList &columns() const { return m_columns; }
    qsizetype columnCount() const { return m_columns.size(); }
    qsizetype rowCount() const { return m_packed ? m_packedRows.size() : m_rows.size(); }
    bool isEmpty() const { return rowCount() == 0; }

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
        if (m_packed)
            return packedValue(row, column);
        if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_rows[row].size())
            return {};
        return m_rows[row][column];
    }
    QVariant value(qsizetype row, const QString &column) const { return value(row, columnIndex(column)); }
    QString text(qsizetype row, int column) const { return value(row, column).toString(); }
    QString text(qsizetype row, const QString &column) const { return value(row, column).toString(); }
    QByteArray bytes(qsizetype row, const QString &column) const { return value(row, column).toByteArray(); }

    void appendRow(QList<QVariant> row)
    {
        if (m_packed)
            m_packedRows.append(pack(row));
        else
            m_rows.append(std::move(row));
    }

private:
    static QByteArray pack(const QList<QVariant> &row);
    QVariant packedValue(qsizetype row, int column) const;

    QStringList m_columns;
    QList<QList<QVariant>> m_rows;
    bool m_packed = false;
    QList<QByteArray> m_packedRows;
};
