#include "import/import_file.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

namespace importer {

namespace {

QString localSql(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

ArchiveRunForm archiveRunForm(const ImportFile &f)
{
    ArchiveRunForm a;
    // The store keeps addresses only: a group without any leaves no trace.
    a.sender = f.message.addressLine("From");
    a.recipient = f.message.addressLine("To");
    a.subject = f.subject;
    a.copy = f.hasCcAddress ? f.message.addressLine("Cc") : QString();
    a.blindCopy = f.hasBccAddress ? f.message.addressLine("Bcc") : QString();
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
    // Only a regular file is opened: reading a FIFO or a device would wait
    // for ever, or never end.
    if (!info.isFile()) {
        f.status = ImportFile::Status::Unreadable;
        f.error = info.isDir() ? QStringLiteral("it is a folder") : QStringLiteral("it is not a regular file");
        return f;
    }
    bool ok = false;
    QString error;
    f.message = mime::MimeMessage::parseFile(path, &ok, &error);
    if (!ok) {
        f.status = ImportFile::Status::Unreadable;
        f.error = error;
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
    const ImportForms forms = importForms(m);
    static_cast<ImportTexts &>(f) = forms.now;
    f.earlier = forms.earlier;
    f.plainText = m.plainText().trimmed();

    // The same fallbacks as the mail client's store: the received date,
    // then the file's time.
    const qint64 fileTime = info.lastModified().toSecsSinceEpoch();
    f.sentAt = m.date().value_or(m.receivedDate().value_or(fileTime));
    f.receivedAt = m.receivedDate().value_or(f.sentAt);
    if (f.sentDate.isEmpty())
        f.sentDate = info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (f.receivedDate.isEmpty())
        f.receivedDate = f.sentDate;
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
