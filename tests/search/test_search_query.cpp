// The search as plain code: criteria per field and layout, the one-pass
// placeholder fill, the column setup and the row mapping. No display, no
// server.
#include <gtest/gtest.h>

#include "platform/rowset.h"
#include "ui/main/search_query.h"

// Compares the exact SQL text, bound values, column widths and row cells that the search stages
// produce, so even a changed space or bracket in the SQL fails a test. A SearchForm becomes
// Clauses in buildCriteria, and assemble sets those into a template to give a Statement. On the
// result side, columnSetup turns switches into showCols and widths, and mapRows takes a showCols
// and a widths list to turn rows into cells. The tests share helpers but no state, so their order
// does not matter. PrintTo stands in the global namespace, where QString lives, because GoogleTest
// finds it there by argument-dependent lookup.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using namespace search;

// Turns bound values into strings, so that a list of variants can be compared with a plain string
// list and a failure prints readably. The order is kept, because it decides which value meets
// which question mark.
QStringList texts(const QList<QVariant> &values)
{
    QStringList out;
    for (const QVariant &v : values)
        out << v.toString();
    return out;
}

TEST(SearchCriteria, EachFieldInEachLayout)
{
    // Only one field is filled per case, so either where or having is empty. Conditions on columns
    // of the table behind the alias "a" go to where; those on names without the alias go to
    // having.
    struct Case
    {
        Field field;
        bool ms;
        const char *typed;
        const char *where;
        const char *having;
        QStringList values;
    };
    const QString e = QStringLiteral(" escape '!'");
    // ID and date are matched from their start ("12" binds "12%"), the other fields anywhere
    // ("ann" binds "%ann%"). In the subject a blank becomes the one-character wildcard, so "big
    // news " binds "%big_news_%", while the From case at the end keeps its blanks. Each question
    // mark needs its own value, even a repeated one: Cc with Bcc binds "%cy%" twice.
    const Case cases[] = {
        {FieldID, false, "12", "(a.emid like ? escape '!')", "", {"12%"}},
        {FieldID, true, "12", "(a.`id` like ? escape '!')", "", {"12%"}},
        {FieldFrom, false, "ann", "(a.emfrom like ? escape '!')", "", {"%ann%"}},
        {FieldFrom, true, "ann", "(a.from_fld like ? escape '!')", "", {"%ann%"}},
        {FieldTo, false, "bob", "(a.emto like ? escape '!')", "", {"%bob%"}},
        {FieldTo, true, "bob", "", "(to_fld like ? escape '!')", {"%bob%"}},
        {FieldCc, false, "cy", "((a.emcc like ? escape '!') or (a.embcc like ? escape '!'))", "", {"%cy%", "%cy%"}},
        {FieldCc, true, "cy", "", "(emcc like ? escape '!')", {"%cy%"}},
        // The date: the span it implies (for the index) beside the prefix condition.
        {FieldDate, false, "2024-05",
         "(((a.emdate_sent >= ? and a.emdate_sent < ?) or (a.emdate_received >= ? and a.emdate_received < ?)) and "
         "(a.emdate_sent like ? escape '!' or date_format(a.emdate_sent, '%Y%m%d%H%i%s') like ? escape '!'"
         " or a.emdate_received like ? escape '!' or date_format(a.emdate_received, '%Y%m%d%H%i%s') like ? escape '!'))",
         "", {"2024-05-00 00:00:00", "2024-06-00 00:00:00", "2024-05-00 00:00:00", "2024-06-00 00:00:00",
              "2024-05%", "2024-05%", "2024-05%", "2024-05%"}},
        {FieldDate, true, "202405",
         "((a.date_fld >= ? and a.date_fld < ?) and "
         "(a.date_fld like ? escape '!' or date_format(a.date_fld, '%Y%m%d%H%i%s') like ? escape '!'))", "",
         {"2024-05-00 00:00:00", "2024-06-00 00:00:00", "202405%", "202405%"}},
        {FieldDate, true, "99",
         "((a.date_fld >= ?) and "
         "(a.date_fld like ? escape '!' or date_format(a.date_fld, '%Y%m%d%H%i%s') like ? escape '!'))", "",
         {"9900-00-00 00:00:00", "99%", "99%"}},
        // Nothing a span can be told of: the prefix condition alone.
        {FieldDate, true, "%04",
         "(a.date_fld like ? escape '!' or date_format(a.date_fld, '%Y%m%d%H%i%s') like ? escape '!')", "",
         {"%04%", "%04%"}},
        {FieldSubject, false, "big news ", "(a.emsubject like ? escape '!')", "", {"%big_news_%"}},
        {FieldSubject, true, "x", "(a.subj_fld like ? escape '!')", "", {"%x%"}},
        {FieldBody, false, "order", "(a.embody like ? escape '!')", "", {"%order%"}},
        {FieldBody, true, "order", "(a.body_fld like ? escape '!')", "", {"%order%"}},
        {FieldProject, false, "p", "", "(emtag_project like ? escape '!')", {"%p%"}},
        {FieldKeywords, true, "k", "", "(emtag_keywords like ? escape '!')", {"%k%"}},
        {FieldNote, false, "n", "", "(emtag_note like ? escape '!')", {"%n%"}},
        {FieldAltSubject, true, "s", "", "(emtag_altsubject like ? escape '!')", {"%s%"}},
        {FieldAttachName, false, "a.pdf", "", "(attachNames like ? escape '!')", {"%a.pdf%"}},
        {FieldAttachName, true, "a.pdf", "(a.attachNames like ? escape '!')", "", {"%a.pdf%"}},
        {FieldAttachContent, false, "t", "", "(attachText like ? escape '!')", {"%t%"}},
        {FieldAttachContent, true, "t", "(a.attachText like ? escape '!')", "", {"%t%"}},
        {FieldMailbox, true, "INBOX", "", "(zzmailbox like ? escape '!')", {"%INBOX%"}},
        {FieldHeaders, false, "X-", "(a.emheader like ? escape '!')", "", {"%X-%"}},
        {FieldHeaders, true, "X-", "(a.headings like ? escape '!')", "", {"%X-%"}},
        // The escape character is doubled; wildcards stay; quotes and
        // backslashes are values, never statement text.
        {FieldFrom, false, "it's 100%! \\", "(a.emfrom like ? escape '!')", "", {"%it's 100%!! \\%"}},
    };
    for (const Case &c : cases) {
        SearchForm f;
        f.text[size_t(c.field)] = QString::fromUtf8(c.typed);
        // The form is otherwise left at its defaults, so these cases also pin them: Bcc is
        // included with Cc, and the date column is taken to hold dates.
        const Clauses got = buildCriteria(f, c.ms);
        const std::string why = std::to_string(int(c.field)) + (c.ms ? " MailSteward" : " own");
        EXPECT_EQ(got.where, QString::fromUtf8(c.where)) << why;
        EXPECT_EQ(got.having, QString::fromUtf8(c.having)) << why;
        // Where values come first, then having values. As one of the two lists is empty in each
        // case, this also catches a value filed under the wrong clause.
        EXPECT_EQ(texts(got.whereValues + got.havingValues), c.values) << why;
    }
}

// The months a typed date can fall in, by its SQL text or its digits; zero
// months ("2015-00") sort first in a year, so a span starts there.
TEST(SearchCriteria, DateSpanOfATypedDate)
{
    // A span includes from and excludes to; an empty to means no upper bound, as after "99" or
    // "9999-12", where the next year would need five digits. The part typed decides the width:
    // "2015-1" can only be months 10 to 12, so it runs from 2015-10 to 2016-00, and "10000" is
    // year 1000 with a month starting with 0, so it ends before 1000-10. A day does not narrow the
    // span: "2015-04-01" still gives all of April.
    const struct
    {
        const char *typed, *from, *to; // from null: no span
    } cases[] = {
        {"2015", "2015-00-00 00:00:00", "2016-00-00 00:00:00"},
        {"2015-04", "2015-04-00 00:00:00", "2015-05-00 00:00:00"},
        {"201504", "2015-04-00 00:00:00", "2015-05-00 00:00:00"},
        {"2015-04-01", "2015-04-00 00:00:00", "2015-05-00 00:00:00"},
        {"20150401103000", "2015-04-00 00:00:00", "2015-05-00 00:00:00"},
        {"2015-", "2015-00-00 00:00:00", "2016-00-00 00:00:00"},
        {"2015-0", "2015-00-00 00:00:00", "2015-10-00 00:00:00"},
        {"2015-1", "2015-10-00 00:00:00", "2016-00-00 00:00:00"},
        {"20151", "2015-10-00 00:00:00", "2016-00-00 00:00:00"},
        {"2015-12", "2015-12-00 00:00:00", "2016-00-00 00:00:00"},
        {"1", "1000-00-00 00:00:00", "2000-00-00 00:00:00"},
        {"0", "0000-00-00 00:00:00", "1000-00-00 00:00:00"},
        {"10000", "1000-00-00 00:00:00", "1000-10-00 00:00:00"},
        {"99", "9900-00-00 00:00:00", ""},
        {"9999-12", "9999-12-00 00:00:00", ""},
        {"2015%04", "2015-00-00 00:00:00", "2016-00-00 00:00:00"}, // the text before the wildcard
        {"2015-04\xE2\x80\x93", "2015-04-00 00:00:00", "2015-05-00 00:00:00"},
        {"2015-13", nullptr, nullptr},
        {"201513", nullptr, nullptr},
        {"2015-2", nullptr, nullptr},
        {"2015/04", nullptr, nullptr},
        {"%04", nullptr, nullptr},
        {"_015", nullptr, nullptr},
        {" 2015", nullptr, nullptr},
        {"abc", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x91\xEF\xBC\x95", nullptr, nullptr}, // full-width digits
        {"2015\xE2\x80\x93" "04", nullptr, nullptr}, // a dash outside ASCII where the hyphen stands
    };
    for (const auto &c : cases) {
        DateSpan span;
        const bool got = dateSpan(QString::fromUtf8(c.typed), span);
        // For text without a span only the return value is checked, since the bounds mean nothing
        // then.
        EXPECT_EQ(got, c.from != nullptr) << c.typed;
        if (got && c.from) {
            EXPECT_EQ(span.from, QString::fromLatin1(c.from)) << c.typed;
            EXPECT_EQ(span.to, QString::fromLatin1(c.to)) << c.typed;
        }
    }
    // A date column that is not known to hold dates gets no span.
    SearchForm f;
    f.text[FieldDate] = QStringLiteral("2015");
    f.dateIsTemporal = false;
    // The two values are the patterns for the plain and the digits-only form of the date. With a
    // span, "2015" would bind four, its two bounds coming first.
    EXPECT_EQ(buildCriteria(f, true).whereValues.size(), 2);
}

// Several filled fields are joined with "and", separately for where and having. The conditions
// come out in a fixed order, not in the order the fields were filled: Cc is set last here but
// stands right after From.
TEST(SearchCriteria, ClausesChainPerTextAndBccOnlyWhenChecked)
{
    SearchForm f;
    f.text[FieldFrom] = QStringLiteral("a");
    f.text[FieldProject] = QStringLiteral("p");
    f.text[FieldAttachName] = QStringLiteral("n");
    f.text[FieldCc] = QStringLiteral("c");
    // Without Bcc the second half of the "or" goes, together with its value, while the inner
    // brackets stay.
    f.bcc = false;
    Clauses own = buildCriteria(f, false);
    EXPECT_EQ(own.where, QStringLiteral("(a.emfrom like ? escape '!') and ((a.emcc like ? escape '!'))"));
    EXPECT_EQ(own.having, QStringLiteral("(emtag_project like ? escape '!') and (attachNames like ? escape '!')"));
    // The same form splits differently in this layout: Cc moves to having and the attachment name
    // to where. The Bcc choice changes nothing here, as Cc is a single condition either way.
    Clauses ms = buildCriteria(f, true);
    EXPECT_EQ(ms.where, QStringLiteral("(a.from_fld like ? escape '!') and (a.attachNames like ? escape '!')"));
    EXPECT_EQ(ms.having, QStringLiteral("(emcc like ? escape '!') and (emtag_project like ? escape '!')"));

    // A blank is a text; an empty field takes no part.
    SearchForm blank;
    blank.text[FieldMailbox] = QStringLiteral(" ");
    EXPECT_EQ(buildCriteria(blank, false).having, QStringLiteral("(zzmailbox like ? escape '!')"));
    EXPECT_TRUE(buildCriteria(SearchForm(), false).where.isEmpty());
}

// Fields whose column is 3-byte utf8 get each character beyond U+FFFF as
// the archive run stores it (one U+FFFD), never cut; the criteria text stays.
TEST(SearchCriteria, FourByteCharactersAsThreeByteColumnsKeepThem)
{
    // Both characters lie beyond U+FFFF, so each takes two QChars in a QString. A replacement made
    // per QChar would leave two U+FFFD where the column holds one.
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80"), clef = QString::fromUtf8("\xf0\x9d\x84\x9e");
    SearchForm form;
    // The expected text has one U+FFFD for the emoji and one for each clef, while \xe9 stays
    // because it fits in three bytes. The 300 letters in front show that a long text keeps its
    // full length up to the replaced characters.
    form.text[FieldSubject] = QString(300, u'a') + emoji + QStringLiteral(" \xe9 ") + clef + clef;
    form.text[FieldBody] = emoji;
    form.text[FieldCc] = QStringLiteral("x") + QChar(0xD83D) + QStringLiteral("y"); // a lone half stays
    // The braces set all flags to false, so only the two fields named next are converted. The body
    // therefore keeps its emoji, which shows that the choice is made per field.
    ThreeByteFields threeByte{};
    threeByte[FieldSubject] = threeByte[FieldCc] = true;
    const SearchForm held = asStored(form, threeByte);
    EXPECT_EQ(held.text[FieldSubject], QString(300, u'a') + QStringLiteral("\uFFFD \xe9 \uFFFD\uFFFD"));
    EXPECT_EQ(held.text[FieldBody], emoji);
    EXPECT_EQ(held.text[FieldCc], form.text[FieldCc]);
    EXPECT_EQ(buildCriteria(held, true).where, buildCriteria(form, true).where);
    EXPECT_EQ(buildCriteria(held, true).having, buildCriteria(form, true).having);
    EXPECT_EQ(asStored(form, ThreeByteFields{}).text, form.text);
}

TEST(SearchAssembly, OnePassFillKeepsInsertedTextAndOrdersValues)
{
    // The template already has "where 1 = 1" outside, so the having conditions can be added with a
    // leading "and" and vanish without trace when empty. The inner where has no such anchor, so
    // its keyword comes with the inserted text.
    const QString templ = QStringLiteral("select * from (select 1 from t a %where%) x where 1 = 1%having% %order%");
    Clauses c;
    c.where = QStringLiteral("(a.b like ? escape '!')");
    // The values look like placeholders on purpose: they must reach the statement as bound values,
    // unchanged by the fill.
    c.whereValues << QStringLiteral("%%having%%");
    c.having = QStringLiteral("(h like ? escape '!')");
    c.havingValues << QStringLiteral("%%where%%");
    const Statement s = assemble(templ, false, c, 500);
    EXPECT_EQ(s.text, QStringLiteral("select * from (select 1 from t a  where (a.b like ? escape '!')) x where 1 = 1"
                                     " and ((h like ? escape '!')) order by emdate_sent desc, emdate_received desc limit 500"));
    EXPECT_EQ(texts(s.values), (QStringList{"%%having%%", "%%where%%"}));

    // Values follow the places in the text, whichever comes first.
    const Statement r = assemble(QStringLiteral("%having% %where% %order% %order%"), true, c, 7);
    EXPECT_EQ(r.text, QStringLiteral(" and ((h like ? escape '!'))  where (a.b like ? escape '!') order by date_fld desc "
                                     " order by date_fld desc  limit 7"));
    EXPECT_EQ(texts(r.values), (QStringList{"%%where%%", "%%having%%"}));

    // Empty clauses remove their placeholders and bind nothing.
    const Statement e = assemble(templ, true, Clauses(), 0);
    EXPECT_EQ(e.text, QStringLiteral("select * from (select 1 from t a ) x where 1 = 1 order by date_fld desc limit 0"));
    EXPECT_TRUE(e.values.isEmpty());
}

// The ids are written into the SQL text itself instead of being bound, so only entries that read
// as whole numbers may pass. Surrounding blanks are dropped (" 7 " gives 7), and other entries are
// left out without spoiling the rest.
TEST(SearchAssembly, HandedOverIdsAreCheckedAsIntegers)
{
    EXPECT_EQ(idFilter({"12", "15"}, false).where, QStringLiteral("(a.emid in (12,15))"));
    EXPECT_EQ(idFilter({"12", "1) or (1=1", " 7 ", "x"}, true).where, QStringLiteral("(a.`id` in (12,7))"));
    // When no id is left, "in (null)" is still valid SQL and matches no row. An empty list would
    // be a syntax error, and no condition at all would return every row.
    EXPECT_EQ(idFilter({"drop"}, false).where, QStringLiteral("(a.emid in (null))"));
}

TEST(SearchLimit, LeadingNumberAndDefault)
{
    // The two functions look at different numbers. The default is needed when the leading number,
    // fraction included, is not above zero; whole is that number cut to an integer. So "0.5" needs
    // no default and yet gives a limit of 0, while "12abc" counts as 12.
    struct Case { const char *text; bool needsDefault; qint64 whole; };
    const Case cases[] = {{"", true, 0}, {"0", true, 0}, {"-1", true, -1}, {"abc", true, 0},
                          {"12abc", false, 12}, {"0.5", false, 0}, {"12.5", false, 12}, {"500", false, 500}};
    for (const Case &c : cases) {
        EXPECT_EQ(needsDefaultLimit(QString::fromLatin1(c.text)), c.needsDefault) << c.text;
        EXPECT_EQ(wholeLimit(QString::fromLatin1(c.text)), c.whole) << c.text;
    }
}

// The index is the position that switches, showCols and widths also use. Position 5 has no
// heading, as it never becomes a column.
std::array<QString, 16> englishHeadings()
{
    return {"ID", "From email address", "To email address", "CC email address", "Date", "", "Subject",
            "Email body", "Project", "Keywords", "Note", "Alternative Subject", "Attachment name",
            "Attachment contents", "Mailbox name", "Email headers"};
}

// Builds the switch array from the positions that are on; the rest stay false. A position must be
// below 16, since the index is not checked.
std::array<bool, 16> switches(std::initializer_list<int> on)
{
    std::array<bool, 16> a{};
    for (int p : on)
        a[size_t(p)] = true;
    return a;
}

TEST(SearchColumns, SetupByTheSwitches)
{
    struct Case { std::initializer_list<int> on; const char *widths; int columns; };
    // A width is 8 per character of the heading, with at least 50 for the ID and the tag columns:
    // "From email address" has 18 characters and gets 144, "Note" would get 32 and is raised to
    // 50, "Date" keeps its 32. With the ID switched off its column remains at width 0, so even no
    // switch at all gives one column.
    const Case cases[] = {
        {{0, 1, 2, 4, 6, 7, 8}, "50,144,128,32,56,80,56", 7},
        {{0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         "50,144,128,128,32,56,80,56,64,50,152,120,152,96,104", 15},
        {{0}, "50", 1},
        {{}, "0", 1},
        {{10}, "0,50", 2},
    };
    for (const Case &c : cases) {
        const ColumnSetup s = columnSetup(switches(c.on), englishHeadings());
        EXPECT_EQ(widthText(s.widths), QString::fromLatin1(c.widths));
        EXPECT_EQ(s.headings.size(), c.columns);
        // The length is 19 whatever is switched on, and entry 0 is "1" even with the ID off: the
        // ID is hidden by its width, not left out of the rows.
        EXPECT_EQ(s.showCols.size(), 19);
        EXPECT_EQ(s.showCols[0], QStringLiteral("1"));
        EXPECT_EQ(s.showCols[5], QStringLiteral("0"));
    }
    const ColumnSetup d = columnSetup(switches({0, 1, 2, 4, 6, 7, 8}), englishHeadings());
    EXPECT_EQ(d.showCols.join(QLatin1Char(',')), QStringLiteral("1,1,1,0,1,0,1,1,1,0,0,0,0,0,0,0,0,0,0"));
    EXPECT_EQ(d.headings.join(QLatin1Char('\t')),
              QStringLiteral("ID\tFrom email address\tTo email address\tDate\tSubject\tEmail body\tProject"));
    // A five-character heading: 40 at the date, at least 50 for a tag.
    auto h = englishHeadings();
    h[4] = h[8] = QStringLiteral("abcde");
    const ColumnSetup f = columnSetup(switches({4, 8}), h);
    // The leading 0 is the ID column, which is off here but still counted.
    EXPECT_EQ(widthText(f.widths), QStringLiteral("0,40,50"));
}

TEST(SearchRows, DecodeWidenAndSkipHiddenPositions)
{
    EXPECT_EQ(percentDecode(QStringLiteral("Re%3A%20test")), QStringLiteral("Re: test"));
    // The two escapes are bytes of one UTF-8 character, so the bytes have to be collected before
    // they are turned into text.
    EXPECT_EQ(percentDecode(QStringLiteral("%C3%A9")), QString::fromUtf8("\xC3\xA9"));
    // A percent sign without two hex digits after it stays as it is, including one cut short at
    // the end.
    EXPECT_EQ(percentDecode(QStringLiteral("100% %zz %4")), QStringLiteral("100% %zz %4"));

    QStringList cols;
    for (int i = 0; i < 16; ++i)
        cols << QStringLiteral("c%1").arg(i);
    RowSet rows(cols);
    // Makes a row of 16 cells with a numeric id in cell 0, the subject in cell 6 and empty text
    // elsewhere, so only the subject can cause widening.
    auto row = [](const QString &id, const QString &subject) {
        QList<QVariant> r;
        r << qint64(id.toLongLong());
        for (int i = 1; i < 16; ++i)
            r << (i == 6 ? QVariant(subject) : QVariant(QString()));
        return r;
    };
    rows.appendRow(row(QStringLiteral("9"), QString(15, u'x')));
    rows.appendRow(row(QStringLiteral("100"), QStringLiteral("Re%3A%20test")));
    rows.appendRow(row(QStringLiteral("10"), QString(30, u'y')));

    struct Case { QString start; int longest; QString expected; };
    // A text needs 8 per character, and the width changes only when that exceeds the current one,
    // then to at most 300. So 30 characters raise 160 to 240, and 45 would need 360 but get 300.
    // At 320, 40 characters fit exactly and change nothing, while 41 need 328 and bring the width
    // down to 300.
    const Case cases[] = {{"160", 15, "160"}, {"160", 30, "240"}, {"160", 45, "300"},
                          {"320", 40, "320"}, {"320", 41, "300"}};
    for (const Case &c : cases) {
        RowSet one(cols);
        one.appendRow(row(QStringLiteral("1"), QString(c.longest, u'z')));
        QStringList widths(17, QString());
        widths[0] = QStringLiteral("0");
        widths[6] = c.start;
        QStringList show(19, QStringLiteral("0"));
        show[0] = show[6] = QStringLiteral("1");
        // The widths list is changed in place, so each case starts with a fresh one.
        mapRows(one, show, widths);
        EXPECT_EQ(widths[6], c.expected) << c.longest;
    }

    // A short showCols never reads past its end; position 0 is always cell 0.
    QStringList widths(17, QString());
    widths[0] = QStringLiteral("0");
    widths[6] = QStringLiteral("56");
    // Only seven entries are given for rows of 16 cells; the positions after them count as hidden.
    // Shown cells move together, so the subject from position 6 becomes cell 1.
    const QList<QStringList> cells = mapRows(rows, {"1", "0", "0", "0", "0", "0", "1"}, widths);
    ASSERT_EQ(cells.size(), 3);
    EXPECT_EQ(cells[1], (QStringList{"100", "Re: test"}));
    // The longest subject of all three rows decides: 30 characters times 8.
    EXPECT_EQ(widths[6], QStringLiteral("240"));
    // The id "100" does not widen its column, otherwise an ID that is switched off would reappear
    // once rows arrive.
    EXPECT_EQ(widths[0], QStringLiteral("0"));

    // Ids compare by number: as text, "9" would sort after "10".
    EXPECT_LT(compareIds(QStringLiteral("9"), QStringLiteral("10")), 0);
    EXPECT_GT(compareIds(QStringLiteral("100"), QStringLiteral("10")), 0);
    EXPECT_EQ(compareIds(QStringLiteral("7"), QStringLiteral("7")), 0);
}

} // namespace
