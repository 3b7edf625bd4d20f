/*
 * Serves the retention listing to a table view, with the shown name in column 0 and the editable
 * keep code in column 1. load replaces all rows at once, and edits then change only the keep text
 * of a row. storedNames and keepCells walk the rows in the same order, which lets rebuildOverrides
 * pair them by position.
 */
#include "ui/settings/retention_grid.h"

RetentionGridModel::RetentionGridModel(QObject *parent) : QAbstractTableModel(parent) {}

void RetentionGridModel::setHeadings(const QStringList &headings)
{
    m_headings = headings;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, 1);
}

void RetentionGridModel::load(const QList<prefsui::RetentionRow> &rows)
{
    // A reset makes persistent indexes invalid, including the one the grid's delegate holds for
    // its last edited cell.
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

QStringList RetentionGridModel::storedNames() const
{
    QStringList out;
    for (const auto &r : m_rows)
        out << r.stored;
    return out;
}

QStringList RetentionGridModel::keepCells() const
{
    QStringList out;
    for (const auto &r : m_rows)
        out << r.keep;
    return out;
}

int RetentionGridModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int RetentionGridModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 2; }

QVariant RetentionGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const prefsui::RetentionRow &r = m_rows[index.row()];
    const bool keep = index.column() == 1;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return keep ? r.keep : r.display;
    case Qt::ToolTipRole: return keep && !r.tooltip.isEmpty() ? QVariant(r.tooltip) : QVariant();
    case Qt::TextAlignmentRole: return keep ? QVariant(Qt::AlignCenter) : QVariant();
    default: return {};
    }
}

QVariant RetentionGridModel::headerData(int section, Qt::Orientation o, int role) const
{
    // A section without a heading gets an empty text, since value tolerates positions past the
    // end.
    if (o == Qt::Horizontal && role == Qt::DisplayRole)
        return m_headings.value(section);
    return {};
}

Qt::ItemFlags RetentionGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 1)
        f |= Qt::ItemIsEditable;
    return f;
}

bool RetentionGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.column() != 1 || index.row() >= m_rows.size())
        return false;
    // Text that fails the check empties the cell, and the edit still counts as accepted: true is
    // returned and the views are told.
    m_rows[index.row()].keep = prefsui::keepCheck(value.toString());
    Q_EMIT dataChanged(index, index);
    return true;
}
