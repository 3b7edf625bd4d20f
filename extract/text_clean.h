// Turning program output into one searchable line, the file name an
// attachment gets in its private temporary folder, and pictures checked
// before they reach the OCR program.
#pragma once

#include <QImage>
#include <QString>

namespace extract {

// Lines trimmed, empty ones and runs of equal neighbours (case ignored)
// dropped, joined by "; "; cut to maxChars characters when maxChars > 0.
QString cleanText(const QString &text, qint64 maxChars);

// One harmless file name: the last path component, control characters
// removed, never "", "." or ".."; at most 200 bytes in UTF-8, extension kept.
QString safeFileName(const QString &name);

// Bytes as text: UTF-8 when they are valid UTF-8, else Latin-1 (no byte lost).
QString bytesToText(const QByteArray &data);

// The picture in data when the bytes hold a raster format (PNG, JPEG, GIF,
// BMP, TIFF, WebP, PNM), whatever name or type came with them: a drawing
// (SVG) may draw other files into itself. A null image, with *why, else.
QImage rasterPicture(const QByteArray &data, QString *why = nullptr);

// The picture in data written afresh as a PNG; empty, with *why, when data
// does not decode as a raster picture.
QByteArray asPng(const QByteArray &data, QString *why);

} // namespace extract
