#include "import/import_file.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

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

QString localSql(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

QString ImportTexts::recipientsLine() const
{
    return line(recipient, hasCcAddress, copy, hasBccAddress, blindCopy);
}

QString ImportFile::recipientsLine() const
{
    return line(recipient, hasCcAddress, copy, hasBccAddress, blindCopy);
}

QString ArchiveRunForm::recipientsLine() const
{
    // The store gives "" for no copy recipients, and the run leaves them out.
    return line(recipient, !copy.isEmpty(), copy, !blindCopy.isEmpty(), blindCopy);
}

ImportTexts importTexts(const mime::MimeMessage &m, bool legacy)
{
    ImportTexts t;
    const auto list = [&](const QByteArray &name) {
        if (!legacy)
            return m.addressLine(name);
        return mime::MimeMessage::addressListText(m.rawHeader(name));
    };
    const QString replyTo = m.hasHeader("Reply-To") ? list("Reply-To") : QString();
    t.sender = replyTo.isEmpty() ? list("From") : replyTo;
    t.recipient = list("To");
    t.copy = list("Cc");
    t.blindCopy = list("Bcc");
    t.hasCcAddress = !m.cc().isEmpty();
    t.hasBccAddress = !m.bcc().isEmpty();
    t.subject = (legacy ? m.subjectTabsKept() : m.subject()).trimmed();
    t.sentDate = m.dateSql();
    const QString received = m.receivedDateSql();
    if (t.sentDate.isEmpty())
        t.sentDate = received;
    t.receivedDate = received.isEmpty() ? t.sentDate : received;
    return t;
}

ArchiveRunForm archiveRunForm(const ImportFile &f)
{
    ArchiveRunForm a;
    a.sender = f.message.addressLine("From");
    a.recipient = f.recipient;
    a.subject = f.subject;
    a.copy = f.hasCcAddress ? f.copy : QString();
    a.blindCopy = f.hasBccAddress ? f.blindCopy : QString();
    a.sentDate = localSql(f.sentAt);
    a.receivedDate = localSql(f.receivedAt);
    return a;
}

ImportFile readImportFile(const QString &path)
{
    ImportFile f;
    const QFileInfo info(path);
    if (!info.exists()) {
        f.status = ImportFile::Status::Missing;
        f.error = QStringLiteral("the file does not exist");
        return f;
    }
    bool ok = false;
    QString error;
    f.message = mime::MimeMessage::parseFile(path, &ok, &error);
    if (!ok) {
        f.status = ImportFile::Status::Unreadable;
        f.error = info.isDir() ? QStringLiteral("it is a folder") : error;
        return f;
    }
    // Without a single header field there is no sender, subject or date to
    // store, and nothing a later run could find again as a duplicate.
    if (f.message.headers().isEmpty()) {
        f.status = ImportFile::Status::NotMessage;
        f.error = QStringLiteral("not an e-mail message");
        return f;
    }
    f.status = ImportFile::Status::Ok;
    f.raw = f.message.source();
    f.source = mime::bytesToText(f.raw);
    f.headerBlock = mime::bytesToText(mime::headerBlock(f.raw));

    const mime::MimeMessage &m = f.message;
    const ImportTexts t = importTexts(m);
    f.sender = t.sender;
    f.recipient = t.recipient;
    f.copy = t.copy;
    f.blindCopy = t.blindCopy;
    f.hasCcAddress = t.hasCcAddress;
    f.hasBccAddress = t.hasBccAddress;
    f.subject = t.subject;
    f.plainText = m.plainText().trimmed();

    // The same fallbacks as the mail client's store: the received date,
    // then the file's time.
    const qint64 fileTime = info.lastModified().toSecsSinceEpoch();
    f.sentAt = m.date().value_or(m.receivedDate().value_or(fileTime));
    f.receivedAt = m.receivedDate().value_or(f.sentAt);
    f.sentDate = t.sentDate;
    if (f.sentDate.isEmpty())
        f.sentDate = info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    f.receivedDate = t.receivedDate.isEmpty() ? f.sentDate : t.receivedDate;
    return f;
}

QString notImportedReason(const ImportFile &f)
{
    switch (f.status) {
    case ImportFile::Status::Ok:
        return {};
    case ImportFile::Status::Missing:
        return QStringLiteral("the file does not exist");
    case ImportFile::Status::NotMessage:
        return f.error;
    case ImportFile::Status::Unreadable:
        break;
    }
    return QStringLiteral("the file could not be read (%1)").arg(f.error);
}

QString hourlessPattern(const QString &sqlDateTime)
{
    if (sqlDateTime.size() != 19)
        return sqlDateTime;
    return sqlDateTime.left(11) + QStringLiteral("__") + sqlDateTime.right(6);
}

QString normaliseKeywords(const QString &typed)
{
    QString result;
    const QStringList pieces = typed.split(u',');
    for (const QString &piece : pieces) {
        if (!result.isEmpty())
            result += u',';
        result += piece.trimmed();
    }
    return result;
}

} // namespace importer
