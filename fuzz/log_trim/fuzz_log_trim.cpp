// The log trimmer against a plain model of it: the first byte chooses how
// many pieces to keep and how many bytes it reads at a time, the rest is
// the log.
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

#include "archiver/run_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static QTemporaryDir dir;
    const qsizetype keep = 1 + data[0] % 16;
    const qsizetype chunk = 1 + (data[0] >> 4) * 3;
    const QByteArray text(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const QString path = dir.filePath(QStringLiteral("brindlecot.log"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            __builtin_trap();
        f.write(text);
    }
    if (!trimLogFile(path, keep, chunk))
        __builtin_trap();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        __builtin_trap();
    const QByteArray got = f.readAll();
    const QList<QByteArray> pieces = text.split('\n');
    const QByteArray want = pieces.mid(qMax<qsizetype>(0, pieces.size() - keep)).join('\n');
    if (got != want)
        __builtin_trap();
    return 0;
}
