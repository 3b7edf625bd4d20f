/*
 * Turns the mailbox list of the settings into SQL and reads the chosen messages from the message
 * index. loadMBoxes brings the entries in line with the store's mailboxes; selectedMailboxes joins
 * those with flag 1, rules included, into one text. A reader then opens the index with the tag
 * library attached, splits that text again and, per entry, builds a condition with ruleFilter and
 * fills it into a statement with messageQuery. countSelection only counts, SelectionPages reads
 * page by page, and getEmailsFromMM loads whole mailboxes. A failing entry ends the loop with an
 * error text beside the results so far.
 */
#include "mailstore/store_reader.h"

#include "platform/rowset.h"

#include <QHash>

#include <algorithm>
#include <vector>

#include "app/App.h"
#include "mailstore/mailbox_entry.h"
#include "mailstore/store_db.h"
#include "mailstore/store_schema.h"
#include "platform/platform.h"

namespace mailstore {

namespace {
const QString &kField = mbentry::kFieldSep;
const QString &kEntry = mbentry::kListSep;
const QString &kRuleField = mbentry::kRuleSep;

bool containsUrl(const QStringList &list, const QString &url)
{
    for (const QString &u : list)
        if (u.compare(url, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Only the two words of the rules grid reach the statement.
bool connector(const QString &word, QString &out, QString *error)
{
    const QString w = word.trimmed().toLower();
    if (w == QLatin1String("or") || w == QLatin1String("and")) {
        out = w;
        return true;
    }
    if (error)
        *error = QStringLiteral("the rule connector \"%1\" is neither \"or\" nor \"and\".").arg(word);
    return false;
}
} // namespace

// Doubles quotes but adds none around the text: "O'Brien" becomes "O''Brien", and the surrounding
// quotes have to stand in the statement.
QString sqlQuoted(const QString &text)
{
    QString out = text;
    // SQLite reads a statement only up to a NUL, so none may stand in it.
    out.remove(QChar(0));
    out.replace(QLatin1Char('\''), QStringLiteral("''"));
    return out;
}

// Entries of mailboxes missing from storeUrls are dropped with their rules and choices, and an
// empty storeUrls empties the list; loadMBoxes returns before this call when its query fails or
// finds nothing.
QStringList syncMailboxEntries(const QStringList &entries, const QStringList &storeUrls, bool autoAdd)
{
    QStringList list = entries;
    // New mailboxes (entries added here count for later URLs).
    for (const QString &u : storeUrls) {
        const QString off = u + kField + QLatin1Char('0');
        const QString on = u + kField + QLatin1Char('1');
        const bool known = std::any_of(list.cbegin(), list.cend(), [&](const QString &e) {
            return e.contains(off, Qt::CaseInsensitive) || e.contains(on, Qt::CaseInsensitive);
        });
        // A new entry reads "url{~}1{~}0{~}0" with autoAdd and "url{~}0{~}0{~}0" without.
        if (!known)
            list << u + kField + (autoAdd ? QStringLiteral("1") : QStringLiteral("0")) + QStringLiteral("{~}0{~}0");
    }
    // Sorting brings entries of one URL together, which the duplicate pass below relies on, as it
    // compares neighbours only.
    std::sort(list.begin(), list.end());
    // Malformed entries: empty, no flag field, or a flag longer than one character.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const QString &e) {
                                  // These go before the duplicate pass, where "U{~}10" would
                                  // otherwise push out a good "U{~}0{~}0{~}0" sorted just before
                                  // it.
                                  if (e.isEmpty())
                                      return true;
                                  const QStringList f = e.split(kField);
                                  return f.size() < 2 || f[1].size() > 1;
                              }),
               list.end());
    // Duplicates: the later of two neighbouring entries of one URL stays.
    // After a removal only the pair before it can have changed.
    for (qsizetype i = 0; i + 1 < list.size();) {
        const QString url = list[i].section(kField, 0, 0);
        // Of "U{~}0{~}0{~}0" and "U{~}1{~}0{~}0" the first is removed, so the mailbox stays
        // selected.
        if (list[i + 1].contains(url + kField, Qt::CaseInsensitive)) {
            list.removeAt(i);
            if (i > 0)
                --i;
        } else {
            ++i;
        }
    }
    // Vanished mailboxes.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const QString &e) { return !containsUrl(storeUrls, e.section(kField, 0, 0)); }),
               list.end());
    return list;
}

QStringList takeUnstorableUrls(QStringList &urls)
{
    QStringList out;
    for (qsizetype i = 0; i < urls.size();) {
        const QString &u = urls[i];
        if (u.contains(kField) || u.contains(kEntry) || u.contains(kRuleField)) {
            out << u;
            urls.removeAt(i);
        } else {
            ++i;
        }
    }
    return out;
}

QString selectedMailboxes(const QStringList &entries, bool countOnly)
{
    QStringList sel;
    for (const QString &e : entries) {
        const QStringList f = e.split(kField);
        if (f.size() > 1 && f[1] == QLatin1String("1"))
            sel << e;
    }
    return countOnly ? QString::number(sel.size()) : sel.join(kEntry);
}

namespace {
// SQLite parses "a or b or c ..." one level deeper per term and refuses
// more than 1000 levels; many rules are joined as a balanced tree instead.
QString joinOr(const QStringList &terms, qsizetype from, qsizetype count)
{
    if (count <= 32) {
        QString out;
        for (qsizetype i = from; i < from + count; ++i) {
            if (i > from)
                out += QStringLiteral(" or ");
            out += terms.at(i);
        }
        return out;
    }
    // The parentheses give the parser the tree shape: 100 terms split into 50 and 50, then into
    // four runs of 25, each written flat.
    const qsizetype half = count / 2;
    return QLatin1Char('(') + joinOr(terms, from, half) + QStringLiteral(") or (")
        + joinOr(terms, from + half, count - half) + QLatin1Char(')');
}
} // namespace

// Gives " and (...)" for appending to a where clause, or an empty text when no rule asks anything.
// A bad connector gives an empty text too, so the caller has to look at error before using the
// result; otherwise the rules would be ignored. The aliases adr1, adr2, mc and su must exist in
// the statement that takes the filter.
QString ruleFilter(const QStringList &fields, QString *error)
{
    QStringList terms;
    for (qsizetype i = 4; i < fields.size(); ++i) {
        const QString &rule = fields[i];
        if (!mbentry::isRule(rule))
            continue;
        const mbentry::Rule r = mbentry::parseRule(rule);
        const QString from = sqlQuoted(r[0]), to = sqlQuoted(r[2]);
        const QString subject = sqlQuoted(r[4]), body = sqlQuoted(r[6]);
        // Connectors without texts ask nothing (and "()" is no condition).
        if (from.isEmpty() && to.isEmpty() && subject.isEmpty() && body.isEmpty())
            continue;
        // For sender "ann", "or", recipient "bob" and subject "tax" this builds ((A like '%ann%'
        // or B like '%bob%') and (S like '%tax%')), where A, B and S stand for the concat
        // expressions.
        QString filter = QStringLiteral("(");
        // "left <connector> right", or the one that is set; false on a bad connector.
        auto pair = [&](const QString &leftExpr, const QString &left, const QString &conn,
                        const QString &rightExpr, const QString &right, QString &out) {
            if (!left.isEmpty())
                out += leftExpr + QStringLiteral(" like '%") + left + QStringLiteral("%'");
            // The connector is checked only between two texts; beside a single one its word is not
            // looked at.
            if (!left.isEmpty() && !right.isEmpty()) {
                QString c;
                if (!connector(conn, c, error))
                    return false;
                out += QLatin1Char(' ') + c + QLatin1Char(' ');
            }
            if (!right.isEmpty())
                out += rightExpr + QStringLiteral(" like '%") + right + QStringLiteral("%'");
            return true;
        };
        bool address = false;
        if (!from.isEmpty() || !to.isEmpty()) {
            address = true;
            filter += QLatin1Char('(');
            if (!pair(QStringLiteral("concat(adr1.address_comment, ' ', adr1.address)"), from, r[1],
                      QStringLiteral("concat(adr2.address_comment, ' ', adr2.address)"), to, filter))
                return {};
            filter += QStringLiteral(") ");
        }
        if (!subject.isEmpty() || !body.isEmpty()) {
            if (address)
                filter += QStringLiteral("and");
            filter += QStringLiteral(" (");
            if (!pair(QStringLiteral("concat(mc.subject_prefix, su.subject)"), subject, r[5],
                      QStringLiteral("mc.snippet"), body, filter))
                return {};
            filter += QLatin1Char(')');
        }
        filter += QLatin1Char(')');
        terms << filter;
    }
    if (terms.isEmpty())
        return {};
    // The outer parentheses keep the "or" between rules from loosening the conditions before and
    // after the filter.
    return QStringLiteral(" and (") + joinOr(terms, 0, terms.size()) + QLatin1Char(')');
}

} // namespace mailstore

using namespace mailstore;

QString App::loadMBoxes()
{
    StoreDb db;
    if (!db.openReadOnly(homeFolder + dbMessageIndex))
        return QStringLiteral("DB Connection Error: ") + db.error();
    auto rows = db.query(QStringLiteral("select url_string from mailboxes order by url_string"));
    // query has copied the rows out and close leaves the error text in place, so both can be used
    // after closing.
    db.close();
    if (!rows)
        return QStringLiteral("Query 2 error: ") + db.error();
    if (rows->isEmpty())
        return QStringLiteral("No MailMaven mailboxes found.");
    QStringList urls;
    for (qsizetype i = 0; i < rows->rowCount(); ++i)
        urls << rows->text(i, 0);
    for (const QString &u : takeUnstorableUrls(urls))
        writeLog(QStringLiteral("Mailbox left out: its name holds \"{~}\", \"(~)\" or \"|%|\", which the "
                                "settings use as separators: ") + u);
    mailBoxesMM = syncMailboxEntries(mailBoxesMM, urls, autoAddNewMbx == 1);
    return {};
}

QString App::getSelectedMBoxes(const QString &mode)
{
    return selectedMailboxes(mailBoxesMM, mode.compare(QLatin1String("C"), Qt::CaseInsensitive) == 0);
}

// At least one row per page: with 0, next() would never see a short page and the mailbox would
// never be done.
SelectionPages::SelectionPages(App &app, qsizetype pageRows)
    : m_app(app), m_pageRows(std::max<qsizetype>(1, pageRows)), m_db(std::make_unique<StoreDb>())
{
}

SelectionPages::~SelectionPages() = default;

SelectionSource SelectionSource::of(const App &app)
{
    SelectionSource s;
    s.homeFolder = app.homeFolder;
    s.indexFile = app.dbMessageIndex;
    s.tagLibraryFile = app.dbTagLibrary;
    s.selected = selectedMailboxes(app.mailBoxesMM, false);
    s.noMailboxText = App::ltArchNoMbox();
    s.from = app.ArchDateFrom;
    s.to = app.ArchDateTo;
    return s;
}

namespace {
// A statement on the message query's placeholders for one mailbox, filled
// in one pass: nothing put in is searched again.
QString messageQuery(const QString &statement, const QString &homeFolder, qint64 from, qint64 to, const QString &url,
                     const QString &other)
{
    return platform::fillFirst(statement, {
        {QStringLiteral("%hfldr%"), sqlQuoted(homeFolder)},
        {QStringLiteral("%dtf%"), QString::number(from)},
        {QStringLiteral("%dtt%"), QString::number(to)},
        {QStringLiteral("%mbx%"), sqlQuoted(url)},
        {QStringLiteral("%other%"), other},
    });
}

QString messageQuery(const App &app, const QString &url, const QString &other)
{
    return messageQuery(app.dbQueryMMList, app.homeFolder, app.ArchDateFrom, app.ArchDateTo, url, other);
}

// The store opened to read the selection, with its tag library; false with
// the failure text that every reader of the selection gives.
bool openSelection(const SelectionSource &s, StoreDb &db, QString *error)
{
    // An empty selection is turned down before any file is opened; splitting it would still give
    // one empty entry.
    if (s.selected.isEmpty()) {
        *error = s.noMailboxText;
        return false;
    }
    if (!db.openReadOnly(s.homeFolder + s.indexFile)) {
        *error = QStringLiteral("Database connection error: ") + db.error();
        return false;
    }
    if (!db.attach(s.homeFolder + s.tagLibraryFile, QStringLiteral("tl"))) {
        *error = QStringLiteral("Query 1 error: ") + db.error();
        return false;
    }
    return true;
}

bool openSelection(App &app, StoreDb &db, QString &selected)
{
    const SelectionSource s = SelectionSource::of(app);
    selected = s.selected;
    QString error;
    if (openSelection(s, db, &error))
        return true;
    app.errMsg = error;
    return false;
}
} // namespace

SelectionCount mailstore::countSelection(const SelectionSource &source, const std::atomic<bool> *stop)
{
    SelectionCount c;
    StoreDb db;
    if (!openSelection(source, db, &c.error))
        return c;
    // Set after opening, as stopWhen does nothing on a closed database. From here stop works in
    // two places: between mailboxes in the loop and inside a running query.
    db.stopWhen(stop);
    for (const QString &entry : source.selected.split(kEntry)) {
        if (stop && stop->load()) {
            c.stopped = true;
            c.error = QStringLiteral("the count was stopped");
            break;
        }
        const QStringList fields = entry.split(kField);
        QString ruleError;
        const QString other = ruleFilter(fields, &ruleError);
        if (!ruleError.isEmpty()) {
            c.error = QStringLiteral("Query 2 error: ") + ruleError;
            break;
        }
        auto rows = db.query(messageQuery(messageCountStatement(!other.isEmpty()), source.homeFolder, source.from,
                                          source.to, fields.value(0), other));
        if (!rows || rows->isEmpty()) {
            // An interrupted query comes back as nullptr like other failures, so the flag is read
            // again to tell them apart. total keeps the mailboxes counted before.
            c.stopped = stop && stop->load();
            c.error = QStringLiteral("Query 2 error: ") + (rows ? QStringLiteral("no count") : db.error());
            break;
        }
        c.total += rows->value(0, 0).toLongLong();
    }
    db.stopWhen(nullptr);
    return c;
}

QString SelectionPages::statement(const Box &b, bool after) const
{
    // The position condition is appended to the rule filter, whose closed parentheses make it hold
    // for all rules together.
    return messageQuery(m_app, b.entry.section(kField, 0, 0), after ? b.filter + pageAfter(b.date, b.row) : b.filter);
}

// Lists the chosen mailboxes that have a message and prepares their boxes. Index k of next() and
// left() is the position in the returned list, because m_boxes and found grow together. On an
// error the list ends early and errMsg is set, so an empty or short list needs a look at errMsg.
QStringList SelectionPages::select()
{
    m_app.errMsg.clear();
    m_app.emailsFromMM.clear(); // what a count left: the run holds no selection whole
    m_boxes.clear();
    QString selected;
    if (!openSelection(m_app, *m_db, selected))
        return {};
    QStringList found;
    for (const QString &entry : selected.split(kEntry)) {
        Box b;
        b.entry = entry;
        QString ruleError;
        b.filter = ruleFilter(entry.split(kField), &ruleError);
        if (!ruleError.isEmpty()) {
            m_app.errMsg = QStringLiteral("Query 2 error: ") + ruleError;
            break;
        }
        // Whether the mailbox has a message in the frame: its first row.
        auto first = m_db->query(statement(b, false) + pageLimit(1));
        if (!first) {
            m_app.errMsg = QStringLiteral("Query 2 error: ") + m_db->error();
            break;
        }
        if (first->isEmpty())
            continue;
        // Without the date and row columns there is no position to go on from, so such a mailbox
        // is read in one piece.
        b.whole = first->columnIndex(pageDateColumn()) < 0 || first->columnIndex(pageRowColumn()) < 0;
        m_boxes.append(b);
        found << entry;
    }
    return found;
}

// Gives the next page of mailbox k: nullptr on failure, an empty set once the mailbox is done. A
// failed read leaves the position as it was, so another call asks for the same page.
std::unique_ptr<RowSet> SelectionPages::next(qsizetype k, QString *error)
{
    Box &b = m_boxes[k];
    if (b.done)
        return std::make_unique<RowSet>();
    const bool after = b.date >= 0;
    auto rows = m_db->query(statement(b, after) + (b.whole ? QString() : pageLimit(m_pageRows)), {}, true);
    if (!rows) {
        *error = QStringLiteral("Query 2 error: ") + m_db->error();
        return nullptr;
    }
    // A short page is the last one. With 1000 rows a page, 2500 messages end at the third page of
    // 500; 2000 take a third, empty page to find out.
    b.done = b.whole || rows->rowCount() < m_pageRows;
    if (!rows->isEmpty() && !b.whole) {
        const qsizetype last = rows->rowCount() - 1;
        // Paging goes on from the last row's date and row value, not from a row count, so each
        // page has to arrive ordered by these two.
        b.date = rows->value(last, pageDateColumn()).toLongLong();
        b.row = rows->value(last, pageRowColumn()).toLongLong();
    }
    return rows;
}

// Counts what next() has still to give, with the same position condition but no page limit; -1
// means the count failed.
qint64 SelectionPages::left(qsizetype k)
{
    const Box &b = m_boxes[k];
    if (b.done)
        return 0;
    auto rows = m_db->query(QStringLiteral("select count(*) as zzcount from (") + statement(b, b.date >= 0)
                            + QLatin1Char(')'));
    return rows && !rows->isEmpty() ? rows->value(0, 0).toLongLong() : -1;
}

// Returns the message count and the entries that had messages. emailsFromMM holds one row set for
// each of those entries, in the same order; after a query error both hold what was read before it,
// and errMsg is set. If opening fails, the whole selection comes back with a count of 0.
QStringList App::getEmailsFromMM()
{
    errMsg.clear();
    emailsFromMM.clear();
    qint64 total = 0;
    QString selected;
    StoreDb db;
    if (!openSelection(*this, db, selected))
        return {QStringLiteral("0"), selected};
    QStringList found;
    for (const QString &entry : selected.split(kEntry)) {
        const QStringList fields = entry.split(kField);
        QString ruleError;
        const QString other = ruleFilter(fields, &ruleError);
        if (!ruleError.isEmpty()) {
            errMsg = QStringLiteral("Query 2 error: ") + ruleError;
            break;
        }
        const QString sql = messageQuery(*this, fields.value(0), other);
        // Packed as read: a large selection is held whole until the run ends.
        auto rows = db.query(sql, {}, true);
        if (!rows) {
            errMsg = QStringLiteral("Query 2 error: ") + db.error();
            break;
        }
        if (rows->isEmpty())
            continue;
        total += rows->rowCount();
        found << entry;
        emailsFromMM.append(std::shared_ptr<RowSet>(std::move(rows)));
    }
    db.close();
    return {QString::number(total), found.join(kEntry)};
}

// Returns 0 on success and 1 after showing an error. ArchDateTo takes the last row's value and
// keeps its old one when the query gives no rows.
qint64 App::getLastDateFromMM()
{
    StoreDb db;
    std::unique_ptr<RowSet> rows;
    if (db.openReadOnly(homeFolder + dbMessageIndex))
        rows = db.query(dbQueryMMLastDate);
    if (!rows) {
        const QString msg = db.error();
        db.close();
        showMessage(QStringLiteral("Database connection error: ") + msg, QString());
        return 1;
    }
    db.close();
    const int col = rows->columnIndex(QStringLiteral("zzdateunix"));
    for (qsizetype i = 0; i < rows->rowCount(); ++i)
        ArchDateTo = rows->value(i, col).toLongLong();
    return 0;
}
