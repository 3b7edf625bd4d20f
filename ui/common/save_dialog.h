// In ui/common/ with the other pieces windows share.
// The save dialog of the attachment download: suggests a file name in a
// folder and asks before an existing file is replaced. Tests answer it.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace savedialog {

// The chosen path, or "" when the user cancelled.
QString choose(QWidget *parent, const QString &suggestedPath);

// Tests answer in the dialog's place: given the suggested path, they return
// the chosen one. Empty function: the real dialog.
using Driver = std::function<QString(const QString &suggestedPath)>;
Driver &driver();

} // namespace savedialog
