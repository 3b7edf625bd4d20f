/*
 * Builds the texts and dates under which a message may already be archived, so that a duplicate
 * check can ask for each form. importForms() reads each address header once, fills the current
 * form, then derives two earlier forms from it and keeps those that differ. Both recipientsLine()
 * methods share line() but decide differently whether a copy list belongs in it.
 */
#include "archive_db/message_forms.h"

#include "mime/mime_message.h"

#include <algorithm>

namespace importer {

namespace {

// The flags decide, not the texts: "Ann" with cc set and an empty copy gives "Ann, cc:".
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
    ImportTexts &now = f.now;
    const mime::MimeMessage::AddressForms replyTo =
        m.hasHeader("Reply-To") ? m.addressForms("Reply-To") : mime::MimeMessage::AddressForms();
    const mime::MimeMessage::AddressForms from = m.addressForms("From");
    const mime::MimeMessage::AddressForms to = m.addressForms("To");
    const mime::MimeMessage::AddressForms cc = m.addressForms("Cc");
    const mime::MimeMessage::AddressForms bcc = m.addressForms("Bcc");
    // The fallback to From is made separately for each form, so one form may use Reply-To while
    // another uses From.
    now.sender = replyTo.line.isEmpty() ? from.line : replyTo.line;
    now.recipient = to.line;
    now.copy = cc.line;
    now.blindCopy = bcc.line;
    now.hasCcAddress = cc.hasAddress;
    now.hasBccAddress = bcc.hasAddress;
    now.subject = m.subject().trimmed();
    now.sentDate = m.dateSql();
    const QString received = m.receivedDateSql();
    // Sent falls back to received first, then received to sent; with neither, both stay empty.
    if (now.sentDate.isEmpty())
        now.sentDate = received;
    now.receivedDate = received.isEmpty() ? now.sentDate : received;

    // Copied once the dates and address flags are set, so the earlier forms share them and
    // sameTexts() can leave them out.
    ImportTexts storeLines = now;
    storeLines.sender = replyTo.storeLine.isEmpty() ? from.storeLine : replyTo.storeLine;
    storeLines.recipient = to.storeLine;
    storeLines.copy = cc.storeLine;
    storeLines.blindCopy = bcc.storeLine;

    ImportTexts quoted = now;
    quoted.sender = replyTo.earlierText.isEmpty() ? from.earlierText : replyTo.earlierText;
    quoted.recipient = to.earlierText;
    quoted.copy = cc.earlierText;
    quoted.blindCopy = bcc.earlierText;
    quoted.subject = m.subjectFolded() ? m.subjectTabsKept().trimmed() : now.subject;

    const auto sameTexts = [](const ImportTexts &a, const ImportTexts &b) {
        return a.sender == b.sender && a.recipient == b.recipient && a.copy == b.copy && a.blindCopy == b.blindCopy
            && a.subject == b.subject;
    };
    // `quoted` is also compared with a kept `storeLines`, so equal forms are listed once.
    for (const ImportTexts &t : {storeLines, quoted})
        if (!sameTexts(t, now) && std::none_of(f.earlier.cbegin(), f.earlier.cend(),
                                               [&](const ImportTexts &e) { return sameTexts(t, e); }))
            f.earlier.append(t);
    return f;
}

} // namespace importer
