// The retention override grid as a table model: one row per archived or
// selected mailbox, its name shown decoded (column 0) and its keep code
// (column 1, editable, with the unit spelt out in its tooltip). What an
// edit leaves in a Keep cell is a valid keep code or nothing.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include "ui/settings/prefs_values.h"

class RetentionGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit RetentionGridModel(QObject *parent = nullptr);

    void setHeadings(const QStringList &headings);
    void load(const QList<prefsui::RetentionRow> &rows);
    void clear() { load({}); }
    const QList<prefsui::RetentionRow> &rows() const { return m_rows; }
    QStringList storedNames() const;
    QStringList keepCells() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // The end of an edit: the keep check runs on the text.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

private:
    QList<prefsui::RetentionRow> m_rows;
    QStringList m_headings;
};
