#include "import/import_run.h"

#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <QScopeGuard>
#include <QVariant>

#include "app/App.h"
#include "archive_db/archive_connection.h"
#include "archive_db/archive_writer.h"
#include "archive_db/message_row.h"
#include "archive_db/partial_messages.h"
#include "archive_db/run_record.h"
#include "platform/platform.h"

namespace importer {

namespace {

constexpr const char *kMailbox = "Import";
constexpr qint64 kBatchMsecs = 500;

// A text value is never bound as NULL: an absent value is a text of length 0.
QVariant text(const QString &s) { return QVariant(s.isNull() ? QString(QLatin1String("")) : s); }

// The stored MailSteward check compares its one date with the sent date,
// while an imported message keeps its received date there, so the import
// asks with its own bound statement: either date, hour left open.
const char *kMSCheckDupImport =
    "select a.`id` as zzid, a.mailbox as zzmailbox from email a "
    "where a.subj_fld = ? and a.from_fld = ? "
    "and (a.to_fld = ? or left(a.to_fld, char_length(?) + 5) = concat(?, ', cc:') "
    "or left(a.to_fld, char_length(?) + 6) = concat(?, ', bcc:')) "
    "and ((a.date_fld >= ? and a.date_fld < ? + interval 1 day and a.date_fld like ?) "
    "or (a.date_fld >= ? and a.date_fld < ? + interval 1 day and a.date_fld like ?)) "
    "order by a.`id` + 0"; // "+ 0": keeps the optimizer on the date range, not the primary key

} // namespace

bool connectionSettingsComplete(const QStringList &mysql)
{
    if (mysql.size() < 5)
        return false;
    for (int i = 0; i < 5; ++i)
        if (mysql.at(i).isEmpty())
            return false;
    return true;
}

QString incompleteSettingsText()
{
    return QStringLiteral("The archive database settings are incomplete (server, port, user, password "
                          "and database are all needed). Nothing was imported; complete them in the "
                          "Settings window first.");
}

QString failureText(const Summary &s)
{
    if (s.failures.isEmpty())
        return {};
    QString out = QStringLiteral("%1 of %2 files were not imported (imported: %3, duplicates: %4):")
                      .arg(s.failures.size())
                      .arg(s.total)
                      .arg(s.imported)
                      .arg(s.duplicates);
    constexpr int kShown = 30;
    for (int i = 0; i < s.failures.size() && i < kShown; ++i)
        out += QStringLiteral("\n%1: %2").arg(QDir::toNativeSeparators(s.failures[i].path), s.failures[i].reason);
    if (s.failures.size() > kShown)
        out += QStringLiteral("\n... and %1 more.").arg(s.failures.size() - kShown);
    return out;
}

ImportRun::ImportRun(App &app) : m_app(app) {}

bool ImportRun::mailSteward() const
{
    return archivedb::layoutOf(m_app.MySQL) == archivedb::Layout::MailSteward;
}

bool ImportRun::connectionAlive()
{
    return m_app.dbConnectionBR->isConnected();
}

MessageRow ImportRun::checkRow(const QString &subject, const QString &sender, const QString &recipients,
                                const QString &line, const QString &sent, const QString &received)
{
    MessageRow r;
    r.url = QString::fromLatin1(kMailbox);
    r.subject = subject;
    r.sender = sender;
    r.recipients = recipients;
    r.yyDateSent = sent;
    r.yyDateReceived = received;
    if (mailSteward()) {
        // A column too short or 3-byte utf8: look for what the insert stores.
        QString error;
        if (writer().prepare(&error))
            writer().fitCheckValues(r.subject, r.sender, r.recipients, line);
    }
    return r;
}

MessageRow ImportRun::checkRow(const ImportFile &file)
{
    MessageRow r = checkRow(file.subject, file.sender, file.recipient, file.recipientsLine(),
                            hourlessPattern(file.sentDate), hourlessPattern(file.receivedDate));
    r.dateSent = file.sentDate;
    r.dateReceived = file.receivedDate;
    return r;
}

QList<MessageRow> ImportRun::otherForms(const ImportFile &file, const MessageRow &own)
{
    QList<MessageRow> forms;
    const auto add = [&](const MessageRow &r) {
        const auto same = [&](const MessageRow &o) { return DuplicateDays::sameCheck(r, o, true); };
        if (!same(own) && std::none_of(forms.cbegin(), forms.cend(), same))
            forms.append(r);
    };
    // As earlier imports stored it (groups without addresses left out; names
    // quoted, folds kept): with the same dates, so not where nothing matches them.
    const bool ownDatesFree = cacheUsable()
        && (mailSteward() ? m_days->holdsNothingAt(own.yyDateSent, QString())
                                && m_days->holdsNothingAt(own.yyDateReceived, QString())
                          : m_days->holdsNothingAt(own.yyDateSent, own.yyDateReceived));
    if (!ownDatesFree)
        for (const ImportTexts &old : file.earlier)
            add(checkRow(old.subject, old.sender, old.recipient, old.recipientsLine(), own.yyDateSent,
                         own.yyDateReceived));
    // As the archive run stores it from the mail client's store: this
    // machine's wall-clock time, wherever the sender's zone was (across
    // midnight, half-hour zones), and MailSteward's one date the sent date;
    // not when the archive holds nothing of that day.
    const ArchiveRunForm a = archiveRunForm(file);
    if (cacheUsable() && m_days->holdsNothingAt(a.sentDate, a.receivedDate))
        return forms;
    add(checkRow(a.subject, a.sender, a.recipient, a.recipientsLine(), a.sentDate,
                 mailSteward() ? a.sentDate : a.receivedDate));
    return forms;
}

bool ImportRun::cacheUsable()
{
    ArchiveConnection *c = m_app.dbConnectionBR->isOpen() ? m_app.dbConnectionBR.get() : nullptr;
    if (!c)
        return false;
    if (!m_days) {
        // Own tables: only the built-in check is answered from the cache. The
        // MailSteward check is the import's own, answered day by day.
        if (!mailSteward() && !DuplicateDays::answers(m_app.dbQueryBRCheckDup, false))
            return false;
        const QString fetch = DuplicateDays::fetchStatement(mailSteward());
        m_days = std::make_unique<DuplicateDays>(mailSteward(), [this, fetch](const QString &day, int days) {
            return m_app.dbConnectionBR->isOpen() ? m_app.dbConnectionBR->query(fetch, {day, day, days}) : nullptr;
        });
        m_daysGeneration = c->generation();
        writer().foreignDays(); // sets the mark
    }
    if (m_daysGeneration != c->generation()) {
        m_days->clear();
        m_daysGeneration = c->generation();
    }
    return true;
}

DuplicateDays::Answer ImportRun::cachedAnswer(const MessageRow &r, qint64 *id)
{
    QString mailbox;
    if (!mailSteward())
        return m_days->answer(r, *id, mailbox);
    // Either date may stand in the one date column: the lowest id of both.
    MessageRow byReceived = r;
    byReceived.yyDateSent = r.yyDateReceived;
    qint64 a = 0, b = 0;
    const DuplicateDays::Answer first = m_days->answer(byReceived, a, mailbox);
    if (first == DuplicateDays::Answer::Ask)
        return first;
    const DuplicateDays::Answer second = m_days->answer(r, b, mailbox);
    if (second == DuplicateDays::Answer::Ask)
        return second;
    if (first == DuplicateDays::Answer::New && second == DuplicateDays::Answer::New)
        return DuplicateDays::Answer::New;
    *id = first == DuplicateDays::Answer::New ? b : second == DuplicateDays::Answer::New ? a : std::min(a, b);
    return DuplicateDays::Answer::Found;
}

void ImportRun::remember(const ImportFile &file, const MessageRow &checked, qint64 id, bool valuesChanged)
{
    if (!m_days)
        return;
    MessageRow r = checked;
    if (mailSteward()) {
        // Its one date holds the received date, its recipients the line.
        r.dateSent = file.receivedDate;
        r.yyDateSent = r.yyDateReceived;
        r.cc = file.hasCcAddress ? file.copy : QString();
        r.bcc = file.hasBccAddress ? file.blindCopy : QString();
        if (valuesChanged || recipientsLine(r) != file.recipientsLine()) {
            m_days->forgetDay(r.yyDateSent.left(10));
            return;
        }
    } else if (valuesChanged) {
        m_days->forgetDay(r.yyDateSent.left(10));
        return;
    }
    m_days->stored(r, id);
}

ImportRun::Dup ImportRun::checkDuplicate(const ImportFile &file, qint64 *id, QString *error)
{
    // Each check starts clean, as a check through execSQL would.
    m_app.errMsg.clear();
    m_checkConflict = false;
    if (!m_app.dbConnectionBR->isOpen()) {
        m_app.MySQLOpen();
        if (!m_app.errMsg.isEmpty() || !m_app.dbConnectionBR->isOpen()) {
            *error = m_app.errMsg.isEmpty() ? QStringLiteral("no archive connection") : m_app.errMsg;
            return Dup::Failed;
        }
    }
    // The writer's turn first: what other clients stored before it is seen.
    if (!writer().holdsTurn()) {
        if (!writer().takeTurn(error, &m_checkConflict)) {
            m_app.errMsg = *error + QStringLiteral(" (W2)");
            return Dup::Failed;
        }
        if (m_days)
            m_days->forgetDays(writer().foreignDays());
    }
    const MessageRow own = checkRow(file);
    Dup d = lookup(own, id, error);
    if (d != Dup::New)
        return d;
    // The same message may stand in the archive in another writer's forms.
    for (const MessageRow &r : otherForms(file, own)) {
        d = lookup(r, id, error);
        if (d != Dup::New)
            return d;
    }
    return Dup::New;
}

ImportRun::Dup ImportRun::lookup(const MessageRow &r, qint64 *id, QString *error)
{
    if (cacheUsable()) {
        switch (cachedAnswer(r, id)) {
        case DuplicateDays::Answer::New:
            return Dup::New;
        case DuplicateDays::Answer::Found:
            return Dup::Duplicate;
        case DuplicateDays::Answer::Ask:
            break;
        }
    }
    std::unique_ptr<RowSet> rows;
    if (mailSteward()) {
        const QString rd = r.yyDateReceived.left(10);
        const QString sd = r.yyDateSent.left(10);
        rows = m_app.dbConnectionBR->query(
            QString::fromLatin1(kMSCheckDupImport),
            {text(r.subject), text(r.sender), text(r.recipients), text(r.recipients), text(r.recipients),
             text(r.recipients), text(r.recipients), text(rd), text(rd), text(r.yyDateReceived), text(sd), text(sd),
             text(r.yyDateSent)});
        if (!rows) {
            m_app.errMsg = m_app.dbConnectionBR->lastError() + QStringLiteral(" (W2)");
            *error = m_app.errMsg;
            m_checkConflict = m_app.dbConnectionBR->lastErrorIsConflict();
            return Dup::Failed;
        }
    } else {
        // The stored check takes its values as quoted literals: each is
        // escaped by the connection itself, so no value can change it.
        ArchiveConnection &c = *m_app.dbConnectionBR;
        const QString statement = platform::fillFirst(m_app.dbQueryBRCheckDup,
                                                      {{QStringLiteral("%subject%"), c.escape(r.subject)},
                                                       {QStringLiteral("%sender%"), c.escape(r.sender)},
                                                       {QStringLiteral("%recipient%"), c.escape(r.recipients)},
                                                       {QStringLiteral("%datesent%"), c.escape(r.yyDateSent)},
                                                       {QStringLiteral("%daterecvd%"), c.escape(r.yyDateReceived)}});
        // Straight on the open connection: a lost one shows as a failure here
        // and the run then reconnects once (run()).
        rows = c.query(statement);
        if (!rows) {
            m_app.errMsg = c.lastError() + QStringLiteral(" (W2)");
            *error = m_app.errMsg;
            m_checkConflict = c.lastErrorIsConflict();
            return Dup::Failed;
        }
    }
    if (rows->rowCount() == 0)
        return Dup::New;
    const int col = rows->columnIndex(QStringLiteral("zzid"));
    if (col < 0) {
        *error = QStringLiteral("the duplicate check gave no zzid column");
        return Dup::Failed;
    }
    *id = rows->value(0, col).toLongLong();
    return Dup::Duplicate;
}

archivedb::ArchiveWriter &ImportRun::writer()
{
    if (!m_writer) {
        m_writer = std::make_unique<archivedb::ArchiveWriter>(
            m_app, archivedb::layoutOf(m_app.MySQL),
            [this](const QString &name, const QByteArray &data, const QString &type) {
                return m_app.GetTextFromFile(name, data, type);
            });
        m_writer->setPath(archivedb::Path::Import);
        if (m_app.writerObserver)
            m_writer->setObserver(*m_app.writerObserver);
        QString error;
        if (m_writer->prepare(&error)) {
            for (const QString &line : m_writer->preparedNotices())
                m_app.writeLog(QStringLiteral("Import: ") + line);
        }
    }
    return *m_writer;
}

ImportRun::~ImportRun() = default;

static archivedb::MessageValues importValues(const ImportFile &f, const Tags &tags, bool skipAttachments, bool skipInlines)
{
    archivedb::MessageValues m;
    m.mailbox = QString::fromLatin1(kMailbox);
    m.sender = f.sender;
    m.recipients = f.recipient;
    m.cc = f.copy;
    m.bcc = f.blindCopy;
    m.subject = f.subject;
    m.dateSent = f.sentDate;
    m.dateReceived = f.receivedDate;
    m.body = f.plainText;
    m.headerBlock = f.headerBlock;
    m.source = f.source.toUtf8();
    if (f.raw != m.source)
        m.rawSource = f.raw;
    m.project = tags.project;
    m.note = tags.note;
    m.keywords = tags.keywords;
    // The import keeps its received date in MailSteward's one date, and
    // writes the tag row last.
    m.msDate = f.receivedDate;
    m.msRecipients = f.recipientsLine();
    m.msTagRow = !(tags.project + tags.keywords + tags.note).isEmpty();
    m.msTagKeywords = tags.keywords;
    m.msTagNote = tags.note;
    m.msTagRowAfterParts = true;
    m.attachments = f.message.attachments();
    m.inlines = f.message.inlines();
    m.skipAttachments = skipAttachments;
    m.skipInlines = skipInlines;
    return m;
}

bool ImportRun::store(const ImportFile &file, const Tags &tags, qint64 *id, QString *error, bool *lost,
                      qint64 *copyOf)
{
    if (!m_app.dbConnectionBR->isOpen()) {
        *error = QStringLiteral("no archive connection");
        return false;
    }
    const archivedb::StoreResult r =
        writer().store(importValues(file, tags, m_app.skipAttachments != 0, m_app.skipInlineAttachments != 0));
    if (lost)
        *lost = r.lost;
    m_notes = r.notes;
    if (r.copyOf > 0) {
        // Another client stored it since the check looked.
        *copyOf = r.copyOf;
        if (m_days)
            m_days->forgetDay(file.sentDate.left(10));
        return false;
    }
    if (r.id <= 0) {
        *error = r.error;
        return false;
    }
    *id = r.id;
    return true;
}

bool ImportRun::commitBatch(QString *error, bool *conflict)
{
    if (!m_writer)
        return true;
    // Ends the writer's turn, with or without a batch.
    const archivedb::CommitResult done = m_writer->commit();
    if (!done.ok) {
        *error = done.error;
        *conflict = done.conflict;
        if (m_days)
            m_days->clear(); // the rows it learnt from this batch are gone
        return false;
    }
    return true;
}

Summary ImportRun::run(const QStringList &files, const Hooks &hooks)
{
    Summary s;
    s.total = files.size();
    // Files of the open batch: path, id and whether it was stored (else a
    // duplicate); taken back if the batch is lost.
    struct InBatch
    {
        QString path;
        qint64 id;
        bool stored;
    };
    QList<InBatch> batch;
    // Where the open batch began: a batch the archive takes back in a
    // conflict with another client is imported again from there at once.
    struct Mark
    {
        qsizetype file = 0;
        qint64 imported = 0, duplicates = 0;
        qsizetype ids = 0, failures = 0;
    } mark;
    m_retries.resetCounts();
    // True: the batch is imported again, from mark.file on. checkConflict:
    // a duplicate check was taken back in a conflict, as its batch is (a
    // check outside a batch goes back on its own).
    const auto commit = [&](qsizetype next, bool mayRetry = true, const QString &checkConflict = QString()) {
        QString error;
        bool conflict = false;
        bool ok = commitBatch(&error, &conflict);
        if (ok && !checkConflict.isEmpty()) {
            ok = false;
            conflict = true;
            error = checkConflict;
        }
        if (ok) {
            m_retries.committed();
        } else if (!conflict) {
            m_retries.failed();
        } else if (m_retries.takenBack(mayRetry)) {
            m_app.writeLog(QStringLiteral("Import: the archive took back a batch of %1 files in a conflict with "
                                          "another client (%2); it is imported again.")
                               .arg(next - mark.file)
                               .arg(error));
            s.imported = mark.imported;
            s.duplicates = mark.duplicates;
            s.ids.resize(mark.ids);
            s.failures.resize(mark.failures);
            batch.clear();
            m_retries.waitBeforeRetry();
            return true;
        }
        if (!ok) {
            QSet<qint64> lostIds;
            for (const InBatch &b : std::as_const(batch))
                if (b.stored)
                    lostIds.insert(b.id);
            for (const InBatch &b : std::as_const(batch)) {
                // A duplicate of a message of the lost batch has nothing to be a copy of.
                if (!b.stored && !lostIds.contains(b.id))
                    continue;
                s.ids.removeOne(QString::number(b.id));
                if (b.stored)
                    --s.imported;
                else
                    --s.duplicates;
                s.failures.append({b.path, QStringLiteral("storing failed: %1").arg(error)});
            }
        }
        batch.clear();
        mark = {next, s.imported, s.duplicates, s.ids.size(), s.failures.size()};
        return false;
    };
    // A failed extraction costs the message only that attachment's text.
    const QString *current = nullptr;
    const QMetaObject::Connection extractLog = QObject::connect(
        &m_app, &App::extractionFailed, &m_app, [this, &current](const QString &name, const QString &reason) {
            m_app.writeLog(QStringLiteral("Import of ") + QDir::toNativeSeparators(current ? *current : QString())
                           + QStringLiteral(": attachment \"") + name + QStringLiteral("\": text not extracted (")
                           + reason + QStringLiteral(")."));
        });
    const auto disconnect = qScopeGuard([&extractLog] { QObject::disconnect(extractLog); });
    {
        QString error;
        if (!watchPartials(&error)) {
            for (const QString &path : files)
                s.failures.append({path, QStringLiteral("not handled: ") + error});
            s.stopped = true;
            return s;
        }
    }
    // The event loop gets its turn on the budget of an interactive archive
    // run: a file takes far less, and a turn after each one costs the import
    // a repaint per file.
    QElapsedTimer sinceYield;
    sinceYield.start();
    for (qsizetype i = 0;; ++i) {
        if (i >= files.size() || s.stopped) {
            if (commit(files.size(), !s.stopped)) {
                i = mark.file - 1;
                continue;
            }
            break;
        }
        const QString &path = files[i];
        current = &path;
        const ImportFile f = readImportFile(path);
        bool failed = false;
        if (f.status != ImportFile::Status::Ok) {
            s.failures.append({path, notImportedReason(f)});
        } else {
            qint64 id = 0;
            QString error;
            Dup d = checkDuplicate(f, &id, &error);
            // A read of the day cache may have met the end of the batch: no
            // answer holds outside the turn.
            if (d != Dup::Failed && m_writer && m_writer->batchLost()) {
                error = m_app.errMsg = m_writer->lostReason() + QStringLiteral(" (W2)");
                m_checkConflict = m_writer->lostInConflict();
                d = Dup::Failed;
            }
            if (d == Dup::Duplicate && replacePartial(id))
                d = Dup::New;
            switch (d) {
            case Dup::Failed:
                s.failures.append({path, QStringLiteral("the duplicate check failed: %1").arg(error)});
                failed = true;
                if (m_writer && m_writer->inBatch() && m_app.dbConnectionBR
                    && (m_checkConflict || m_app.dbConnectionBR->lastErrorLostTransaction()))
                    m_writer->rollback(error, m_checkConflict);
                if (m_checkConflict && commit(i + 1, !s.stopped, error)) {
                    i = mark.file - 1;
                    continue;
                }
                break;
            case Dup::Duplicate:
                ++s.duplicates;
                s.ids.append(QString::number(id));
                if (m_writer && m_writer->inBatch())
                    batch.append({path, id, false});
                break;
            case Dup::New: {
                const Tags tags = hooks.tags ? hooks.tags() : Tags{};
                bool lost = false;
                qint64 copyOf = 0;
                const bool stored = store(f, tags, &id, &error, &lost, &copyOf);
                if (copyOf > 0) {
                    ++s.duplicates;
                    s.ids.append(QString::number(copyOf));
                    if (m_writer && m_writer->inBatch())
                        batch.append({path, copyOf, false});
                    break;
                }
                noteStored(id, stored);
                if (stored) {
                    remember(f, checkRow(f), id, !m_notes.isEmpty());
                    if (!m_notes.isEmpty())
                        m_app.writeLog(QStringLiteral("Import of ") + QDir::toNativeSeparators(path) + QStringLiteral(": ")
                                       + m_notes.join(QStringLiteral("; ")) + u'.');
                    ++s.imported;
                    s.ids.append(QString::number(id));
                    batch.append({path, id, true});
                } else {
                    s.failures.append({path, QStringLiteral("storing failed: %1").arg(error)});
                    failed = true;
                }
                break;
            }
            }
        }
        if (m_writer && m_writer->batchLost() && commit(i + 1)) { // what the batch held is gone: say so now
            i = mark.file - 1;
            continue;
        }
        if (failed && !connectionAlive()) {
            // The open batch went with the connection, and every later file
            // would fail after a connect time-out: stop and name them.
            commit(i + 1);
            m_app.MySQLOpen();
            QString reason = QStringLiteral("the connection to the archive was lost");
            bool usable = m_app.errMsg.isEmpty() && connectionAlive();
            // The server may have died while it wrote: tables without
            // transactions are checked before anything more goes in.
            if (usable && m_partialRisk) {
                m_partialFailed = m_partialHeld = true;
                usable = checkTables(&reason);
            }
            if (!usable) {
                for (qsizetype j = i + 1; j < files.size(); ++j)
                    s.failures.append({files[j], QStringLiteral("not handled: ") + reason});
                s.stopped = true;
            }
        }
        // A short time budget too: the progress shows committed messages only.
        if ((batch.size() >= m_retries.batchLimit() || (m_writer && m_writer->batchMsecs() >= kBatchMsecs)
             || (m_writer && m_writer->turnMsecs() >= kBatchMsecs))
            && commit(i + 1)) {
            i = mark.file - 1;
            continue;
        }
        if (hooks.progress) {
            // Only what is committed: the open batch may still be lost.
            const qint64 pending = std::count_if(batch.cbegin(), batch.cend(), [](const InBatch &b) { return b.stored; });
            hooks.progress(s.imported - pending, s.duplicates);
        }
        if (hooks.yield && sinceYield.elapsed() >= m_yieldEvery) {
            hooks.yield();
            sinceYield.start();
        }
        if (m_app.quitting && !s.stopped) {
            // Asked to quit during the pause: what is stored stays, the
            // rest is named, and the files can be imported again.
            for (qsizetype j = i + 1; j < files.size(); ++j)
                s.failures.append({files[j], QStringLiteral("not handled: Brindlecot was asked to quit")});
            s.stopped = true;
        }
    }
    if (m_writer)
        m_writer->releaseLease();
    s.conflicts = m_retries.conflicts();
    if (s.conflicts > 0)
        m_app.writeLog(QStringLiteral("Import: conflicts with another client writing the archive (a deadlock, or on "
                                      "a cluster another node's write first): a batch or check ")
                       + m_retries.summary(QStringLiteral("imported again at once"), QStringLiteral("left"))
                       + QStringLiteral(" (the files left are listed as not imported)."));
    endPartialWatch();
    if (hooks.progress)
        hooks.progress(s.imported, s.duplicates);
    return s;
}

bool ImportRun::checkTables(QString *error)
{
    QStringList repaired;
    QString why;
    const bool ok = partial::checkTables(*writer().connection(), &repaired, &why);
    for (const QString &t : std::as_const(repaired))
        m_app.writeLog(QStringLiteral("Import: the archive's table ") + t
                       + QStringLiteral(" was damaged when the connection was lost, and has been repaired."));
    if (!ok) {
        *error = QStringLiteral("the archive's tables could not be checked after the connection to them was lost: ")
            + why;
        m_app.writeLog(QStringLiteral("Import: ") + *error + u'.');
        return false;
    }
    m_checkedSession = writer().connection()->generation();
    return true;
}

bool ImportRun::watchPartials(QString *error)
{
    QString prepareError;
    ArchiveConnection *c = writer().connection();
    if (!mailSteward() || !c || !writer().prepare(&prepareError) || writer().transactional())
        return true;
    m_partialRisk = true;
    runrecord::Record record = runrecord::read();
    // Before anything is looked up by id: a damaged index hides rows.
    if (record.checkTables) {
        if (!checkTables(error))
            return false;
        record.checkTables = false;
    }
    m_checkedSession = c->generation();
    if (record.importCheckAfter >= 0) {
        m_partialFloor = record.importCheckAfter;
        QString scanError;
        for (qint64 id : partial::incompleteAfter(*c, m_partialFloor, true, &scanError))
            m_partials.insert(id);
        m_partialHeld = true; // until those are stored again
    } else {
        m_partialFloor = std::max<qint64>(0, partial::newestId(*c));
    }
    record.importCheckAfter = m_partialFloor;
    runrecord::write(record);
    return true;
}

bool ImportRun::replacePartial(qint64 id)
{
    if (!m_partials.remove(id))
        return false;
    m_app.deleteEmail(id);
    if (!m_app.lastDeleteOk) {
        // Left as the duplicate it seems; the next import looks again.
        m_app.writeLog(QStringLiteral("Import: the email with id %1 is in the archive only in part and could not "
                                      "be removed: %2")
                           .arg(id)
                           .arg(m_app.errMsg));
        m_app.errMsg.clear();
        m_partialFailed = true;
        return false;
    }
    m_app.writeLog(QStringLiteral("Import: the email with id %1 was in the archive only in part "
                                  "(an import that did not end); it is stored again.")
                       .arg(id));
    if (m_days)
        m_days->clear();
    return true;
}

void ImportRun::noteStored(qint64 id, bool whole)
{
    if (!m_partialRisk)
        return;
    if (!whole)
        m_partialFailed = m_partialHeld = true;
    if (m_partialHeld)
        return;
    runrecord::Record record = runrecord::read();
    record.importCheckAfter = m_partialFloor = id;
    runrecord::writeQuick(record);
}

void ImportRun::endPartialWatch()
{
    if (!m_partialRisk)
        return;
    runrecord::Record record = runrecord::read();
    // Parts whose files were not in this import wait for the one that has them.
    record.importCheckAfter = !m_partials.isEmpty() || m_partialFailed ? m_partialFloor : -1;
    ArchiveConnection *c = m_app.dbConnectionBR.get();
    if (!c || c->generation() != m_checkedSession || !connectionAlive())
        record.checkTables = true;
    runrecord::write(record);
}

} // namespace importer
