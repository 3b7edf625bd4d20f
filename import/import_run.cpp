#include "import/import_run.h"

#include <QDir>
#include <QScopeGuard>
#include <QVariant>

#include "app/App.h"
#include "archive_db/archive_connection.h"
#include "platform/platform.h"

namespace importer {

namespace {

constexpr const char *kMailbox = "Import";

// A text value is never bound as NULL: an absent value is a text of length 0.
QVariant text(const QString &s) { return QVariant(s.isNull() ? QString(QLatin1String("")) : s); }
QVariant bytes(const QByteArray &b) { return QVariant(b.isNull() ? QByteArray("") : b); }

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
    return m_app.MySQL.size() > 5 && m_app.MySQL.at(5).compare(QLatin1String("1"), Qt::CaseInsensitive) == 0;
}

bool ImportRun::connectionAlive()
{
    return m_app.dbConnectionBR->isConnected();
}

ImportRun::Dup ImportRun::checkDuplicate(const ImportFile &file, qint64 *id, QString *error)
{
    const QString sentPattern = hourlessPattern(file.sentDate);
    const QString receivedPattern = hourlessPattern(file.receivedDate);
    std::unique_ptr<RowSet> rows;
    // Each check starts clean, as a check through execSQL would.
    m_app.errMsg.clear();
    if (!m_app.dbConnectionBR->isOpen()) {
        m_app.MySQLOpen();
        if (!m_app.errMsg.isEmpty() || !m_app.dbConnectionBR->isOpen()) {
            *error = m_app.errMsg.isEmpty() ? QStringLiteral("no archive connection") : m_app.errMsg;
            return Dup::Failed;
        }
    }
    if (mailSteward()) {
        const QString rd = file.receivedDate.left(10);
        const QString sd = file.sentDate.left(10);
        rows = m_app.dbConnectionBR->query(
            QString::fromLatin1(kMSCheckDupImport),
            {text(file.subject), text(file.sender), text(file.recipient), text(file.recipient),
             text(file.recipient), text(file.recipient), text(file.recipient), text(rd), text(rd),
             text(receivedPattern), text(sd), text(sd), text(sentPattern)});
        if (!rows) {
            m_app.errMsg = m_app.dbConnectionBR->lastError() + QStringLiteral(" (W2)");
            *error = m_app.errMsg;
            return Dup::Failed;
        }
    } else {
        // The stored check takes its values as quoted literals: each is
        // escaped by the connection itself, so no value can change it.
        ArchiveConnection &c = *m_app.dbConnectionBR;
        const QString statement = platform::fillFirst(m_app.dbQueryBRCheckDup,
                                                      {{QStringLiteral("%subject%"), c.escape(file.subject)},
                                                       {QStringLiteral("%sender%"), c.escape(file.sender)},
                                                       {QStringLiteral("%recipient%"), c.escape(file.recipient)},
                                                       {QStringLiteral("%datesent%"), c.escape(sentPattern)},
                                                       {QStringLiteral("%daterecvd%"), c.escape(receivedPattern)}});
        // Straight on the open connection: a lost one shows as a failure here
        // and the run then reconnects once (run()).
        rows = c.query(statement);
        if (!rows) {
            m_app.errMsg = c.lastError() + QStringLiteral(" (W2)");
            *error = m_app.errMsg;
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

bool ImportRun::readLastId(qint64 *id, QString *error)
{
    // The id the server gave the insert just run on this connection: what
    // the stored last-id query would answer, without another round trip.
    if (m_app.dbConnectionBR->lastInsertId() > 0) {
        *id = m_app.dbConnectionBR->lastInsertId();
        return true;
    }
    auto rows = m_app.dbConnectionBR->query(m_app.dbQueryMLlastid);
    const int col = rows ? rows->columnIndex(QStringLiteral("zzid")) : -1;
    if (!rows || rows->rowCount() == 0 || col < 0) {
        *error = rows ? QStringLiteral("the archive gave no id for the new message")
                      : m_app.dbConnectionBR->lastError();
        return false;
    }
    *id = rows->value(0, col).toLongLong();
    if (*id <= 0) {
        *error = QStringLiteral("the archive gave no id for the new message");
        return false;
    }
    return true;
}

bool ImportRun::store(const ImportFile &file, const Tags &tags, qint64 *id, QString *error)
{
    if (!m_app.dbConnectionBR->isOpen()) {
        *error = QStringLiteral("no archive connection");
        return false;
    }
    ArchiveConnection &c = *m_app.dbConnectionBR;
    if (!m_inBatch) {
        if (!c.begin()) {
            *error = c.lastError();
            return false;
        }
        m_inBatch = true;
        m_batchConnection = c.connectionId();
    }
    // A message of one statement is atomic by itself (a failing statement
    // is undone whole); one of several gets a savepoint.
    const bool several = mailSteward() || !file.message.parts().isEmpty();
    if (several && !c.exec(QStringLiteral("SAVEPOINT brc_import_message"))) {
        *error = c.lastError();
        return false;
    }
    if (mailSteward() ? storeMailSteward(file, tags, id, error) : storeOwn(file, tags, id, error))
        return true;
    // Only this message goes; the ones before it in the batch stay.
    if (several)
        c.exec(QStringLiteral("ROLLBACK TO SAVEPOINT brc_import_message"));
    return false;
}

bool ImportRun::batchLost() const
{
    return m_inBatch && (!m_app.dbConnectionBR->isOpen() || m_app.dbConnectionBR->connectionId() != m_batchConnection);
}

bool ImportRun::commitBatch(QString *error)
{
    if (!m_inBatch)
        return true;
    if (batchLost()) {
        // A reconnect in between: the server dropped the open batch.
        m_inBatch = false;
        *error = QStringLiteral("the connection to the archive was lost before the message was committed");
        return false;
    }
    m_inBatch = false;
    if (m_app.dbConnectionBR->commit())
        return true;
    *error = m_app.dbConnectionBR->lastError();
    m_app.dbConnectionBR->rollback();
    return false;
}

bool ImportRun::storeOwn(const ImportFile &f, const Tags &tags, qint64 *id, QString *error)
{
    ArchiveConnection &c = *m_app.dbConnectionBR;
    const QString empty(QLatin1String(""));
    const bool inserted = c.exec(m_app.dbQueryBRInsert1,
                                 {text(f.sender), text(f.recipient), text(f.subject), text(f.copy),
                                  text(f.blindCopy), text(f.sentDate), text(f.receivedDate),
                                  text(QString::fromLatin1(kMailbox)), text(f.plainText), text(empty),
                                  text(f.headerBlock), text(f.source), text(tags.project), text(tags.note),
                                  text(empty), text(tags.keywords), text(empty), text(empty)});
    if (!inserted) {
        *error = c.lastError();
        return false;
    }
    if (!readLastId(id, error))
        return false;
    const auto storeParts = [&](const QList<mime::Part> &parts, bool skip) {
        for (const mime::Part &p : parts) {
            const QString partText = m_app.GetTextFromFile(p.fileName, p.data, p.mimeType);
            if (!c.exec(m_app.dbQueryBRInsert4, {QVariant(*id), text(p.mimeType), text(p.fileName),
                                                  bytes(skip ? QByteArray("") : p.data), text(partText)})) {
                *error = c.lastError();
                return false;
            }
        }
        return true;
    };
    return storeParts(f.message.attachments(), m_app.skipAttachments != 0)
           && storeParts(f.message.inlines(), m_app.skipInlineAttachments != 0);
}

bool ImportRun::storeMailSteward(const ImportFile &f, const Tags &tags, qint64 *id, QString *error)
{
    ArchiveConnection &c = *m_app.dbConnectionBR;
    const QString empty(QLatin1String(""));
    if (!c.exec(m_app.dbQueryMSInsert1,
                {text(QString::fromLatin1(kMailbox)), text(f.plainText), text(f.subject), text(f.receivedDate),
                 text(f.sender), text(f.recipientsLine()), text(empty), text(empty), QVariant(qint64(0)),
                 text(empty), text(f.headerBlock)})) {
        *error = c.lastError();
        return false;
    }
    if (!readLastId(id, error))
        return false;
    if (!c.exec(m_app.dbQueryMSInsert3, {QVariant(*id), text(QStringLiteral("0         \n") + f.source)})) {
        *error = c.lastError();
        return false;
    }
    QStringList names;
    QString extracted;
    const auto storeParts = [&](const QList<mime::Part> &parts, bool skip) {
        for (const mime::Part &p : parts) {
            names.append(p.fileName);
            extracted += m_app.GetTextFromFile(p.fileName, p.data, p.mimeType);
            const qint64 size = skip ? 0 : qint64(p.data.size());
            if (!c.exec(m_app.dbQueryMSInsert4, {QVariant(*id), text(p.mimeType), text(p.fileName),
                                                  QVariant(size), bytes(skip ? QByteArray("") : p.data)})) {
                *error = c.lastError();
                return false;
            }
        }
        return true;
    };
    if (!storeParts(f.message.attachments(), m_app.skipAttachments != 0)
        || !storeParts(f.message.inlines(), m_app.skipInlineAttachments != 0))
        return false;
    // A message with parts records their names and count even when no text
    // could be extracted from them.
    if (!names.isEmpty() || !extracted.isEmpty()) {
        if (!c.exec(m_app.dbQueryMSUpdate1,
                    {text(names.join(u',')), QVariant(int(names.size())), text(extracted), QVariant(*id)})) {
            *error = c.lastError();
            return false;
        }
    }
    if (!(tags.project + tags.keywords + tags.note).isEmpty()) {
        if (!c.exec(m_app.dbQueryMSInsert2,
                    {QVariant(*id), text(tags.project), text(tags.keywords), text(empty), text(tags.note)})) {
            *error = c.lastError();
            return false;
        }
    }
    return true;
}

Summary ImportRun::run(const QStringList &files, const Hooks &hooks)
{
    Summary s;
    s.total = files.size();
    // Files stored in the open batch: path and id, taken back if it is lost.
    QList<std::pair<QString, QString>> batch;
    const auto commit = [&] {
        QString error;
        if (!commitBatch(&error)) {
            for (const auto &[path, id] : batch) {
                s.ids.removeOne(id);
                --s.imported;
                s.failures.append({path, QStringLiteral("storing failed: %1").arg(error)});
            }
        }
        batch.clear();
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
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString &path = files[i];
        current = &path;
        const ImportFile f = readImportFile(path);
        bool failed = false;
        if (f.status != ImportFile::Status::Ok) {
            s.failures.append({path, notImportedReason(f)});
        } else {
            qint64 id = 0;
            QString error;
            switch (checkDuplicate(f, &id, &error)) {
            case Dup::Failed:
                s.failures.append({path, QStringLiteral("the duplicate check failed: %1").arg(error)});
                failed = true;
                break;
            case Dup::Duplicate:
                ++s.duplicates;
                s.ids.append(QString::number(id));
                break;
            case Dup::New: {
                if (batchLost())
                    commit();
                const Tags tags = hooks.tags ? hooks.tags() : Tags{};
                if (store(f, tags, &id, &error)) {
                    ++s.imported;
                    s.ids.append(QString::number(id));
                    batch.append({path, s.ids.last()});
                } else {
                    s.failures.append({path, QStringLiteral("storing failed: %1").arg(error)});
                    failed = true;
                }
                break;
            }
            }
        }
        if (failed && !connectionAlive()) {
            // The open batch went with the connection, and every later file
            // would fail after a connect time-out: stop and name them.
            commit();
            m_app.MySQLOpen();
            if (!m_app.errMsg.isEmpty() || !connectionAlive()) {
                for (qsizetype j = i + 1; j < files.size(); ++j)
                    s.failures.append({files[j], QStringLiteral("not handled: the connection to the archive was lost")});
                s.stopped = true;
            }
        }
        if (batch.size() >= m_batchSize)
            commit();
        if (hooks.progress)
            hooks.progress(s.imported, s.duplicates);
        if (hooks.yield)
            hooks.yield();
        if (s.stopped)
            break;
    }
    commit();
    return s;
}

} // namespace importer
