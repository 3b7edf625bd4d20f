/*
 * Decodes bytes, folds text into one line, makes file names fit for a folder and re-encodes
 * pictures. The functions share no state. asPng builds on rasterPicture, which settles the format
 * from the bytes before anything is decoded. The picture functions report failure by a null or
 * empty result, with the reason in *why.
 */
#include "extract/text_clean.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QStringDecoder>
#include <QStringList>

namespace extract {

QString bytesToText(const QByteArray &data)
{
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = dec.decode(data);
    // Asked after the conversion, since errors are counted while it runs. One bad sequence turns
    // the whole input to Latin-1: "caf", the byte E9 and " au" are not valid UTF-8 and come out as
    // "café au".
    if (dec.hasError())
        return QString::fromLatin1(data);
    return s;
}

QString cleanText(const QString &input, qint64 maxChars)
{
    QString text = input.trimmed();
    if (text.isEmpty())
        return {};
    // Goes first so that Windows line ends look like plain ones to the steps below.
    text.remove(QLatin1Char('\r'));
    text.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
    QStringList lines;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // Compares with the last line kept, so blank lines between equals do not matter and the
        // first spelling stays: "Total", "", "total", "Sum" gives "Total; Sum".
        if (!lines.isEmpty() && lines.last().compare(line, Qt::CaseInsensitive) == 0)
            continue;
        lines << line;
    }
    QString out = lines.join(QStringLiteral("; "));
    if (maxChars > 0) {
        // Count characters, not UTF-16 units: never split a surrogate pair.
        qsizetype i = 0;
        qint64 n = 0;
        while (i < out.size() && n < maxChars) {
            // With maxChars 2, a surrogate pair followed by "ab" moves i to 2 and then 3, so three
            // units stay. The "; " separators count toward the limit.
            i += (out[i].isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate()) ? 2 : 1;
            ++n;
        }
        out.truncate(i);
    }
    return out;
}

QString safeFileName(const QString &name)
{
    QString base = name;
    // Both kinds of slash count on every platform: "a/b\c.txt" gives "c.txt". Without a slash both
    // searches give -1 and the name stays whole.
    const qsizetype cut = qMax(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        base = base.mid(cut + 1);
    QString clean;
    for (QChar c : std::as_const(base))
        if (c.unicode() >= 32 && c.unicode() != 127 && c != QLatin1Char(':'))
            clean += c;
    clean = clean.trimmed();
    // Trimming came first, so dots behind leading spaces are caught too. ".." ends up empty and
    // takes the fixed name below.
    while (clean.startsWith(QLatin1Char('.')))
        clean.remove(0, 1);
    if (clean.isEmpty())
        clean = QStringLiteral("attachment");
    if (clean.toUtf8().size() > 200) {
        const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
        // An extension of at most 16 UTF-16 units takes at most 48 bytes in UTF-8, so it always
        // leaves room for part of the stem.
        QString ext = dot > 0 && clean.size() - dot <= 16 ? clean.mid(dot) : QString();
        QString stem = clean.left(clean.size() - ext.size());
        // Measures bytes but removes whole characters: 300 times "ä" with ".txt" shrinks to 98
        // letters, 196 + 4 = 200 bytes.
        while (!stem.isEmpty() && (stem + ext).toUtf8().size() > 200)
            stem.chop(stem.size() >= 2 && stem.at(stem.size() - 1).isLowSurrogate() ? 2 : 1);
        clean = stem + ext;
    }
    return clean;
}

QImage rasterPicture(const QByteArray &data, QString *why)
{
    QByteArray in = data;
    QBuffer src(&in);
    src.open(QIODevice::ReadOnly);
    // The format comes from the bytes, never from a name or a type.
    QImageReader reader(&src);
    reader.setDecideFormatFromContent(true);
    // Raster formats only: a drawing (SVG) may name other files to draw.
    static const QList<QByteArray> raster{"png", "jpeg", "jpg", "gif", "bmp", "tiff", "tif", "webp",
                                          "pbm", "pgm", "ppm"};
    if (!raster.contains(reader.format().toLower())) {
        if (why)
            *why = reader.format().isEmpty() ? QStringLiteral("unknown picture format")
                                             : QStringLiteral("%1 is not read").arg(QString::fromLatin1(reader.format()));
        return {};
    }
    QImage img = reader.read();
    if (img.isNull() && why)
        *why = reader.errorString();
    return img;
}

QByteArray asPng(const QByteArray &data, QString *why)
{
    const QImage img = rasterPicture(data, why);
    if (img.isNull())
        return {};
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!img.save(&out, "PNG")) {
        if (why)
            *why = QStringLiteral("it could not be written as PNG");
        // Returns a new empty array, not png, which may hold a partly written picture.
        return {};
    }
    return png;
}

} // namespace extract
