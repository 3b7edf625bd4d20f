// Where the message view stops showing a page: text, tags and nesting
// counted as the engine's costly layout sees them.
#include <gtest/gtest.h>

#include "ui/main/view_limits.h"

namespace {

struct CutCase
{
    const char *name;
    QString html;
    qsizetype cut; // -1: shown whole
};

} // namespace

TEST(ViewLimits, CutsAtTheFirstTextOrTagPastALimit)
{
    // At most 10 characters of text, 5 start tags, 3 nesting elements open at once.
    const viewlimits::Limits small{10, 5, 3};
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    // Positions are QString indexes, that is UTF-16 units. In the second case the opening tag
    // takes 3 and ten digits reach 13, where the eleventh character stands. For the sixth start
    // tag, five runs of 8 characters put the cut at 40. The emoji takes two units: after nine
    // letters it would end at 11, past the limit of 10, so the cut falls before it at 9.
    const std::vector<CutCase> cases = {
        {"within all limits", "<p>0123456789</p>", -1},
        {"text past the limit", "<p>0123456789abc</p>", 13},
        {"text in two paragraphs", "<p>01234</p><p>56789X</p>", 20},
        {"long attribute values are no text", "<img src='data:" + QString(5000, 'A') + "'>ok", -1},
        {"a quoted '>' does not end the tag", "<img alt='a>bcdefghijklmn'>x", -1},
        {"comments are no text", "<!--" + QString(500, 'c') + "-->short", -1},
        {"script and style contents are no text",
         "<style>" + QString(500, 's') + "</style><script>" + QString(500, 'j') + "</script>", -1},
        {"a text area's contents are", "<textarea>0123456789abc</textarea>", 20},
        {"the sixth start tag", "<b>1</b><b>2</b><b>3</b><b>4</b><b>5</b><b>6</b>", 40},
        {"end tags and declarations are no start tags", "<!DOCTYPE html></b></b></b></b></b></b></b><b>", -1},
        {"the fourth open division", "<div><div><div>x<div>y</div></div></div></div>", 16},
        {"closed divisions do not add up", "<div></div><div></div><div></div><div></div>", -1},
        {"self-closed elements do not nest", "<div/><div/><div/><div/>", -1},
        {"elements that close by themselves or never open",
         "<p><li><td><br><img>", -1},
        {"formatting elements", "<b><i><u><font>", -1},
        {"a tag that never ends", "<div title='" + QString(50, 'x'), -1},
        {"a comment that never ends", "<!--" + QString(50, 'x'), -1},
        {"a stray '<' is text", "a < b <3 <=>", 10},
        {"a character outside the BMP is not split", QString(9, 'a') + emoji + "b", 9},
    };
    for (const CutCase &c : cases)
        EXPECT_EQ(viewlimits::cutPosition(c.html, small), c.cut) << c.name;

    // Tables nest; their rows and cells close by themselves.
    const viewlimits::Limits deep{100, 100, 3};
    // Nine elements are open here but just the three tables count, which is exactly the limit, so
    // a fourth table is cut at its opening bracket. The text and tag limits of 100 are not
    // reached.
    const QString three = "<table><tr><td><table><tr><td><table><tr><td>x";
    EXPECT_EQ(viewlimits::cutPosition(three, deep), -1);
    EXPECT_EQ(viewlimits::cutPosition(three + "<table>", deep), three.size());
}

// Layouts that cost the engine far more than their size: piles of combining
// marks, siblings under a sibling combinator, table grids.
TEST(ViewLimits, CutsWhereACostlyLayoutStarts)
{
    // The remaining fields keep their defaults, so that a cut in these cases comes from marks,
    // siblings or table cells.
    viewlimits::Limits small;
    small.marks = 3;
    small.siblings = 4;
    small.tableCells = 12;
    const QString acute(QChar(0x301));
    // The fifth i element starts at 5 + 4 * 8 = 37 within this string; behind a style element of
    // 24 characters that makes 61.
    const QString five = "<div>" + QString("<i>x</i>").repeated(5) + "</div>";
    // Table cells are counted as a grid, columns times rows with spans included. Four rows of
    // colspan 3 make 12, the limit, and the fifth row starts at 7 + 4 * 19 = 83. A rowspan of 5
    // beside a colspan of 3 makes 4 * 5 = 20, so that cut falls at the second cell, at 26.
    const std::vector<CutCase> cases = {
        {"three marks on a letter", "a" + acute.repeated(3) + "b", -1},
        {"the fourth mark", "a" + acute.repeated(5), 4},
        {"marks as character references", "a&#769;&#x301;&#X301;&#769;", 21},
        {"a letter between piles", "a" + acute.repeated(3) + "b" + acute.repeated(3), -1},
        {"marks in an attribute are no text", "<img alt='a" + acute.repeated(9) + "'>", -1},
        {"siblings under a sibling combinator", "<style>.a ~ i {}</style>" + five, 61},
        {"siblings without one", "<style>.a + i {}</style>" + five, -1},
        {"an attribute's ~= is none", "<style>[class~=a] {}</style>" + five, -1},
        {"a style after them counts", five + "<style>b~i{}</style>", 37},
        {"siblings of nested parents each count alone",
         "<style>a~b{}</style>" + QString("<div><i>1</i><i>2</i><i>3</i></div>").repeated(3), -1},
        {"a table within its cells", "<table>" + QString("<tr><td colspan=3>x").repeated(4) + "</table>", -1},
        {"the row past them", "<table>" + QString("<tr><td colspan=3>x").repeated(5) + "</table>", 83},
        {"rows a span makes", "<table><tr><td rowspan=5>x<td colspan=3>y</table>", 26},
        {"two tables count apart", QString("<table><tr><td colspan=3>x<tr><td>y</table>").repeated(6), -1},
    };
    for (const CutCase &c : cases)
        EXPECT_EQ(viewlimits::cutPosition(c.html, small), c.cut) << c.name;
}

TEST(ViewLimits, APagePastALimitIsShownUpToItUnderANotice)
{
    const viewlimits::Limits small{10, 5, 3};
    EXPECT_EQ(viewlimits::viewablePage("<p>short</p>", small), "<p>short</p>");
    const QString shown = viewlimits::viewablePage("<p>0123456789abc</p>", small);
    EXPECT_TRUE(shown.startsWith("<div style=")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(viewlimits::notice()));
    // The cut at 13 drops the closing tag along with the extra letters, and nothing is added to
    // close the paragraph.
    EXPECT_TRUE(shown.endsWith("</div><p>0123456789"));
    // The default limits leave a large ordinary page alone.
    QString page;
    // Five start tags a round give 25000 in all, in 5000 tables that are each closed before the
    // next one opens.
    for (int i = 0; i < 5000; ++i)
        page += "<table><tr><td><p style='margin:0'>Row <b>" + QString::number(i) + "</b></td></tr></table>\n";
    EXPECT_EQ(viewlimits::viewablePage(page), page);
}

TEST(ViewLimits, MetaElementsLoseTheirHttpEquiv)
{
    // The void attribute goes right behind the tag name, ahead of those already there, since an
    // HTML parser keeps the first of two attributes with the same name and ignores the later one.
    const QString v = QStringLiteral(" http-equiv=\"void\"");
    // The tag name matches in either case but has to be followed by a blank, a line break, a slash
    // or a closing bracket. A meta element gets the attribute even if it had no http-equiv.
    const struct
    {
        QString html, shown;
    } cases[] = {
        {"<meta http-equiv=refresh content='0;url=about:blank'>", "<meta" + v + " http-equiv=refresh content='0;url=about:blank'>"},
        {"<META\nHTTP-EQUIV=Refresh>", "<META" + v + "\nHTTP-EQUIV=Refresh>"},
        {"<meta/http-equiv=refresh>", "<meta" + v + "/http-equiv=refresh>"},
        {"<meta>", "<meta" + v + ">"},
        {"a<meta charset=utf-8>b<meta name=x>", "a<meta" + v + " charset=utf-8>b<meta" + v + " name=x>"},
        // Other elements, and text that only starts like the tag.
        {"<metadata x=1><metal><p>&lt;meta x</p>", "<metadata x=1><metal><p>&lt;meta x</p>"},
        {"ends in <meta", "ends in <meta"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(viewlimits::voidHttpEquiv(c.html), c.shown) << c.html.toStdString();
}
