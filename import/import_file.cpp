#include "import/import_file.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

namespace importer {

QString ImportFile::recipientsLine() const
{
    QString line = recipient;
    if (hasCcAddress)
        line += QStringLiteral(", cc:") + copy;
    if (hasBccAddress)
        line += QStringLiteral(", bcc:") + blindCopy;
    return line;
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
    const QString replyTo = m.hasHeader("Reply-To") ? m.replyToText() : QString();
    f.sender = replyTo.isEmpty() ? m.fromText() : replyTo;
    f.recipient = m.toText();
    f.copy = m.ccText();
    f.blindCopy = m.bccText();
    f.hasCcAddress = !m.cc().isEmpty();
    f.hasBccAddress = !m.bcc().isEmpty();
    f.subject = m.subject().trimmed();
    f.plainText = m.plainText().trimmed();

    f.sentDate = m.dateSql();
    const QString received = m.receivedDateSql();
    if (f.sentDate.isEmpty())
        f.sentDate = received;
    if (f.sentDate.isEmpty())
        f.sentDate = info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    f.receivedDate = received.isEmpty() ? f.sentDate : received;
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
