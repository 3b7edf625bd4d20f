// The export's files without the window: their names, their contents and
// writing them so that a file is either whole under its name or not there.
// Also the safe file names the attachment download suggests.
#pragma once

#include <QByteArray>
#include <QString>

namespace exportfiles {

// The longest file name, in UTF-8 bytes, that the usual file systems take.
constexpr int kMaxNameBytes = 255;

// A text from mail made into one file name: no "/" or "\" (they become
// "|"), no control characters (blanks instead), never "" , "." or ".."
// (fallback is used then), and at most kMaxNameBytes bytes with extension,
// cut on a character boundary before the extension.
QString safeFileName(const QString &name, const QString &extension = QString(),
                     const QString &fallback = QStringLiteral("attachment"));

// "Email " + date + " - " + subject + extension, with the date's ":" as "."
// and the subject's ":", "/" and "\" as "|", then made safe.
QString exportName(const QString &date, const QString &subject, const QString &extension);

// The .html text around a message page.
QString htmlDocument(const QString &subject, const QString &page);

// How writing a file ended.
enum class WriteResult { Written, Exists, Failed };

// Writes bytes to path through a temporary file in the same folder that
// takes the name only once it is complete. Without replace an existing file
// is left alone (Exists). On failure nothing stays behind and error says why.
WriteResult writeFile(const QString &path, const QByteArray &bytes, bool replace, QString *error);

} // namespace exportfiles
