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
    m.raw = f.readAll();
    if (f.error() != QFileDevice::NoError)
        m.error = f.errorString();
    f.close();
    // The same rules as the import: one reader for both.
    m.source = mime::isValidUtf8(m.raw) ? m.raw : mime::bytesToText(m.raw).toUtf8();
    m.headerBlock = mime::bytesToText(mime::headerBlock(m.raw));
    return m;
}
