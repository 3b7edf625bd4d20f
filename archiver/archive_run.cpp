#include "archiver/archive_run.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <climits>
#include <limits>
#include <optional>
#include <utility>

#include "app/App.h"
#include "app/notification.h"
#include "app/run_guard.h"
#include "archive_db/archive_connection.h"
#include "archive_db/archive_writer.h"
#include "archive_db/message_forms.h"
#include "archive_db/partial_messages.h"
#include "archiver/message_file.h"
#include "archiver/message_store.h"
#include "archiver/prefetcher.h"
#include "archiver/retention.h"
#include "archiver/tags.h"
#include "mailstore/store_reader.h"
#include "mime/mime_message.h"
#include "platform/platform.h"


namespace {

// App's connection while it holds a session, else nullptr. The object
// itself lives as long as App, so keeping it across a reconnect is safe.
ArchiveConnection *openConnection(App &app)
{
    return app.dbConnectionBR->isOpen() ? app.dbConnectionBR.get() : nullptr;
}

// A batch of a timed run is committed after this many messages, bytes or
// milliseconds; an interactive run commits whenever it hands the event loop
// its turn, so nothing is left open while the window's events run.
constexpr int kBatchMessages = 200;
constexpr qint64 kBatchBytes = 32 * 1024 * 1024;
constexpr qint64 kBatchMsecs = 1000;
// After a new message, this many of the next ones are read ahead.
constexpr qsizetype kReadAhead = 4;

QString localSql(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

int effectiveSkip(qint64 global, const QString &choice)
{
    if (choice == u"1")
        return 0;
    if (choice == u"-1")
        return 1;
    return global != 0 ? 1 : 0;
}

QString fillDuplicateCheck(const QString &statement, const MessageRow &row,
                           const std::function<QString(const QString &)> &escape)
{
    return platform::fillFirst(statement, {{QStringLiteral("%subject%"), escape(row.subject)},
                                           {QStringLiteral("%sender%"), escape(row.sender)},
                                           {QStringLiteral("%recipient%"), escape(row.recipients)},
                                           {QStringLiteral("%datesent%"), escape(row.yyDateSent)},
                                           {QStringLiteral("%daterecvd%"), escape(row.yyDateReceived)}});
}

BoundDuplicateCheck boundDuplicateCheck(const QString &statement)
{
    static const QStringList names{QStringLiteral("%subject%"), QStringLiteral("%sender%"),
                                   QStringLiteral("%recipient%"), QStringLiteral("%datesent%"),
                                   QStringLiteral("%daterecvd%")};
    if (statement.contains(u'?'))
        return {};
    // The same places fillFirst fills, each a whole quoted literal.
    BoundDuplicateCheck out;
    qsizetype pos = 0;
    for (const platform::PlaceholderHit &h : platform::firstOccurrences(statement, names)) {
        if (h.at < pos)
            return {};
        if (h.at - 1 < pos || statement.at(h.at - 1) != u'\''
            || h.at + h.length >= statement.size() || statement.at(h.at + h.length) != u'\'')
            return {};
        out.sql += QStringView(statement).mid(pos, h.at - 1 - pos);
        out.sql += u'?';
        out.order.append(h.index);
        pos = h.at + h.length + 1;
    }
    out.sql += QStringView(statement).mid(pos);
    return out;
}

ArchiveRun::ArchiveRun(App &app, qint64 mode) : m_app(app), m_mode(mode), m_retries(kBatchMessages) {}

// Left by an exception, the writer rolls its open batch back: it may hold
// half a message, and the next begin on this connection would commit it.
ArchiveRun::~ArchiveRun() = default;

ArchiveConnection *ArchiveRun::conn() const { return openConnection(m_app); }

void ArchiveRun::noteRetry(const QString &received)
{
    qint64 secs = runrecord::earliestInstant(received);
    if (secs < 0)
        secs = 1;
    if (m_retryFrom < 0 || secs < m_retryFrom)
        m_retryFrom = secs;
}

void ArchiveRun::readRecord()
{
    m_record = runrecord::read();
    m_recordRead = true;
    if (m_record.running.isSet()) {
        log(QStringLiteral(" : The archive run that began ") + localSql(m_record.runningSince)
            + QStringLiteral(" did not end; its time frame from ") + localSql(m_record.running.from)
            + QStringLiteral(" is archived again."));
        runrecord::takeOverUnfinished(m_record);
    }
}

bool ArchiveRun::checkTables()
{
    QStringList repaired;
    QString error;
    const bool ok = partial::checkTables(*conn(), &repaired, &error);
    for (const QString &t : std::as_const(repaired))
        log(QStringLiteral(" : The archive's table ") + t
            + QStringLiteral(" was damaged when the connection was lost, and has been repaired."));
    if (!ok) {
        stop(QStringLiteral("The archive's tables could not be checked after the connection to them was lost: ") + error
             + u'.');
        return false;
    }
    m_record.checkTables = false;
    m_checkedSession = conn()->generation();
    return true;
}

bool ArchiveRun::repairPartials()
{
    const bool marked = m_record.writing.isSet() || !m_record.leftovers.isEmpty() || m_record.deleting.isSet();
    if ((m_record.checkAfter < 0 && !m_record.checkTables && !marked) || !m_mailSteward || !conn())
        return true;
    // Before anything is looked up by id: a damaged index hides rows.
    if (m_record.checkTables && !checkTables())
        return false;
    // Removes the emails of ids; false when one of them stays.
    const auto remove = [this](const QList<qint64> &ids) {
        bool all = true;
        for (qint64 id : ids) {
            m_app.deleteEmail(id);
            if (!m_app.lastDeleteOk) {
                log(QStringLiteral(" : An email the archive holds only in part (id %1, left by a run that did not "
                                   "end) could not be removed: %2")
                        .arg(id)
                        .arg(m_app.errMsg));
                m_app.errMsg.clear();
                all = false;
                continue;
            }
            log(QStringLiteral(" : An email the archive held only in part (id %1, left by a run that did not end) "
                               "was removed; it is archived again.")
                    .arg(id));
        }
        if (m_days)
            m_days->clear();
        return all;
    };
    QString error;
    // A retention deletion cut short: the rest of that email goes, whatever
    // retention says now, so no email stays without its rows.
    if (const runrecord::DeletingMark d = m_record.deleting; d.isSet()) {
        const bool there = partial::stillThere(*conn(), d.id, d.mailbox, d.date, &error);
        if (!error.isEmpty()) {
            log(QStringLiteral(" : An email whose deletion did not end (id %1) could not be looked for: ").arg(d.id)
                + error);
        } else if (there) {
            m_app.deleteEmail(d.id);
            if (m_app.lastDeleteOk) {
                log(QStringLiteral(" : The deletion of an old email (id %1) that a run did not end was completed.")
                        .arg(d.id));
                m_record.deleting = {};
            } else {
                log(QStringLiteral(" : The deletion of an old email (id %1) that a run did not end could not be "
                                   "completed: %2")
                        .arg(d.id)
                        .arg(m_app.errMsg));
                m_app.errMsg.clear();
            }
            if (m_days)
                m_days->clear();
        } else {
            m_record.deleting = {};
        }
    }
    // Only the emails this program's runs began: another client may be
    // writing its own at this moment, and its rows are not all there yet.
    QList<runrecord::PartialMark> marks = m_record.leftovers;
    if (m_record.writing.isSet())
        marks.prepend(m_record.writing);
    QList<runrecord::PartialMark> kept;
    for (const runrecord::PartialMark &m : std::as_const(marks)) {
        error.clear();
        const QList<qint64> ids = partial::incompleteRows(*conn(), m.mailbox, m.date, m.subject, m.sender, &error);
        if (!error.isEmpty()) {
            log(QStringLiteral(" : Emails left in part by a run that did not end could not be looked for: ") + error);
            kept << m;
        } else if (!remove(ids)) {
            kept << m; // looked for again by the next run
        }
    }
    m_record.writing = {};
    m_record.leftovers = kept;
    if (m_record.checkAfter < 0)
        return true;
    // A record of an earlier version: every email above its id.
    const QList<qint64> ids = partial::incompleteAfter(*conn(), m_record.checkAfter, false, &error);
    if (!error.isEmpty()) {
        log(QStringLiteral(" : Emails left in part by a run that did not end could not be looked for: ") + error);
        return true;
    }
    if (remove(ids))
        m_record.checkAfter = -1;
    return true;
}

bool ArchiveRun::markRunning()
{
    // Tables without transactions keep what a killed run wrote of a message:
    // the record names the email a run is writing (repairPartials).
    m_partialRisk = m_mailSteward && conn() && m_writer && !m_writer->transactional();
    if (m_partialRisk && !m_checkedSession)
        m_checkedSession = conn()->generation();
    // On disk before the first message is stored: however this run ends,
    // the next one knows which frame to go over again.
    m_record.running = {m_app.ArchDateFrom, m_app.ArchDateTo};
    m_record.runningSince = QDateTime::currentSecsSinceEpoch();
    QString error;
    if (runrecord::write(m_record, &error))
        return true;
    m_record.running = {};
    stop(QStringLiteral("The record of the run under way cannot be written (") + error + QStringLiteral(", ")
         + runrecord::filePath() + QStringLiteral("); nothing was archived."));
    return false;
}

void ArchiveRun::noteWriting(const archivedb::MessageValues &v)
{
    if (!m_partialRisk)
        return;
    using archivedb::MsColumn;
    m_record.writing = {m_writer->fit(MsColumn::Mailbox, v.mailbox), v.msDate, m_writer->fit(MsColumn::Subject, v.subject),
                        m_writer->fit(MsColumn::From, v.sender)};
    runrecord::writeQuick(m_record);
}

void ArchiveRun::settleRecord()
{
    runrecord::settle(m_record, m_app.ArchDateFrom, m_app.ArchDateTo, m_retryFrom);
}

void ArchiveRun::stop(const QString &reason)
{
    if (m_failedRun)
        return;
    m_failedRun = true;
    m_app.archiveError = reason;
    log(QStringLiteral(" : Archiving stopped: ") + reason);
}

bool ArchiveRun::quitAsked()
{
    if (m_quitStop || !m_app.quitting)
        return m_quitStop;
    m_quitStop = true;
    flush(true);
    // Stored messages are found as duplicates by the next run.
    m_retryFrom = std::max<qint64>(1, m_app.ArchDateFrom);
    log(QStringLiteral(" : Archiving stopped: Brindlecot was asked to quit; the next run archives the rest of the "
                       "time frame."));
    return true;
}

void ArchiveRun::exec()
{
    m_app.importedIDs.clear();
    m_app.archiveError.clear();
    m_app.archiveMissed = 0;

    if (!m_app.logFile.isEmpty())
        QDir().mkpath(QFileInfo(m_app.logFile).absolutePath());
    if (m_app.logFile.isEmpty() || !m_log.open(m_app.logFile)) {
        m_app.archiveError = QStringLiteral("The log file %1 cannot be written (%2), so nothing was archived.")
                                 .arg(m_app.logFile, m_log.error());
        m_failedRun = true;
        finish();
        return;
    }
    log(QStringLiteral(" : Begin ") + modeWord() + QStringLiteral(" archiving."));
    log(QStringLiteral(" : Skip attachments is ") + (m_app.skipAttachments != 0 ? QStringLiteral("ON") : QStringLiteral("OFF")) + u'.');
    log(QStringLiteral(" : Skip inline attachments is ") + (m_app.skipInlineAttachments != 0 ? QStringLiteral("ON") : QStringLiteral("OFF"))
        + u'.');

    const QString mb = m_app.loadMBoxes();
    log(mb.isEmpty() ? QStringLiteral(" : Mailboxes updated.")
                     : QStringLiteral(" : Mailboxes update failed. Error '") + mb + QStringLiteral("'."));

    m_app.MySQLOpen();
    if (!m_app.errMsg.isEmpty()) {
        log(QStringLiteral(" : ") + m_app.errMsg);
        m_app.archiveError = m_app.errMsg;
        m_failedRun = true;
        finish();
        return;
    }
    if (!conn()) {
        // Incomplete settings make no connection and no error text; saying
        // "Connected" and archiving nothing would be a silent failure.
        stop(QStringLiteral("The archive database settings are incomplete."));
        finish();
        return;
    }
    const bool tunnel = m_app.MySQL.value(6).trimmed().toDouble() == 1;
    log(QStringLiteral(" : Connected to database ") + m_app.MySQL.value(4) + u'@' + m_app.MySQL.value(0)
        + (tunnel ? QStringLiteral(" via SSH tunnel.") : QStringLiteral(" via a direct connection.")));
    m_mailSteward = archivedb::layoutOf(m_app.MySQL) == archivedb::Layout::MailSteward;
    m_generation = conn()->generation();
    m_writer = std::make_unique<archivedb::ArchiveWriter>(
        m_app, m_mailSteward ? archivedb::Layout::MailSteward : archivedb::Layout::Own,
        [this](const QString &name, const QByteArray &data, const QString &type) {
            return m_app.GetTextFromFile(name, data, type);
        });
    if (m_app.writerObserver)
        m_writer->setObserver(*m_app.writerObserver);
    {
        QString error;
        if (!m_writer->prepare(&error)) {
            stop(QStringLiteral("The archive's tables could not be read: ") + error);
            finish();
            return;
        }
        for (const QString &line : m_writer->preparedNotices())
            log(QStringLiteral(" : ") + line);
        m_writer->foreignDays(); // sets the mark
    }
    prepareDuplicateCheck();
    // Whatever this run finds to do: what a run cut short left in part is
    // mended first.
    readRecord();
    if (!repairPartials()) {
        finish();
        return;
    }

    int datesResult = 0;
    fixTimeFrame(datesResult);
    if (!m_app.mailBoxesBRC.isEmpty())
        retention::sortDescending(m_app.mailBoxesBRC);

    if (datesResult != 0) {
        log(QStringLiteral(" : Error getting dates."));
    } else {
        // Read a page at a time as the loop goes: the first message is
        // stored at once and memory stays flat, whatever the store's size.
        mailstore::SelectionPages pages(m_app, m_app.storePageRows);
        const QStringList entries = pages.select();
        if (!m_app.errMsg.isEmpty()) {
            if (interactive()) {
                const QString text = m_app.errMsg;
                m_app.showMessage(text, QString());
                m_app.errMsg.clear();
                if (text == App::ltArchNoMbox())
                    m_app._Preferences_Action();
            } else {
                log(QStringLiteral(" : ") + m_app.errMsg);
            }
        } else {
            m_counts = RunCounts();
            if (pages.count() == 0) {
                log(QStringLiteral(" : Nothing to do."));
                settleRecord();
                if (interactive())
                    Q_EMIT m_app.archiveProgress(0, 0, 0, 0, App::ltArchNothingToDo());
            } else if (markRunning()) {
                messageLoop(pages, entries);
                m_app.emailsFromMM.clear();
                settleRecord();
                const QString counts = m_counts.countsText();
                log(QStringLiteral(" : ") + counts);
                if (m_retries.conflicts() > 0)
                    log(QStringLiteral(" : Conflicts with another client writing the archive (a deadlock, or on a "
                                       "cluster another node's write first): a batch or check ")
                        + m_retries.summary(QStringLiteral("stored again at once"), QStringLiteral("left for the next run"))
                        + u'.');
                QString left;
                if (missed() > 0 && !m_quitStop) {
                    const QString again = m_retryFrom >= 0
                        ? QStringLiteral(" The next run archives again from ") + localSql(m_retryFrom) + u'.'
                        : QString();
                    log(QStringLiteral(" : %1 emails could not be archived; their lines above say why.").arg(missed())
                        + again);
                    left = QStringLiteral("%1 of %2 emails could not be archived; the log says why.")
                               .arg(missed())
                               .arg(m_selected)
                        + again;
                    // A run started by hand that leaves mail behind says so,
                    // not only its counts.
                    if (interactive() && m_retryFrom >= 0)
                        m_missedNotice = left;
                }
                m_app.archiveMissed = missed();
                // A timed run tells nobody else: what it left behind is in its notification.
                if (!m_quitStop)
                    notification({App::ltArchProcessed(), left.isEmpty() ? counts : counts + u'\n' + left});
            }
        }
    }
    if (!m_failedRun && !m_quitStop)
        retentionDeletion();
    finish();
}

void ArchiveRun::fixTimeFrame(int &datesResult)
{
    if (m_app.ArchDateFrom == 0) {
        qint64 newest = m_app.newestArchivedOfSelection();
        if (newest < 0) {
            log(QStringLiteral(" : The newest archived date could not be read: ") + m_app.errMsg
                + QStringLiteral("; the time frame starts at the first email."));
            m_app.errMsg.clear();
            newest = 0;
        }
        runrecord::StartReason why = runrecord::StartReason::Newest;
        const qint64 start = runrecord::frameStart(m_record, newest, &why);
        if (start < newest) {
            switch (why) {
            case runrecord::StartReason::Pending:
                log(QStringLiteral(" : An earlier run could not store every email; archiving again from ")
                    + localSql(start) + u'.');
                break;
            case runrecord::StartReason::NoRecord:
                log(QStringLiteral(" : No earlier archive run of this computer is on record; the archive holds "
                                   "emails of its mailboxes up to ")
                    + localSql(newest)
                    + QStringLiteral(", which may be another client's or another program's, so this run goes over "
                                     "every email and passes over those already archived."));
                break;
            case runrecord::StartReason::Covered:
                log(QStringLiteral(" : The archive holds emails of this computer's mailboxes up to ") + localSql(newest)
                    + QStringLiteral(", after the end of its last complete run (stored by another client, or a change "
                                     "of time zone); archiving from ")
                    + localSql(start) + u'.');
                break;
            case runrecord::StartReason::Newest:
                break;
            }
        }
        m_app.ArchDateFrom = start;
    }
    if (m_app.ArchDateTo == 0)
        datesResult = int(m_app.getLastDateFromMM());
    log(QStringLiteral(" : Timeframe ") + localSql(m_app.ArchDateFrom) + QStringLiteral(" to ")
        + localSql(m_app.ArchDateTo));
}

void ArchiveRun::messageLoop(mailstore::SelectionPages &pages, const QStringList &entries)
{
    if (interactive())
        platform::yieldEvents(30); // the steps before the loop gave it none
    m_sinceYield.start();
    // A failed extraction costs the message only that attachment's text.
    const QMetaObject::Connection extractLog = QObject::connect(
        &m_app, &App::extractionFailed, &m_app, [this](const QString &name, const QString &reason) {
            log(QStringLiteral(" : Attachment \"") + name + QStringLiteral("\" of ") + m_current
                + QStringLiteral(": text not extracted (") + reason + QStringLiteral(")."));
        });
    const auto disconnect = qScopeGuard([&extractLog] { QObject::disconnect(extractLog); });
    for (qsizetype k = 0; k < pages.count(); ++k) {
        if (!conn() || !conn()->isConnected()) {
            // The session died in an earlier mailbox: open it again, as every
            // statement through execSQL would.
            m_app.MySQLOpen();
            m_app.errMsg.clear();
        }
        if (conn() && conn()->generation() != m_generation) {
            m_generation = conn()->generation();
            if (m_days)
                m_days->clear();
            // The server may have died while it wrote: nothing more goes
            // into tables without transactions before they are checked.
            if (m_partialRisk) {
                if (!checkTables()) {
                    // The rest of the frame waits for tables that are sound.
                    m_retryFrom = std::max<qint64>(1, m_app.ArchDateFrom);
                    for (qsizetype j = k; j < pages.count(); ++j)
                        m_selected += std::max<qint64>(1, pages.left(j));
                    break;
                }
            }
        }
        processMailbox(pages, k, entries);
        flush(true);
        if (quitAsked())
            break;
    }
    progress(true); // the field ends on the run's counts
    if (m_writer)
        m_writer->releaseLease();
}

void ArchiveRun::processMailbox(mailstore::SelectionPages &pages, qsizetype box, const QStringList &entries)
{
    QString pageError;
    std::unique_ptr<RowSet> rows = pages.next(box, &pageError);
    QString lastReceived; // of the last row handed out, where a retry starts
    // What the store could not hand out waits for the next run; at least
    // one email, when the store cannot even count them.
    const auto leftInStore = [&] {
        log(QStringLiteral(" : ") + pageError + QStringLiteral(" (the rest of this mailbox is archived by the next run)"));
        if (lastReceived.isEmpty())
            m_retryFrom = std::min(m_retryFrom < 0 ? LLONG_MAX : m_retryFrom, std::max<qint64>(1, m_app.ArchDateFrom));
        else
            noteRetry(lastReceived);
        m_selected += std::max<qint64>(1, pages.left(box));
    };
    if (!rows) {
        leftInStore();
        return;
    }
    if (rows->isEmpty())
        return;
    const QString url = rows->text(0, QStringLiteral("url_string"));
    int skipAtt = m_app.skipAttachments != 0 ? 1 : 0;
    int skipInl = m_app.skipInlineAttachments != 0 ? 1 : 0;
    for (const QString &entry : entries) {
        QStringList f = entry.split(QStringLiteral("{~}"));
        if (f.value(0).compare(url, Qt::CaseInsensitive) != 0)
            continue;
        while (f.size() < 4)
            f.append(QStringLiteral("0"));
        skipAtt = effectiveSkip(m_app.skipAttachments, f.at(2));
        skipInl = effectiveSkip(m_app.skipInlineAttachments, f.at(3));
        break;
    }

    // While a new message is stored, the next ones' files are read and
    // parsed on a worker; only after a new message, so a run of duplicates
    // reads no files ahead. Everything else happens in order on this thread.
    // Its indexes count the mailbox's rows across pages.
    if (!m_prefetch)
        m_prefetch = std::make_unique<Prefetcher>();
    m_prefetch->reset();
    qsizetype base = 0;
    while (!rows->isEmpty()) {
        m_selected += rows->rowCount();
        if (!processPage(*rows, base, skipAtt, skipInl, lastReceived)) {
            // Broken off: the rows not handed out are not archived either
            // (a quit does not wait for them to be counted).
            if (!m_quitStop)
                m_selected += std::max<qint64>(0, pages.left(box));
            return;
        }
        base += rows->rowCount();
        rows = pages.next(box, &pageError);
        if (!rows) {
            leftInStore();
            return;
        }
    }
}

bool ArchiveRun::processPage(const RowSet &rows, qsizetype base, int skipAtt, int skipInl, QString &lastReceived)
{
    const int fileColumn = rows.columnIndex(QStringLiteral("zzmsgfile"));
    // A batch the archive took back in a conflict with another client is
    // stored again at once: the loop goes back to its first message.
    m_canRewind = true;
    const auto notInLoop = qScopeGuard([this] {
        m_canRewind = false;
        // Broken off before a batch taken back was stored again: the next run does.
        if (m_rewind) {
            m_rewind = false;
            m_retries.brokenOff();
            if (!m_rewindReceived.isEmpty())
                noteRetry(m_rewindReceived);
        }
    });
    qsizetype tooOldUpTo = -1; // rows already counted as too old
    const auto rewound = [&](qsizetype &i) {
        if (!m_rewind)
            return false;
        m_rewind = false;
        i = std::min(m_rewindTo, i) - 1;
        m_prefetch->reset();
        return true;
    };
    for (qsizetype i = 0;; ++i) {
        if (i >= rows.rowCount()) {
            flush(true); // the page's last batch: a batch never spans pages
            if (rewound(i))
                continue;
            break;
        }
        MessageRow row = MessageRow::fromRowSet(rows, i);
        lastReceived = row.dateReceived;
        if (retention::isTooOld(row.url, row.dateSent, m_app.mailBoxesBRC, m_app.keepPeriod,
                                m_app.keepPeriodUnit, QDateTime::currentDateTime())) {
            if (i > tooOldUpTo) {
                ++m_counts.tooOld;
                tooOldUpTo = i;
            }
            progress();
            if (quitAsked())
                return false;
            rewound(i);
            continue;
        }
        const QString logText = row.sender + QStringLiteral(" - ") + row.subject;
        // A MailSteward column too short for a value: the check looks for
        // what the insert would store.
        const MessageRow asStored = checkValues(row);
        m_current = logText;
        qint64 id = 0;
        QString moveError;
        Pending p;
        p.logText = logText;
        p.received = row.dateReceived;
        p.row = i;
        // Taken back in a conflict more often than tried again: this email
        // waits for the next run, the rest of the mailbox goes on (false:
        // the run was asked to quit).
        const auto leave = [&] {
            ++m_failed;
            noteRetry(row.dateReceived);
            p.kind = Pending::Failed;
            p.logText += QStringLiteral(" (not archived: its duplicate check was taken back in a conflict with "
                                        "another client: %1; the next run archives it)")
                             .arg(m_leftReason);
            m_pending.append(p);
            flush(true);
            progress();
            return !quitAsked();
        };
        Dup d = duplicateCheck(asStored, id, moveError);
        if (rewound(i))
            continue;
        if (d == Dup::Failed) {
            noteRetry(row.dateReceived); // the rest of the mailbox waits for the next run
            return false;
        }
        if (d == Dup::Left) {
            if (!leave())
                return false;
            continue;
        }
        std::optional<PreparedMessage> pre;
        if (d == Dup::New) {
            const qsizetype at = base + i;
            const bool ready = m_prefetch->requested(at);
            for (qsizetype k = i + 1; k < rows.rowCount() && k <= i + kReadAhead; ++k)
                m_prefetch->request(base + k, rows.text(k, fileColumn));
            pre = ready ? m_prefetch->take(at) : prepareMessage(row.msgFile);
            // Imported from its file, the same message stands in the archive
            // in the import's forms.
            if (notArchivableReason(pre->file, row.msgFile).isEmpty())
                d = importedCopy(row, pre->msg, id, moveError);
            if (rewound(i))
                continue;
            if (d == Dup::Failed) {
                noteRetry(row.dateReceived);
                return false;
            }
            if (d == Dup::Left) {
                if (!leave())
                    return false;
                continue;
            }
        }
        if (d == Dup::New) {
            QString reason;
            QStringList notes;
            bool lost = false;
            Copy copy;
            if (storeNew(row, asStored, skipAtt, skipInl, id, reason, notes, lost, &*pre, &copy)) {
                p.kind = Pending::New;
                p.id = id;
                p.notes = notes;
                m_pending.append(p);
            } else if (copy.id > 0) {
                d = found(asStored, copy.id, copy.mailbox, moveError);
                p.kind = d == Dup::Moved ? Pending::Moved : Pending::Duplicate;
                p.id = copy.id;
                if (!moveError.isEmpty())
                    p.logText += QStringLiteral(" (mailbox move failed: ") + moveError + u')';
                m_pending.append(p);
            } else {
                ++m_failed;
                if (m_transient)
                    noteRetry(row.dateReceived);
                p.kind = Pending::Failed;
                p.logText += QStringLiteral(" (not stored: ") + reason + u')';
                m_pending.append(p);
                if (lost)
                    flush(true); // what the batch held is gone: say so now
            }
        } else {
            p.kind = d == Dup::Moved ? Pending::Moved : Pending::Duplicate;
            p.id = id;
            if (!moveError.isEmpty())
                p.logText += QStringLiteral(" (mailbox move failed: ") + moveError + u')';
            m_pending.append(p);
            if (m_writer && m_writer->batchLost())
                flush(true);
        }
        flush(false);
        progress();
        if (quitAsked())
            return false;
        rewound(i);
    }
    return true;
}

MessageRow ArchiveRun::checkValues(const MessageRow &row) const
{
    if (!m_writer || !m_mailSteward)
        return row;
    MessageRow r = row;
    m_writer->fitCheckValues(r.subject, r.sender, r.recipients, recipientsLine(row));
    // The mailbox as stored too: a name cut to fit is no move.
    r.url = m_writer->fit(archivedb::MsColumn::Mailbox, r.url);
    return r;
}

ArchiveRun::Dup ArchiveRun::importedCopy(const MessageRow &row, const mime::MimeMessage &msg, qint64 &id,
                                         QString &moveError)
{
    // An import of the file stores the dates as written in the message; an
    // archive that holds no email at those moments holds no such copy.
    QString sent = msg.dateSql();
    const QString received0 = msg.receivedDateSql();
    if (sent.isEmpty())
        sent = received0;
    const QString received = received0.isEmpty() ? sent : received0;
    if (sent.isEmpty() || (m_days && m_days->holdsNothingAt(m_mailSteward ? received : sent, received)))
        return Dup::New;
    const importer::ImportForms forms = importer::importForms(msg);
    QList<MessageRow> asked;
    QList<importer::ImportTexts> all{forms.now};
    all += forms.earlier;
    for (const importer::ImportTexts &t : all) {
        MessageRow form = row;
        form.subject = t.subject;
        form.sender = t.sender;
        form.recipients = t.recipient;
        form.cc = t.hasCcAddress ? t.copy : QString();
        form.bcc = t.hasBccAddress ? t.blindCopy : QString();
        // The dates as written in the message (the sender's zone and the
        // receiving server's), each exactly; MailSteward's one date holds
        // the import's received date.
        form.yyDateSent = m_mailSteward ? t.receivedDate : t.sentDate;
        form.yyDateReceived = t.receivedDate;
        const auto same = [&](const MessageRow &o) { return DuplicateDays::sameCheck(form, o, !m_mailSteward); };
        if (same(row) || std::any_of(asked.cbegin(), asked.cend(), same))
            continue; // asked already
        asked.append(form);
        const Dup d = duplicateCheck(checkValues(form), id, moveError);
        if (d != Dup::New)
            return d;
    }
    return Dup::New;
}

void ArchiveRun::prepareDuplicateCheck()
{
    const QString &statement = m_mailSteward ? m_app.dbQueryMSCheckDup : m_app.dbQueryBRCheckDup;
    m_boundCheck = boundDuplicateCheck(statement);
    if (DuplicateDays::answers(statement, m_mailSteward)) {
        const QString fetch = DuplicateDays::fetchStatement(m_mailSteward);
        m_days = std::make_unique<DuplicateDays>(m_mailSteward, [this, fetch](const QString &day, int days) {
            return conn() ? conn()->query(fetch, {day, day, days}) : nullptr;
        });
    }
}

ArchiveRun::Dup ArchiveRun::duplicateCheck(const MessageRow &row, qint64 &id, QString &moveError)
{
    ArchiveConnection *c = conn();
    if (!c)
        return Dup::Failed;
    Dup outcome = Dup::Failed;
    if (!takeTurn(row, outcome))
        return outcome;
    const QString &statement = m_mailSteward ? m_app.dbQueryMSCheckDup : m_app.dbQueryBRCheckDup;
    QString mailbox;
    const DuplicateDays::Answer known = m_days ? m_days->answer(row, id, mailbox) : DuplicateDays::Answer::Ask;
    // A read of the day cache may have met the end of the batch: its
    // answer no longer holds inside the turn.
    if (m_writer && m_writer->batchLost())
        return checkFailed(row, m_writer->lostReason(), m_writer->lostInConflict());
    if (known == DuplicateDays::Answer::New)
        return Dup::New;
    if (known == DuplicateDays::Answer::Ask) {
        std::unique_ptr<RowSet> rs;
        if (!m_boundCheck.sql.isEmpty()) {
            // Prepared once on the connection; each message only sends its values.
            const QString *values[] = {&row.subject, &row.sender, &row.recipients, &row.yyDateSent,
                                       &row.yyDateReceived};
            QList<QVariant> params;
            params.reserve(m_boundCheck.order.size());
            for (int i : std::as_const(m_boundCheck.order))
                params.append(values[i]->isNull() ? QStringLiteral("") : *values[i]);
            rs = c->query(m_boundCheck.sql, params);
        } else {
            rs = c->query(fillDuplicateCheck(statement, row, [c](const QString &v) { return c->escape(v); }));
        }
        if (!rs) {
            const QString error = c->lastError();
            const bool conflict = c->lastErrorIsConflict();
            if (m_writer && m_writer->inBatch() && c->lastErrorLostTransaction())
                m_writer->rollback(error, conflict);
            return checkFailed(row, error, conflict);
        }
        if (m_writer && m_writer->batchLost())
            return checkFailed(row, m_writer->lostReason(), m_writer->lostInConflict());
        if (rs->isEmpty())
            return Dup::New;
        id = rs->value(0, QStringLiteral("zzid")).toLongLong();
        mailbox = rs->text(0, QStringLiteral("zzmailbox"));
    }
    return found(row, id, mailbox, moveError);
}

ArchiveRun::Dup ArchiveRun::found(const MessageRow &row, qint64 id, const QString &mailbox, QString &moveError)
{
    if (row.url.compare(mailbox, Qt::CaseInsensitive) == 0)
        return Dup::Duplicate;
    if (!m_writer || !m_writer->moveMailbox(id, row.url, &moveError)) {
        if (moveError.isEmpty())
            moveError = QStringLiteral("no archive connection");
        if (m_days)
            m_days->forgetDay(row.yyDateSent.left(10));
        return Dup::Duplicate;
    }
    if (m_days)
        m_days->moved(row, id);
    return Dup::Moved;
}

ArchiveRun::Dup ArchiveRun::checkFailed(const MessageRow &row, const QString &error, bool conflict)
{
    // A check taken back in a conflict goes as its batch does: tried again
    // at once with it, after the same wait, or left for the next run.
    const bool batch = m_writer && m_writer->inBatch();
    if (batch && conflict)
        m_writer->rollback(error, true);
    flush(true);
    if (m_rewind) {
        if (m_rewindReceived.isEmpty())
            m_rewindReceived = row.dateReceived;
        return Dup::Failed; // the batch is stored again, this message with it
    }
    if (conflict) {
        if (!batch && m_retries.takenBack(m_canRewind)) {
            logTakenBack(0, error);
            m_rewind = true;
            m_rewindTo = std::numeric_limits<qsizetype>::max();
            m_rewindReceived = row.dateReceived;
            m_retries.waitBeforeRetry();
            return Dup::Failed;
        }
        m_leftReason = error;
        return Dup::Left;
    }
    if (!error.isEmpty())
        log(QStringLiteral(" : MySQL error: ") + error + QStringLiteral(" (W2)"));
    m_app.errMsg.clear();
    return Dup::Failed;
}

void ArchiveRun::logTakenBack(qsizetype emails, const QString &error)
{
    if (emails == 0)
        log(QStringLiteral(" : The archive took back the duplicate check of an email in a conflict with another "
                           "client (%1); it is tried again.")
                .arg(error));
    else
        log(QStringLiteral(" : The archive took back a batch of %1 emails in a conflict with another client "
                           "(%2); it is stored again.")
                .arg(emails)
                .arg(error));
}

bool ArchiveRun::takeTurn(const MessageRow &row, Dup &outcome)
{
    if (!m_writer || m_writer->holdsTurn())
        return true;
    QString error;
    bool conflict = false;
    if (!m_writer->takeTurn(&error, &conflict)) {
        outcome = checkFailed(row, error, conflict);
        return false;
    }
    // What other clients committed before this turn: the days they wrote to
    // are read again when asked.
    if (m_days)
        m_days->forgetDays(m_writer->foreignDays());
    return true;
}

bool ArchiveRun::storeNew(const MessageRow &row, const MessageRow &asStored, int skipAtt, int skipInl, qint64 &id,
                          QString &reason, QStringList &notes, bool &lost, PreparedMessage *pre, Copy *copy)
{
    m_transient = false;
    const MessageFile file = pre ? std::move(pre->file) : readMessageFile(row.msgFile);
    reason = notArchivableReason(file, row.msgFile);
    if (!reason.isEmpty()) {
        // The mail client may fetch it or make it readable: the next run
        // tries again from here, rather than move its frame past it.
        m_transient = true;
        return false;
    }
    TagValues tags;
    QString tagError;
    if (!readTags(row.tagJson, tags, &tagError)) {
        reason = QStringLiteral("invalid tag data: ") + tagError;
        return false;
    }
    if (!m_writer || !conn()) {
        reason = QStringLiteral("no archive connection");
        m_transient = true;
        return false;
    }
    const mime::MimeMessage msg = pre ? std::move(pre->msg) : mime::MimeMessage::parse(file.raw);
    const QString body = pre ? std::move(pre->body) : msg.plainText().trimmed();
    const archivedb::MessageValues values = runMessageValues(row, file, msg, body, tags, skipAtt != 0, skipInl != 0);
    noteWriting(values);
    const archivedb::StoreResult r = m_writer->store(values);
    notes = r.notes;
    if (r.id > 0) {
        id = r.id;
        if (m_days) {
            if (notes.isEmpty())
                m_days->stored(asStored, id);
            else
                m_days->forgetDay(row.yyDateSent.left(10)); // the server knows what it kept
        }
        return true;
    }
    if (r.copyOf > 0) {
        // Another client stored it since the check looked.
        copy->id = r.copyOf;
        copy->mailbox = r.copyMailbox;
        if (m_days)
            m_days->forgetDay(row.yyDateSent.left(10));
        return false;
    }
    if (r.partsMayRemain && m_partialRisk) {
        // What it left is looked for by the next run.
        m_record.leftovers.append(m_record.writing);
        runrecord::writeQuick(m_record);
    }
    reason = r.error;
    lost = r.lost;
    // The database refused or lost it (not its own contents): try again later.
    ArchiveConnection *c = conn();
    m_transient = r.lost || !c || c->lastErrorNumber() >= 2000;
    return false;
}

void ArchiveRun::progress(bool last)
{
    if (!interactive())
        return;
    if (!last && m_sinceYield.elapsed() < platform::kWorkBetweenYieldsMs)
        return;
    flush(true);
    const QString text = m_counts.progressText();
    if (text != m_shownProgress) {
        m_shownProgress = text;
        Q_EMIT m_app.archiveProgress(m_counts.newCount, m_counts.duplicates, m_counts.updates, m_counts.tooOld,
                                     text);
    }
    platform::yieldEvents(30);
    m_sinceYield.start();
}

void ArchiveRun::flush(bool force)
{
    const bool open = m_writer && m_writer->inBatch();
    if (m_pending.isEmpty() && !open) {
        if (force && m_writer)
            m_writer->endTurn();
        return;
    }
    // A turn is kept short too, so another client's run goes on.
    const bool due = force || (m_writer && m_writer->batchLost())
        || m_pending.size() >= m_retries.batchLimit() || (open && m_writer->batchBytes() >= kBatchBytes)
        || (open && m_writer->batchMsecs() >= kBatchMsecs) || (m_writer && m_writer->turnMsecs() >= kBatchMsecs);
    if (!due)
        return;
    archivedb::CommitResult done;
    if (open)
        done = m_writer->commit();
    else if (m_writer)
        m_writer->endTurn();
    if (!done.ok && m_days)
        m_days->clear(); // the rows it learnt from this batch are gone
    if (open && done.ok) {
        m_retries.committed();
    } else if (!done.ok && !done.conflict) {
        m_retries.failed();
    } else if (!done.ok && m_retries.takenBack(m_canRewind)) {
        qsizetype first = std::numeric_limits<qsizetype>::max();
        m_rewindReceived.clear();
        for (const Pending &p : std::as_const(m_pending)) {
            if (p.row < first) {
                first = p.row;
                m_rewindReceived = p.received;
            }
            if (p.kind == Pending::Failed)
                --m_failed; // counted again when it comes round
        }
        logTakenBack(m_pending.size(), done.error);
        m_pending.clear();
        m_rewind = true;
        m_rewindTo = first;
        m_retries.waitBeforeRetry();
        return;
    }
    const auto lostLine = [&](const Pending &p, const QString &what) {
        noteRetry(p.received);
        ++m_failed;
        log(QStringLiteral(" : ") + p.logText + QStringLiteral(" (") + what
            + QStringLiteral(": the archive lost it before it was committed: ") + done.error + u')');
    };
    for (const Pending &p : std::as_const(m_pending)) {
        // A duplicate of a row of the lost batch has nothing to be a copy of.
        const bool inBatch = !done.ok && p.id > 0 && done.ids.contains(p.id);
        switch (p.kind) {
        case Pending::New:
            if (!done.ok) {
                lostLine(p, QStringLiteral("not stored"));
                continue;
            }
            ++m_counts.newCount;
            log(QStringLiteral(" : ") + p.logText + QStringLiteral(" (new)")
                + (p.notes.isEmpty() ? QString() : QStringLiteral(" (") + p.notes.join(QStringLiteral("; ")) + u')'));
            break;
        case Pending::Moved:
        case Pending::Duplicate:
            if (inBatch || (p.kind == Pending::Moved && !done.ok)) {
                lostLine(p, inBatch ? QStringLiteral("not stored") : QStringLiteral("mailbox not moved"));
                if (!inBatch) {
                    ++m_counts.duplicates;
                    m_app.importedIDs.append(QString::number(p.id));
                    --m_failed;
                }
                continue;
            }
            ++m_counts.duplicates;
            if (p.kind == Pending::Moved)
                ++m_counts.updates;
            log(QStringLiteral(" : ") + p.logText);
            break;
        case Pending::Failed:
            log(QStringLiteral(" : ") + p.logText);
            continue;
        }
        if (p.id > 0)
            m_app.importedIDs.append(QString::number(p.id));
    }
    m_pending.clear();
}

bool ArchiveRun::retentionDeletion()
{
    log(QStringLiteral(" : Start deleting old emails."));
    if (m_app.mailBoxesBRC.isEmpty() && m_app.keepPeriod < 1)
        return true;
    if (!conn() || !conn()->isConnected())
        m_app.MySQLOpen();
    if (!conn()) {
        stop(QStringLiteral("Deleting old emails failed: no archive connection. ") + m_app.errMsg);
        return false;
    }
    // The overrides as the archive's mailbox column keeps their names: cut to
    // fit, characters a 3-byte column cannot hold replaced (the server also
    // refuses to compare such a column with a 4-byte pattern).
    QList<retention::KeepOverride> overrides = retention::parseOverrides(m_app.mailBoxesBRC);
    for (retention::KeepOverride &o : overrides)
        if (m_writer)
            o.mailbox = m_writer->fit(archivedb::MsColumn::Mailbox, o.mailbox);
    // Tables without transactions keep what a deletion killed half-way left:
    // the record names the email being deleted, for the next run's repair.
    const bool markDeleting = m_mailSteward && m_writer && !m_writer->transactional() && m_recordRead;
    // Deletes the rows the select finds whose mailbox this pass governs (the
    // same answer as the too-old test's, whatever the server's collation).
    auto deleteAll = [&](const QString &sql, const QList<QVariant> &values, qsizetype pass, qint64 &deleted) {
        auto rows = conn() ? conn()->query(sql, values) : nullptr;
        if (!rows) {
            stop(QStringLiteral("Deleting old emails failed: ")
                 + (conn() ? conn()->lastError() : QStringLiteral("no archive connection")));
            return false;
        }
        // The ids are held before the first delete runs on the same connection.
        QList<runrecord::DeletingMark> found;
        for (qsizetype i = 0; i < rows->rowCount(); ++i) {
            const QString mailbox = rows->text(i, 1);
            if (retention::governing(overrides, mailbox) == pass)
                found.append({rows->value(i, 0).toLongLong(), mailbox, rows->text(i, 2)});
        }
        rows.reset();
        for (const runrecord::DeletingMark &d : std::as_const(found)) {
            if (markDeleting) {
                m_record.deleting = d;
                runrecord::writeQuick(m_record);
            }
            // A failed deletion leaves the message whole for the next run;
            // it is logged, not counted.
            m_app.deleteEmail(d.id);
            if (m_app.lastDeleteOk) {
                ++deleted;
            } else {
                log(QStringLiteral(" : Deleting email ") + QString::number(d.id) + QStringLiteral(" failed: ")
                    + m_app.errMsg);
                m_app.errMsg.clear();
            }
        }
        if (markDeleting && m_record.deleting.isSet()) {
            m_record.deleting = {};
            runrecord::writeQuick(m_record);
        }
        return true;
    };

    // Each override applied so far keeps its mailboxes out of every later
    // select, the default pass's included.
    QList<QVariant> exclusions;
    if (!m_app.mailBoxesBRC.isEmpty()) {
        log(QStringLiteral(" : Delete emails with overridden retention periods."));
        qint64 deleted = 0;
        for (qsizetype i = 0; i < overrides.size(); ++i) {
            const retention::KeepOverride &o = overrides[i];
            if (!o.usable)
                continue;
            const retention::MailboxPatterns p = retention::mailboxPatterns(o.mailbox);
            if (o.count < 1) {
                log(QStringLiteral(" : ") + o.mailbox + QStringLiteral(" and the mailboxes inside it keep their emails "
                                                                       "without limit (")
                    + o.code + QStringLiteral(")."));
            } else {
                const QString cut = retention::sqlDateTime(
                    retention::cutOff(QDateTime::currentDateTime(), o.count, retention::unitFromLetter(o.unit)));
                QList<QVariant> values{p.self, p.inside, cut};
                values += exclusions;
                qint64 here = 0;
                if (!deleteAll(retention::deletionSelect(m_mailSteward, true, int(exclusions.size() / 2)), values, i,
                               here))
                    return false;
                log(QStringLiteral(" : Deleted from ") + o.mailbox + QStringLiteral(" and the mailboxes inside it (")
                    + o.code + QStringLiteral(", sent before ") + cut + QStringLiteral("): ") + QString::number(here));
                deleted += here;
            }
            exclusions << p.self << p.inside;
        }
        log(QStringLiteral(" : Number of old emails deleted: ") + QString::number(deleted));
    }
    if (m_app.keepPeriod >= 1) {
        QString unitWord;
        switch (m_app.keepPeriodUnit) {
        case 0: unitWord = App::ltKeepUnitD(); break;
        case 1: unitWord = App::ltKeepUnitW(); break;
        case 2: unitWord = App::ltKeepUnitM(); break;
        default: unitWord = App::ltKeepUnitY(); break;
        }
        log(QStringLiteral(" : Delete emails using the default retention period of ")
            + QString::number(m_app.keepPeriod) + u' ' + unitWord);
        const QString cut = retention::sqlDateTime(
            retention::cutOff(QDateTime::currentDateTime(), m_app.keepPeriod, int(m_app.keepPeriodUnit)));
        QList<QVariant> values{cut};
        values += exclusions;
        qint64 deleted = 0;
        if (!deleteAll(retention::deletionSelect(m_mailSteward, false, int(exclusions.size() / 2)), values, -1,
                       deleted))
            return false;
        log(QStringLiteral(" : Number of old emails deleted: ") + QString::number(deleted));
    }
    return true;
}

void ArchiveRun::finish()
{
    flush(true);
    if (m_recordRead) {
        // The run ends here: its frame needs no second pass any more.
        m_record.running = {};
        // A session lost on the way (or dead now) may have left a table
        // damaged: the next run checks them before it looks anything up.
        if (m_partialRisk && (!conn() || conn()->generation() != m_checkedSession || !conn()->isConnected()))
            m_record.checkTables = true;
        // Every email it began is whole or taken back, or a leftover.
        if (m_partialRisk)
            m_record.writing = {};
        QString error;
        if (!runrecord::write(m_record, &error) && m_log.isOpen())
            log(QStringLiteral(" : The record of this run could not be updated: ") + error);
    }
    if (m_log.isOpen()) {
        log(QStringLiteral(" : Finished ") + modeWord() + QStringLiteral(" archiving."));
        m_log.close();
        trimLogFile(m_app.logFile);
    }
    if (m_failedRun) {
        platform::setWaitCursor(false);
        if (interactive())
            m_app.showMessage(QStringLiteral("Archiving failed: ") + m_app.archiveError, QString());
    } else if (!m_missedNotice.isEmpty()) {
        platform::setWaitCursor(false);
        m_app.showMessage(m_missedNotice, QString());
    }
}

qint64 ArchiveRun::missed() const
{
    return std::max<qint64>(m_failed, m_selected - m_counts.newCount - m_counts.duplicates - m_counts.tooOld);
}

void App::archiveEmails(qint64 mode)
{
    // A timer tick or a second click during a pause for the event loop
    // must not start a run inside the running one.
    if (archiveRunning || importRunning) {
        writeLog(QStringLiteral("An archive run was not started: ")
                 + (archiveRunning ? QStringLiteral("another one is in progress.")
                                   : QStringLiteral("an import is in progress.")));
        return;
    }
    // File > Archive is off for the run and the flag set, however it ends.
    RunGuard guard(archiveRunning, {FileArchiveEmail()});
    ArchiveRun run(*this, mode);
    run.exec();
    // A run that worked ends a streak of failures: the next one is told again.
    if (archiveError.isEmpty())
        archiveFailureTold = false;
}
