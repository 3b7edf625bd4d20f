#include "archiver/message_file.h"

#include <QFile>
#include <QFileInfo>

#include "mime/mime_message.h"

MessageFile readMessageFile(const QString &path)
{
    MessageFile m;
    const QFileInfo info(path);
    const QString target = info.isSymLink() ? info.symLinkTarget() : path;
    if (path.isEmpty() || !QFileInfo(target).isFile())
        return m;
    m.missing = false;
    QFile f(target);
    if (!f.open(QIODevice::ReadOnly)) {
        m.error = f.errorString();
        return m;
    }
    // Read into a buffer of the file's size: readAll() of a large file
    // grows its buffer to about twice that.
    const qint64 size = f.size();
    if (size > 0) {
        m.raw.resize(qsizetype(size));
        qint64 got = 0;
        while (got < size) {
            const qint64 n = f.read(m.raw.data() + got, size - got);
            if (n <= 0)
                break;
            got += n;
        }
        m.raw.truncate(qsizetype(got));
    }
    if (f.error() == QFileDevice::NoError && !f.atEnd())
        m.raw += f.readAll(); // it grew while being read
    if (f.error() != QFileDevice::NoError)
        m.error = f.errorString();
    f.close();
    m.empty = m.error.isEmpty() && m.raw.isEmpty();
    // The same rules as the import: one reader for both.
    m.source = mime::isValidUtf8(m.raw) ? m.raw : mime::bytesToText(m.raw).toUtf8();
    m.headerBlock = mime::bytesToText(mime::headerBlock(m.raw));
    return m;
}

QString notArchivableReason(const MessageFile &file, const QString &path)
{
    if (file.missing)
        return QStringLiteral("message file missing: ") + path;
    if (!file.error.isEmpty())
        return QStringLiteral("message file unreadable: ") + file.error;
    if (file.empty)
        return QStringLiteral("message file empty: ") + path;
    return {};
}
