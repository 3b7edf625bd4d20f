// The one writer of messages into the archive, for the archive run and the
// import alike, in either table layout. Messages are written in batches:
// one transaction per batch, a savepoint per message, every statement's
// outcome checked. A message counts as stored only once its batch is
// committed; when the server drops the transaction (deadlock, lost
// session, a cluster's conflict), whichever statement on the session met
// it, the whole batch is reported lost and nothing of it counts.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <functional>

#include "mime/mime_message.h"

class App;
class ArchiveConnection;

namespace archivedb {

enum class Layout { Own, MailSteward };
// Whether a statement whose bound values total `bytes` can reach a server
// whose max_allowed_packet is maxPacket (0: unknown, anything goes).
bool fitsPacket(qint64 bytes, qint64 maxPacket);

// Element 5 of App::MySQL: "1" (any case) is the MailSteward layout.
Layout layoutOf(const QStringList &mysql);

// The values of one message, whatever made it. The two runs differ only
// in what they put here.
struct MessageValues
{
    QString mailbox, sender, recipients, cc, bcc, subject;
    QString dateSent, dateReceived; // SQL date-time texts
    QString body;                   // plain text, trimmed
    QString headerBlock;
    QString tagJson;
    QByteArray source;              // the source as UTF-8 text
    QByteArray rawSource;           // the bytes as they came, when they differ from source
    // Own tables' tag columns.
    QString project, note, mc, keywords, im, as;
    // MailSteward: its one date, the recipients line and the tag row.
    QString msDate;
    QString msRecipients;
    bool msTagRow = false;
    QString msTagKeywords, msTagImportance, msTagNote; // project is shared
    bool msTagRowAfterParts = false; // the import writes it last
    QList<mime::Part> attachments, inlines;
    bool skipAttachments = false, skipInlines = false;
};

struct StoreResult
{
    qint64 id = 0;          // > 0: written into the open batch (not yet committed)
    QString error;          // why not
    bool lost = false;      // the batch went with it: commit() reports it lost
    QStringList notes;      // values cut or changed to fit the archive, for the log
    // Tables without transactions: rows of it were written and could not all
    // be taken back (the connection went).
    bool partsMayRemain = false;
    // Own tables: the archive already holds this message (another client
    // stored it since the duplicate check looked): its id and mailbox.
    // Nothing of the message was written.
    qint64 copyOf = 0;
    QString copyMailbox;
};

struct CommitResult
{
    bool ok = true;
    QString error;
    // Taken back in a conflict with another writer (a deadlock, or a
    // cluster that certified another node's transaction first): storing
    // the same messages again at once may well succeed.
    bool conflict = false;
    QList<qint64> ids;      // the messages of the batch, kept or not
};

// How both runs meet a batch (or a duplicate check) taken back in a
// conflict (CommitResult::conflict): it is stored again at once a few
// times, each after a short wait that grows, and batches stay smaller for a
// while, so the two clients meet less often. Counts what happened, for the
// run's log: each time one is taken back ends one way (stored again at
// once, taken back again, left for the next run, failed otherwise), so the
// four add up to conflicts().
class ConflictRetries
{
public:
    static constexpr int kTries = 3;
    explicit ConflictRetries(int fullBatch = 200) { setFullBatch(fullBatch); }
    void setFullBatch(int n) { m_full = m_limit = n < 1 ? 1 : n; }
    // Messages per batch for now.
    int batchLimit() const { return m_limit; }
    // A batch was committed: batches grow back.
    void committed();
    // A batch failed otherwise: the next one has tries of its own.
    void failed();
    // A batch was taken back in a conflict: true when it is to be stored
    // again now (waitBeforeRetry first), false when left to the next run.
    bool takenBack(bool mayRetry);
    // The batch to be stored again never came round (the run stopped).
    void brokenOff();
    void waitBeforeRetry() const;
    qint64 conflicts() const { return m_conflicts; }
    qint64 storedAgain() const { return m_storedAgain; }
    qint64 takenBackAgain() const { return m_takenBackAgain; }
    qint64 left() const { return m_left; }
    qint64 failedOtherwise() const { return m_failedOtherwise; }
    // The counts for the log: "... taken back N times: ..." (again: what
    // storing again is called there).
    QString summary(const QString &again, const QString &left) const;
    void resetCounts();

private:
    int m_full = 1, m_limit = 1, m_tries = 0;
    qint64 m_conflicts = 0, m_storedAgain = 0, m_takenBackAgain = 0, m_left = 0, m_failedOtherwise = 0;
};

// Watches the writer's messages (the run's in-progress record uses it).
struct WriterObserver
{
    std::function<void(qint64 id)> firstRow;      // a message's first row was written
    std::function<void(qint64 id)> undone;        // that message's rows were taken back
    std::function<void(qint64 id)> stored;        // all of that message's rows were written
    std::function<void(const QList<qint64> &ids, bool kept)> batchEnded;
};

// MailSteward columns the writer fills with text.
enum class MsColumn {
    Mailbox, Body, Subject, From, To, AttachNames, AttachText, Notes, Headings,
    MimeType, FileName, Project, Keywords, Importance, Note, Original, Count
};

// What a MailSteward text column holds, as this archive's tables make it.
struct MsColumnLimit
{
    qint64 chars = -1;  // -1: no limit in characters
    qint64 bytes = -1;  // -1: no limit in bytes (UTF-8)
    bool mb3 = false;   // 3-byte utf8: no characters beyond U+FFFF
    bool binary = false;
    QString name;
};
using MsColumnLimits = std::array<MsColumnLimit, size_t(MsColumn::Count)>;

// Learns the limits from the server's catalogue of the MailSteward tables
// on c; a column the tables lack keeps no limit. False and *error on failure.
bool learnMsColumns(ArchiveConnection &c, MsColumnLimits &limits, QString *error);

// A value as a column with limit l keeps it: each character beyond U+FFFF
// replaced by U+FFFD in a 3-byte utf8 column, cut on a character boundary
// where too long.
struct FitResult
{
    QString text;
    bool replaced = false, cut = false;
    qint64 chars = 0;   // characters kept, counted when the value was cut or changed
};
FitResult fitToColumn(const MsColumnLimit &l, const QString &value);

// Which path's forms of a message a writer stores.
enum class Path { ArchiveRun, Import };

class ArchiveWriter
{
public:
    using TextExtractor =
        std::function<QString(const QString &fileName, const QByteArray &data, const QString &mimeType)>;

    ArchiveWriter(App &app, Layout layout, TextExtractor extract);
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter &) = delete;
    ArchiveWriter &operator=(const ArchiveWriter &) = delete;

    Layout layout() const { return m_layout; }
    bool mailSteward() const { return m_layout == Layout::MailSteward; }
    void setObserver(WriterObserver o) { m_observer = std::move(o); }
    // The import's writer says so before prepare(): on a cluster its
    // batches take turns with the archive run's and other imports' in own
    // tables too.
    void setPath(Path p) { m_path = p; }

    // Learns the archive's tables on the current connection (engines,
    // column sizes, packet limit; own tables brought up to date). Call
    // again after a reconnect; cheap when nothing changed.
    bool prepare(QString *error);
    // False for MailSteward tables without transactions (MyISAM).
    bool transactional() const { return m_transactional; }
    // A line for the log when a failure can leave part of a message.
    QString partialNotice() const;
    // Own columns prepare() widened on this archive (for the log).
    QStringList widened() const { return m_widened; }
    // Own tables that prepare() gave the fingerprint key: copies of one
    // message found in them (kept and marked, none deleted); -1: none added.
    qint64 copiesMarked() const { return m_copiesMarked; }
    // Nodes of the Galera cluster the archive is on (0: no cluster).
    int clusterNodes() const { return m_clusterNodes; }
    // What a run on a cluster says of taking turns (empty elsewhere).
    QString clusterNotice() const;
    // The lines a run logs once prepare() has looked at the archive: parts
    // a failure can leave, columns widened, copies marked, taking turns in
    // a cluster.
    QStringList preparedNotices() const;

    // Our writers take turns per archive: one holds the turn from the
    // first duplicate check of a batch to its commit, so another client's
    // check sees everything it stored. A named lock on the server (GET_LOCK,
    // per node on a Galera cluster); commit() and rollback() end the turn.
    // On a cluster the turn also opens the batch with a write of
    // brc_writer_turns (turnRows()), which batches on two nodes cannot both
    // commit unless one began after the other was applied, and it waits
    // for the lease first.
    // False and *error when another writer kept it for kTurnWaitSec, or
    // (*conflict) when the turn row was taken back in a conflict with
    // another node's writer.
    static constexpr int kTurnWaitSec = 60;
    bool takeTurn(QString *error, bool *conflict = nullptr);
    bool holdsTurn() const;
    qint64 turnMsecs() const;
    void endTurn();
    // The run has stored its last batch: writers on other nodes need not
    // wait for the lease to run out.
    void releaseLease();

    StoreResult store(const MessageValues &m);
    // Moves archived message id to mailbox inside the batch.
    bool moveMailbox(qint64 id, const QString &mailbox, QString *error);

    bool inBatch() const { return m_inBatch; }
    bool batchLost() const;
    // Why the open batch is lost (batchLost()), and whether it was lost in
    // a conflict with another writer.
    QString lostReason() const;
    bool lostInConflict() const;
    qint64 batchMessages() const { return m_batchIds.size(); }
    qint64 batchBytes() const { return m_batchBytes; }
    qint64 batchMsecs() const;
    // Ends the batch: committed, or (lost or refused) rolled back.
    CommitResult commit();
    // Marks the open batch lost (the archive took it back, or it must go);
    // commit() then rolls it back and reports it lost. conflict: taken back
    // in a conflict with another writer (see CommitResult::conflict).
    void rollback(const QString &why, bool conflict = false);

    // A MailSteward value as the column takes it: characters it cannot
    // hold replaced, cut on a character boundary when too long (with a
    // note). Own columns take any length.
    QString fit(MsColumn c, const QString &value, QStringList *notes = nullptr) const;
    // The duplicate check's values as the insert stores them, so a cut
    // message is found again. line: the recipients line that is stored.
    void fitCheckValues(QString &subject, QString &sender, QString &recipients, const QString &line) const;

    // Sent days (yyyy-MM-dd) of rows another client wrote since the last
    // call; the first call only sets the mark. Empty text in the list: the
    // check failed or saw too much, drop everything.
    QStringList foreignDays();

    // The connection, looked up afresh each time (a reconnect replaces it).
    ArchiveConnection *connection() const;

private:
    bool ensureBatch(QString *error);
    bool writeTurn(ArchiveConnection &c, QString *error);
    // The lease on the turn row (a cluster): learnt by prepare(), waited
    // for before a batch, handed to a waiting node after one.
    void prepareLease(ArchiveConnection &c);
    // The rows of brc_writer_turns a batch writes first. MailSteward: row 1,
    // every batch (no key of ours sees a copy). Own tables: the fingerprint
    // key decides between archive runs, so the archive run on node slot n
    // writes row (n, *) of a grid and the import on slot m (*, m) and one
    // row of the imports': batches of an archive run and an import always
    // meet, as do two imports' batches, and two archive runs' never.
    QList<int> turnRows() const;
    bool waitForLease(ArchiveConnection &c, QString *error);
    void handOverLease(ArchiveConnection &c);

    bool run(const QString &sql, const QList<QVariant> &values, QString *error);
    void markLost(const QString &why, bool conflict = false);
    // The open batch is lost (batchLost()): why, from what the session saw.
    void noteLoss();
    void undoRows(qint64 id);
    qint64 insertedId(QString *error);
    bool storeOwn(const MessageValues &m, StoreResult &r);
    bool storeMailSteward(const MessageValues &m, StoreResult &r);
    void findCopy(const MessageValues &m, StoreResult &r);
    QVariant original(const MessageValues &m, QStringList *notes) const;

    App &m_app;
    Layout m_layout;
    TextExtractor m_extract;
    WriterObserver m_observer;
    bool m_prepared = false;
    quint64 m_preparedGeneration = 0;
    bool m_transactional = true;
    QStringList m_widened;
    qint64 m_copiesMarked = -1;
    int m_clusterNodes = 0;
    bool m_clusterTurns = false;  // batches write brc_writer_turns first
    bool m_turnsTable = false;    // brc_writer_turns is there
    bool m_lease = false;         // and keeps a lease
    Path m_path = Path::ArchiveRun;
    QString m_node;               // the lease's holder for this writer
    int m_slot = 0;               // this node's place among the cluster's
    QElapsedTimer m_renewed;
    bool m_leaseHeld = false;
    QElapsedTimer m_leaseSince;
    QString m_turnsProblem;       // why that table could not be made
    bool m_afterConflict = false; // the last batch lost to another writer
    bool m_turnConflict = false;  // the last turn row lost to another writer
    qint64 m_maxPacket = 0;
    bool m_turn = false;
    quint64 m_turnGeneration = 0;
    QElapsedTimer m_turnStart;
    MsColumnLimits m_limits;

    bool m_inBatch = false;
    bool m_batchWrites = false; // a row of a message written (or tried)
    quint64 m_batchGeneration = 0;
    QString m_lostReason;
    bool m_lostConflict = false;
    QList<qint64> m_batchIds;
    qint64 m_batchBytes = 0;
    QDateTime m_batchStart;

    // Foreign writes: rows above the mark that are not ours.
    bool m_markSet = false;
    qint64 m_mark = 0;
    QSet<qint64> m_ownIds;
    QList<qint64> m_recentMarks;
};

// Own tables made before messages had a fingerprint: adds it and its unique
// key. Copies stored before (two clients at once) are kept and marked with
// the id of the first in emcopy_of, never deleted: *marked says how many
// (-1 when the key was there already). The archive check and prepare() call it.
bool ensureOwnFingerprint(ArchiveConnection &c, qint64 *marked, QString *error);
// What the archive check and a run say when it added the key.
QString copiesMarkedText(qint64 marked);

// Own tables made before every text column took any length: the columns
// to widen (empty when none). The archive check and prepare() widen them.
QStringList ownColumnsToWiden(ArchiveConnection &c, QString *error);
bool widenOwnColumns(ArchiveConnection &c, const QStringList &columns, QString *error);

// The stored source of message id as it came, byte for byte where the
// archive kept the bytes; empty with *error on failure.
QByteArray originalBytes(ArchiveConnection &c, Layout layout, qint64 id, QString *error);

} // namespace archivedb
