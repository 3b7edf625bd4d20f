/*
 * Limits how much of a message's HTML is shown, so that a huge or deeply nested page stays
 * affordable. cutPosition() scans the markup from left to right without building a tree and keeps
 * running counts; the first one to pass its limit gives the index to cut at. viewablePage() uses
 * that index to put the leading part under a banner with the notice() text, or returns the page
 * untouched. voidHttpEquiv() is a separate rewrite that disarms the http-equiv attribute of meta
 * tags.
 */
#include "ui/main/view_limits.h"

#include <QList>


namespace viewlimits {

namespace {

// The ASCII test is needed because isLetter() also accepts letters such as "é", which cannot begin
// a tag name.
bool isAsciiLetter(QChar c) { return c.unicode() < 128 && c.isLetter(); }

// Elements that never stay open (void), close by themselves (optional end
// tags), or that the parser keeps apart from the element stack (formatting):
// none of them makes the nesting that costs.
bool nests(QStringView name)
{
    static const char *const flat[] = {
        // void
        "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr",
        "keygen",
        // optional end tags
        "p", "li", "dt", "dd", "tr", "td", "th", "option", "optgroup", "thead", "tbody", "tfoot", "colgroup",
        "caption", "rb", "rt", "rtc", "rp", "html", "head", "body",
        // formatting
        "a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u", "span"};
    for (const char *f : flat)
        if (name.compare(QLatin1StringView(f), Qt::CaseInsensitive) == 0)
            return false;
    // Unknown names count as nesting, since the parser keeps a made-up element open like a div.
    return true;
}

// Elements whose contents are not markup.
bool isRawText(QStringView name)
{
    for (const char *r : {"script", "style", "textarea", "title", "xmp"})
        if (name.compare(QLatin1StringView(r), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool is(QStringView name, const char *what) { return name.compare(QLatin1StringView(what), Qt::CaseInsensitive) == 0; }

// The tag name that starts at at (a letter); end is set past it. Nothing is
// allocated: a page has hundreds of thousands of tags.
QStringView tagName(QStringView html, qsizetype at, qsizetype *end)
{
    qsizetype i = at;
    // Digits, "-" and ":" belong to the name, so "h1" and "o:p" are read whole.
    while (i < html.size() && (html[i].isLetterOrNumber() || html[i] == u'-' || html[i] == u':'))
        ++i;
    *end = i;
    return html.sliced(at, i - at);
}

// Past the '>' that ends the tag begun before from, quoted values skipped;
// -1 when the tag never ends. selfClosing tells whether it ended in "/>".
qsizetype tagEnd(QStringView html, qsizetype from, bool *selfClosing)
{
    QChar quote;
    QChar previous;
    for (qsizetype i = from; i < html.size(); ++i) {
        const QChar c = html[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'"' || c == u'\'') {
            // Only a quote that opens a value (after '=' and blanks).
            qsizetype j = i - 1;
            // In title="a>b" the ">" lies inside the value and is passed over. In <a b"> no "="
            // stands before the quote, so the ">" after it still ends the tag.
            while (j >= from && html[j].isSpace())
                --j;
            if (j >= from && html[j] == u'=')
                quote = c;
        } else if (c == u'>') {
            *selfClosing = previous == u'/';
            return i + 1;
        }
        if (!c.isSpace())
            previous = c;
    }
    return -1;
}

bool isMark(char32_t c)
{
    const QChar::Category k = QChar::category(c);
    return k == QChar::Mark_NonSpacing || k == QChar::Mark_SpacingCombining || k == QChar::Mark_Enclosing;
}

// Whether a style element of the page holds a sibling combinator "~" (not
// the "~=" of an attribute selector).
bool styleHasSiblingCombinator(QStringView html)
{
    static const QLatin1StringView open("<style"), close("</style");
    for (qsizetype at = html.indexOf(open, 0, Qt::CaseInsensitive); at >= 0;
         at = html.indexOf(open, at + open.size(), Qt::CaseInsensitive)) {
        qsizetype end = html.indexOf(close, at, Qt::CaseInsensitive);
        // An unclosed style element runs to the end of the page, so all that follows is searched.
        if (end < 0)
            end = html.size();
        for (qsizetype t = html.indexOf(u'~', at); t >= 0 && t < end; t = html.indexOf(u'~', t + 1))
            if (t + 1 >= html.size() || html[t + 1] != u'=')
                return true;
        at = end;
    }
    return false;
}

// The character of a numeric reference ("&#769;", "&#x301;") at at, and
// where it ends; 0 when there is none.
char32_t numericReference(QStringView html, qsizetype at, qsizetype *end)
{
    qsizetype i = at + 2;
    const bool hex = i < html.size() && (html[i] == u'x' || html[i] == u'X');
    if (hex)
        ++i;
    char32_t value = 0;
    const qsizetype digits = i;
    // Eight digits at most: even ffffffff fits into 32 bits, so value cannot wrap round before the
    // range check below.
    for (; i < html.size() && i - digits < 8; ++i) {
        const char16_t d = html[i].unicode();
        const int v = (d >= '0' && d <= '9') ? d - '0'
            : hex && (d >= 'a' && d <= 'f') ? d - 'a' + 10
            : hex && (d >= 'A' && d <= 'F') ? d - 'A' + 10
                                            : -1;
        if (v < 0)
            break;
        value = value * (hex ? 16 : 10) + char32_t(v);
    }
    // Without digits, or beyond the last Unicode code point, end is left unset and the caller
    // treats the "&" as an ordinary character.
    if (i == digits || value > 0x10FFFF)
        return 0;
    *end = i < html.size() && html[i] == u';' ? i + 1 : i;
    return value;
}

// The open tables: rows so far (spans included), the widest row, the cells
// of the row being read.
struct Table
{
    // The product of rows and widest estimates the grid the table needs, which spans can make far
    // larger than the number of its cells.
    qint64 rows = 0, widest = 0, row = 0;
    bool inRow = false;
};

qint64 spanOf(QStringView tag, QLatin1StringView name, qint64 most)
{
    const qsizetype at = tag.indexOf(name, 0, Qt::CaseInsensitive);
    if (at < 0)
        return 1;
    qsizetype i = at + name.size();
    while (i < tag.size() && (tag[i].isSpace() || tag[i] == u'=' || tag[i] == u'"' || tag[i] == u'\''))
        ++i;
    qint64 v = 0;
    // Stopping once v passes most keeps a long run of digits from overflowing. With most at 1000,
    // "5000" comes back as 1000, and "0" or no number as 1.
    while (i < tag.size() && tag[i].isDigit() && v <= most)
        v = v * 10 + tag[i++].digitValue();
    return qBound<qint64>(1, v, most);
}

} // namespace

// Gives the length of the part that may be shown, or -1 when nothing has to be cut. A comment or
// tag that never closes ends the scan with -1, as no further markup can follow it.
qsizetype cutPosition(QStringView html, const Limits &limits)
{
    qsizetype shown = 0, tags = 0;
    int depth = 0;
    int marks = 0;
    // Found out ahead of the scan, because a style element late in the page also applies to
    // elements before it.
    const bool siblingStyle = styleHasSiblingCombinator(html);
    // Holds depth + 1 entries throughout: the first is for the top level, and each change of depth
    // comes with an append or a removeLast(). That is why last() is valid even at depth 0.
    QList<int> children{0}; // start tags under each open nesting element
    QList<Table> tables;
    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = html[i];
        const QChar next = i + 1 < n ? html[i + 1] : QChar();
        // A "<" that opens no tag is text, as in "1 < 2".
        if (c != u'<' || !(isAsciiLetter(next) || next == u'/' || next == u'!')) {
            // When the limit falls on the second half of a surrogate pair, the cut moves back one
            // so that the pair is not split.
            if (++shown > limits.shownChars)
                return html[i].isLowSurrogate() ? i - 1 : i;
            qsizetype after = i + 1;
            char32_t ch = c.unicode();
            // A numeric reference counts as one shown character and is judged by what it stands
            // for: "&#769;" lengthens a run of marks just as the literal accent does.
            if (c == u'&' && next == u'#') {
                qsizetype end = 0;
                if (const char32_t r = numericReference(html, i, &end)) {
                    ch = r;
                    after = end;
                }
            } else if (c.isHighSurrogate() && next.isLowSurrogate()) {
                ch = QChar::surrogateToUcs4(c, next);
            }
            // Holds the length of the current run, not a total. With a limit of 3, a letter
            // followed by four accents U+0301 is cut before the fourth.
            marks = isMark(ch) ? marks + 1 : 0;
            if (marks > limits.marks)
                return i;
            i = after;
            continue;
        }
        marks = 0;
        if (next == u'!') {
            // A comment, or a declaration such as <!DOCTYPE>.
            if (html.sliced(i).startsWith(QLatin1String("<!--"))) {
                const qsizetype close = html.indexOf(QLatin1String("-->"), i + 4);
                if (close < 0)
                    return -1;
                i = close + 3;
            } else {
                const qsizetype close = html.indexOf(u'>', i + 2);
                if (close < 0)
                    return -1;
                i = close + 1;
            }
            continue;
        }
        if (next == u'/') {
            // Here "</" is counted as text one character at a time, so "</3" adds three to shown.
            if (i + 2 >= n || !isAsciiLetter(html[i + 2])) {
                if (++shown > limits.shownChars)
                    return i;
                ++i;
                continue;
            }
            qsizetype afterName = 0;
            const QStringView name = tagName(html, i + 2, &afterName);
            const qsizetype close = html.indexOf(u'>', afterName);
            if (close < 0)
                return -1;
            // A stray end tag at depth 0 must not remove the top-level entry of children.
            if (nests(name) && depth > 0) {
                --depth;
                children.removeLast();
            }
            if (is(name, "table") && !tables.isEmpty())
                tables.removeLast();
            i = close + 1;
            continue;
        }
        // A start tag.
        if (++tags > limits.tags)
            return i;
        qsizetype afterName = 0;
        const QStringView name = tagName(html, i + 1, &afterName);
        bool selfClosing = false;
        const qsizetype end = tagEnd(html, afterName, &selfClosing);
        if (end < 0)
            return -1;
        // Counts the tag under its parent, so it has to run before the tag's own entry is appended
        // below. The count matters only with "~" in a style, since matching that combinator looks
        // back through earlier siblings.
        if (siblingStyle && ++children.last() > limits.siblings)
            return i;
        if (!tables.isEmpty()) {
            Table &t = tables.last();
            if (is(name, "tr")) {
                t.row = 0;
                t.inRow = true;
                ++t.rows;
            } else if (is(name, "td") || is(name, "th")) {
                // A cell without a "tr" before it gets an implied row, as the parser makes one.
                if (!t.inRow) {
                    t.inRow = true;
                    ++t.rows;
                }
                const QStringView tag = html.sliced(afterName, end - afterName);
                t.row += spanOf(tag, QLatin1StringView("colspan"), 1000);
                // A cell spanning rows below makes them, cells or not.
                t.rows = qMax(t.rows, t.rows - 1 + spanOf(tag, QLatin1StringView("rowspan"), 65534));
                t.widest = qMax(t.widest, t.row);
            }
            // A single cell with colspan 1000 and rowspan 65534 already stands for 65,534,000 grid
            // places, which the tag count alone would not notice.
            if (t.rows * t.widest > limits.tableCells)
                return i;
        }
        // Pushed after the cell counting, so an inner table starts its own counts and the outer
        // one resumes at the inner end tag.
        if (is(name, "table") && !selfClosing)
            tables.append(Table());
        if (!selfClosing && nests(name)) {
            if (++depth > limits.depth)
                return i;
            children.append(0);
        }
        i = end;
        if (isRawText(name) && !selfClosing) {
            // Up to its end tag; only a text area's contents are shown.
            qsizetype close = html.indexOf(QLatin1String("</"), i);
            // Only an end tag of the same name ends the contents; "</b>" within a script is passed
            // over.
            while (close >= 0 && !html.sliced(close + 2).startsWith(name, Qt::CaseInsensitive))
                close = html.indexOf(QLatin1String("</"), close + 2);
            const qsizetype stop = close < 0 ? n : close;
            if (is(name, "textarea") || is(name, "title")) {
                // With a limit of 100, 90 characters shown and 25 in the text area, the cut falls
                // 10 characters into it.
                if (shown + (stop - i) > limits.shownChars)
                    return i + (limits.shownChars - shown);
                shown += stop - i;
            }
            if (close < 0)
                return -1;
            i = close;
            // The end tag is consumed here and never reaches the end-tag branch above, so the
            // level opened for this element has to be closed here.
            if (depth > 0) {
                --depth;
                children.removeLast();
            }
            const qsizetype gt = html.indexOf(u'>', close);
            if (gt < 0)
                return -1;
            i = gt + 1;
        }
    }
    return -1;
}

QString notice()
{
    return QStringLiteral("This message is too large or too deeply nested to be shown in full. "
                          "It is shown up to that point; export it as E-Mail (.eml) or HTML (.html) to read all of it.");
}

// Puts http-equiv="void" first in each meta tag. An HTML parser keeps the first of two attributes
// with the same name, so a later http-equiv="refresh" is ignored, while name, content and charset
// stay in force.
QString voidHttpEquiv(const QString &html)
{
    static const QLatin1StringView meta("<meta");
    QString out;
    qsizetype from = 0;
    for (qsizetype at = html.indexOf(meta, 0, Qt::CaseInsensitive); at >= 0;
         at = html.indexOf(meta, at + meta.size(), Qt::CaseInsensitive)) {
        // The tag name ends at white space, "/" or ">"; "<metadata" is another element.
        const qsizetype end = at + meta.size();
        if (end >= html.size())
            break;
        const char16_t next = html[end].unicode();
        if (!(next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '\f' || next == '/' || next == '>'))
            continue;
        // The extra 256 leave room for fourteen insertions of 18 characters before the text has to
        // grow.
        if (out.isEmpty())
            out.reserve(html.size() + 256);
        out += QStringView(html).sliced(from, end - from);
        out += QLatin1StringView(" http-equiv=\"void\"");
        from = end;
    }
    // Each insertion moves from past "<meta", so 0 means there was none and the original can be
    // returned without a copy.
    if (from == 0)
        return html;
    out += QStringView(html).sliced(from);
    return out;
}

QString viewablePage(const QString &html, const Limits &limits)
{
    const qsizetype cut = cutPosition(html, limits);
    // A cut at 0 is still a cut and leaves the banner alone, hence the test for below zero.
    if (cut < 0)
        return html;
    // Elements still open at the cut get no end tags; the HTML parser closes them at the end of
    // the text.
    return QLatin1String("<div style='background:#fff8d0;border:1px solid #d8c060;padding:6px 10px;margin:0 0 8px 0;"
                         "font-family:sans-serif;font-size:13px'>")
        + notice() + QLatin1String("</div>") + html.first(cut);
}

} // namespace viewlimits
