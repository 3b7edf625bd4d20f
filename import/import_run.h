// The import run without its window: each file is read, looked up in the
// archive and, when new, stored in the chosen layout in one transaction.
// App::importEmail drives it with the import window's fields; tests and
// the benchmark drive it directly.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "archive_db/archive_writer.h"
#include "archive_db/duplicate_days.h"
#include "archive_db/message_row.h"
#include "import/import_file.h"
#include "platform/platform.h"

class App;

namespace importer {

struct Tags
{
    QString project;
    QString keywords;   // already normalised (normaliseKeywords)
    QString note;
};

struct Failure
{
    QString path;
    QString reason;
};

struct Summary
{
    // Messages are committed in batches (each one atomic inside its batch);
    // a batch the archive loses is taken back out of imported and ids.
    qint64 total = 0;
    qint64 imported = 0;
    qint64 duplicates = 0;
    QStringList ids;            // archive ids of stored and duplicate messages, in file order
    QList<Failure> failures;    // files that were not stored and are no duplicates
    bool stopped = false;       // the connection was lost or the program quit; later files were not handled
    qint64 conflicts = 0;       // batches the archive took back in a conflict with another client
};

struct Hooks
{
    std::function<Tags()> tags;                          // read once per new message
    std::function<void(qint64 imported, qint64 dups)> progress; // after every file; committed messages only
    std::function<void()> yield;                         // after a file, once the work since the last one took its budget
};

class ImportRun
{
public:
    explicit ImportRun(App &app);
    ~ImportRun();

    // The connection must be open (App::MySQLOpen); the layout comes from
    // App::MySQL element 5.
    Summary run(const QStringList &files, const Hooks &hooks);

    enum class Dup { Failed, Duplicate, New };
    Dup checkDuplicate(const ImportFile &file, qint64 *id, QString *error);
    // Messages per commit; 1 commits each message on its own.
    void setBatchSize(int n) { m_retries.setFullBatch(n); }
    // Work between two turns of the event loop (0: after every file).
    void setYieldEvery(qint64 ms) { m_yieldEvery = ms < 0 ? 0 : ms; }

private:
    // Stores one new message into the open batch (atomic by itself); it
    // becomes durable with commitBatch(). *lost: the batch went with it.
    // *copyOf: the archive's key refused it as a copy of that message,
    // which another client stored since the check looked.
    bool store(const ImportFile &file, const Tags &tags, qint64 *id, QString *error, bool *lost, qint64 *copyOf);
    bool commitBatch(QString *error, bool *conflict);
    bool mailSteward() const;
    bool connectionAlive();
    archivedb::ArchiveWriter &writer();
    // The duplicate check's values (as the insert stores them) and the
    // cache of archived days that answers most checks without a query.
    MessageRow checkRow(const ImportFile &file);
    MessageRow checkRow(const QString &subject, const QString &sender, const QString &recipients,
                        const QString &line, const QString &sent, const QString &received);
    // The file's message in the forms other writers store it in (earlier
    // imports, the archive run), those that differ from own.
    QList<MessageRow> otherForms(const ImportFile &file, const MessageRow &own);
    Dup lookup(const MessageRow &r, qint64 *id, QString *error);
    bool cacheUsable();
    DuplicateDays::Answer cachedAnswer(const MessageRow &r, qint64 *id);
    void remember(const ImportFile &file, const MessageRow &checked, qint64 id, bool valuesChanged);

    // MailSteward tables without transactions: an import killed inside a
    // message leaves part of it; the record says where the next one looks,
    // and a file found as such a part is stored again.
    bool watchPartials(QString *error);
    bool checkTables(QString *error);
    bool replacePartial(qint64 id);
    void noteStored(qint64 id, bool whole);
    void endPartialWatch();
    bool m_partialRisk = false;
    bool m_partialHeld = false;   // the floor stays where it was
    bool m_partialFailed = false; // a store failed: what it left is looked at next time
    qint64 m_partialFloor = -1;
    QSet<qint64> m_partials;
    quint64 m_checkedSession = 0; // the session whose tables are known sound

    App &m_app;
    std::unique_ptr<archivedb::ArchiveWriter> m_writer;
    QStringList m_notes; // values of the last message changed to fit the archive
    std::unique_ptr<DuplicateDays> m_days;
    quint64 m_daysGeneration = 0;
    archivedb::ConflictRetries m_retries; // batches smaller for a while after a conflict
    bool m_checkConflict = false; // the last duplicate check was taken back in a conflict
    qint64 m_yieldEvery = platform::kWorkBetweenYieldsMs;
};

// The text shown to the user at the end of a run that did not store every
// file; empty when nothing failed.
QString failureText(const Summary &summary);

// "The archive connection settings are incomplete ..." (shown instead of
// silently skipping every file).
QString incompleteSettingsText();

// App::MySQL elements 0 to 4 all set.
bool connectionSettingsComplete(const QStringList &mysql);

} // namespace importer
