// Archives a store of N synthetic messages (or a given store) into a
// throw-away database in timed mode, twice (the second run finds only
// duplicates), in both table layouts, and compares the first run with
// loading the same rows in bulk (LOAD DATA INFILE on a server of this
// machine, multi-row inserts otherwise). Peak RSS is this process's, from
// the start of each run; client CPU is what the run spent here rather
// than waiting for the server.
//
//   archive_bench [--count N] [--attachments RATIO] [--store FOLDER]
//                 [--layout own|ms|both] [--big MB] [--mode timed|interactive|both]
//                 [--curve K] [--no-bulk] [--window-count N [--rule]] [--host H] [--port P] [--user U]
//
// --curve K prints this process's resident and peak resident memory after
// every K messages of each run (the first run's stored messages; in
// interactive mode every message handled), and the peak at a tenth, half
// and all of the run. Each run also reports how long it took from its start
// to the first row of a stored message. --no-bulk leaves out the bulk
// baseline. --stop-after N asks the first run to stop (as a quit does) once
// it has stored N messages, and leaves out the second run: the selection of
// a large store without the disk its whole archive would take.
//
// --mode interactive runs as the archive-now window does: its progress goes
// to a shown text field that repaints, and the longest the event loop waited
// for its turn during the run is reported beside the rate.
//
// --window-count N times the archive-now window's count of its selection
// on a store of N messages (an index only, written in a few seconds; with
// --store that store), against the readers that read the selection, and the
// window from a changed date to the count shown; --rule puts a rule on the
// senders of the first mailbox.
//
// --store takes a mail client's store folder (the one holding the index
// database). --big MB archives one message with an attachment of MB
// megabytes instead.
//
//   archive_bench --write-settings DATABASE [--keep] [--mailsteward-db DB] [--host H] [--port P] [--user U]
//
// writes the program's settings file in the current home (through the
// program's own settings code), pointed at DATABASE, creates the archive
// tables there, and exits; scripts/demo uses it. The server defaults to BRC_TEST_MYSQL_*; the password
// comes from BRC_TEST_MYSQL_PASSWORD only, so it never shows in the process list.
// It exits with 3 when the password did not reach the credential store.
#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <ctime>

#include "app/App.h"
#include "app/preferences.h"
#include "archive_db/archive_connection.h"
#include "archive_db/archive_writer.h"
#include "mailstore/store_writer.h"
#include "platform/credential_store.h"
#include "bench/common/mailsteward_tables.h"
#include "bench/common/process_memory.h"
#include "bench/archive_bench/window_count.h"

namespace {

// Memory through a run: resident and peak after every step messages.
struct Curve
{
    struct Point
    {
        qint64 messages;
        double rss, peak;
    };
    qint64 step = 0;
    QList<Point> points;

    void at(qint64 messages)
    {
        if (step > 0 && messages >= (points.isEmpty() ? step : points.last().messages + step))
            points.append({messages, bench::residentMb(), bench::peakMb()});
    }
    // The peak reached by the point nearest to messages.
    double peakAt(qint64 messages) const
    {
        double p = -1;
        for (const Point &x : points)
            if (x.messages <= messages)
                p = x.peak;
        return p;
    }
};

using bench::kMailStewardTables;

qint64 g_stopAfter = 0; // --stop-after

struct Server
{
    QString host, port, user, password;
    ArchiveConnection::Params params() const
    {
        ArchiveConnection::Params p;
        p.host = host;
        p.port = port.toUInt();
        p.user = user;
        p.password = password;
        return p;
    }
};

QString scalar(ArchiveConnection &c, const QString &sql)
{
    auto rows = c.query(sql);
    return rows && !rows->isEmpty() ? rows->text(0, 0) : QString();
}

bool run(ArchiveConnection &c, const QString &sql)
{
    if (c.exec(sql))
        return true;
    std::fprintf(stderr, "archive_bench: %s\n  in: %s\n", qPrintable(c.lastError()), qPrintable(sql.left(200)));
    return false;
}

// A value as SQL text: NULL, a number, a hex literal for bytes, or a quoted
// text escaped by the connection itself.
void sqlValue(QByteArray &out, const ArchiveConnection &c, const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        out += "NULL";
    else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
        out += QByteArray::number(v.toLongLong());
    else if (v.typeId() == QMetaType::QByteArray)
        out += v.toByteArray().isEmpty() ? QByteArray("''") : "X'" + v.toByteArray().toHex() + "'";
    else
        out += "'" + c.escape(v.toString()).toUtf8() + "'";
}

// Writes a table's rows as multi-row inserts into bulk_<table>, one
// statement (of at most a few MB) per line, reading a slice at a time.
bool dumpTable(ArchiveConnection &c, const QString &table, const QString &key, const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Slices by key range: MailSteward's part tables repeat the message id.
    auto top = c.query(QStringLiteral("select coalesce(max(%2), 0) from %1").arg(table, key));
    const qint64 maxKey = top && !top->isEmpty() ? top->value(0, 0).toLongLong() : 0;
    qint64 last = -1;
    QByteArray stmt;
    auto flushStmt = [&] {
        if (!stmt.isEmpty())
            f.write(stmt + "\n");
        stmt.clear();
    };
    for (; last < maxKey; last += 500) {
        auto rs = c.query(QStringLiteral("select * from %1 where %2 > ? and %2 <= ?").arg(table, key),
                          {last, last + 500});
        if (!rs)
            return false;
        for (qsizetype r = 0; r < rs->rowCount(); ++r) {
            stmt += stmt.isEmpty() ? "insert into bulk_" + table.toUtf8() + " values (" : QByteArray(",(");
            for (int col = 0; col < rs->columnCount(); ++col) {
                if (col)
                    stmt += ',';
                sqlValue(stmt, c, rs->value(r, col));
            }
            stmt += ')';
            if (stmt.size() > 4 * 1024 * 1024)
                flushStmt();
        }
    }
    flushStmt();
    return true;
}

// CPU seconds this process has used: what part of a run is ours, not the server's.
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

struct Figures
{
    double seconds = 0;
    double cpu = 0;
    qint64 messages = 0;
    long rssMb = 0;
    qint64 longestWaitMs = -1; // interactive: the longest the event loop waited for its turn
    qint64 longestInLoopMs = -1; // the same from the first progress on (the message loop)
    qint64 repaints = 0;
    double firstStored = -1; // seconds from the start to the first row of a stored message
    Curve curve;
};

Figures archiveRun(App &app, bool all, bool interactive, qint64 curveStep)
{
    // What building the store left in the heap is not the run's.
    bench::resetPeak();
    Figures f;
    f.curve.step = curveStep;
    qint64 stored = 0;
    QElapsedTimer t;
    app.writerObserver = std::make_shared<archivedb::WriterObserver>();
    app.writerObserver->firstRow = [&](qint64) {
        if (f.firstStored < 0)
            f.firstStored = t.nsecsElapsed() / 1e9;
        ++stored;
        if (curveStep > 0 && !interactive)
            f.curve.at(stored);
        if (g_stopAfter > 0 && stored >= g_stopAfter)
            app.quitting = true; // the run stops at its next message
    };
    QMetaObject::Connection counts;
    if (curveStep > 0 && interactive)
        counts = QObject::connect(&app, &App::archiveProgress,
                                  [&](qint64 n, qint64 d, qint64, qint64 old, const QString &) { f.curve.at(n + d + old); });
    app.ArchDateFrom = all ? 1 : 0;
    app.ArchDateTo = 0;
    // The archive-now window's progress field, and a timer that notes how
    // long the event loop was kept from it.
    QLineEdit field;
    QTimer tick;
    QElapsedTimer sinceTick;
    qint64 longest = 0, longestInLoop = 0, sinceProgress = 0, repaints = 0;
    bool loopTicked = false;
    QMetaObject::Connection progress;
    if (interactive) {
        field.resize(132, 22);
        field.show();
        progress = QObject::connect(&app, &App::archiveProgress, &field,
                                    [&](qint64, qint64, qint64, qint64, const QString &text) {
                                        field.setText(text);
                                        field.repaint();
                                        ++repaints;
                                        longestInLoop = std::max(longestInLoop, sinceProgress);
                                        sinceProgress = 0;
                                    });
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, sinceTick.elapsed());
            // Gaps that begin inside the loop, counted once the next progress
            // shows the loop went on after them.
            if (loopTicked)
                sinceProgress = std::max(sinceProgress, sinceTick.elapsed());
            loopTicked = repaints > 0;
            sinceTick.restart();
        });
        tick.start();
        sinceTick.start();
    }
    t.start();
    const double cpu0 = cpuSeconds();
    app.archiveEmails(interactive ? 1 : 0);
    app.quitting = false;
    QObject::disconnect(counts);
    app.writerObserver.reset();
    f.seconds = t.nsecsElapsed() / 1e9;
    f.cpu = cpuSeconds() - cpu0;
    f.rssMb = long(bench::peakMb());
    f.messages = app.importedIDs.size();
    if (curveStep > 0 && (f.curve.points.isEmpty() || f.curve.points.last().messages < f.messages))
        f.curve.points.append({f.messages, bench::residentMb(), bench::peakMb()});
    if (interactive) {
        f.longestWaitMs = std::max(longest, sinceTick.elapsed());
        f.longestInLoopMs = longestInLoop;
        f.repaints = repaints;
        QObject::disconnect(progress);
    }
    return f;
}

qint64 folderBytes(const QString &folder)
{
    qint64 n = 0;
    QDirIterator it(folder, {QStringLiteral("*.eml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        n += it.fileInfo().size();
    }
    return n;
}

void printCurve(const char *name, const char *run, const Curve &c)
{
    if (c.points.isEmpty())
        return;
    std::printf("%-11s %s memory: messages, resident MB, peak MB\n", name, run);
    for (const Curve::Point &p : c.points)
        std::printf("  %9lld %8.1f %8.1f\n", static_cast<long long>(p.messages), p.rss, p.peak);
    const qint64 all = c.points.last().messages;
    std::printf("%-11s %s peak at %lld / %lld / %lld messages: %.1f / %.1f / %.1f MB\n", name, run,
                static_cast<long long>(all / 10), static_cast<long long>(all / 2), static_cast<long long>(all),
                c.peakAt(all / 10), c.peakAt(all / 2), c.peakAt(all));
}

int benchLayout(const Server &s, const QString &storeFolder, bool mailSteward, qint64 bytes, bool interactive,
                qint64 curveStep, bool bulkBaseline)
{
    const QString db = QStringLiteral("brc_bench_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    ArchiveConnection admin;
    if (!admin.connect(s.params())) {
        std::fprintf(stderr, "archive_bench: cannot connect: %s\n", qPrintable(admin.lastError()));
        return 1;
    }
    if (!run(admin, QStringLiteral("create database `%1` character set utf8mb4").arg(db))
        || !run(admin, QStringLiteral("use `%1`").arg(db)))
        return 1;

    int rc = 0;
    {
        App app;
        app.loadStatements();
        if (mailSteward) {
            for (const char *t : kMailStewardTables)
                rc |= run(admin, QString::fromLatin1(t)) ? 0 : 1;
        } else {
            rc |= run(admin, app.dbCreateTable1) && run(admin, app.dbCreateTable2) ? 0 : 1;
        }
        QTemporaryDir logs;
        app.homeFolder = QDir(storeFolder).absolutePath() + u'/';
        app.logFile = logs.filePath(QStringLiteral("brindlecot.log"));
        app.autoAddNewMbx = 1;
        app.keepPeriod = 0;
        app.skipAttachments = 0;
        app.skipInlineAttachments = 0;
        app.MySQL = {s.host, s.port, s.user, s.password, db, mailSteward ? QStringLiteral("1") : QStringLiteral("0"),
                     QStringLiteral("0")};
        app.SSH = {QString(), QString(), QString(), QString(), QString(), QString()};
        const Figures first = archiveRun(app, false, interactive, curveStep);
        const bool both = g_stopAfter <= 0;
        const Figures second = both ? archiveRun(app, true, interactive, curveStep) : Figures();
        const char *name = mailSteward ? (interactive ? "MS inter." : "MailSteward") : (interactive ? "own inter." : "own");
        printCurve(name, "first run", first.curve);
        printCurve(name, "second run", second.curve);
        if (!both)
            std::printf("%-11s first run : stopped once %lld messages were stored; no second run\n", name,
                        static_cast<long long>(g_stopAfter));
        if (first.firstStored >= 0)
            std::printf("%-11s first run : first message stored after %.3f s\n", name, first.firstStored);
        if (interactive) {
            for (const Figures *f : {&first, &second}) {
                if (f == &second && !both)
                    break;
                std::printf("%-11s %s: %7lld msgs %7.2f s %8.0f msg/s  event loop waited at most %lld ms "
                            "(%lld ms in the message loop), %lld repaints\n",
                            name, f == &first ? "first run " : "second run", static_cast<long long>(f->messages),
                            f->seconds, f->messages / f->seconds, static_cast<long long>(f->longestWaitMs),
                            static_cast<long long>(f->longestInLoopMs),
                            static_cast<long long>(f->repaints));
            }
            app.MySQLClose();
            run(admin, QStringLiteral("drop database `%1`").arg(db));
            return rc;
        }
        std::printf("%-11s first run : %7lld msgs %7.2f s %8.0f msg/s %7.1f MB/s  peak RSS %ld MB  (client CPU %.1f s)\n",
                    name, static_cast<long long>(first.messages), first.seconds, first.messages / first.seconds,
                    (both ? bytes : 0) / 1e6 / first.seconds, first.rssMb, first.cpu);
        if (both)
            std::printf("%-11s second run: %7lld dups %7.2f s %8.0f msg/s  peak RSS %ld MB  (client CPU %.1f s)\n",
                        name, static_cast<long long>(second.messages), second.seconds,
                        second.messages / second.seconds, second.rssMb, second.cpu);
        std::fflush(stdout);
        if (!bulkBaseline) {
            app.MySQLClose();
            run(admin, QStringLiteral("drop database `%1`").arg(db));
            return rc;
        }

        // The bulk baseline: the same rows loaded into copies of the tables
        // with LOAD DATA INFILE when the server can read our files (a server
        // on this machine), otherwise with multi-row inserts (LOAD DATA LOCAL
        // is off in our client). Only the server's statements are timed.
        const QStringList tables = mailSteward ? QStringList{"email", "attachments", "origemail", "tags"}
                                               : QStringList{"brc_emails", "brc_attachments"};
        const QStringList keys = mailSteward ? QStringList{"id", "id", "id", "id"} : QStringList{"emid", "atid"};
        QTemporaryDir dump;
        double bulk = 0;
        qint64 statements = 0;
        bool ok = true;
        auto timed = [&](const QString &sql) {
            QElapsedTimer t;
            t.start();
            ok = run(admin, sql);
            bulk += t.nsecsElapsed() / 1e9;
            ++statements;
            return ok;
        };
        const bool local = s.host == u"127.0.0.1" || s.host == u"localhost";
        bool loadData = local;
        for (const QString &table : tables) {
            run(admin, QStringLiteral("create table bulk_%1 like %1").arg(table));
            const QString file = dump.filePath(table + QStringLiteral(".txt"));
            if (loadData && !admin.exec(QStringLiteral("select * from %1 into outfile '%2' character set binary")
                                            .arg(table, admin.escape(file)))) {
                std::fprintf(stderr, "archive_bench: no LOAD DATA baseline (%s); using multi-row inserts\n",
                             qPrintable(admin.lastError()));
                loadData = false;
            }
        }
        if (loadData) {
            for (const QString &table : tables)
                if (!timed(QStringLiteral("load data infile '%2' into table bulk_%1 character set binary")
                               .arg(table, admin.escape(dump.filePath(table + QStringLiteral(".txt"))))))
                    break;
        } else {
            for (int i = 0; ok && i < tables.size(); ++i) {
                const QString file = dump.filePath(tables[i] + QStringLiteral(".sql"));
                if (!dumpTable(admin, tables[i], keys[i], file))
                    return 1;
                QFile in(file);
                if (!in.open(QIODevice::ReadOnly))
                    return 1;
                while (ok && !in.atEnd()) {
                    const QByteArray line = in.readLine().trimmed();
                    if (!line.isEmpty())
                        timed(QString::fromUtf8(line));
                }
            }
        }
        for (const QString &table : tables) {
            if (!ok)
                break;
            const QString a = scalar(admin, QStringLiteral("select count(*) from %1").arg(table));
            const QString b = scalar(admin, QStringLiteral("select count(*) from bulk_%1").arg(table));
            if (a != b) {
                std::fprintf(stderr, "archive_bench: bulk copy of %s has %s rows, not %s\n", qPrintable(table),
                             qPrintable(b), qPrintable(a));
                ok = false;
            }
        }
        if (ok)
            std::printf("%-11s bulk load : %7.2f s  (%lld %s); first run / bulk = %.2fx\n", name, bulk,
                        static_cast<long long>(statements), loadData ? "LOAD DATA INFILE" : "multi-row inserts",
                        first.seconds / bulk);
        app.MySQLClose();
    }
    run(admin, QStringLiteral("drop database `%1`").arg(db));
    return rc;
}

// The program's own settings, written for the demo: a direct connection,
// the own table layout, every mailbox of the store archived. With keep, a
// settings file that already names a database stays as the user saved it
// (in the settings window); only the password goes to the credential store
// again. A MailSteward database, when named, gets that archiver's tables.
int writeSettings(const Server &s, const QString &database, bool keep, const QString &mailStewardDb)
{
    // What the settings code would show the user goes to the terminal.
    auto say = [](const QString &text) { std::printf("settings: %s\n", qPrintable(text)); };
    prefs::setPlainMessageBox(say);
    prefs::setUserNotice(say);
    if (!mailStewardDb.isEmpty()) {
        ArchiveConnection admin;
        bool ok = admin.connect(s.params())
                  && run(admin, QStringLiteral("create database if not exists `%1` character set utf8mb4").arg(mailStewardDb))
                  && run(admin, QStringLiteral("use `%1`").arg(mailStewardDb));
        for (const char *t : kMailStewardTables)
            ok = ok && run(admin, QString::fromLatin1(t).replace(QStringLiteral("create table "),
                                                                  QStringLiteral("create table if not exists ")));
        if (!ok)
            std::printf("settings: the MailSteward tables of %s could not be made\n", qPrintable(mailStewardDb));
    }
    const bool existed = QFileInfo::exists(prefs::filePath());
    App app;
    app.loadStatements();
    app.Preferences(QStringLiteral("R")); // a fresh home gets the default file first
    const bool theirs = keep && existed && !app.MySQL.value(4).isEmpty();
    if (theirs) {
        // The user's database and choices stay; the server is the one that
        // came up for this start, perhaps on another port than the last.
        app.MySQL[0] = s.host;
        app.MySQL[1] = s.port;
        app.MySQL[2] = s.user;
        app.MySQL[3] = s.password;
    } else {
        app.MySQL = {s.host, s.port, s.user, s.password, database, QStringLiteral("0"), QStringLiteral("0")};
        app.autoAddNewMbx = 1;
        app.pathToTesseract = QStringLiteral("/usr/bin/tesseract");
    }
    // The check resolves the server name in place; the settings keep the name.
    const QStringList saved = app.MySQL;
    const QString check = app.MySQLCheck();
    app.MySQLClose();
    app.MySQL = saved;
    app.Preferences(QStringLiteral("S"));
    std::printf("settings %s for %s@%s:%s%s%s\n", theirs ? "kept" : "written", qPrintable(app.MySQL.value(4)),
                qPrintable(app.MySQL.value(0)), qPrintable(app.MySQL.value(1)),
                check.isEmpty() ? "" : "; archive check: ", qPrintable(check));
    // The program finds the password only where the settings code kept it:
    // read it back the same way; 3 tells the caller it is not there.
    QString kept;
    if (s.password.isEmpty() || !app.credentials
        || app.credentials->get(prefs::credentialService(), prefs::mysqlAccount(), kept) != CredentialStore::Status::Ok
        || kept != s.password) {
        std::printf("settings: the password is not in the credential store\n");
        return 3;
    }
    std::printf("settings: the password is in the credential store\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    QCommandLineParser cl;
    cl.addHelpOption();
    cl.addOptions({{"count", "Messages to generate.", "N", "20000"},
                   {"attachments", "Share of messages with attachments.", "RATIO", "0.1"},
                   {"store", "Archive this store folder instead.", "FOLDER"},
                   {"layout", "own, ms or both.", "LAYOUT", "both"},
                   {"big", "One message with an attachment of this many MB.", "MB"},
                   {"mode", "timed, interactive or both.", "MODE", "timed"},
                   {"curve", "Print memory after every K messages.", "K", "0"},
                   {"stop-after", "Stop the first run once N messages are stored; no second run.", "N", "0"},
                   {"no-bulk", "Leave out the bulk baseline."},
                   {"window-count", "Time the archive-now window's count on a store of N messages.", "N"},
                   {"rule", "With --window-count: a rule on the first mailbox's senders."},
                   {"host", "Server.", "H", qEnvironmentVariable("BRC_TEST_MYSQL_HOST", "127.0.0.1")},
                   {"port", "Port.", "P", qEnvironmentVariable("BRC_TEST_MYSQL_PORT", "3306")},
                   {"user", "User.", "U", qEnvironmentVariable("BRC_TEST_MYSQL_USER", "root")},
                   {"write-settings", "Write the settings file for this database and exit.", "DATABASE"},
                   {"keep", "With --write-settings: keep a settings file that names a database."},
                   {"mailsteward-db", "With --write-settings: make MailSteward's tables in this database.", "DB"}});
    cl.process(qapp);
    const Server s{cl.value("host"), cl.value("port"), cl.value("user"), qEnvironmentVariable("BRC_TEST_MYSQL_PASSWORD")};
    g_stopAfter = cl.value("stop-after").toLongLong();
    if (cl.isSet("write-settings"))
        return writeSettings(s, cl.value("write-settings"), cl.isSet("keep"), cl.value("mailsteward-db"));
    if (s.host != u"127.0.0.1" && s.host != u"localhost")
        std::fprintf(stderr, "archive_bench: note: archiving into %s\n", qPrintable(s.host));
    if (cl.isSet("window-count"))
        return wcount::timeWindowCount(s.params(), cl.value("store"), cl.value("window-count").toLongLong(),
                                       cl.isSet("rule"));

    QTemporaryDir work;
    QString store = cl.value("store");
    if (store.isEmpty()) {
        store = work.filePath(QStringLiteral("MailMaven"));
        mailstore::StoreWriter w(store);
        if (!w.create()) {
            std::fprintf(stderr, "archive_bench: %s\n", qPrintable(w.error()));
            return 1;
        }
        QElapsedTimer t;
        t.start();
        if (cl.isSet("big")) {
            const QString inbox = QStringLiteral("imap://bench@example.test/INBOX");
            w.addMailbox(inbox);
            const qint64 mb = cl.value("big").toLongLong();
            QByteArray data(mb * 1024 * 1024, Qt::Uninitialized);
            for (qsizetype i = 0; i < data.size(); ++i)
                data[i] = char((i * 7919) >> 3);
            const QByteArray b64 = data.toBase64();
            data = QByteArray();
            QByteArray raw = "From: a@example.test\r\nTo: b@example.test\r\nSubject: big\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"BIG\"\r\n\r\n--BIG\r\n"
                             "Content-Type: text/plain\r\n\r\nsee attachment\r\n--BIG\r\n"
                             "Content-Type: application/octet-stream\r\n"
                             "Content-Disposition: attachment; filename=\"big.bin\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n";
            raw.reserve(raw.size() + b64.size() + b64.size() / 38 + 64);
            for (qsizetype p = 0; p < b64.size(); p += 76)
                raw.append(b64.constData() + p, std::min<qsizetype>(76, b64.size() - p)).append("\r\n");
            raw += "--BIG--\r\n";
            mailstore::StoreMessage m;
            m.mailboxUrl = inbox;
            m.raw = raw;
            m.sender = {QStringLiteral("A"), QStringLiteral("a@example.test")};
            m.to = {{QString(), QStringLiteral("b@example.test")}};
            m.subject = QStringLiteral("big");
            m.dateSent = m.dateReceived = 1700000000;
            if (w.addMessage(m) < 0) {
                std::fprintf(stderr, "archive_bench: %s\n", qPrintable(w.error()));
                return 1;
            }
            std::printf("store: one message of %.1f MB with a %lld MB attachment\n", raw.size() / 1e6,
                        static_cast<long long>(mb));
        } else {
            mailstore::GeneratorOptions g;
            g.count = cl.value("count").toInt();
            g.attachmentRatio = cl.value("attachments").toDouble();
            g.seed = 42;
            if (mailstore::generateStore(w, g) < 0) {
                std::fprintf(stderr, "archive_bench: %s\n", qPrintable(w.error()));
                return 1;
            }
        }
        if (!w.close()) {
            std::fprintf(stderr, "archive_bench: %s\n", qPrintable(w.error()));
            return 1;
        }
        std::printf("store: %d messages written in %.1f s\n", int(w.messageCount()), t.elapsed() / 1000.0);
    }
    const qint64 bytes = folderBytes(store);
    std::printf("store: %.1f MB of message files; no attachment text extraction\n", bytes / 1e6);
    std::fflush(stdout);

    const QString layout = cl.value("layout");
    int rc = 0;
    const QString mode = cl.value("mode");
    for (bool interactive : {false, true}) {
        if ((interactive && mode == u"timed") || (!interactive && mode == u"interactive"))
            continue;
        if (layout != u"ms")
            rc |= benchLayout(s, store, false, bytes, interactive, cl.value("curve").toLongLong(), !cl.isSet("no-bulk"));
        if (layout != u"own")
            rc |= benchLayout(s, store, true, bytes, interactive, cl.value("curve").toLongLong(), !cl.isSet("no-bulk"));
    }
    return rc;
}
