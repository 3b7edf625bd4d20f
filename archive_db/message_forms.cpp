#include "archive_db/message_forms.h"

#include "mime/mime_message.h"

namespace importer {

namespace {

QString line(const QString &to, bool cc, const QString &copy, bool bcc, const QString &blindCopy)
{
    QString out = to;
    if (cc)
        out += QStringLiteral(", cc:") + copy;
    if (bcc)
        out += QStringLiteral(", bcc:") + blindCopy;
    return out;
}

} // namespace

QString ImportTexts::recipientsLine() const
{
    return line(recipient, hasCcAddress, copy, hasBccAddress, blindCopy);
}

QString ArchiveRunForm::recipientsLine() const
{
    // The store gives "" for no copy recipients, and the run leaves them out.
    return line(recipient, !copy.isEmpty(), copy, !blindCopy.isEmpty(), blindCopy);
}

ImportForms importForms(const mime::MimeMessage &m)
{
    ImportForms f;
    ImportTexts &now = f.now, &earlier = f.earlier;
    const mime::MimeMessage::AddressForms replyTo =
        m.hasHeader("Reply-To") ? m.addressForms("Reply-To") : mime::MimeMessage::AddressForms();
    const mime::MimeMessage::AddressForms from = m.addressForms("From");
    const mime::MimeMessage::AddressForms to = m.addressForms("To");
    const mime::MimeMessage::AddressForms cc = m.addressForms("Cc");
    const mime::MimeMessage::AddressForms bcc = m.addressForms("Bcc");
    now.sender = replyTo.line.isEmpty() ? from.line : replyTo.line;
    earlier.sender = replyTo.earlierText.isEmpty() ? from.earlierText : replyTo.earlierText;
    now.recipient = to.line;
    earlier.recipient = to.earlierText;
    now.copy = cc.line;
    earlier.copy = cc.earlierText;
    now.blindCopy = bcc.line;
    earlier.blindCopy = bcc.earlierText;
    now.hasCcAddress = earlier.hasCcAddress = cc.hasAddress;
    now.hasBccAddress = earlier.hasBccAddress = bcc.hasAddress;
    now.subject = m.subject().trimmed();
    earlier.subject = m.subjectFolded() ? m.subjectTabsKept().trimmed() : now.subject;
    now.sentDate = m.dateSql();
    const QString received = m.receivedDateSql();
    if (now.sentDate.isEmpty())
        now.sentDate = received;
    now.receivedDate = received.isEmpty() ? now.sentDate : received;
    earlier.sentDate = now.sentDate;
    earlier.receivedDate = now.receivedDate;
    f.earlierDiffers = earlier.sender != now.sender || earlier.recipient != now.recipient
        || earlier.copy != now.copy || earlier.blindCopy != now.blindCopy || earlier.subject != now.subject;
    return f;
}

} // namespace importer
