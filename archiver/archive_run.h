// One archive run (App::archiveEmails): its frame, the message loop and the
// retention deletion. Kept apart from App so the steps can share the run's
// state without widening App.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "archive_db/archive_writer.h"
#include "archive_db/duplicate_days.h"
#include "archive_db/run_record.h"
#include "archiver/message_store.h"
#include "archiver/run_log.h"

class App;
class ArchiveConnection;
namespace mailstore { class SelectionPages; }
class Prefetcher;
struct PreparedMessage;
class RowSet;
namespace mime { class MimeMessage; }

// The effective skip flag of a mailbox from the global setting and the
// mailbox entry's choice ("1" store, "-1" skip, anything else: the global).
int effectiveSkip(qint64 global, const QString &choice);

// The duplicate statement with its five placeholders filled, each value
// escaped by `escape` for a single-quoted literal.
QString fillDuplicateCheck(const QString &statement, const MessageRow &row,
                           const std::function<QString(const QString &)> &escape);

// The duplicate statement with each single-quoted placeholder turned into a
// bound value: the statement text and, in order, which of the five values
// (0 subject ... 4 received date) each `?` takes. Empty when a placeholder
// is not a whole quoted literal or the text has a `?` of its own; the
// statement is then filled as text.
struct BoundDuplicateCheck
{
    QString sql;
    QList<int> order;
};
BoundDuplicateCheck boundDuplicateCheck(const QString &statement);

class ArchiveRun
{
public:
    ArchiveRun(App &app, qint64 mode);
    ~ArchiveRun();
    void exec();

private:
    // Left: taken back in a conflict more often than it is tried again;
    // the next run archives it, this one goes on.
    enum class Dup { Failed, New, Duplicate, Moved, Left };
    // A message whose outcome waits for its batch's commit.
    struct Pending
    {
        enum Kind { New, Duplicate, Moved, Failed } kind = Failed;
        QString logText;
        qint64 id = 0;
        QString received; // the received date, where a retry starts
        qsizetype row = -1; // its row in the mailbox's row set
        QStringList notes; // values changed to fit the archive
    };

    bool interactive() const { return m_mode >= 1; }
    QString modeWord() const { return interactive() ? QStringLiteral("interactive") : QStringLiteral("timed"); }
    void log(const QString &text) { m_log.write(text); }
    void stop(const QString &reason);
    void finish();

    void fixTimeFrame(int &datesResult);
    void messageLoop(mailstore::SelectionPages &pages, const QStringList &entries);
    void processMailbox(mailstore::SelectionPages &pages, qsizetype box, const QStringList &entries);
    // One page of a mailbox's rows, whose first is the mailbox's row `base`;
    // false when the mailbox was broken off (a failed duplicate check, a quit).
    bool processPage(const RowSet &rows, qsizetype base, int skipAtt, int skipInl, QString &lastReceived);
    void prepareDuplicateCheck();
    MessageRow checkValues(const MessageRow &row) const;
    Dup duplicateCheck(const MessageRow &row, qint64 &id, QString &moveError);
    // The writer's turn on the archive, before a batch's first check;
    // false with the check's outcome when it could not be had.
    bool takeTurn(const MessageRow &row, Dup &outcome);
    // A duplicate check of row that failed with error (or lost the batch):
    // Failed (rewound to be tried again, or the mailbox waits for the next
    // run) or, for a conflict tried again too often, Left.
    Dup checkFailed(const MessageRow &row, const QString &error, bool conflict);
    // The log line of a batch of `emails` (0: only a check) taken back.
    void logTakenBack(qsizetype emails, const QString &error);
    // A message the check did not find, looked for in the forms an import
    // of its file stores (now and as earlier versions did).
    Dup importedCopy(const MessageRow &row, const mime::MimeMessage &msg, qint64 &id, QString &moveError);
    // The copy another client stored meanwhile, which the archive's key
    // refused to store again.
    struct Copy
    {
        qint64 id = 0;
        QString mailbox;
    };
    bool storeNew(const MessageRow &row, const MessageRow &asStored, int skipAtt, int skipInl, qint64 &id,
                  QString &reason, QStringList &notes, bool &lost, PreparedMessage *pre, Copy *copy);
    // A duplicate archived as id in mailbox: moved when the row's differs.
    Dup found(const MessageRow &row, qint64 id, const QString &mailbox, QString &moveError);
    // Interactive run: after kWorkBetweenYieldsMs of work (or at the end)
    // commits, shows the counts and gives the event loop its 30 ms.
    void progress(bool last = false);
    void flush(bool force);
    bool retentionDeletion();

    App &m_app;
    qint64 m_mode;
    RunLog m_log;
    RunCounts m_counts;
    qint64 m_failed = 0;
    qint64 m_selected = 0; // messages of the mailboxes the loop went through
    // Not archived by this run: failed, or never reached when a mailbox
    // was broken off (its failure logged once).
    qint64 missed() const;
    QString m_missedNotice; // what an interactive run tells its user of them
    bool m_mailSteward = false;
    qint64 m_maxPacket = 0;
    BoundDuplicateCheck m_boundCheck; // derived once per run from the stored statement
    std::unique_ptr<DuplicateDays> m_days; // answers most checks without a query
    std::unique_ptr<Prefetcher> m_prefetch;
    // Looked up each time: a reconnect may replace the connection.
    ArchiveConnection *conn() const;
    quint64 m_generation = 0; // the session the day cache was filled on
    std::unique_ptr<archivedb::ArchiveWriter> m_writer;
    // Messages since the last commit: their log lines, ids and counts wait for it.
    QList<Pending> m_pending;
    // Batches taken back in a conflict with another client: flush() asks
    // the mailbox loop to go back to row m_rewindTo and store them again.
    archivedb::ConflictRetries m_retries;
    bool m_canRewind = false;
    bool m_rewind = false;
    qsizetype m_rewindTo = 0;
    QString m_rewindReceived; // the received date of the first email to store again
    QString m_leftReason;     // why the last check came out Left
    QString m_current; // "sender - subject" of the message in hand, for its log lines
    QElapsedTimer m_sinceYield;
    QString m_shownProgress;
    bool m_failedRun = false;
    // The program was asked to quit during a pause: the run ends after the
    // message in hand, and the rest of its frame is left to the next run.
    bool m_quitStop = false;
    bool quitAsked();
    // Earliest received date (seconds) of a message that a passing failure
    // of the archive kept out; the next run starts its frame there.
    qint64 m_retryFrom = -1;
    // The last store failed for a reason a later run may not meet (the
    // archive, or a message file not there yet).
    bool m_transient = false;
    void noteRetry(const QString &received);
    // What earlier runs left for this one, and what this one leaves.
    runrecord::Record m_record;
    bool m_recordRead = false;
    void readRecord();
    bool markRunning();
    void settleRecord();
    // Tables without transactions: partial messages of a killed run.
    bool m_partialRisk = false;
    quint64 m_checkedSession = 0;    // the session whose tables are known sound
    bool repairPartials();
    bool checkTables();
    // The email about to be written, in the record first.
    void noteWriting(const archivedb::MessageValues &v);
};
