// One message file of an import, read and decoded into the values the
// duplicate check and the two storing layouts need. Plain code, no window.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "archive_db/message_forms.h"
#include "mime/mime_message.h"

namespace importer {

// The texts (ImportTexts) are those the import stores; sentDate is never
// empty for a file that was read (the file's time when the message has no date).
struct ImportFile : ImportTexts
{
    // NotMessage: the file has no header line (empty, or not text at all).
    enum class Status { Ok, Missing, Unreadable, NotMessage };
    Status status = Status::Missing;
    QString error;              // why the file could not be read

    QByteArray raw;             // the file's bytes as read
    QString source;             // the bytes as text (UTF-8 as is, else Windows-1252)
    mime::MimeMessage message;  // parsed from the bytes
    QString headerBlock;        // cut from the source (see mime::headerBlock)

    QString plainText;          // trimmed
    // The moments of both dates (seconds since 1970), for the forms other
    // writers stored them in, and the texts as earlier imports stored them.
    qint64 sentAt = 0, receivedAt = 0;
    QList<ImportTexts> earlier; // only those that differ (see ImportForms)
};

// The file's message as an archive run on this machine stores it.
ArchiveRunForm archiveRunForm(const ImportFile &file);

// Reads, decodes and parses one file. A message without any date readable
// in its Date or Received headers takes the file's modification time, so
// it can still be stored and found again as a duplicate.
ImportFile readImportFile(const QString &path);

// Why a file that is not Ok was not imported, as the run lists it.
QString notImportedReason(const ImportFile &file);

// The duplicate check's date pattern: the hour of a date-time text replaced
// by "__" ("2020-03-03 __:05:09").
QString hourlessPattern(const QString &sqlDateTime);

// Keywords as typed, split at "," and each piece trimmed; empty pieces
// before the first keyword are dropped, later ones keep their commas.
QString normaliseKeywords(const QString &typed);

} // namespace importer
