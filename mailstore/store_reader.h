// The plain logic of the store reader, apart from App so tests can drive it:
// the mailbox list sync and the rule filter of the message query.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class App;
class RowSet;

namespace mailstore {

class StoreDb;

// What reading the selection takes of App, copied on App's thread so that a
// count can run on another.
struct SelectionSource
{
    QString homeFolder, indexFile, tagLibraryFile;
    QString selected;        // the selected-mailbox list
    QString noMailboxText;   // the failure text of an empty selection
    qint64 from = 0, to = 0; // the time frame
    static SelectionSource of(const App &app);
};

struct SelectionCount
{
    qint64 total = 0;
    QString error;        // as getEmailsFromMM leaves it in errMsg; empty on success
    bool stopped = false; // ended early on request (error says so too)
};

// The number of messages getEmailsFromMM selects, and so a run archives:
// one count per mailbox on the store, no row read or kept. Touches no App,
// so it may run on any thread; it stops early once *stop is true.
SelectionCount countSelection(const SelectionSource &source, const std::atomic<bool> *stop = nullptr);

// The messages of an archive run's time frame: the selected mailboxes that
// have any, each read a page at a time in the message query's order (date
// received, then rowid), so a run over a large store holds a page of it,
// not the whole selection. Reads App's statement, frame and mailbox list
// when select() runs; the store stays open, between statements only, until
// the object goes.
class SelectionPages
{
public:
    explicit SelectionPages(App &app, qsizetype pageRows = 500);
    ~SelectionPages();
    SelectionPages(const SelectionPages &) = delete;
    SelectionPages &operator=(const SelectionPages &) = delete;

    // As getEmailsFromMM, without holding the rows: empties App's
    // emailsFromMM, leaves its failure texts in App's errMsg, and returns the
    // entries of the mailboxes that have messages in the frame, in order.
    QStringList select();
    qsizetype count() const { return m_boxes.size(); }
    // The next page of mailbox k, after the rows it handed out so far: an
    // empty set at the mailbox's end; nullptr and *error when the store failed.
    std::unique_ptr<RowSet> next(qsizetype k, QString *error);
    // Rows of mailbox k not handed out yet; -1 when the store cannot tell.
    qint64 left(qsizetype k);

private:
    struct Box
    {
        QString entry;
        QString filter;           // the rule filter
        qint64 date = -1, row = -1; // the place of the last row handed out
        bool whole = false;       // the statement cannot be paged: one read
        bool done = false;
    };
    QString statement(const Box &b, bool after) const;

    App &m_app;
    const qsizetype m_pageRows;
    std::unique_ptr<StoreDb> m_db;
    QList<Box> m_boxes;
};

// Brings entries in step with the store's mailbox URLs (steps after the
// query: add new, sort, drop malformed, duplicate and vanished entries).
QStringList syncMailboxEntries(const QStringList &entries, const QStringList &storeUrls, bool autoAdd);

// Takes out of urls every URL that holds a separator of the stored entry
// formats ("{~}", "(~)", "|%|"): such a name would rewrite its own entry or
// the rules. Returns them, in order.
QStringList takeUnstorableUrls(QStringList &urls);

// The selected-mailbox list ("(~)"-joined entries whose flag is "1"), or
// with countOnly the number of them.
QString selectedMailboxes(const QStringList &entries, bool countOnly);

// The rule filter of one mailbox entry (its "{~}" fields): "" or
// " and (...)". A rule without any From, To, Subject or Body text adds no
// condition. A connector other than "or"/"and" where one is needed
// leaves a message in *error and returns "".
QString ruleFilter(const QStringList &entryFields, QString *error);

// A text for inside a single-quoted SQLite literal.
QString sqlQuoted(const QString &text);

} // namespace mailstore
