// The archiving rule grid as a table model: one row per rule of the shown
// mailbox (seven columns, one per rule field), then 21 blank rows for new
// rules. It holds the connector rules of the keys and of the end of an
// edit, and encodes its rows back into rule fields.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include "mailstore/mailbox_entry.h"

class RuleGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int kBlankRows = 21;

    explicit RuleGridModel(QObject *parent = nullptr);

    // The two connector words (the user's language; compared without case).
    void setConnectors(const QString &orWord, const QString &andWord);
    void setHeadings(const QStringList &headings);

    void clear();
    // Rows for the rule fields of an entry (field 4 on), then the blank rows.
    void load(const QStringList &ruleFields);
    // The rule fields the rows make: rows whose texts (columns 0, 2, 3, 4, 6)
    // are all empty are passed over; each text trimmed and cleaned.
    QStringList encode() const;

    QString cell(int row, int col) const;
    void setCell(int row, int col, const QString &text);
    bool holdsConnector(int row, int col) const;

    // The connector step at the end of an edit of (row, col).
    void editEnded(int row, int col);
    // Tab (or Shift+Tab) in the cell (row, col) in edit: adjusts the
    // connectors as the keys do and gives the cell to open next (row -1: none).
    struct Cell { int row, col; };
    Cell tab(int row, int col, bool shift);
    // Backspace or Delete with these rows selected: each goes and a blank
    // row takes its place at the bottom.
    void removeRules(QList<int> rows);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

private:
    bool empty(int row, int col) const { return cell(row, col).trimmed().isEmpty(); }

    QList<mbentry::Rule> m_rows;
    QStringList m_headings;
    QString m_or = QStringLiteral("or"), m_and = QStringLiteral("and");
};
