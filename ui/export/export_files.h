// The export's files without the window: their names and their contents
// (platform/file_writer.h writes them). Also the safe file names the
// attachment download suggests.
#pragma once

#include <QByteArray>
#include <QString>

namespace exportfiles {

// The longest file name, in UTF-8 bytes, that the usual file systems take.
constexpr int kMaxNameBytes = 255;

// A text from mail made into one file name: no "/" or "\" (they become
// "|"), no control characters (blanks instead), no format characters
// (bidirectional controls, zero-width marks: they go), never "" or only
// dots (fallback is used then), and at most kMaxNameBytes bytes with
// extension, cut on a character boundary before the extension.
QString safeFileName(const QString &name, const QString &extension = QString(),
                     const QString &fallback = QStringLiteral("attachment"));

// "Email " + date + " - " + subject + extension, with the date's ":" as "."
// and the subject's ":", "/" and "\" as "|", then made safe. A copy above
// 1 puts " (copy)" before the extension: another message of the same run
// with the same date and subject.
QString exportName(const QString &date, const QString &subject, const QString &extension, int copy = 1);

// The .html text around a message page; the title holds the subject as text.
QString htmlDocument(const QString &subject, const QString &page);

} // namespace exportfiles
