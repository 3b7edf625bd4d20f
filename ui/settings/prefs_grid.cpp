#include "ui/settings/prefs_grid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include "ui/settings/prefs_values.h"

PrefsGridView::PrefsGridView(QWidget *parent) : QTableView(parent)
{
    setSortingEnabled(false);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(20);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(true);
    setWordWrap(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
}

void PrefsGridView::keyPressEvent(QKeyEvent *e)
{
    if (keyHook && keyHook(prefsui::keyCode(e->key(), e->text()))) {
        e->accept();
        return;
    }
    // Return in a grid is the grid's: the window's default button stays out of it.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        return;
    }
    QTableView::keyPressEvent(e);
}

void PrefsGridView::mousePressEvent(QMouseEvent *e)
{
    const QModelIndex index = indexAt(e->position().toPoint());
    m_pressTaken = pressHook && pressHook(index, e);
    if (m_pressTaken) {
        e->accept();
        return;
    }
    QTableView::mousePressEvent(e);
}

void PrefsGridView::mouseReleaseEvent(QMouseEvent *e)
{
    if (m_pressTaken) {
        m_pressTaken = false;
        e->accept();
        if (releaseHook)
            releaseHook(indexAt(e->position().toPoint()), e);
        return;
    }
    QTableView::mouseReleaseEvent(e);
}

void PrefsGridView::resizeEvent(QResizeEvent *e)
{
    QTableView::resizeEvent(e);
    if (widthsHook)
        widthsHook(viewport()->width());
}

QItemSelectionModel::SelectionFlags PrefsGridView::selectionCommand(const QModelIndex &index,
                                                                    const QEvent *event) const
{
    if (event && event->type() == QEvent::MouseButtonPress && index.isValid() && checkColumns.contains(index.column())
        && selectionModel() && selectionModel()->isRowSelected(index.row(), QModelIndex())
        && selectionModel()->selectedRows().size() > 1)
        return QItemSelectionModel::NoUpdate;
    return QTableView::selectionCommand(index, event);
}

PrefsGridDelegate::PrefsGridDelegate(QObject *parent) : QStyledItemDelegate(parent)
{
    connect(this, &QAbstractItemDelegate::closeEditor, this,
            [this](QWidget *, QAbstractItemDelegate::EndEditHint) { Q_EMIT editEnded(m_index); });
}

QWidget *PrefsGridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const
{
    m_index = index;
    QWidget *w = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto *line = qobject_cast<QLineEdit *>(w))
        line->setFrame(false);
    return w;
}

void PrefsGridDelegate::finish(QWidget *editor)
{
    Q_EMIT commitData(editor);
    Q_EMIT closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool PrefsGridDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && keyHook) {
        auto *editor = qobject_cast<QWidget *>(watched);
        if (editor && keyHook(editor, m_index, static_cast<QKeyEvent *>(event)))
            return true;
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}
