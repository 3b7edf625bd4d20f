// App's import operations: the two File commands and the import run.
#include "app/App.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "app/filetypes.h"
#include "app/run_guard.h"
#include "import/import_commands.h"
#include "import/import_run.h"
#include "import/wImport.h"
#include "platform/platform.h"
#include "ui/common/OpenFolderDialogMBS.h"

namespace importer {

FileChooser &fileChooser()
{
    static FileChooser chooser;
    return chooser;
}

QStringList messageFilesIn(const QStringList &folders)
{
    QStringList out;
    // The type is registered at start-up; a caller before it still gets it.
    if (!FileTypes::ApplicationText())
        FileTypes::_Initialize();
    for (const QString &folder : folders) {
        const QFileInfo info(folder);
        if (folder.isEmpty() || !info.isDir())
            continue;
        // The folder's own order: no sorting.
        const QFileInfoList children =
            QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QFileInfo &child : children)
            if (FileTypes::hasRegisteredType(child.fileName())
                && child.suffix().compare(QLatin1String("eml"), Qt::CaseInsensitive) == 0)
                out.append(child.absoluteFilePath());
    }
    return out;
}

} // namespace importer

bool App::_FileOpenFile_Action()
{
    // The folder the files were chosen from last in this run.
    static QString lastFolder;
    QStringList chosen;
    if (importer::fileChooser()) {
        chosen = importer::fileChooser()();
    } else {
        QFileDialog dlg(nullptr, ltOpenFileTitle());
        // As the folder chooser does: where the user was last, else at home.
        dlg.setDirectory(platform::chooserFolder(lastFolder));
        dlg.setFileMode(QFileDialog::ExistingFiles);
        dlg.setLabelText(QFileDialog::Accept, ltOpenFileButton());
        dlg.setLabelText(QFileDialog::Reject, ltCancel());
        dlg.setLabelText(QFileDialog::FileName, ltOpenFileTitle());
        // The program's one file type.
        dlg.setNameFilter(FileTypes::dialogFilter(FileTypes::All()));
        if (dlg.exec() == QDialog::Accepted)
            chosen = dlg.selectedFiles();
        if (!chosen.isEmpty())
            lastFolder = QFileInfo(chosen.first()).absolutePath();
    }
    impeml.clear();
    if (chosen.isEmpty())
        return false;
    for (const QString &f : chosen)
        impeml.append(QFileInfo(f).absoluteFilePath());
    wImport::showModal();
    return false;
}

bool App::_FileOpenFolder_Action()
{
    OpenFolderDialogMBS dlg;
    dlg.ActionButtonLabel = platform::replaceFirst(ltFolderSelect(), QStringLiteral("..."), QString());
    dlg.CancelButtonLabel = ltCancel();
    dlg.PromptText = ltOpenFolderTitle();
    dlg.MultipleSelection = true;
    dlg.AllowFolderSelection = true;
    dlg.ShowDialog();
    impeml.clear();
    if (dlg.FileCount() <= 0)
        return false;
    QStringList folders;
    for (int i = 0; i < dlg.FileCount(); ++i)
        folders.append(dlg.Files(i));
    impeml = importer::messageFilesIn(folders);
    wImport::showModal();
    return false;
}

void App::importEmail()
{
    // One run at a time: a second start during the run's event-loop pauses,
    // or during an archive run, does nothing.
    if (importRunning)
        return;
    if (archiveRunning) {
        errMsg = QStringLiteral("An archive run is under way; start the import again when it has finished.");
        return;
    }
    // The import items are off for the run and the flag set, however it ends.
    RunGuard guard(importRunning, {FileOpenFile(), FileOpenFolder()});
    errMsg.clear();
    importedIDs.clear();

    const auto finish = [this] { impeml.clear(); };
    if (impeml.isEmpty()) {
        finish();
        return;
    }
    // With incomplete settings nothing could be checked or stored: say so
    // instead of passing over every file in silence.
    if (!importer::connectionSettingsComplete(MySQL)) {
        showMessage(importer::incompleteSettingsText(), QString());
        errMsg.clear();
        finish();
        return;
    }
    MySQLOpen();
    if (!errMsg.isEmpty()) {
        showMessage(errMsg, QString());
        errMsg.clear();
        finish();
        return;
    }

    importer::Hooks hooks;
    hooks.tags = [] {
        importer::Tags t;
        if (wImport *w = wImport::existing()) {
            t.keywords = importer::normaliseKeywords(w->tfKeywords()->text());
            t.note = w->taNote()->toPlainText();
            t.project = w->cbProject()->currentText();
        }
        return t;
    };
    hooks.progress = [](qint64 imported, qint64 duplicates) {
        if (wImport *w = wImport::existing()) {
            w->TextField2()->setText(QString::number(imported) + QStringLiteral(" / ") + QString::number(duplicates));
            w->TextField2()->update();
        }
    };
    hooks.yield = [] { platform::yieldEvents(30); };

    const QStringList files = impeml;
    importer::ImportRun run(*this);
    const importer::Summary summary = run.run(files, hooks);
    importedIDs = summary.ids;
    // Every file that was not stored is named, never a silent "Done!".
    errMsg = importer::failureText(summary);
    finish();
}
