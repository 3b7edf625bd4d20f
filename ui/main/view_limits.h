// How much of a page the message view takes on. The web engine lays out
// some pages in far more than linear time: one long paragraph of text or of
// small elements, or elements nested thousands deep (16 MB of text in one
// paragraph takes over a minute, 4,000 nested tables four seconds). A page
// past any limit below is shown up to that point, under a notice; the page
// text itself (the export's) stays whole. Plain code, no widget.
#pragma once

#include <QString>
#include <QStringView>

namespace viewlimits {

struct Limits
{
    qsizetype shownChars = 4'000'000; // characters of text, outside tags and comments
    qsizetype tags = 50'000;          // start tags
    int depth = 1000;                 // elements open at once (those that nest)
    // Combining marks on one character: the engine shapes each pile in
    // quadratic time (20,000 take a second, 200,000 over a minute).
    int marks = 256;
    // Elements beside each other under one parent, where the page's style
    // has a sibling combinator ("a ~ b"): each is matched against all
    // those before it (10,000 take a second, 30,000 ten).
    int siblings = 5000;
    // Cells of one table counted as its rows times its widest row (column
    // and row spans included): printing lays out the whole grid.
    qint64 tableCells = 2'000'000;
};

// The position where the shown part of the page ends: the start of the first
// text or tag past a limit; -1 when the page is within all of them. Attribute
// values, comments and the contents of script and style elements are not
// shown text; a numeric character reference is its character. Linear in the
// page.
qsizetype cutPosition(QStringView html, const Limits &limits = {});

// The page as the view shows it: unchanged within the limits, else the part
// before the cut with a notice above it.
QString viewablePage(const QString &html, const Limits &limits = {});

// The notice's text. The view is cut, and so is its .pdf: the notice names
// the formats that hold all of the message.
QString notice();

// The page with every meta element's http-equiv made void: a refresh would
// move the view to an address of the mail's choosing (about:blank, or one
// the engine turns into a blank page) before anyone clicked, and no other
// http-equiv matters here (the page's character set comes with it). An
// http-equiv put first wins over the mail's own, which the engine then
// drops as a repeat; nothing else of the page changes. One pass, linear.
QString voidHttpEquiv(const QString &html);

} // namespace viewlimits
