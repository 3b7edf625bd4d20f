// Files written for the user (exports, downloads): either whole under their
// name or not there at all. A new file gets the mode any program's new file
// gets under the user's umask; a file replaced keeps the mode it had, so a
// private folder or a private file stays private.
#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

enum class WriteResult { Written, Exists, Failed };

// Writes bytes to path through a temporary file in the same folder that
// takes the name only once it is complete. Without replace an existing file
// is left alone (Exists). On failure nothing stays behind and error says why.
WriteResult writeFile(const QString &path, const QByteArray &bytes, bool replace, QString *error);

} // namespace platform
