/*
 * Turns what was typed into a search form into SQL conditions with bound values, and shapes the
 * rows that come back for the list. ArchiveColumns::hold comes before buildCriteria, as it fits
 * the text to the server's columns and settles dateIsTemporal. buildCriteria or idFilter then
 * yields Clauses, which assemble sets into the placeholders of a list statement; at each step the
 * values keep the order of their question marks. columnSetup lays out the columns and their first
 * widths, which mapRows uses and adjusts to the rows. The flag mailSteward chooses between two
 * table layouts.
 */
#include "ui/main/search_query.h"

#include "app/App.h"
#include "archive_db/archive_connection.h"
#include "archive_db/archive_writer.h"
#include "platform/platform.h"
#include "platform/rowset.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace search {

namespace {

// Has to name the same character as kLikeEscape, which likeText doubles.
const QString kEscape = QStringLiteral(" escape '!'");

// The column and the clause of one search field in both table layouts. WHERE cannot see names made
// in the select list but HAVING can, so the HAVING columns carry no table prefix.
struct FieldRule
{
    bool ownWhere;            // own tables: WHERE (else HAVING)
    const char *ownColumn;
    bool msWhere;             // MailSteward tables: WHERE (else HAVING)
    const char *msColumn;
};

// Visiting order = Field order.
const FieldRule kRules[FieldCount] = {
    {true, "a.emid", true, "a.`id`"},
    {true, "a.emfrom", true, "a.from_fld"},
    {true, "a.emto", false, "to_fld"},
    {true, "a.emcc", false, "emcc"},
    {true, "a.emdate_sent", true, "a.date_fld"},
    {true, "a.emsubject", true, "a.subj_fld"},
    {true, "a.embody", true, "a.body_fld"},
    {false, "emtag_project", false, "emtag_project"},
    {false, "emtag_keywords", false, "emtag_keywords"},
    {false, "emtag_note", false, "emtag_note"},
    {false, "emtag_altsubject", false, "emtag_altsubject"},
    {false, "attachNames", true, "a.attachNames"},
    {false, "attachText", true, "a.attachText"},
    {false, "zzmailbox", false, "zzmailbox"},
    {true, "a.emheader", true, "a.headings"},
};

QString like(const QString &column) { return column + QStringLiteral(" like ?") + kEscape; }

const QString kDateDigits = QStringLiteral(", '%Y%m%d%H%i%s')");

// "D like ? or date_format(D, '%Y%m%d%H%i%s') like ?"
QString dateForms(const QString &column)
{
    // Has two question marks, so it needs two values. The second form matches digits without
    // separators: "201503" fits 2015-03-09 00:00:00, written as 20150309000000.
    return like(column) + QStringLiteral(" or ") + like(QStringLiteral("date_format(") + column + kDateDigits);
}

// The MailSteward column each field compares (-1: none that keeps text:
// the id and date are not text, the alternative subject is a constant).
// The copy recipients are cut out of the recipients line.
using archivedb::MsColumn;
// Indexed by Field like kRules, so a new field needs its entry at the same place in both.
const int kMsColumnOf[FieldCount] = {
    -1, int(MsColumn::From), int(MsColumn::To), int(MsColumn::To), -1, int(MsColumn::Subject),
    int(MsColumn::Body), int(MsColumn::Project), int(MsColumn::Keywords), int(MsColumn::Note), -1,
    int(MsColumn::AttachNames), int(MsColumn::AttachText), int(MsColumn::Mailbox), int(MsColumn::Headings),
};

// Finds surrogate pairs, the characters that take four bytes in UTF-8 and so do not fit a
// three-byte column.
bool beyondBmp(const SearchForm &form)
{
    for (const QString &t : form.text)
        for (qsizetype i = 0; i + 1 < t.size(); ++i)
            if (t.at(i).isHighSurrogate() && t.at(i + 1).isLowSurrogate())
                return true;
    return false;
}

double numericValue(const QString &s) { return leadingNumber(s); }

// Months as year * 13 + month: month 0 holds the dates a server keeps with
// a zero month ("2015-00-00").
struct MonthSpan
{
    // The end is exclusive, so spans meet without a gap: 2015 runs from 26195 up to 26208, where
    // 2016 begins.
    int lo = 0, hi = 0; // [lo, hi)
};

// The months of the years whose four digits begin with `year` (1 to 4
// digits) and, for a whole year, of its months whose two digits begin with
// `month` (0 to 2 digits). False when no month can begin so.
bool monthSpan(const QString &year, const QString &month, MonthSpan &out)
{
    // Each missing digit widens the range tenfold: "20" gives a scale of 100, the years 2000 up to
    // 2100.
    int scale = 1;
    for (qsizetype k = year.size(); k < 4; ++k)
        scale *= 10;
    // formSpan lets only ASCII digits through, at most four, so the conversion cannot fail.
    const int y = year.toInt();
    if (month.isEmpty()) {
        out = {y * scale * 13, (y + 1) * scale * 13};
        return true;
    }
    const int m = month.toInt();
    // A single digit is the tens digit: "1" covers 10 to 12, "0" covers 0 to 9, and "2" would
    // start at 20, which is no month.
    const int lo = month.size() == 1 ? m * 10 : m;
    const int hi = month.size() == 1 ? std::min(lo + 10, 13) : m + 1;
    if (lo > 12)
        return false;
    // Needs no scale, because a month is passed only along with all four digits of the year.
    out = {y * 13 + lo, y * 13 + hi};
    return true;
}

// Span: the text fits and gives months. None: no date of this shape begins so. Unknown: it cannot
// be told, and dateSpan gives up.
enum class Form { Span, None, Unknown };

// How the start of a typed date (the characters before any wildcard) can
// begin a date of the given template: "#" a digit, any other character
// itself. Unknown where a character outside ASCII stands, which the
// column's collation might take for a digit or a separator.
Form formSpan(const QString &literal, const QString &shape, int monthAt, MonthSpan &out)
{
    // Characters after the month are ignored, since a span is no finer than a month.
    const QString t = literal.left(shape.size());
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c.unicode() > 0x7F)
            return Form::Unknown;
        const bool ok = shape.at(i) == u'#' ? (c >= u'0' && c <= u'9') : c == shape.at(i);
        if (!ok)
            return Form::None;
    }
    const QString year = t.left(4);
    // "2015-" ends at the separator, so it has no month yet and covers the whole year.
    const QString month = t.size() > monthAt ? t.mid(monthAt) : QString();
    return monthSpan(year, month, out) ? Form::Span : Form::None;
}

// Day 00 sorts before every day of the month and takes in dates stored with a zero day. 26207 is
// 2015 * 13 + 12 and gives "2015-12-00 00:00:00".
QString monthText(int month)
{
    return QStringLiteral("%1-%2-00 00:00:00").arg(month / 13, 4, 10, QLatin1Char('0')).arg(month % 13, 2, 10, QLatin1Char('0'));
}

// "(D >= ? and D < ?)", or "(D >= ?)" for a span without end.
QString spanCondition(const QString &column, const DateSpan &span, QList<QVariant> &values)
{
    // Values are appended in the order of the question marks in the returned text; the two have to
    // change together.
    values << span.from;
    if (span.to.isEmpty())
        return QStringLiteral("(") + column + QStringLiteral(" >= ?)");
    values << span.to;
    return QStringLiteral("(") + column + QStringLiteral(" >= ? and ") + column + QStringLiteral(" < ?)");
}

// Characters, not UTF-16 units: a surrogate pair counts once.
qsizetype characters(const QString &s)
{
    qsizetype n = s.size();
    for (QChar c : s)
        if (c.isLowSurrogate())
            --n;
    return n;
}

} // namespace

// Bounds the dates a typed pattern can match by the characters before its first wildcard:
// "2015-03%" gives 2015-03-00 up to 2015-04-00. On false the span is untouched and the search does
// without one.
bool dateSpan(const QString &typed, DateSpan &span)
{
    qsizetype end = 0;
    while (end < typed.size() && typed.at(end) != u'%' && typed.at(end) != u'_')
        ++end;
    const QString literal = typed.left(end);
    if (literal.isEmpty())
        return false;
    MonthSpan asText, asDigits;
    const Form text = formSpan(literal, QStringLiteral("####-##"), 5, asText);
    const Form digits = formSpan(literal, QStringLiteral("######"), 4, asDigits);
    // One Unknown is enough to give up: a span that is too narrow would lose rows, while a missing
    // one changes no result.
    if (text == Form::Unknown || digits == Form::Unknown || (text == Form::None && digits == Form::None))
        return false;
    // Both forms fit only a year's digits, where they give the same months.
    const MonthSpan &m = text == Form::Span ? asText : asDigits;
    span.from = monthText(m.lo);
    // The year 10000 does not fit four digits, so "9" and "9999-12" get a start but no end.
    span.to = m.hi >= 10000 * 13 ? QString() : monthText(m.hi);
    return true;
}

// Doubling makes the escape character stand for itself. A typed % or _ is passed on and works as a
// wildcard.
QString likeText(const QString &typed)
{
    QString out;
    out.reserve(typed.size());
    for (QChar c : typed) {
        if (c.unicode() == kLikeEscape)
            out += c;
        out += c;
    }
    return out;
}

// Joins the filled fields with "and" and skips empty ones. Each field opens one bracket before its
// branch, and the branch has to close it.
Clauses buildCriteria(const SearchForm &form, bool mailSteward)
{
    Clauses c;
    for (int f = 0; f < FieldCount; ++f) {
        const QString &typed = form.text[size_t(f)];
        if (typed.isEmpty())
            continue;
        const FieldRule &r = kRules[f];
        const bool toWhere = mailSteward ? r.msWhere : r.ownWhere;
        const QString column = QString::fromLatin1(mailSteward ? r.msColumn : r.ownColumn);
        // Text and values are chosen by the same flag; a value put in the other list would shift
        // the bindings after it.
        QString &target = toWhere ? c.where : c.having;
        QList<QVariant> &values = toWhere ? c.whereValues : c.havingValues;
        target += target.isEmpty() ? QStringLiteral("(") : QStringLiteral(" and (");

        const QString t = likeText(typed);
        const QString substring = QStringLiteral("%") + t + QStringLiteral("%");
        const QString prefix = t + QStringLiteral("%");
        if (f == FieldID) {
            target += like(column) + QStringLiteral(")");
            // An ID matches from its beginning: 12 finds 12 and 120 but not 312.
            values << prefix;
        } else if (f == FieldDate) {
            // The span the text implies stands beside the prefix condition,
            // which alone decides which rows match: the span only lets the
            // server read the months that can match by its index.
            DateSpan span;
            const bool spanned = form.dateIsTemporal && dateSpan(typed, span);
            if (spanned) {
                // The own tables have a sent and a received date and either may match, so both get
                // the span. That binds four values before the four prefixes, or two when the span
                // has no end.
                target += mailSteward ? spanCondition(column, span, values)
                                      : QStringLiteral("(") + spanCondition(column, span, values) + QStringLiteral(" or ")
                                            + spanCondition(QStringLiteral("a.emdate_received"), span, values)
                                            + QStringLiteral(")");
                target += QStringLiteral(" and (");
            }
            target += dateForms(column);
            values << prefix << prefix;
            if (!mailSteward) {
                target += QStringLiteral(" or ") + dateForms(QStringLiteral("a.emdate_received"));
                values << prefix << prefix;
            }
            // The extra bracket closes the " and (" written after a span.
            target += spanned ? QStringLiteral("))") : QStringLiteral(")");
        } else if (f == FieldCc && !mailSteward) {
            target += QStringLiteral("(") + like(QStringLiteral("a.emcc")) + QStringLiteral(")");
            values << substring;
            // Only widens a search in the Cc field; when that field is empty, bcc has no effect.
            if (form.bcc) {
                target += QStringLiteral(" or (") + like(QStringLiteral("a.embcc")) + QStringLiteral(")");
                values << substring;
            }
            target += QStringLiteral(")");
        } else {
            QString v = substring;
            // In a like pattern _ takes any single character, so "a b" also finds the words parted
            // by a tab or a no-break space.
            if (f == FieldSubject)
                v.replace(QLatin1Char(' '), QLatin1Char('_'));
            target += like(column) + QStringLiteral(")");
            values << v;
        }
    }
    return c;
}

// On failure fields is left as it was. Fields marked -1 in kMsColumnOf come out false, so asStored
// does not touch them.
bool learnThreeByteFields(ArchiveConnection &c, ThreeByteFields &fields, QString *error)
{
    archivedb::MsColumnLimits limits;
    if (!archivedb::learnMsColumns(c, limits, error))
        return false;
    for (int f = 0; f < FieldCount; ++f)
        fields[size_t(f)] = kMsColumnOf[f] >= 0 && limits[size_t(kMsColumnOf[f])].mb3;
    return true;
}

SearchForm asStored(const SearchForm &form, const ThreeByteFields &fields)
{
    // Only the characters, never a cut: the archive run's fit of a
    // 3-byte column without its length.
    archivedb::MsColumnLimit threeByte;
    threeByte.mb3 = true;
    SearchForm out = form;
    for (int f = 0; f < FieldCount; ++f)
        if (fields[size_t(f)])
            out.text[size_t(f)] = archivedb::fitToColumn(threeByte, form.text[size_t(f)]).text;
    return out;
}

// Returns false only when MySQLOpen has left a message. Where the columns cannot be learned it
// returns true, with the text as typed and no date span.
bool ArchiveColumns::hold(App &app, SearchForm &form)
{
    const bool date = !form.text[FieldDate].isEmpty();
    // Unknown until the columns are learned: the date is then searched as typed, without a span.
    form.dateIsTemporal = false;
    // Only a date or a character beyond three bytes depends on the columns, so other searches do
    // not open the connection here.
    if ((!beyondBmp(form) && !date) || !app.dbConnectionBR)
        return true;
    // A share of its own keeps the cache alive while the event loop runs; the code after the open
    // works on it and not on the member.
    const std::shared_ptr<Learned> learned = m_learned;
    app.MySQLOpen(); // may let the event loop run (the tunnel)
    if (!app.errMsg.isEmpty())
        return false;
    ArchiveConnection &c = *app.dbConnectionBR;
    if (!c.isOpen())
        return true;
    // What was learned holds for one generation of the connection and is asked for again when that
    // changes.
    if (learned->generation != c.generation()) {
        ThreeByteFields fields{};
        QString error;
        if (!learnThreeByteFields(c, fields, &error))
            return true;
        // The user's tables: a date kept as text would not compare as a date.
        auto type = c.query(App::mailStewardDateTypeStatement());
        if (!type)
            return true;
        const QString t = type->isEmpty() ? QString() : type->text(0, QStringLiteral("zztype")).toLower();
        learned->dateIsTemporal = t == u"datetime" || t == u"timestamp" || t == u"date";
        learned->fields = fields;
        // Set last, so that after a failure above the next search asks again.
        learned->generation = c.generation();
    }
    form = asStored(form, learned->fields);
    form.dateIsTemporal = learned->dateIsTemporal;
    return true;
}

// Writes each id anew from its number: " 007" becomes "7" and "12a" is dropped. idFilter puts the
// result into the statement's text unbound, so only digits and a minus sign may come through.
QStringList validIds(const QStringList &ids)
{
    QStringList out;
    for (const QString &id : ids) {
        bool ok = false;
        const qint64 n = id.trimmed().toLongLong(&ok);
        if (ok)
            out << QString::number(n);
    }
    return out;
}

// The ids 12, x and 7 give "(a.emid in (12,7))", with no values to bind. "in (null)" is true for
// no row.
Clauses idFilter(const QStringList &ids, bool mailSteward)
{
    Clauses c;
    const QStringList valid = validIds(ids);
    const QString column = mailSteward ? QStringLiteral("a.`id`") : QStringLiteral("a.emid");
    // No valid id: the hand-over still shows exactly its messages, none.
    c.where = QStringLiteral("(") + column + QStringLiteral(" in (")
        + (valid.isEmpty() ? QStringLiteral("null") : valid.join(QLatin1Char(','))) + QStringLiteral("))");
    return c;
}

QString orderClause(bool mailSteward)
{
    return mailSteward ? QStringLiteral("order by date_fld desc")
                       : QStringLiteral("order by emdate_sent desc, emdate_received desc");
}

// Positions are found in the original listStatement and the pieces copied in order, so inserted
// text is not searched for placeholders. The value lists belong to c and are only pointed to.
Statement assemble(const QString &listStatement, bool mailSteward, const Clauses &c, qint64 limit)
{
    const QString order = QStringLiteral("%order%");
    const QString where = QStringLiteral("%where%");
    const QString having = QStringLiteral("%having%");
    struct Slot { qsizetype at; qsizetype len; QString text; const QList<QVariant> *values; };
    QList<Slot> slots;
    const qsizetype o1 = listStatement.indexOf(order);
    if (o1 >= 0) {
        slots.append({o1, order.size(), orderClause(mailSteward), nullptr});
        // A second %order%, where there is one, sorts by date_fld in both layouts.
        const qsizetype o2 = listStatement.indexOf(order, o1 + order.size());
        if (o2 >= 0)
            slots.append({o2, order.size(), QStringLiteral(" order by date_fld desc "), nullptr});
    }
    const qsizetype w = listStatement.indexOf(where);
    if (w >= 0)
        slots.append({w, where.size(),
                      c.where.isEmpty() ? QString() : QStringLiteral(" where ") + c.where, &c.whereValues});
    // This text begins with " and (", so the statement needs a condition before %having%; the text
    // for %where% brings its own keyword.
    const qsizetype h = listStatement.indexOf(having);
    if (h >= 0)
        slots.append({h, having.size(),
                      c.having.isEmpty() ? QString() : QStringLiteral(" and (") + c.having + QStringLiteral(")"),
                      &c.havingValues});
    // The sort also settles the order of the values: the placeholder that stands first has its
    // question marks first.
    std::sort(slots.begin(), slots.end(), [](const Slot &a, const Slot &b) { return a.at < b.at; });

    Statement s;
    qsizetype pos = 0;
    for (const Slot &slot : slots) {
        if (slot.at < pos)
            continue; // overlapping placeholders cannot occur in one text
        s.text += QStringView(listStatement).mid(pos, slot.at - pos);
        s.text += slot.text;
        if (slot.values && !slot.text.isEmpty())
            s.values += *slot.values;
        pos = slot.at + slot.len;
    }
    s.text += QStringView(listStatement).mid(pos);
    s.text += QStringLiteral(" limit ") + QString::number(limit);
    return s;
}

double leadingNumber(const QString &text) { return platform::leadingNumber(text); }

bool needsDefaultLimit(const QString &text) { return leadingNumber(text) <= 0.0; }

qint64 wholeLimit(const QString &text)
{
    const double n = std::trunc(leadingNumber(text));
    // qint64 ends near 9.22e18 and converting a larger double is undefined, so the check sits a
    // little below that.
    if (n >= 9.0e18)
        return std::numeric_limits<qint64>::max();
    return qint64(n);
}

// on, heading, showCols and widths are indexed by column position, while headings holds just the
// shown columns one after another.
ColumnSetup columnSetup(const std::array<bool, 16> &on, const std::array<QString, 16> &heading)
{
    ColumnSetup s;
    for (int i = 0; i < kShowColsSize; ++i)
        s.showCols << QStringLiteral("0");
    // The ID column stays in the rows even when switched off; its width is then 0.
    s.showCols[0] = QStringLiteral("1");
    for (int i = 0; i < kWidthListSize; ++i)
        s.widths << QString();
    s.headings << QStringLiteral("ID");
    s.widths[0] = on[0] ? QStringLiteral("50") : QStringLiteral("0");
    for (int p : kSwitchPositions) {
        if (p == 0 || !on[size_t(p)])
            continue;
        s.showCols[p] = QStringLiteral("1");
        s.headings << heading[size_t(p)];
        // Eight per character of the heading, but at least 50 at positions 8 to 11: a heading of
        // four letters gets 50 there instead of 32.
        int w = int(heading[size_t(p)].size()) * 8;
        if (p >= 8 && p <= 11)
            w = std::max(w, 50);
        s.widths[p] = QString::number(w);
    }
    return s;
}

// Columns that are off have empty widths and drop out: 50, two empty entries and 80 give "50,80".
QString widthText(const QStringList &widths)
{
    QString t = widths.join(QLatin1Char(','));
    // One replace turns three commas into two, so it repeats until no pair is left. After that at
    // most one comma remains at each end.
    while (t.contains(QStringLiteral(",,")))
        t.replace(QStringLiteral(",,"), QStringLiteral(","));
    if (t.startsWith(QLatin1Char(',')))
        t.remove(0, 1);
    if (t.endsWith(QLatin1Char(',')))
        t.chop(1);
    return t;
}

// Works on UTF-8 bytes, since one character can take several escapes: "%C3%A9" is é. It decodes
// once only, so "%2541" gives "%41".
QString percentDecode(const QString &stored)
{
    if (!stored.contains(QLatin1Char('%')))
        return stored;
    const QByteArray in = stored.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < in.size(); ++i) {
        // A % without two hex digits after it, as in "100%", is copied as it is.
        if (in[i] == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
            out += char(hex(in[i + 1]) * 16 + hex(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return QString::fromUtf8(out);
}

// Returns one list of cells per row with just the columns marked "1" in showCols, so a cell's
// index is not its column position. widths is changed in place and stays indexed by position.
QList<QStringList> mapRows(const RowSet &rows, const QStringList &showCols, QStringList &widths)
{
    QList<QStringList> out;
    out.reserve(rows.rowCount());
    const int last = int(rows.columnCount()) - 1;
    QList<int> shown;
    for (int p = 0; p <= last && p < showCols.size(); ++p)
        if (showCols[p].compare(QLatin1String("1"), Qt::CaseInsensitive) == 0)
            shown << p;
    QList<double> width;
    for (const QString &w : widths)
        width << numericValue(w);
    for (qsizetype r = 0; r < rows.rowCount(); ++r) {
        QStringList cells;
        cells.reserve(shown.size());
        for (int p : shown) {
            const QString text = percentDecode(rows.text(r, p));
            // Column 0 keeps the width it came with, so an ID column set to 0 does not reappear.
            if (p > 0 && p < width.size()) {
                const double w = double(characters(text)) * 8;
                if (w > width[p]) {
                    // Starting from 56, a text of 20 characters raises the width to 160; one of 50
                    // asks for 400 and gets 300.
                    width[p] = std::min(w, 300.0);
                    widths[p] = QString::number(qint64(width[p]));
                }
            }
            cells << text;
        }
        out << cells;
    }
    return out;
}

// Compares as numbers, so 9 comes before 10. A double is exact for whole numbers up to 2^53;
// larger ids that round to the same value count as equal.
int compareIds(const QString &a, const QString &b)
{
    const double x = leadingNumber(a), y = leadingNumber(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

} // namespace search
