#include "archive_db/archive_writer.h"

#include "app/App.h"
#include "archive_db/archive_connection.h"
#include "platform/rowset.h"

#include <QMap>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>

namespace archivedb {

namespace {

const char *kSavepoint = "SAVEPOINT brc_message";
const char *kRollbackSavepoint = "ROLLBACK TO SAVEPOINT brc_message";

// MailSteward: table and column of each value the writer puts there.
struct MsPlace
{
    const char *table, *column, *label;
};
const MsPlace kMsPlaces[int(MsColumn::Count)] = {
    {"email", "mailbox", "mailbox"},          {"email", "body_fld", "body"},
    {"email", "subj_fld", "subject"},         {"email", "from_fld", "sender"},
    {"email", "to_fld", "recipients"},        {"email", "attachNames", "attachment names"},
    {"email", "attachText", "attachment text"}, {"email", "notes_fld", "notes"},
    {"email", "headings", "header"},          {"attachments", "mimetype_fld", "attachment type"},
    {"attachments", "filename_fld", "attachment name"}, {"tags", "project", "project"},
    {"tags", "keywords", "keywords"},         {"tags", "importance", "importance"},
    {"tags", "note", "note"},                 {"origemail", "orig_fld", "source"},
};

// Own text columns that must take any length a message can carry.
struct OwnColumn
{
    const char *table, *column, *definition;
};
const OwnColumn kOwnColumns[] = {
    {"brc_emails", "emmailbox", "mediumtext not null default ''"},
    {"brc_emails", "emfrom", "mediumtext"},
    {"brc_emails", "emto", "mediumtext"},
    {"brc_emails", "emcc", "mediumtext"},
    {"brc_emails", "embcc", "mediumtext"},
    {"brc_emails", "emsubject", "mediumtext"},
    {"brc_emails", "emtags", "mediumtext"},
    {"brc_emails", "emtag_project", "mediumtext"},
    {"brc_emails", "emtag_keywords", "mediumtext"},
    {"brc_emails", "emtag_note", "mediumtext"},
    {"brc_emails", "emtag_mc", "mediumtext"},
    {"brc_emails", "emtag_im", "mediumtext"},
    {"brc_emails", "emtag_altsubject", "mediumtext"},
    {"brc_emails", "emoriginal_bytes", "longblob null"},
    {"brc_attachments", "atmime_type", "mediumtext not null default ''"},
    {"brc_attachments", "atfile_name", "mediumtext not null default ''"},
};

qint64 utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

qint64 sizeOf(const QList<QVariant> &values)
{
    qint64 n = 0;
    for (const QVariant &v : values) {
        if (v.typeId() == QMetaType::QByteArray)
            n += v.toByteArray().size();
        else if (v.typeId() == QMetaType::QByteArrayList)
            for (const QByteArray &piece : v.value<QByteArrayList>())
                n += piece.size();
        else if (v.typeId() == QMetaType::QString)
            n += 3 * qint64(v.toString().size()); // UTF-8 upper bound
        else
            n += 8;
    }
    return n;
}

// A text value is never bound as NULL: an absent value is a text of length 0.
QVariant text(const QString &s) { return QVariant(s.isNull() ? QString(QLatin1String("")) : s); }
QVariant bytes(const QByteArray &b) { return QVariant(b.isNull() ? QByteArray("") : b); }

bool hasFourByte(const QByteArray &utf8)
{
    for (char c : utf8)
        if (uchar(c) >= 0xF0)
            return true;
    return false;
}

} // namespace

bool fitsPacket(qint64 bytes, qint64 maxPacket)
{
    // Room for the statement text and the protocol's own framing.
    return maxPacket <= 0 || bytes + 64 * 1024 <= maxPacket;
}

Layout layoutOf(const QStringList &mysql)
{
    return mysql.value(5).compare(QLatin1String("1"), Qt::CaseInsensitive) == 0 ? Layout::MailSteward : Layout::Own;
}

bool learnMsColumns(ArchiveConnection &c, MsColumnLimits &limits, QString *error)
{
    auto cols = c.query(QStringLiteral(
        "select table_name as zzt, column_name as zzc, data_type as zztype, "
        "character_maximum_length as zzchars, character_octet_length as zzbytes, "
        "character_set_name as zzset from information_schema.columns "
        "where table_schema = database() and table_name in ('email', 'attachments', 'origemail', 'tags')"));
    if (!cols) {
        *error = c.lastError();
        return false;
    }
    for (MsColumnLimit &l : limits)
        l = MsColumnLimit();
    for (qsizetype i = 0; i < cols->rowCount(); ++i) {
        const QString table = cols->text(i, QStringLiteral("zzt"));
        const QString column = cols->text(i, QStringLiteral("zzc"));
        for (int k = 0; k < int(MsColumn::Count); ++k) {
            if (table.compare(QLatin1String(kMsPlaces[k].table), Qt::CaseInsensitive) != 0
                || column.compare(QLatin1String(kMsPlaces[k].column), Qt::CaseInsensitive) != 0)
                continue;
            MsColumnLimit &l = limits[size_t(k)];
            const QString type = cols->text(i, QStringLiteral("zztype")).toLower();
            const QString set = cols->text(i, QStringLiteral("zzset")).toLower();
            l.name = QLatin1String(kMsPlaces[k].column);
            l.binary = type.contains(QLatin1String("blob")) || type.contains(QLatin1String("binary"));
            l.mb3 = !l.binary && set != QLatin1String("utf8mb4");
            const qint64 chars = cols->value(i, QStringLiteral("zzchars")).toLongLong();
            const qint64 octets = cols->value(i, QStringLiteral("zzbytes")).toLongLong();
            if (type.contains(QLatin1String("char")))
                l.chars = chars > 0 ? chars : -1; // varchar/char: a count of characters
            else
                l.bytes = octets > 0 ? octets : -1; // text/blob: a count of bytes
        }
    }
    return true;
}

FitResult fitToColumn(const MsColumnLimit &l, const QString &value)
{
    FitResult r;
    const qsizetype n = value.size();
    // Nearly every value fits as it is: it goes unchanged, without a copy,
    // and without a look at its characters when none can need replacing
    // (a UTF-16 unit is at most three bytes of UTF-8).
    const bool roomy = (l.chars < 0 || n <= l.chars) && (l.bytes < 0 || 3 * qint64(n) <= l.bytes);
    if (l.binary || (roomy && !l.mb3)) {
        r.text = value;
        return r;
    }
    // Where the kept part ends, and whether a character in it is replaced.
    const QChar *d = value.constData();
    const char32_t replacement = 0xFFFD;
    qint64 used = 0;
    qsizetype end = 0;
    while (end < n) {
        char32_t cp = d[end].unicode();
        qsizetype width = 1;
        if (d[end].isHighSurrogate() && end + 1 < n && d[end + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(d[end], d[end + 1]);
            width = 2;
        }
        const bool swap = l.mb3 && cp > 0xFFFF;
        const qint64 len = utf8Length(swap ? replacement : cp);
        if ((l.chars >= 0 && r.chars + 1 > l.chars) || (l.bytes >= 0 && used + len > l.bytes)) {
            r.cut = true;
            break;
        }
        r.replaced = r.replaced || swap;
        ++r.chars;
        used += len;
        end += width;
    }
    if (!r.replaced) {
        r.text = r.cut ? value.left(end) : value;
        return r;
    }
    // A 3-byte column: each pair becomes one replacement character.
    r.text.reserve(end);
    for (qsizetype i = 0; i < end; ++i) {
        if (d[i].isHighSurrogate() && i + 1 < end && d[i + 1].isLowSurrogate()) {
            r.text += QChar(replacement);
            ++i;
        } else {
            r.text += d[i];
        }
    }
    return r;
}

ArchiveWriter::ArchiveWriter(App &app, Layout layout, TextExtractor extract)
    : m_app(app), m_layout(layout), m_extract(std::move(extract))
{
}

ArchiveWriter::~ArchiveWriter()
{
    if (m_inBatch) {
        rollback(QStringLiteral("the writer ended with the batch open"));
        commit();
    }
    endTurn();
    releaseLease();
}

ArchiveConnection *ArchiveWriter::connection() const
{
    return m_app.dbConnectionBR && m_app.dbConnectionBR->isOpen() ? m_app.dbConnectionBR.get() : nullptr;
}

bool ArchiveWriter::prepare(QString *error)
{
    ArchiveConnection *c = connection();
    if (!c) {
        *error = QStringLiteral("no archive connection");
        return false;
    }
    if (m_prepared && m_preparedGeneration == c->generation())
        return true;
    auto packet = c->query(QStringLiteral("select @@max_allowed_packet as zzmax"));
    m_maxPacket = packet && !packet->isEmpty() ? packet->value(0, 0).toLongLong() : 0;
    if (m_layout == Layout::Own) {
        const QStringList widen = ownColumnsToWiden(*c, error);
        if (!error->isEmpty())
            return false;
        if (!widen.isEmpty() && !widenOwnColumns(*c, widen, error))
            return false;
        m_widened += widen;
        qint64 marked = -1;
        if (!ensureOwnFingerprint(*c, &marked, error))
            return false;
        if (marked >= 0)
            m_copiesMarked = marked;
        m_transactional = true;
        m_turnsTable = false;
    } else {
        auto engines = c->query(QStringLiteral(
            "select t.table_name as zzt, coalesce(e.transactions, 'NO') as zztx from information_schema.tables t "
            "left join information_schema.engines e on e.engine = t.engine where t.table_schema = database() "
            "and t.table_name in ('email', 'attachments', 'origemail', 'tags', 'brc_writer_turns')"));
        if (!engines) {
            *error = c->lastError();
            return false;
        }
        bool tables = false, turnsTable = false;
        m_transactional = true;
        for (qsizetype i = 0; i < engines->rowCount(); ++i) {
            if (engines->text(i, QStringLiteral("zzt")).compare(QLatin1String("brc_writer_turns"), Qt::CaseInsensitive) == 0) {
                turnsTable = true;
                continue;
            }
            tables = true;
            if (engines->text(i, QStringLiteral("zztx")).compare(QLatin1String("YES"), Qt::CaseInsensitive) != 0)
                m_transactional = false;
        }
        m_transactional = m_transactional && tables;
        if (!learnMsColumns(*c, m_limits, error))
            return false;
        m_turnsTable = turnsTable;
    }
    // On a cluster, named locks hold per node only, and no key sees every
    // form of a message (the user's tables carry none of ours; our
    // fingerprint does not see the import's form of a message the archive
    // run stores): our writers' turns go through a row of our own (see
    // takeTurn). The cluster does not replicate tables without transactions
    // at all.
    m_clusterTurns = false;
    m_turnsProblem.clear();
    if (c->isClusterNode() && m_transactional) {
        if (!m_turnsTable) {
            auto there = c->query(QStringLiteral("select 1 from information_schema.tables where table_schema = "
                                                 "database() and table_name = 'brc_writer_turns'"));
            m_turnsTable = there && !there->isEmpty();
        }
        if (!m_turnsTable && !c->exec(App::writerTurnsTable()))
            m_turnsProblem = c->lastError();
        m_turnsTable = m_clusterTurns = m_turnsProblem.isEmpty();
        if (m_clusterTurns)
            prepareLease(*c);
    }
    // A Galera cluster names its size; any other server gives no row.
    auto cluster = c->query(QStringLiteral("show status like 'wsrep_cluster_size'"));
    m_clusterNodes = cluster && !cluster->isEmpty() ? int(cluster->value(0, 1).toLongLong()) : 0;
    if (m_clusterNodes == 0 && cluster && !cluster->isEmpty())
        m_clusterNodes = cluster->text(0, 1).toInt();
    m_prepared = true;
    m_preparedGeneration = c->generation();
    return true;
}

namespace {
const char *kTurnLock = "left(concat('brindlecot:', database()), 64)";
// A holder with others waiting keeps the lease this long before it hands
// it over at the end of a batch; a waiting node says so this often.
constexpr qint64 kLeaseSliceMs = 1000;
constexpr qint64 kWaitingNoteMs = 200;
constexpr unsigned kLeasePollMs = 5;
// Own tables' grid of turn rows: kTurnSlots x kTurnSlots rows from kGridBase
// (nodes beyond the slots share one, which only costs speed).
constexpr int kTurnSlots = 8;
constexpr int kGridBase = 100;
constexpr qint64 kRenewMs = 500;
}

void ArchiveWriter::prepareLease(ArchiveConnection &c)
{
    // Without it batches still take turns through the turn row, only less
    // orderly: a failure here costs speed, never a message.
    m_lease = false;
    auto cols = c.query(QStringLiteral("select 1 from information_schema.columns where table_schema = database() "
                                       "and table_name = 'brc_writer_turns' and column_name = 'holder'"));
    if (!cols)
        return;
    // 1060: another client added them at the same moment.
    if (cols->isEmpty() && !c.exec(App::writerTurnsLeaseColumns()) && c.lastErrorNumber() != 1060)
        return;
    if (!c.exec(App::writerTurnsRows()))
        return;
    auto index = c.query(QStringLiteral("show status like 'wsrep_local_index'"));
    m_slot = index && !index->isEmpty() ? int(index->text(0, 1).toUInt() % kTurnSlots) : 0;
    // Writers on one node share it (their named lock keeps them apart), and
    // in own tables archive runs on every node (the key does).
    auto node = c.query(QStringLiteral("show status like 'wsrep_gcomm_uuid'"));
    m_node = node && !node->isEmpty() ? node->text(0, 1) : QString();
    if (m_node.isEmpty()) {
        auto where = c.query(QStringLiteral("select concat(@@hostname, ':', @@port) as zznode"));
        m_node = where && !where->isEmpty() ? where->text(0, 0) : QString();
    }
    m_lease = !m_node.isEmpty();
    if (m_layout == Layout::Own)
        m_node = m_path == Path::ArchiveRun ? QStringLiteral("archive run") : QStringLiteral("import ") + m_node;
}

QList<int> ArchiveWriter::turnRows() const
{
    if (m_layout == Layout::MailSteward)
        return {1};
    QList<int> rows;
    for (int k = 0; k < kTurnSlots; ++k)
        rows << kGridBase
                + (m_path == Path::ArchiveRun ? m_slot * kTurnSlots + k : k * kTurnSlots + m_slot);
    // Imports also meet each other: their check leaves the hour open, which
    // the key does not.
    if (m_path == Path::Import)
        rows << kGridBase - 1;
    return rows;
}

bool ArchiveWriter::waitForLease(ArchiveConnection &c, QString *error)
{
    if (!m_lease)
        return true;
    QElapsedTimer waited, noted;
    waited.start();
    bool waiting = false;
    for (;;) {
        // A read of this node's copy: no round through the cluster.
        auto state = c.query(App::writerLeaseState());
        if (!state) {
            *error = c.lastError();
            return false;
        }
        // A row someone deleted comes back.
        if (state->isEmpty())
            c.exec(App::writerTurnsRows());
        const QString holder = state->isEmpty() ? QString() : state->text(0, QStringLiteral("zzholder"));
        const bool live = !state->isEmpty() && state->value(0, QStringLiteral("zzlive")).toLongLong() == 1;
        bool ours = live && holder == m_node;
        if (!ours && (holder.isEmpty() || !live)) {
            // Two claims at once: the cluster certifies one (1213 for the other).
            ours = c.exec(App::writerLeaseClaim(), {m_node, m_node}) && c.affectedRows() == 1;
            if (!ours && c.lastErrorNumber() != 0 && !c.lastErrorIsConflict()) {
                *error = c.lastError();
                return false;
            }
        }
        if (ours) {
            if (!m_leaseHeld)
                m_leaseSince.start();
            m_leaseHeld = true;
            return true;
        }
        m_leaseHeld = false;
        if (waited.elapsed() >= qint64(kTurnWaitSec) * 1000) {
            *error = QStringLiteral("another client has kept the archive busy for %1 seconds").arg(kTurnWaitSec);
            return false;
        }
        // The holder hands the lease over at the end of its batch.
        if (!waiting || noted.elapsed() >= kWaitingNoteMs) {
            c.exec(App::writerLeaseWaiting(), {m_node});
            waiting = true;
            noted.start();
        }
        QThread::msleep(kLeasePollMs);
    }
}

void ArchiveWriter::handOverLease(ArchiveConnection &c)
{
    if (!m_lease || !m_leaseHeld || m_leaseSince.elapsed() < kLeaseSliceMs)
        return;
    auto state = c.query(App::writerLeaseState());
    const QString waiting = state && !state->isEmpty() ? state->text(0, QStringLiteral("zzwaiting")) : QString();
    if (waiting.isEmpty() || waiting == m_node)
        return;
    if (c.exec(App::writerLeaseHandOver(), {waiting, m_node}))
        m_leaseHeld = false;
}

void ArchiveWriter::releaseLease()
{
    ArchiveConnection *c = connection();
    if (!m_leaseHeld || !c || m_inBatch)
        return;
    m_leaseHeld = false;
    c->exec(App::writerLeaseRelease(), {m_node});
}

bool ArchiveWriter::takeTurn(QString *error, bool *conflict)
{
    if (conflict)
        *conflict = false;
    if (holdsTurn())
        return true;
    m_turn = false;
    m_turnConflict = false;
    ArchiveConnection *c = connection();
    if (!c) {
        *error = QStringLiteral("no archive connection");
        return false;
    }
    // On a cluster the lease first: waiting for it, this writer keeps no
    // writer of its node from handing it over.
    if (c->isClusterNode() && !m_inBatch && (!prepare(error) || (m_clusterTurns && !waitForLease(*c, error))))
        return false;
    auto rows = c->query(QStringLiteral("select get_lock(%1, ?) as zzgot").arg(QLatin1String(kTurnLock)),
                         {kTurnWaitSec});
    if (!rows) {
        *error = c->lastError();
        return false;
    }
    if (rows->isEmpty() || rows->value(0, 0).toLongLong() != 1) {
        *error = QStringLiteral("another client has kept the archive busy for %1 seconds").arg(kTurnWaitSec);
        return false;
    }
    m_turn = true;
    m_turnGeneration = c->generation();
    m_turnStart.start();
    // On a cluster the turn row is the batch's first write, before its
    // first check reads: a batch that overlaps with one on another node
    // conflicts with it, and one that begins after it sees its messages
    // (a transaction reads as of its first read, not its start).
    if (c->isClusterNode() && (!prepare(error) || (m_clusterTurns && !m_inBatch && !ensureBatch(error)))) {
        if (conflict)
            *conflict = m_turnConflict;
        // So the next turn row waits until this node has applied the
        // writes it lost to.
        m_afterConflict = m_afterConflict || m_turnConflict;
        endTurn();
        return false;
    }
    // The turn's time is its work, not the wait for the lease.
    m_turnStart.start();
    return true;
}

bool ArchiveWriter::holdsTurn() const
{
    const ArchiveConnection *c = connection();
    return m_turn && c && c->generation() == m_turnGeneration;
}

qint64 ArchiveWriter::turnMsecs() const
{
    return holdsTurn() ? m_turnStart.elapsed() : 0;
}

void ArchiveWriter::endTurn()
{
    if (!m_turn)
        return;
    const bool held = holdsTurn();
    m_turn = false;
    // A session that went took its lock with it.
    if (held)
        connection()->exec(QStringLiteral("do release_lock(%1)").arg(QLatin1String(kTurnLock)));
}

QString ArchiveWriter::partialNotice() const
{
    if (m_transactional)
        return {};
    return QStringLiteral("The archive's tables keep no transactions (MyISAM): a failure while an email is "
                          "stored can leave part of it in the archive.");
}

QString ArchiveWriter::fit(MsColumn c, const QString &value, QStringList *notes) const
{
    if (m_layout != Layout::MailSteward)
        return value;
    const MsColumnLimit &l = m_limits[size_t(c)];
    const FitResult r = fitToColumn(l, value);
    if (notes) {
        const QString label = QLatin1String(kMsPlaces[int(c)].label);
        if (r.replaced)
            *notes << label + QStringLiteral(": characters the archive's column cannot hold replaced");
        if (r.cut)
            *notes << label + QStringLiteral(": cut to %1 characters to fit the archive's column %2")
                                  .arg(r.chars)
                                  .arg(l.name);
    }
    return r.text;
}

void ArchiveWriter::fitCheckValues(QString &subject, QString &sender, QString &recipients,
                                   const QString &line) const
{
    if (m_layout != Layout::MailSteward)
        return;
    subject = fit(MsColumn::Subject, subject);
    sender = fit(MsColumn::From, sender);
    const QString stored = fit(MsColumn::To, line);
    const QString re = fit(MsColumn::To, recipients);
    // The check finds the line equal to the recipients or starting with
    // them and ", cc:" / ", bcc:"; a cut line is matched as it stands.
    if (stored == re || stored.startsWith(re + QStringLiteral(", cc:")) || stored.startsWith(re + QStringLiteral(", bcc:")))
        recipients = re;
    else
        recipients = stored;
}

qint64 ArchiveWriter::batchMsecs() const
{
    return m_inBatch ? m_batchStart.msecsTo(QDateTime::currentDateTime()) : 0;
}

bool ArchiveWriter::batchLost() const
{
    if (!m_transactional)
        return false;
    if (!m_lostReason.isEmpty())
        return true;
    const ArchiveConnection *c = connection();
    return m_inBatch && m_transactional && (!c || c->generation() != m_batchGeneration || c->transactionLost());
}

QString ArchiveWriter::lostReason() const
{
    if (!m_lostReason.isEmpty() || !batchLost())
        return m_lostReason;
    // Any statement on the session may have met it, not only the writer's.
    const ArchiveConnection *c = connection();
    if (c && c->generation() == m_batchGeneration && c->transactionLost())
        return c->transactionLostError();
    return QStringLiteral("the connection to the archive was lost before the batch was committed");
}

bool ArchiveWriter::lostInConflict() const
{
    if (!m_lostReason.isEmpty())
        return m_lostConflict;
    const ArchiveConnection *c = connection();
    return batchLost() && c && c->generation() == m_batchGeneration && c->transactionLost()
        && c->transactionLostInConflict();
}

void ArchiveWriter::noteLoss()
{
    if (m_lostReason.isEmpty() && batchLost())
        markLost(lostReason(), lostInConflict());
}

void ArchiveWriter::markLost(const QString &why, bool conflict)
{
    // Without transactions every finished message is in already: nothing to lose.
    if (!m_transactional)
        return;
    if (m_lostReason.isEmpty()) {
        m_lostReason = why.isEmpty() ? QStringLiteral("the archive dropped the transaction") : why;
        m_lostConflict = conflict;
    }
}

bool ArchiveWriter::ensureBatch(QString *error)
{
    ArchiveConnection *c = connection();
    if (!c) {
        *error = QStringLiteral("no archive connection");
        return false;
    }
    if (m_inBatch) {
        if (batchLost()) {
            noteLoss();
            *error = m_lostReason;
            return false;
        }
        return true;
    }
    if (!prepare(error))
        return false;
    if (m_transactional && !c->begin()) {
        *error = c->lastError();
        return false;
    }
    if (m_clusterTurns && !writeTurn(*c, error)) {
        c->rollback();
        return false;
    }
    m_batchWrites = false;
    m_inBatch = true;
    m_batchGeneration = c->generation();
    m_batchStart = QDateTime::currentDateTime();
    m_batchBytes = 0;
    m_batchIds.clear();
    m_lostReason.clear();
    return true;
}

bool ArchiveWriter::writeTurn(ArchiveConnection &c, QString *error)
{
    // Taken back by a batch of another node, this one begins again at once,
    // perhaps before that batch is applied here; the write then waits for
    // it (a round through the cluster) instead of losing to it again.
    bool wait = m_afterConflict;
    m_afterConflict = false;
    const auto write = [&](bool w) {
        return m_layout == Layout::MailSteward ? c.exec(App::writerTurnStatement(w), {m_node})
                                               : c.exec(App::writerTurnRowsStatement(w, turnRows()));
    };
    if (write(wait))
        return true;
    // A server that cannot set the wait for one statement writes it plainly.
    if (wait && c.lastErrorNumber() == 1064 && write(false))
        return true;
    *error = c.lastError();
    // Another node's writer holds it or was certified first (1213), or this
    // node did not catch up with the cluster in time (1205): a turn later.
    m_turnConflict = c.lastErrorIsConflict() || c.lastErrorNumber() == 1205;
    return false;
}

bool ArchiveWriter::run(const QString &sql, const QList<QVariant> &values, QString *error)
{
    ArchiveConnection *c = connection();
    if (!c) {
        *error = QStringLiteral("no archive connection");
        markLost(*error);
        return false;
    }
    // A batch the session lost already: a statement now would go in on its own.
    if (m_inBatch && batchLost()) {
        noteLoss();
        *error = m_lostReason;
        return false;
    }
    m_batchWrites = true;
    const qint64 size = sizeOf(values);
    if (!fitsPacket(size, m_maxPacket)) {
        *error = QStringLiteral("too large for the archive (%1 bytes in one statement, the server accepts %2)")
                     .arg(size)
                     .arg(m_maxPacket);
        return false;
    }
    if (c->exec(sql, values))
        return true;
    *error = c->lastError();
    if (c->lastErrorLostTransaction() || c->generation() != m_batchGeneration)
        markLost(*error, c->lastErrorIsConflict());
    return false;
}

qint64 ArchiveWriter::insertedId(QString *error)
{
    ArchiveConnection *c = connection();
    // The id the server gave the insert just run on this connection: what
    // the stored last-id query answers, without another round trip.
    if (c->lastInsertId() > 0)
        return c->lastInsertId();
    auto rows = c->query(m_app.dbQueryMLlastid);
    const int col = rows ? rows->columnIndex(QStringLiteral("zzid")) : -1;
    const qint64 id = rows && !rows->isEmpty() && col >= 0 ? rows->value(0, col).toLongLong() : 0;
    if (id <= 0) {
        *error = rows ? QStringLiteral("the archive gave no id for the stored message") : c->lastError();
        if (!rows && c->lastErrorLostTransaction())
            markLost(*error, c->lastErrorIsConflict());
    }
    return id;
}

void ArchiveWriter::undoRows(qint64 id)
{
    // Tables without transactions: deleting is the only way back.
    ArchiveConnection *c = connection();
    if (!c)
        return;
    const QList<QVariant> v{id};
    if (m_layout == Layout::MailSteward) {
        c->exec(QStringLiteral("delete from attachments where `id` = ?"), v);
        c->exec(QStringLiteral("delete from origemail where `id` = ?"), v);
        c->exec(QStringLiteral("delete from tags where `id` = ?"), v);
        c->exec(QStringLiteral("delete from email where `id` = ?"), v);
    } else {
        c->exec(QStringLiteral("delete from brc_attachments where atemid = ?"), v);
        c->exec(QStringLiteral("delete from brc_emails where emid = ?"), v);
    }
}

StoreResult ArchiveWriter::store(const MessageValues &m)
{
    StoreResult r;
    if (!ensureBatch(&r.error)) {
        r.lost = batchLost();
        return r;
    }
    ArchiveConnection *c = connection();
    // Nearly every MailSteward message is its row and its source: when the
    // source fails, the row is taken back by its id, which spares each
    // message the round trip of a savepoint.
    const bool rowAndSource = m_layout == Layout::MailSteward && m.attachments.isEmpty() && m.inlines.isEmpty()
        && !m.msTagRow;
    const bool several = (m_layout == Layout::MailSteward && !rowAndSource) || !m.attachments.isEmpty()
        || !m.inlines.isEmpty() || (!m.rawSource.isEmpty() && m.rawSource != m.source);
    // A message of one statement is atomic by itself; one of several gets a
    // savepoint so a failure takes back only this message.
    const bool savepoint = several && m_transactional;
    if (savepoint && !run(QString::fromLatin1(kSavepoint), {}, &r.error)) {
        r.lost = batchLost();
        return r;
    }
    const bool ok = (m_layout == Layout::MailSteward ? storeMailSteward(m, r) : storeOwn(m, r)) && !batchLost();
    if (ok) {
        m_batchIds.append(r.id);
        m_ownIds.insert(r.id);
        m_batchBytes += m.source.size() + m.rawSource.size();
        if (m_observer.stored)
            m_observer.stored(r.id);
        return r;
    }
    const qint64 id = r.id;
    r.id = 0;
    if (batchLost()) {
        noteLoss();
        if (r.error.isEmpty())
            r.error = m_lostReason;
        r.lost = true;
        return r;
    }
    // id < 0: the message's row went in, but its id could not be read.
    if (id != 0) {
        if (savepoint || (rowAndSource && m_transactional)) {
            // Without it the session would go on with this message half in;
            // a row whose id is unknown only the whole batch can take back.
            const bool back = connection()
                && (savepoint ? c->exec(QString::fromLatin1(kRollbackSavepoint))
                              : id > 0 && c->exec(QStringLiteral("delete from email where `id` = ?"), {id}));
            if (!back) {
                markLost(id < 0 ? r.error
                                : QStringLiteral("taking back a failed email failed: ")
                                      + (connection() ? c->lastError() : QStringLiteral("no archive connection")));
                r.lost = true;
                return r;
            }
        } else if (!m_transactional && id > 0) {
            undoRows(id);
            if (!connection() || !connection()->isConnected()) {
                r.error += QStringLiteral(" (parts of it may remain in the archive)");
                r.partsMayRemain = true;
            }
        }
        if (m_observer.undone && id > 0)
            m_observer.undone(id);
    }
    // A row whose id could not be read stays; and a session that went in
    // the middle of a statement may have kept a row the writer never heard of.
    if (!m_transactional && !r.partsMayRemain && r.copyOf == 0
        && (id < 0 || !connection() || !connection()->isConnected())) {
        r.partsMayRemain = true;
        if (id <= 0)
            r.error += QStringLiteral(" (parts of it may remain in the archive)");
    }
    return r;
}

QVariant ArchiveWriter::original(const MessageValues &m, QStringList *notes) const
{
    const QByteArray prefix = QByteArrayLiteral("0         \n");
    const MsColumnLimit &l = m_limits[size_t(MsColumn::Original)];
    if (l.binary && !m.rawSource.isEmpty())
        return QVariant::fromValue(QByteArrayList{prefix, m.rawSource});
    // A text column holds the message as text: bytes that are no UTF-8,
    // read as Windows-1252 under a header that still names their charset,
    // would read wrong in a mail program. Its 7-bit form reads as it did.
    QByteArray source = m.source;
    if (!m.rawSource.isEmpty()) {
        const QByteArray seven = mime::sevenBitForm(m.rawSource);
        if (seven != m.rawSource && mime::isValidUtf8(seven)) {
            source = seven;
            if (notes)
                notes->append(QStringLiteral("original re-encoded in 7-bit form, its 8-bit text not being UTF-8"));
        }
    }
    const bool tooLong = l.bytes >= 0 && source.size() + prefix.size() > l.bytes;
    if (!tooLong && !(l.mb3 && hasFourByte(source))) {
        // The prefix and the source go as one value without joining them: a
        // large message is not copied for it.
        return QVariant::fromValue(QByteArrayList{prefix, source});
    }
    return QVariant(fit(MsColumn::Original, QString::fromLatin1(prefix) + QString::fromUtf8(source), notes));
}

bool ArchiveWriter::storeOwn(const MessageValues &m, StoreResult &r)
{
    if (!run(m_app.dbQueryBRInsert1,
             {text(m.sender), text(m.recipients), text(m.subject), text(m.cc), text(m.bcc), text(m.dateSent),
              text(m.dateReceived), text(m.mailbox), text(m.body), text(m.tagJson), text(m.headerBlock),
              bytes(m.source), text(m.project), text(m.note), text(m.mc), text(m.keywords), text(m.im),
              text(m.as)},
             &r.error)) {
        ArchiveConnection *c = connection();
        if (c && c->lastErrorNumber() == 1062 && c->lastError().contains(QLatin1String("brc_emails_fingerprint")))
            findCopy(m, r);
        return false;
    }
    r.id = insertedId(&r.error);
    if (r.id <= 0)
        return false;
    if (m_observer.firstRow)
        m_observer.firstRow(r.id);
    // Bytes that are not UTF-8 are kept as they came, beside the text.
    if (!m.rawSource.isEmpty() && m.rawSource != m.source
        && !run(QStringLiteral("update brc_emails set emoriginal_bytes = ? where emid = ?"), {m.rawSource, r.id},
                &r.error))
        return false;
    for (int kind = 0; kind < 2; ++kind) {
        const bool skip = kind == 0 ? m.skipAttachments : m.skipInlines;
        for (const mime::Part &p : kind == 0 ? m.attachments : m.inlines) {
            const QString partText = m_extract ? m_extract(p.fileName, p.data, p.mimeType) : QString();
            if (!run(m_app.dbQueryBRInsert4,
                     {r.id, text(p.mimeType), text(p.fileName), bytes(skip ? QByteArray() : p.data), text(partText)},
                     &r.error)) {
                r.error = QStringLiteral("part \"%1\": %2").arg(p.fileName, r.error);
                return false;
            }
        }
    }
    return true;
}

void ArchiveWriter::findCopy(const MessageValues &m, StoreResult &r)
{
    // The key refused a copy of a message another client stored meanwhile:
    // that one is the message. A locking read sees it even when this
    // transaction's snapshot is older than its commit.
    ArchiveConnection *c = connection();
    auto rows = c->query(
        QStringLiteral("select a.emid as zzid, a.emmailbox as zzmailbox from (select ? as su, ? as fr, ? as rt, "
                       "cast(nullif(?, '') as datetime) as ds, cast(nullif(?, '') as datetime) as dr) p "
                       "join brc_emails a on a.emfingerprint = ")
            + App::fingerprintSql(QStringLiteral("p.su"), QStringLiteral("p.fr"), QStringLiteral("p.rt"),
                                  QStringLiteral("p.ds"), QStringLiteral("p.dr"))
            + QStringLiteral(" lock in share mode"),
        {text(m.subject), text(m.sender), text(m.recipients), text(m.dateSent), text(m.dateReceived)});
    if (rows && !rows->isEmpty()) {
        r.copyOf = rows->value(0, QStringLiteral("zzid")).toLongLong();
        r.copyMailbox = rows->text(0, QStringLiteral("zzmailbox"));
        r.error.clear();
    } else if (!rows) {
        r.error += QStringLiteral("; looking for the stored copy failed: ") + c->lastError();
        if (c->lastErrorLostTransaction())
            markLost(r.error, c->lastErrorIsConflict());
    }
}

bool ArchiveWriter::storeMailSteward(const MessageValues &m, StoreResult &r)
{
    QStringList *notes = &r.notes;
    if (!run(m_app.dbQueryMSInsert1,
             {text(fit(MsColumn::Mailbox, m.mailbox, notes)), text(fit(MsColumn::Body, m.body, notes)),
              text(fit(MsColumn::Subject, m.subject, notes)), text(m.msDate),
              text(fit(MsColumn::From, m.sender, notes)), text(fit(MsColumn::To, m.msRecipients, notes)),
              text(QString()), text(QString()), qint64(0), text(QString()),
              text(fit(MsColumn::Headings, m.headerBlock, notes))},
             &r.error))
        return false;
    r.id = insertedId(&r.error);
    if (r.id <= 0) {
        r.id = -1; // the row is in; what takes it back must know
        return false;
    }
    if (m_observer.firstRow)
        m_observer.firstRow(r.id);
    const auto tagRow = [&] {
        if (!m.msTagRow)
            return true;
        if (run(m_app.dbQueryMSInsert2,
                {r.id, text(fit(MsColumn::Project, m.project, notes)),
                 text(fit(MsColumn::Keywords, m.msTagKeywords, notes)),
                 text(fit(MsColumn::Importance, m.msTagImportance, notes)),
                 text(fit(MsColumn::Note, m.msTagNote, notes))},
                &r.error))
            return true;
        r.error = QStringLiteral("tags: ") + r.error;
        return false;
    };
    if (!m.msTagRowAfterParts && !tagRow())
        return false;
    if (!run(m_app.dbQueryMSInsert3, {r.id, original(m, notes)}, &r.error)) {
        r.error = QStringLiteral("source: ") + r.error;
        return false;
    }
    QStringList names;
    QString collected;
    for (int kind = 0; kind < 2; ++kind) {
        const bool skip = kind == 0 ? m.skipAttachments : m.skipInlines;
        for (const mime::Part &p : kind == 0 ? m.attachments : m.inlines) {
            names.append(p.fileName);
            collected += m_extract ? m_extract(p.fileName, p.data, p.mimeType) : QString();
            if (!run(m_app.dbQueryMSInsert4,
                     {r.id, text(fit(MsColumn::MimeType, p.mimeType, notes)),
                      text(fit(MsColumn::FileName, p.fileName, notes)), skip ? qint64(0) : qint64(p.data.size()),
                      bytes(skip ? QByteArray() : p.data)},
                     &r.error)) {
                r.error = QStringLiteral("part \"%1\": %2").arg(p.fileName, r.error);
                return false;
            }
        }
    }
    // Names and count go in even when no text came out of the parts: the
    // row's attachment names are what the search finds them by.
    if (!names.isEmpty()
        && !run(m_app.dbQueryMSUpdate1,
                {text(fit(MsColumn::AttachNames, names.join(u','), notes)), int(names.size()),
                 text(fit(MsColumn::AttachText, collected, notes)), r.id},
                &r.error)) {
        r.error = QStringLiteral("attachment names: ") + r.error;
        return false;
    }
    if (m.msTagRowAfterParts && !tagRow())
        return false;
    return true;
}

bool ArchiveWriter::moveMailbox(qint64 id, const QString &mailbox, QString *error)
{
    if (!ensureBatch(error))
        return false;
    // Bound, so no mailbox name can end the literal.
    return run(m_layout == Layout::MailSteward ? QStringLiteral("update email set mailbox = ? where `id` = ?")
                                               : QStringLiteral("update brc_emails set emmailbox = ? where emid = ?"),
               {text(fit(MsColumn::Mailbox, mailbox)), id}, error);
}

CommitResult ArchiveWriter::commit()
{
    CommitResult out;
    // What this batch wrote is in (or gone): another writer may look now.
    const auto turnEnds = qScopeGuard([this] { endTurn(); });
    if (!m_inBatch)
        return out;
    out.ids = m_batchIds;
    const bool wrote = m_batchWrites;
    ArchiveConnection *c = connection();
    if (!m_transactional) {
        // Each statement took effect on its own; the finished messages are in.
    } else if (batchLost()) {
        noteLoss();
        out.ok = false;
        out.error = m_lostReason;
        out.conflict = m_lostConflict;
        // A commit now would succeed with nothing in it.
        if (c)
            c->rollback();
    } else if (!m_batchWrites) {
        // Only the turn row: nothing to keep, and no round through a cluster.
        c->rollback();
    } else if (!c->commit()) {
        // A cluster that refuses the batch's write set (certification) says
        // so here, as a deadlock.
        out.ok = false;
        out.error = c->lastError();
        out.conflict = c->lastErrorIsConflict();
        c->rollback();
    }
    m_afterConflict = out.conflict;
    m_inBatch = false;
    if (out.ok && c && m_clusterTurns) {
        // A MailSteward batch renews the lease with its turn row; own batches
        // leave that row alone (all writers of one path hold the lease at
        // once), and a batch that wrote nothing was rolled back with it.
        const bool renewed = m_layout == Layout::MailSteward && wrote;
        if (m_lease && m_leaseHeld && !renewed && (!m_renewed.isValid() || m_renewed.elapsed() >= kRenewMs)) {
            c->exec(App::writerLeaseRenewal(), {m_node});
            m_renewed.start();
        }
        handOverLease(*c);
    }
    m_lostReason.clear();
    m_lostConflict = false;
    m_batchIds.clear();
    m_batchBytes = 0;
    if (!out.ok)
        for (qint64 id : std::as_const(out.ids))
            m_ownIds.remove(id);
    if (m_observer.batchEnded)
        m_observer.batchEnded(out.ids, out.ok);
    return out;
}

void ArchiveWriter::rollback(const QString &why, bool conflict)
{
    if (!m_inBatch)
        return;
    // The batch stays open, lost: the caller's next commit() rolls it back
    // and reports it, so no message of it passes for stored.
    markLost(why, conflict);
}

QStringList ArchiveWriter::foreignDays()
{
    ArchiveConnection *c = connection();
    if (!c)
        return {QString()};
    const bool ms = m_layout == Layout::MailSteward;
    const QString maxSql = ms ? QStringLiteral("select coalesce(max(`id`), 0) as zzid from email")
                              : QStringLiteral("select coalesce(max(emid), 0) as zzid from brc_emails");
    auto top = c->query(maxSql);
    if (!top || top->isEmpty())
        return {QString()};
    const qint64 max = top->value(0, 0).toLongLong();
    if (!m_markSet) {
        m_markSet = true;
        m_mark = max;
        m_recentMarks = {max};
        return {};
    }
    // A slow transaction of another client may commit an id below the
    // highest one seen: a few earlier marks are looked at again.
    const qint64 from = m_recentMarks.isEmpty() ? m_mark : m_recentMarks.first();
    QStringList days;
    if (max > from) {
        constexpr int kMaxRows = 20000;
        auto rows = c->query(
            ms ? QStringLiteral("select `id` as zzid, left(cast(date_fld as char), 10) as zzday from email "
                                "where `id` > ? order by `id` limit %1")
                     .arg(kMaxRows + 1)
               : QStringLiteral("select emid as zzid, left(cast(emdate_sent as char), 10) as zzday from brc_emails "
                                "where emid > ? order by emid limit %1")
                     .arg(kMaxRows + 1),
            {from});
        if (!rows || rows->rowCount() > kMaxRows)
            return {QString()};
        QSet<QString> seen;
        for (qsizetype i = 0; i < rows->rowCount(); ++i) {
            if (m_ownIds.contains(rows->value(i, 0).toLongLong()))
                continue;
            const QString day = rows->text(i, 1);
            if (!seen.contains(day)) {
                seen.insert(day);
                days << day;
            }
        }
    }
    m_mark = max;
    m_recentMarks.append(max);
    while (m_recentMarks.size() > 4)
        m_recentMarks.removeFirst();
    // Our own ids below the oldest mark are no longer looked at.
    if (!m_recentMarks.isEmpty() && m_ownIds.size() > 50000) {
        const qint64 floor = m_recentMarks.first();
        for (auto it = m_ownIds.begin(); it != m_ownIds.end();)
            it = *it <= floor ? m_ownIds.erase(it) : std::next(it);
    }
    return days;
}

bool ensureOwnFingerprint(ArchiveConnection &c, qint64 *marked, QString *error)
{
    *marked = -1;
    auto cols = c.query(QStringLiteral("select column_name as zzc from information_schema.columns "
                                       "where table_schema = database() and table_name = 'brc_emails'"));
    if (!cols) {
        *error = c.lastError();
        return false;
    }
    if (cols->isEmpty())
        return true; // no table yet: the archive check makes it with the key
    bool copyColumn = false, fingerprint = false;
    for (qsizetype i = 0; i < cols->rowCount(); ++i) {
        const QString name = cols->text(i, 0).toLower();
        copyColumn = copyColumn || name == u"emcopy_of";
        fingerprint = fingerprint || name == u"emfingerprint";
    }
    QStringList add;
    if (!copyColumn)
        add << QStringLiteral("add column emcopy_of bigint null");
    if (!fingerprint)
        add << QStringLiteral("add column ") + App::fingerprintColumn();
    // 1060: another client added them at the same moment.
    if (!add.isEmpty() && !c.exec(QStringLiteral("alter table brc_emails ") + add.join(QStringLiteral(", ")))
        && c.lastErrorNumber() != 1060) {
        *error = c.lastError();
        return false;
    }
    auto key = c.query(QStringLiteral("select 1 from information_schema.statistics where table_schema = database() "
                                      "and table_name = 'brc_emails' and index_name = 'brc_emails_fingerprint' limit 1"));
    if (!key) {
        *error = c.lastError();
        return false;
    }
    if (!key->isEmpty())
        return true;
    *marked = 0;
    // Copies another client may add meanwhile make the key fail (1062):
    // they are marked in the next round.
    for (int round = 0; round < 3; ++round) {
        auto copies = c.query(QStringLiteral(
            "select e.emid as zzid, d.zzfirst as zzfirst from brc_emails e join (select emfingerprint as zzfp, "
            "min(emid) as zzfirst from brc_emails where emfingerprint is not null group by emfingerprint "
            "having count(*) > 1) d on e.emfingerprint = d.zzfp where e.emid > d.zzfirst order by d.zzfirst, e.emid"));
        if (!copies) {
            *error = c.lastError();
            return false;
        }
        QMap<qint64, QStringList> byFirst;
        for (qsizetype i = 0; i < copies->rowCount(); ++i)
            byFirst[copies->value(i, 1).toLongLong()] << QString::number(copies->value(i, 0).toLongLong());
        for (auto it = byFirst.cbegin(); it != byFirst.cend(); ++it) {
            // Ids the server gave: nothing from outside in the statement.
            for (qsizetype at = 0; at < it->size(); at += 500) {
                if (!c.exec(QStringLiteral("update brc_emails set emcopy_of = %1 where emid in (%2)")
                                .arg(it.key())
                                .arg(it->mid(at, 500).join(u',')))) {
                    *error = c.lastError();
                    return false;
                }
            }
            *marked += it->size();
        }
        if (c.exec(QStringLiteral("alter table brc_emails add unique key brc_emails_fingerprint (emfingerprint)"))
            || c.lastErrorNumber() == 1061) // 1061: another client added it
            return true;
        if (c.lastErrorNumber() != 1062) {
            *error = c.lastError();
            return false;
        }
    }
    *error = QStringLiteral("other clients kept storing copies while the fingerprint key was added");
    return false;
}

QString copiesMarkedText(qint64 marked)
{
    QString text = QStringLiteral("Brindlecot tables updated: every email has a fingerprint now, so clients "
                                  "archiving at the same time cannot store one twice.");
    if (marked > 0)
        text += QStringLiteral(" %1 copies of emails stored twice before are kept and marked with the id of the "
                               "first (brc_emails.emcopy_of); nothing was deleted.")
                    .arg(marked);
    return text;
}

QStringList ArchiveWriter::preparedNotices() const
{
    QStringList lines;
    if (const QString partial = partialNotice(); !partial.isEmpty())
        lines << partial;
    if (!m_widened.isEmpty())
        lines << QStringLiteral("The archive's tables were brought up to date: ") + m_widened.join(QStringLiteral(", "))
                + u'.';
    if (m_copiesMarked >= 0)
        lines << copiesMarkedText(m_copiesMarked);
    if (const QString cluster = clusterNotice(); !cluster.isEmpty())
        lines << cluster;
    return lines;
}

QString ArchiveWriter::clusterNotice() const
{
    if (m_clusterNodes < 2)
        return {};
    const QString cluster = QStringLiteral("The archive is a Galera cluster of %1 nodes").arg(m_clusterNodes);
    if (m_clusterTurns)
        return cluster + QStringLiteral(": clients archiving at the same time on any of its nodes take turns "
                                        "through the table brc_writer_turns.");
    if (!m_transactional)
        return cluster + QStringLiteral(", and its MailSteward tables keep no transactions (MyISAM), which the "
                                        "cluster does not replicate: each node keeps emails of its own, and "
                                        "clients archiving at the same time take turns only on one node. Point "
                                        "every client at one node, or convert the tables to InnoDB.");
    return cluster + QStringLiteral(", and the table brc_writer_turns, through which clients on different nodes "
                                    "take turns, could not be made (%1): a client on another node can store an "
                                    "email a second time. Point every client at one node.")
                         .arg(m_turnsProblem);
}

QStringList ownColumnsToWiden(ArchiveConnection &c, QString *error)
{
    error->clear();
    auto rows = c.query(QStringLiteral(
        "select table_name as zzt, column_name as zzc, data_type as zztype from information_schema.columns "
        "where table_schema = database() and table_name in ('brc_emails', 'brc_attachments')"));
    if (!rows) {
        *error = c.lastError();
        return {};
    }
    QHash<QString, QString> types;
    for (qsizetype i = 0; i < rows->rowCount(); ++i)
        types.insert(rows->text(i, 0).toLower() + u'.' + rows->text(i, 1).toLower(), rows->text(i, 2).toLower());
    QStringList out;
    for (const OwnColumn &col : kOwnColumns) {
        const QString key = QLatin1String(col.table) + u'.' + QLatin1String(col.column);
        const bool tableThere = std::any_of(types.keyBegin(), types.keyEnd(), [&](const QString &k) {
            return k.startsWith(QLatin1String(col.table) + u'.');
        });
        if (!tableThere)
            continue;
        const QString type = types.value(key);
        const QString want = QString::fromLatin1(col.definition).section(u' ', 0, 0);
        if (type == want || type == QLatin1String("longtext") || (want == u"longblob" && type == want))
            continue;
        out << key;
    }
    return out;
}

bool widenOwnColumns(ArchiveConnection &c, const QStringList &columns, QString *error)
{
    // One statement per table: each table is rebuilt once.
    for (const char *table : {"brc_emails", "brc_attachments"}) {
        QStringList changes;
        for (const OwnColumn &col : kOwnColumns) {
            const QString key = QLatin1String(table) + u'.' + QLatin1String(col.column);
            if (qstrcmp(col.table, table) != 0 || !columns.contains(key))
                continue;
            const bool add = qstrcmp(col.column, "emoriginal_bytes") == 0;
            changes << (add ? QStringLiteral("add column ") : QStringLiteral("modify column ")) + QLatin1String(col.column)
                           + u' ' + QLatin1String(col.definition);
        }
        if (changes.isEmpty())
            continue;
        if (!c.exec(QStringLiteral("alter table ") + QLatin1String(table) + u' ' + changes.join(QStringLiteral(", ")))) {
            *error = c.lastError();
            return false;
        }
    }
    return true;
}

QByteArray originalBytes(ArchiveConnection &c, Layout layout, qint64 id, QString *error)
{
    auto rows = c.query(layout == Layout::MailSteward
                            ? QStringLiteral("select orig_fld as zzoriginal, null as zzbytes from origemail where `id` = ?")
                            : QStringLiteral("select emoriginal as zzoriginal, emoriginal_bytes as zzbytes "
                                             "from brc_emails where emid = ?"),
                        {id});
    if (!rows || rows->isEmpty()) {
        *error = rows ? QStringLiteral("no such message in the archive") : c.lastError();
        return {};
    }
    const QVariant raw = rows->value(0, QStringLiteral("zzbytes"));
    if (raw.isValid() && !raw.isNull())
        return raw.toByteArray();
    const QVariant v = rows->value(0, QStringLiteral("zzoriginal"));
    QByteArray out = v.typeId() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
    if (layout == Layout::MailSteward && out.startsWith("0         \n"))
        out.remove(0, 11);
    return out;
}

void ConflictRetries::committed()
{
    if (m_tries > 0)
        ++m_storedAgain;
    m_tries = 0;
    m_limit = std::min(m_full, m_limit * 2);
}

void ConflictRetries::failed()
{
    if (m_tries > 0)
        ++m_failedOtherwise;
    m_tries = 0;
}

bool ConflictRetries::takenBack(bool mayRetry)
{
    ++m_conflicts;
    if (m_tries > 0)
        ++m_takenBackAgain; // the try before this one
    m_limit = std::max(1, m_limit / 4);
    if (mayRetry && m_tries < kTries) {
        ++m_tries;
        return true;
    }
    m_tries = 0;
    ++m_left;
    return false;
}

void ConflictRetries::brokenOff()
{
    if (m_tries > 0)
        ++m_left;
    m_tries = 0;
}

void ConflictRetries::resetCounts()
{
    m_tries = 0;
    m_conflicts = m_storedAgain = m_takenBackAgain = m_left = m_failedOtherwise = 0;
}

QString ConflictRetries::summary(const QString &again, const QString &left) const
{
    QString out = QStringLiteral("taken back %1 times: %2 %3 times, taken back again %4 times, %5 %6 times")
                      .arg(m_conflicts)
                      .arg(again)
                      .arg(m_storedAgain)
                      .arg(m_takenBackAgain)
                      .arg(left)
                      .arg(m_left);
    if (m_failedOtherwise > 0)
        out += QStringLiteral(", failed otherwise %1 times").arg(m_failedOtherwise);
    return out;
}

void ConflictRetries::waitBeforeRetry() const
{
    // So the other client's batch ends first; the jitter keeps two clients
    // from coming back at the same moment.
    QThread::msleep(unsigned(25 << m_tries) + QRandomGenerator::global()->bounded(25u));
}

} // namespace archivedb
