#include "ui/export/export_files.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <cstring>
#include <filesystem>


#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace exportfiles {

namespace {

bool isControl(char16_t c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

// The longest start of text, on a character (grapheme) boundary, that fits
// in budget bytes of UTF-8.
QString cutToBytes(const QString &text, qsizetype budget)
{
    if (text.toUtf8().size() <= budget)
        return text;
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
    qsizetype fits = 0, bytes = 0, prev = 0;
    for (qsizetype at = f.toNextBoundary(); at > 0; at = f.toNextBoundary()) {
        bytes += QStringView(text).sliced(prev, at - prev).toUtf8().size();
        if (bytes > budget)
            break;
        fits = at;
        prev = at;
    }
    return text.left(fits);
}

} // namespace

QString safeFileName(const QString &name, const QString &extension, const QString &fallback)
{
    auto clean = [](const QString &text) {
        QString out;
        out.reserve(text.size());
        for (QChar c : text) {
            if (c == u'/' || c == u'\\')
                out += u'|';
            else if (isControl(c.unicode()))
                out += u' ';
            else
                out += c;
        }
        return out;
    };
    QString stem = clean(name);
    const QString ext = clean(extension);
    if (stem.isEmpty() || stem == QLatin1String(".") || stem == QLatin1String(".."))
        stem = fallback;
    const qsizetype budget = kMaxNameBytes - ext.toUtf8().size();
    stem = cutToBytes(stem, budget);
    if (stem.isEmpty())
        stem = cutToBytes(fallback, budget);
    return stem + ext;
}

QString exportName(const QString &date, const QString &subject, const QString &extension)
{
    QString d = date;
    d.replace(u':', u'.');
    QString s = subject;
    s.replace(u':', u'|').replace(u'/', u'|').replace(u'\\', u'|');
    return safeFileName(QLatin1String("Email ") + d + QLatin1String(" - ") + s, extension);
}

QString htmlDocument(const QString &subject, const QString &pageText)
{
    return QLatin1String("<html><head><title>") + subject
        + QLatin1String("</title></head><body style='padding:50px;max-width:1024px;margin:auto;'>") + pageText
        + QLatin1String("</body></html>");
}

WriteResult writeFile(const QString &path, const QByteArray &bytes, bool replace, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return WriteResult::Failed;
    };
    const QFileInfo target(path);
    if (!replace && (target.exists() || target.isSymLink()))
        return WriteResult::Exists;

    QTemporaryFile tmp(target.absolutePath() + QLatin1String("/.brindlecot-XXXXXX.part"));
    if (!tmp.open())
        return fail(tmp.errorString());
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = tmp.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return fail(tmp.errorString());
        done += n;
    }
    if (!tmp.flush())
        return fail(tmp.errorString());
#ifdef Q_OS_UNIX
    if (::fsync(tmp.handle()) != 0)
        return fail(QString::fromLocal8Bit(strerror(errno)));
#endif
    // The finished file takes its name in one step: never a half file under it.
    tmp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                       | QFileDevice::ReadOther);
    tmp.close();
    const QString tmpPath = tmp.fileName();
    if (replace) {
        std::error_code ec;
        std::filesystem::rename(QFile::encodeName(tmpPath).toStdString(),
                                QFile::encodeName(path).toStdString(), ec);
        if (ec)
            return fail(QString::fromStdString(ec.message()));
    } else if (QFile finished(tmpPath); !finished.rename(path)) {
        // Renaming never replaces: a file that appeared meanwhile stays.
        if (QFileInfo::exists(path))
            return WriteResult::Exists;
        return fail(finished.errorString());
    }
    tmp.setAutoRemove(false);
    return WriteResult::Written;
}

} // namespace exportfiles
