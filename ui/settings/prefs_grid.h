// The grid view and cell editor that the settings window's three grids
// share: hooks for presses, releases and keys, Return kept inside the grid
// (it never reaches the window's default button), and a check-box click
// in a selected row that leaves the selection as it is.
#pragma once

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>

class PrefsGridView : public QTableView
{
    Q_OBJECT
public:
    explicit PrefsGridView(QWidget *parent);

    // true: the press is taken away from the view.
    std::function<bool(const QModelIndex &, QMouseEvent *)> pressHook;
    std::function<void(const QModelIndex &, QMouseEvent *)> releaseHook;
    // A key while no cell is in edit; true when handled.
    std::function<bool(int code)> keyHook;
    // Column widths for the view's width.
    std::function<void(int width)> widthsHook;
    // Columns whose check-box clicks keep a multiple selection.
    QList<int> checkColumns;

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event = nullptr) const override;

private:
    bool m_pressTaken = false;
};

class PrefsGridDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit PrefsGridDelegate(QObject *parent);

    // A key in the cell editor; true when handled (the editor never sees it).
    std::function<bool(QWidget *editor, const QModelIndex &, QKeyEvent *)> keyHook;
    // The cell whose edit is open or ended last.
    QModelIndex editing() const { return m_index; }
    // Ends the edit of editor: its text goes into the model first.
    void finish(QWidget *editor);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    // Check boxes drawn in the middle of their cells; a click anywhere in
    // such a cell is a click on its box.
    bool centreChecks = false;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

Q_SIGNALS:
    // After the edit of index ended (committed or not) and its editor closed.
    void editEnded(const QModelIndex &index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    mutable QPersistentModelIndex m_index;
};
