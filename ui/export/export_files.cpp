#include "ui/export/export_files.h"

#include <QTextBoundaryFinder>

#include "ui/main/message_page.h"

namespace exportfiles {

namespace {

bool isControl(char32_t c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

// No "/" or "\" (they become "|"), control characters as blanks, and no
// format characters at all: a bidirectional override or a zero-width mark
// makes a name show as another ("invoice\u202Efdp.exe" as "invoiceexe.pdf").
QString clean(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c))
            c = QChar::ReplacementCharacter;
        if (c == u'/' || c == u'\\')
            out += u'|';
        else if (isControl(c))
            out += u' ';
        else if (QChar::category(c) != QChar::Other_Format)
            out += QStringView(QChar::fromUcs4(c));
    }
    return out;
}

bool onlyDots(const QString &text)
{
    for (QChar c : text)
        if (c != u'.')
            return false;
    return true;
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
    QString stem = clean(name);
    const QString ext = clean(extension);
    if (onlyDots(stem)) // also ""
        stem = fallback;
    const qsizetype budget = kMaxNameBytes - ext.toUtf8().size();
    stem = cutToBytes(stem, budget);
    if (stem.isEmpty())
        stem = cutToBytes(fallback, budget);
    return stem + ext;
}

QString exportName(const QString &date, const QString &subject, const QString &extension, int copy)
{
    QString d = date;
    d.replace(u':', u'.');
    QString s = subject;
    s.replace(u':', u'|').replace(u'/', u'|').replace(u'\\', u'|');
    // The number stands with the extension, so cutting a long name keeps it.
    const QString end = copy > 1 ? QStringLiteral(" (%1)").arg(copy) + extension : extension;
    return safeFileName(QLatin1String("Email ") + d + QLatin1String(" - ") + s, end);
}

QString htmlDocument(const QString &subject, const QString &pageText)
{
    // The title shows the subject's text: "</title><script>" stays text.
    return QLatin1String("<html><head><title>") + page::escapeText(subject)
        + QLatin1String("</title></head><body style='padding:50px;max-width:1024px;margin:auto;'>") + pageText
        + QLatin1String("</body></html>");
}

} // namespace exportfiles
