// The main window's search as plain code: the form's texts in, the list
// statement with its bound values out, and the result rows mapped to the
// list's cells. No widget here; the window reads its controls into a
// SearchForm and shows what comes back.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <memory>

class App;
class ArchiveConnection;
class RowSet;

namespace search {

// The fifteen search fields, in the order the criteria visit them.
enum Field {
    FieldID, FieldFrom, FieldTo, FieldCc, FieldDate, FieldSubject, FieldBody, FieldProject,
    FieldKeywords, FieldNote, FieldAltSubject, FieldAttachName, FieldAttachContent, FieldMailbox,
    FieldHeaders, FieldCount
};

struct SearchForm
{
    std::array<QString, FieldCount> text;  // as typed, not trimmed
    bool bcc = true;                       // own layout only: the copy field also tries bcc
    // The date column holds dates and times (always in the own tables), so
    // the span a typed date implies can narrow the search by its index.
    bool dateIsTemporal = true;
};

// Conditions for the statement's WHERE and HAVING places, without the
// keywords. Field texts never stand in the text: each comparison is a "?"
// whose value (the LIKE pattern) is in the list beside it, in order.
struct Clauses
{
    QString where, having;
    QList<QVariant> whereValues, havingValues;
};

// The LIKE comparisons name this escape character: it reads the same with
// and without NO_BACKSLASH_ESCAPES, so a backslash in a field matches a
// backslash in either mode.
inline constexpr char16_t kLikeEscape = u'!';
// Text typed into a field, as LIKE pattern text: the escape character
// doubled, "%" and "_" kept as wildcards, everything else literal.
QString likeText(const QString &typed);

Clauses buildCriteria(const SearchForm &form, bool mailSteward);

// The months in which every date whose SQL text ("2015-04-01 10:07:03") or
// fourteen digits ("20150401100703") begins with the typed text lies, as
// [from, to) in SQL date-time texts (to empty: no end). False when no span
// can be told: the text begins with a wildcard, with nothing a date begins
// with, or with a character outside ASCII (which a collation may take for
// a digit).
struct DateSpan
{
    QString from, to;
};
bool dateSpan(const QString &typed, DateSpan &span);

// ---- Texts as the archive keeps them.

// For each field, whether the column it compares is 3-byte utf8: MailSteward
// tables made so keep no character beyond U+FFFF (the archive run stores
// U+FFFD in its place), and the server refuses to compare such a column
// with one.
using ThreeByteFields = std::array<bool, FieldCount>;
// From the catalogue of the MailSteward tables on c; false and *error on failure.
bool learnThreeByteFields(ArchiveConnection &c, ThreeByteFields &fields, QString *error);
// The form with each character beyond U+FFFF in those fields replaced as
// the archive run stores it there; other fields as typed.
SearchForm asStored(const SearchForm &form, const ThreeByteFields &fields);

// The MailSteward columns' character sets, learned once per session.
class ArchiveColumns
{
public:
    // Puts the form's texts as the columns keep them, and says whether the
    // date column holds dates. Opens the session first when a text needs
    // the columns; false when that failed (App::errMsg says why). A failed
    // look-up leaves the texts as typed and the date searched without a span.
    bool hold(App &app, SearchForm &form);

private:
    struct Learned
    {
        quint64 generation = 0; // the session they were learned on (0: none)
        ThreeByteFields fields{};
        bool dateIsTemporal = false;
    };
    // Kept by a running hold() too: the owner may go while the session opens.
    std::shared_ptr<Learned> m_learned = std::make_shared<Learned>();
};

// Entries of an id hand-over that are whole numbers, as canonical decimals;
// anything else is dropped.
QStringList validIds(const QStringList &ids);
// The WHERE condition that lists exactly the handed-over messages
// ("(a.emid in (12,15))"); with no valid id it matches nothing.
Clauses idFilter(const QStringList &ids, bool mailSteward);

struct Statement
{
    QString text;
    QList<QVariant> values;
};

QString orderClause(bool mailSteward);
// Fills the stored list statement in one pass: the first "%order%", "%where%",
// "%having%" and a second "%order%", each replaced once; inserted text is
// never searched again. Appends " limit n".
Statement assemble(const QString &listStatement, bool mailSteward, const Clauses &c, qint64 limit);

// The leading number of a text ("12abc" -> 12, "0.5" -> 0.5, "x" -> 0).
double leadingNumber(const QString &text);
// Whether the maximum-results text needs the default (its number <= 0).
bool needsDefaultLimit(const QString &text);
inline const QString kDefaultLimit = QStringLiteral("500");
qint64 wholeLimit(const QString &text);

// ---- Result columns.

// Result positions that have a switch, in the order the column setup visits them.
inline constexpr std::array<int, 15> kSwitchPositions = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
inline constexpr int kShowColsSize = 19;
inline constexpr int kWidthListSize = 17;

struct ColumnSetup
{
    QStringList showCols;   // 19 entries "1"/"0"
    QStringList widths;     // 17 entries, empty where the list has no column
    QStringList headings;   // one per list column, "ID" first
};

// on[p]: whether the switch of result position p is on (position 5 and
// those past 15 are ignored). heading[p]: the heading text of position p.
ColumnSetup columnSetup(const std::array<bool, 16> &on, const std::array<QString, 16> &heading);
// The widths in column order, joined by commas, without empty entries.
QString widthText(const QStringList &widths);

// "%" and two hex digits -> that byte; the bytes read as UTF-8. A "%" not
// followed by two hex digits stays as it is.
QString percentDecode(const QString &stored);

// The cells of each result row, for the positions whose showCols entry is
// "1", in position order (cell 0 the archive id); widens the width list by
// 8 points per character of the longest cell, to at most 300.
QList<QStringList> mapRows(const RowSet &rows, const QStringList &showCols, QStringList &widths);

// List column 0 orders archive ids as numbers: -1, 0 or 1.
int compareIds(const QString &a, const QString &b);

} // namespace search
