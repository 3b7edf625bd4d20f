// In archive_db/ beside the message row: the texts and dates each path
// stores of a message, in the forms the other path's duplicate check asks
// for, the import's (now and as earlier imports stored them) and the
// archive run's.
#pragma once

#include <QList>
#include <QString>

namespace mime { class MimeMessage; }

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

// The texts an import stores of message m (now), and the forms older
// imports left in an archive, each only where it differs from now and from
// the others: before groups without addresses kept their name (the store's
// address lines alone), and before it wrote addresses as the mail client's
// store keeps them (names quoted where they need quotes) and unfolded a
// subject's folds to one blank (a TAB kept). One reading of each header
// gives them all.
struct ImportForms
{
    ImportTexts now;
    QList<ImportTexts> earlier;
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

} // namespace importer
