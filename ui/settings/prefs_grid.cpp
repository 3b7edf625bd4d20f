/*
 * Routes the input of the settings grids through callbacks and paints their centred check boxes.
 * The view offers keys and presses to its hooks first and falls back to QTableView when a hook is
 * unset or returns false; m_pressTaken ties a taken press to its release, so the base class sees
 * neither. The delegate keeps the cell of the last opened editor in m_index and hands it to the
 * key hook while typing and to editEnded when the edit closes. With centreChecks set, it draws and
 * toggles check cells itself and leaves other cells to QStyledItemDelegate.
 */
#include "ui/settings/prefs_grid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QApplication>
#include <QPainter>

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
    // With no edit triggers, neither a click nor a key opens an editor by itself; an edit starts
    // only when code asks for it.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
}

void PrefsGridView::keyPressEvent(QKeyEvent *e)
{
    // The hook gets the folded code alone, so Tab and Backtab both arrive as 9 and modifiers are
    // not passed on.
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
    // Assigned on each press, so a declined press also resets the flag. The index is invalid when
    // the press falls outside the cells.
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
        // Cleared before the hook runs, so one taken press claims one release. The hook's index is
        // looked up afresh and may differ from the pressed cell or be invalid.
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
    // With rows 2, 3 and 4 selected, a press in a check column of row 3 keeps all three. With row
    // 3 alone selected, or a press on an unselected row, the base class decides as usual.
    if (event && event->type() == QEvent::MouseButtonPress && index.isValid() && checkColumns.contains(index.column())
        && selectionModel() && selectionModel()->isRowSelected(index.row(), QModelIndex())
        && selectionModel()->selectedRows().size() > 1)
        return QItemSelectionModel::NoUpdate;
    return QTableView::selectionCommand(index, event);
}

PrefsGridDelegate::PrefsGridDelegate(QObject *parent) : QStyledItemDelegate(parent)
{
    // closeEditor is emitted for committed and abandoned edits alike, so editEnded follows both.
    connect(this, &QAbstractItemDelegate::closeEditor, this,
            [this](QWidget *, QAbstractItemDelegate::EndEditHint) { Q_EMIT editEnded(m_index); });
}

QWidget *PrefsGridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const
{
    // A persistent index follows its cell when rows move and turns invalid when the row is removed
    // or the model is reset.
    m_index = index;
    QWidget *w = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto *line = qobject_cast<QLineEdit *>(w))
        line->setFrame(false);
    return w;
}

void PrefsGridDelegate::finish(QWidget *editor)
{
    // The commit must come first: the view copies the editor's text into the model on commitData
    // and gives the editor up on closeEditor.
    Q_EMIT commitData(editor);
    Q_EMIT closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool PrefsGridDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // Asked before the base filter, which would itself act on Tab, Return and Escape by committing
    // or closing the editor.
    if (event->type() == QEvent::KeyPress && keyHook) {
        auto *editor = qobject_cast<QWidget *>(watched);
        if (editor && keyHook(editor, m_index, static_cast<QKeyEvent *>(event)))
            return true;
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

void PrefsGridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QVariant check = index.data(Qt::CheckStateRole);
    if (!centreChecks || !check.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The style first draws the cell's background and selection without box or text; the box is
    // then drawn on top, at the centre.
    opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    opt.text.clear();
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    QStyleOptionViewItem box = opt;
    const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, &opt, opt.widget);
    const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, &opt, opt.widget);
    // For a cell from x 100 to 139 and an indicator 16 wide, the centre is 119 and the box starts
    // at 111.
    box.rect = QRect(opt.rect.center().x() - w / 2, opt.rect.center().y() - h / 2, w, h);
    // All three bits are cleared so that exactly one of them is set below, whatever the copied
    // option held.
    box.state &= ~(QStyle::State_On | QStyle::State_Off | QStyle::State_NoChange);
    switch (Qt::CheckState(check.toInt())) {
    case Qt::Checked: box.state |= QStyle::State_On; break;
    case Qt::PartiallyChecked: box.state |= QStyle::State_NoChange; break;
    default: box.state |= QStyle::State_Off; break;
    }
    style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, painter, opt.widget);
}

bool PrefsGridDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                    const QModelIndex &index)
{
    const QVariant check = index.data(Qt::CheckStateRole);
    if (!centreChecks || !check.isValid() || !(index.flags() & Qt::ItemIsUserCheckable))
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    switch (event->type()) {
    case QEvent::MouseButtonRelease: {
        auto *m = static_cast<QMouseEvent *>(event);
        if (m->button() != Qt::LeftButton || !option.rect.contains(m->position().toPoint()))
            return false;
        break;
    }
    case QEvent::MouseButtonPress:
    // Only the release toggles; acting on the press as well would flip the box twice for one
    // click.
    case QEvent::MouseButtonDblClick: return false;
    case QEvent::KeyPress: {
        const int k = static_cast<QKeyEvent *>(event)->key();
        if (k != Qt::Key_Space && k != Qt::Key_Select)
            return false;
        break;
    }
    default: return false;
    }
    // The model decides what a click means; it only learns that one happened.
    const bool checked = check.toInt() == Qt::Checked;
    // A partially checked box counts as not checked and so becomes checked.
    return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}
