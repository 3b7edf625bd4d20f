/*
 * Times how the archive-now window counts its selection and checks that count against the code
 * that reads the same selection. An index is generated unless a store folder is given, and an
 * empty archive database is made for the App to connect to. Three counts of one selection follow,
 * then the real window is opened and its start date changed while events are pumped by hand, since
 * no application event loop is running. The steps share one App, so its settings and selected
 * mailboxes must be in place before the first count. They run in a fixed order, because each
 * memory figure is taken relative to what was resident just before its step.
 */
#include "bench/archive_bench/window_count.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <cstdio>

#include "app/App.h"
#include "archive_db/archive_connection.h"
#include "archiver/wArchive.h"
#include "bench/common/process_memory.h"
#include "mailstore/store_db.h"
#include "mailstore/store_reader.h"
#include "mailstore/store_schema.h"
#include "platform/rowset.h"

namespace wcount {

namespace {

// The order matters: the generated messages refer to these as mailboxes 1, 2 and 3, and the
// optional rule goes on the first. The same three URLs are selected when a store folder is given.
const QStringList kMailboxes = {QStringLiteral("imap://bench@example.test/INBOX"),
                                QStringLiteral("imap://bench@example.test/Sent"),
                                QStringLiteral("imap://bench@example.test/Archive")};
constexpr qint64 kFirst = 1420070400; // 2015-01-01: message i is received i * 5 minutes later

bool exec(mailstore::StoreDb &db, const QString &sql)
{
    if (db.exec(sql))
        return true;
    std::fprintf(stderr, "archive_bench: %s\n  in: %s\n", qPrintable(db.error()), qPrintable(sql.left(200)));
    return false;
}

// The index and the tag library of n messages, written by the store's own
// schema in a few statements; no message files (a count reads none).
bool writeIndex(const QString &folder, qint64 n)
{
    QDir().mkpath(folder);
    mailstore::StoreDb ix;
    if (!ix.openReadWrite(folder + u'/' + mailstore::indexFileName(), true))
        return false;
    for (const QString &s : mailstore::indexSchema())
        if (!exec(ix, s))
            return false;
    // A recursive query giving the rows 1 to the limit. Its first row comes before the test, so a
    // limit of 0 still gives one row. Each use fills in the limit before the rest of the statement
    // is appended, so this %1 never mixes with the %1 of the messages insert.
    const QString upTo = QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) ");
    // One transaction around all the inserts; the commit is last in the && chain, so it is reached
    // only when every insert worked.
    bool ok = exec(ix, QStringLiteral("begin"));
    for (const QString &url : kMailboxes)
        ok = ok && ix.exec(QStringLiteral("insert into mailboxes (url_string) values (?)"), {url});
    // Senders and subjects are picked by number, which relies on the fresh tables numbering their
    // rows from 1. Message 10, for example, goes to mailbox 1 (10 % 10 is 0) with sender 1 + 79190
    // % 5000 = 4191. The multipliers share no factor with 5000 or 20000, so any 5000 messages in a
    // row use each sender once and any 20000 use each subject once.
    ok = ok
        && exec(ix, upTo.arg(5000) + QStringLiteral("insert into addresses (address, address_comment) "
                                                    "select 'user' || i || '@example.test', 'Person ' || i from n"))
        && exec(ix, upTo.arg(20000) + QStringLiteral("insert into subjects (subject) select 'Subject ' || i from n"))
        // 70 % in the first mailbox, 20 % in the second, 10 % in the third.
        && exec(ix, upTo.arg(n)
                        + QStringLiteral("insert into messages (rowid, message_key, mailbox, sender, subject, "
                                         "subject_prefix, date_sent, date_received, snippet, file_path, size) "
                                         "select i, 'm' || i, case when i % 10 < 7 then 1 when i % 10 < 9 then 2 "
                                         "else 3 end, 1 + (i * 7919) % 5000, 1 + (i * 104729) % 20000, "
                                         "case when i % 5 = 0 then 'Re: ' else '' end, %1 + i * 300 - 60, "
                                         "%1 + i * 300, 'text of message ' || i, 'Messages/1/' || i || '.eml', "
                                         "1000 from n")
                              .arg(kFirst))
        // One or two recipients, a copy recipient for every fifth.
        && exec(ix, QStringLiteral("insert into recipients (message, address, kind, position) "
                                   "select rowid, 1 + (rowid * 31) % 5000, 0, 0 from messages"))
        && exec(ix, QStringLiteral("insert into recipients (message, address, kind, position) "
                                   "select rowid, 1 + (rowid * 37) % 5000, 0, 1 from messages where rowid % 2 = 0"))
        && exec(ix, QStringLiteral("insert into recipients (message, address, kind, position) "
                                   "select rowid, 1 + (rowid * 41) % 5000, 1, 0 from messages where rowid % 5 = 0"))
        && exec(ix, QStringLiteral("commit"));
    ix.close();
    mailstore::StoreDb tl;
    if (!ok || !tl.openReadWrite(folder + u'/' + mailstore::tagLibraryFileName(), true))
        return false;
    for (const QString &s : mailstore::tagLibrarySchema())
        if (!exec(tl, s))
            return false;
    // The keys match every tenth message: 1000 messages give 100 tag rows, m10 to m1000.
    return exec(tl, upTo.arg(n / 10)
                        + QStringLiteral("insert into message_tags select 'm' || (i * 10), '{\"pr\":[\"P\"]}' from n"));
}

// The cost of one step. Both memory figures are differences from the resident size before it, so
// keptMb goes below zero when a step gives memory back.
struct Measure
{
    double ms = 0, peakMb = 0, keptMb = 0;
};

// Runs f once and measures it. The result of f is dropped, so callers pass theirs out through
// captured variables. The clock is read before the memory figures, to keep their cost out of the
// time.
template <typename F>
Measure measure(F &&f)
{
    bench::resetPeak();
    const double before = bench::residentMb();
    QElapsedTimer t;
    t.start();
    f();
    Measure m;
    m.ms = t.nsecsElapsed() / 1e6;
    // Read before the next reset, which would lose the peak f reached.
    m.peakMb = bench::peakMb() - before;
    bench::resetPeak();
    m.keptMb = bench::residentMb() - before;
    return m;
}

// The column widths are those of the heading line in timeWindowCount; change them together.
void print(const char *name, qint64 messages, const Measure &m)
{
    std::printf("%-34s %9lld %10.1f %10.1f %10.1f\n", name, static_cast<long long>(messages), m.ms, m.peakMb,
                m.keptMb);
}

} // namespace

// Returns 0 on success and 1 on a failure or when the counts differ. The messages argument is used
// only when no store folder is given. Once the database exists, failures set rc instead of
// returning, so that the drop at the end is reached; an early return in between would leave the
// database on the server.
int timeWindowCount(const ArchiveConnection::Params &server, const QString &storeFolder, qint64 messages,
                    bool withRule)
{
    // Removed with its contents when the function returns, so it has to outlive the App that reads
    // the store in it.
    QTemporaryDir work;
    QString store = storeFolder;
    if (store.isEmpty()) {
        store = work.filePath(QStringLiteral("MailMaven"));
        QElapsedTimer t;
        t.start();
        if (!writeIndex(store, messages))
            return 1;
        std::printf("store: an index of %lld messages in 3 mailboxes (no message files) in %.1f s\n",
                    static_cast<long long>(messages), t.elapsed() / 1000.0);
    }

    // The window needs an archive to open: an empty one of the own tables.
    const QString db = QStringLiteral("brc_bench_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    ArchiveConnection admin;
    if (!admin.connect(server) || !admin.exec(QStringLiteral("create database `%1` character set utf8mb4").arg(db))) {
        std::fprintf(stderr, "archive_bench: %s\n", qPrintable(admin.lastError()));
        return 1;
    }
    int rc = 0;
    {
        App app;
        app.loadStatements();
        QTemporaryDir logs;
        app.homeFolder = QDir(store).absolutePath() + u'/';
        app.logFile = logs.filePath(QStringLiteral("brindlecot.log"));
        // Host, port, user, password, database, then two flags; the first flag at "0" goes with
        // the own tables created below.
        app.MySQL = {server.host, QString::number(server.port), server.user, server.password, db, QStringLiteral("0"),
                     QStringLiteral("0")};
        app.SSH = {QString(), QString(), QString(), QString(), QString(), QString()};
        app.MySQLOpen();
        // The error text is tested first, so the connection is not used after a failed open.
        if (!app.errMsg.isEmpty() || !app.dbConnectionBR->exec(app.dbCreateTable1)
            || !app.dbConnectionBR->exec(app.dbCreateTable2)) {
            std::fprintf(stderr, "archive_bench: %s\n", qPrintable(app.errMsg));
            rc = 1;
        }
        // Every mailbox selected; with --rule the first has a rule on its senders.
        for (const QString &url : kMailboxes)
            app.mailBoxesMM << url + QStringLiteral("{~}1{~}0{~}0");
        if (withRule)
            app.mailBoxesMM[0] += QStringLiteral("{~}user42|%||%||%||%||%||%|");
        app.ArchDateFrom = 0;
        if (rc == 0 && app.getLastDateFromMM() != 0)
            rc = 1;

        std::printf("\narchive-now window's count%s (ms; MB above what was resident before)\n",
                    withRule ? ", a rule on the first mailbox" : "");
        std::printf("%-34s %9s %10s %10s %10s\n", "", "messages", "time", "peak", "kept");
        if (rc == 0) {
            mailstore::SelectionCount c;
            const Measure count = measure([&] { c = mailstore::countSelection(mailstore::SelectionSource::of(app)); });
            if (!c.error.isEmpty()) {
                std::fprintf(stderr, "archive_bench: %s\n", qPrintable(c.error));
                rc = 1;
            }
            print("count statements", c.total, count);

            // What the run's paged reader says is left of each mailbox
            // before its first page: the message query counted.
            qint64 paged = 0;
            // Building the reader and its select are part of the time. The reader is gone before
            // the kept memory is read, so it shows in the peak but not as kept by being alive.
            const Measure pages = measure([&] {
                mailstore::SelectionPages reader(app);
                reader.select();
                for (qsizetype k = 0; k < reader.count(); ++k)
                    paged += reader.left(k);
            });
            print("the run's paged reader's count", paged, pages);

            QStringList found;
            const Measure whole = measure([&] { found = app.getEmailsFromMM(); });
            // The first entry is the number found; a missing or non-numeric one reads as 0.
            print("getEmailsFromMM (the rows kept)", found.value(0).toLongLong(), whole);
            // Dropped only after the measurement, which is meant to include these rows, and before
            // the window's baseline is taken.
            app.emailsFromMM.clear();
            if (paged != c.total || found.value(0).toLongLong() != c.total) {
                std::fprintf(stderr, "archive_bench: the count differs from what the readers read\n");
                rc = 1;
            }

            // The window itself: opened and counted, then from a change of
            // the start date to the count shown, with the longest the event
            // loop waited meanwhile.
            bench::resetPeak();
            // Taken before the window exists, so its memory figures include building it. The clock
            // below starts once showWindow has returned, so its time is the remaining wait for the
            // count.
            const double closed = bench::residentMb();
            // Modeless, because a modal call would return only after the window had closed.
            wArchive::showWindow(false);
            wArchive *w = wArchive::existing();
            if (!w) {
                std::fprintf(stderr, "archive_bench: the window did not open: %s\n", qPrintable(app.errMsg));
                rc = 1;
            } else {
                QElapsedTimer settle;
                settle.start();
                // Both tests are needed: no count under way and a number in the field. After 600
                // seconds the wait ends anyway, and an empty field is then printed as 0.
                while ((w->counting() || w->TextField2()->text().isEmpty()) && settle.elapsed() < 600000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                Measure open;
                open.ms = settle.nsecsElapsed() / 1e6;
                open.peakMb = bench::peakMb() - closed;
                bench::resetPeak();
                open.keptMb = bench::residentMb() - closed;
                print("window: opened, count shown", w->TextField2()->text().toLongLong(), open);
                QTimer tick;
                QElapsedTimer sinceTick;
                qint64 longest = 0;
                tick.setInterval(5);
                // Notes the longest gap between ticks. With a 5 ms interval an idle loop reads
                // about 5, not 0; a handler that blocks for 80 ms shows as roughly 80.
                QObject::connect(&tick, &QTimer::timeout, [&] {
                    longest = std::max(longest, sinceTick.elapsed());
                    sinceTick.restart();
                });
                // Without this the old count would still be in the field, and the wait below could
                // end before the new one is shown.
                w->TextField2()->clear();
                const Measure shown = measure([&] {
                    tick.start();
                    // Must run before events are processed, as the tick handler reads this timer.
                    sinceTick.start();
                    w->DateTimePicker1()->setDateTime(QDateTime::fromSecsSinceEpoch(kFirst));
                    QElapsedTimer limit;
                    limit.start();
                    while ((w->counting() || w->TextField2()->text().isEmpty()) && limit.elapsed() < 600000)
                        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                    // Counts the gap still open when the wait ends, which no tick has reported.
                    longest = std::max(longest, sinceTick.elapsed());
                    tick.stop();
                });
                print("window: a date changed, count shown", w->TextField2()->text().toLongLong(), shown);
                std::printf("%-34s %9s %10lld\n", "  the event loop waited at most", "",
                            static_cast<long long>(longest));
                w->PushButton2_Pressed();
                // processEvents does not carry out deferred deletes, so objects handed to
                // deleteLater are destroyed here, while the App still exists.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        }
        // The App's own connection is closed before the separate admin connection drops the
        // database.
        app.MySQLClose();
    }
    admin.exec(QStringLiteral("drop database `%1`").arg(db));
    return rc;
}

} // namespace wcount
