// One chooser for the import's folder command and the export window.
#include "ui/common/OpenFolderDialogMBS.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QTreeView>

#include "platform/platform.h"

namespace {

// Asks the dialog's FilterItem for every row the panel would list.
class FolderFilter : public QSortFilterProxyModel
{
public:
    FolderFilter(const OpenFolderDialogMBS &owner, QObject *parent) : QSortFilterProxyModel(parent), m_owner(owner) {}

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        auto *fs = qobject_cast<QFileSystemModel *>(sourceModel());
        // With another kind of model, or none, there is no file to ask about, so the row stays.
        if (!fs)
            return true;
        const QModelIndex index = fs->index(row, 0, parent);
        // The two answers are opposite: FilterItem() says true to hide, this function true to
        // keep. The call is virtual, so a subclass changes the list by overriding FilterItem()
        // alone.
        return !m_owner.FilterItem(fs->fileInfo(index), 0);
    }

private:
    const OpenFolderDialogMBS &m_owner;
};

} // namespace

OpenFolderDialogMBS::Driver &OpenFolderDialogMBS::driver()
{
    // Built on the first call and kept for the whole program; the reference lets a caller assign
    // to it.
    static Driver d;
    return d;
}

QString OpenFolderDialogMBS::s_lastChosen;

bool OpenFolderDialogMBS::FilterItem(const QFileInfo &item, int) const { return !item.isDir(); }

QString OpenFolderDialogMBS::startFolder() { return platform::chooserFolder(s_lastChosen); }

void OpenFolderDialogMBS::ShowDialog()
{
    // Emptied first, so that after Cancel FileCount() is 0 and not the count of an earlier
    // showing.
    m_chosen.clear();
    if (driver()) {
        m_chosen = driver()(*this);
    } else {
        showPanel();
    }
    // Cancel leaves the remembered folder alone. Of several folders the first is kept, and as the
    // text is static it counts for later dialogs too.
    if (!m_chosen.isEmpty())
        s_lastChosen = QFileInfo(m_chosen.first()).absoluteFilePath();
}

void OpenFolderDialogMBS::showPanel()
{
    // Qt's own panel: the platform panels cannot choose several folders.
    QFileDialog dlg(QApplication::activeWindow());
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setDirectory(startFolder());
    // dlg owns the filter, so it is gone before showPanel() returns and cannot outlive the owner
    // it refers to.
    dlg.setProxyModel(new FolderFilter(*this, &dlg));
    if (!ActionButtonLabel.isEmpty())
        dlg.setLabelText(QFileDialog::Accept, ActionButtonLabel);
    if (!CancelButtonLabel.isEmpty())
        dlg.setLabelText(QFileDialog::Reject, CancelButtonLabel);
    if (!PromptText.isEmpty()) {
        dlg.setLabelText(QFileDialog::LookIn, PromptText);
        dlg.setToolTip(PromptText);
    }
    if (MultipleSelection) {
        // setFileMode() puts the views on single selection, so this has to follow it. The name
        // picks the list of entries; the sidebar is a QListView as well.
        for (auto *view : dlg.findChildren<QListView *>(QStringLiteral("listView")))
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        for (auto *view : dlg.findChildren<QTreeView *>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    if (dlg.exec() != QDialog::Accepted)
        return;
    m_chosen = dlg.selectedFiles();
    if (!MultipleSelection && m_chosen.size() > 1)
        m_chosen = m_chosen.mid(0, 1);
}
