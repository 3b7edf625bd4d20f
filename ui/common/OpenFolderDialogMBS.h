// In ui/common/: the import and the export window both use it.
// The program's folder chooser: an open dialog that lists folders only and
// can take several at once. The import's folder command uses it with
// several folders, the export window with one.
#pragma once

#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <functional>

class OpenFolderDialogMBS
{
public:
    OpenFolderDialogMBS() = default;
    virtual ~OpenFolderDialogMBS() = default;

    QString ActionButtonLabel;
    QString CancelButtonLabel;
    QString PromptText;
    bool MultipleSelection = false;
    bool AllowFolderSelection = true;

    // Shows the panel modally; returns when the user confirms or cancels.
    void ShowDialog();
    int FileCount() const { return int(m_chosen.size()); }
    // The chosen item at index, or an empty text.
    QString Files(int index) const { return m_chosen.value(index); }

    // True hides the item: everything that is not a folder.
    virtual bool FilterItem(const QFileInfo &item, int unused) const;

    // Where the panel opens, as the desktop's own chooser would: in the
    // folder chosen last in it (or the nearest folder above it that still
    // exists), else in the home folder; never in the program's working folder.
    static QString startFolder();

    // Tests answer the panel in its place: given the dialog, they return the
    // chosen folders (empty = Cancel). Empty function: the real panel.
    using Driver = std::function<QStringList(const OpenFolderDialogMBS &)>;
    static Driver &driver();

private:
    void showPanel();

    QStringList m_chosen;
    static QString s_lastChosen;
};
