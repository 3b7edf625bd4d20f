// The File menu's two import commands: what they collect into App::impeml.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace importer {

// The message files lying directly in each folder, folder after folder, in
// the order the folder lists them: only .eml files (any case of the
// extension); subfolders are not visited, a missing folder is passed over.
QStringList messageFilesIn(const QStringList &folders);

// Tests answer the open-file panel in its place: they return the chosen
// files (empty = Cancel). Empty function: the real panel.
using FileChooser = std::function<QStringList()>;
FileChooser &fileChooser();

} // namespace importer
