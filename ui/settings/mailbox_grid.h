// The mailbox grid of the settings window as a table model: one row per
// mailbox entry with its archive box (column 0), its name (1) and its two
// attachment choices (2, 3) held as the tags "1", "-1", "0" until Save.
// A check-box click reaches cellAction, which applies the grid's rules,
// over the selection when several rows are selected.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>

class MailboxGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Row
    {
        QString url;  // field 0 of the entry, as stored
        QString name; // shown
        bool archive = false;
        QString attachTag = QStringLiteral("-1"), inlineTag = QStringLiteral("-1");
    };

    explicit MailboxGridModel(QObject *parent = nullptr);

    // Rows from the entries (padded with "0" for display only).
    void load(const QStringList &entries);
    const QList<Row> &rows() const { return m_rows; }
    Row row(int r) const { return m_rows.value(r); }

    // The live entry list that the row tint reads (App::mailBoxesMM).
    void setLiveEntries(const QStringList *entries) { m_live = entries; }
    void setTint(const QColor &accent, bool dark);

    // A click on the check box of (row, col). With selected holding more
    // than one row the change spreads over them; the global boxes decide
    // the override that an indeterminate attachment cell turns into.
    void cellAction(int row, int col, const QList<int> &selected, bool skipAttachments, bool skipInline);

    // Headings, Qt's views and the click hook.
    void setHeadings(const QStringList &headings);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // A check state set by the view is a click: column 0 takes it, then
    // checkClicked asks the window to handle the click.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

Q_SIGNALS:
    void checkClicked(int row, int col);

private:
    void archiveRule(Row &r);
    void changedRow(int r);

    QList<Row> m_rows;
    QStringList m_headings;
    const QStringList *m_live = nullptr;
    QColor m_accent;
    bool m_dark = false;
};
