// One message file of an import, read and decoded into the values the
// duplicate check and the two storing layouts need. Plain code, no window.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "mime/mime_message.h"

namespace importer {

// What an import stores of one message for the duplicate check to compare:
// its texts and its dates as written in the message (the sender's zone).
struct ImportTexts
{
    QString sender;             // Reply-To text when present and not empty, else From text
    QString recipient;          // To text
    QString copy;               // Cc text
    QString blindCopy;          // Bcc text
    bool hasCcAddress = false;
    bool hasBccAddress = false;
    QString subject;            // trimmed
    QString sentDate;           // "YYYY-MM-DD HH:MM:SS", empty when the message has none
    QString receivedDate;       // the received date, else sentDate
    // The MailSteward recipients line: To, then ", cc:" + Cc and ", bcc:" + Bcc
    // for the lists that hold an address.
    QString recipientsLine() const;
};

// The texts an import stores of message m (now), and as the import stored
// them before it wrote addresses as the mail client's store keeps them
// (names quoted where they need quotes) and unfolded a subject's folds to
// one blank (a TAB kept): the forms older imports left in an archive. One
// reading of each header gives both.
struct ImportForms
{
    ImportTexts now, earlier;
    bool earlierDiffers = false;
};
ImportForms importForms(const mime::MimeMessage &m);

// A message as the archive run stores it when it comes from the mail
// client's store: the sender is From (never Reply-To), the dates are this
// machine's wall-clock time of the message's moments (the store keeps the
// received date as the moment of the newest Received line).
struct ArchiveRunForm
{
    QString sender, recipient, subject;
    QString copy, blindCopy;
    QString sentDate, receivedDate;
    QString recipientsLine() const;
};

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
    ImportTexts earlier;
    bool earlierDiffers = false;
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
