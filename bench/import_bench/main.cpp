// Imports N generated .eml files through the import run the window uses,
// into a throw-away database, and prints files/s and peak RSS.
//
//   import_bench [--files N] [--attachments PERCENT] [--layout own|ms]
//                [--against PROGRAM [--rounds K]] [--host H] [--port P] [--user U]
//
// --against runs this benchmark and PROGRAM (the import_bench of another
// build) in turns, K rounds of each with the same options, and prints both
// passes' rates side by side with their ratio and the medians: two builds
// compared on one machine in one run, so the load of the moment falls on
// both.
//
// The server defaults to BRC_TEST_MYSQL_* (the private MariaDB); the
// password is read from BRC_TEST_MYSQL_PASSWORD only, never from the
// command line, so it does not show in the process list.
#include <QApplication>
#include <QCommandLineParser>
#include <QProcess>
#include <QRegularExpression>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "app/App.h"
#include "archive_db/archive_connection.h"
#include "import/import_run.h"

namespace {

// This process's CPU time (user and system): what a pass spent here
// rather than waiting for the server.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Whole seconds and microseconds are added apart: 2 s + 300000 us of user time and 1 s +
    // 500000 us of system time give 3.8. The value counts from the start of the process, so a pass
    // is the difference of two calls.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The high-water mark of the whole process, which never falls: the figure printed after the second
// pass also covers the first pass and the writing of the files.
long peakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024; // kB on Linux
}

// The text depends on i and the flag alone, so two builds run with the same options import the
// same mail. Each i has its own Message-ID, sender and subject, so no two files of a run are the
// same message.
QByteArray message(int i, bool withAttachment)
{
    const QByteArray n = QByteArray::number(i);
    // Spread over two years, about a dozen messages a day, as in a busy mailbox.
    const QDateTime when = QDateTime(QDate(2020, 1, 1), QTime(0, 0), QTimeZone(3600))
                               .addDays(i % 730)
                               .addSecs(qint64(i / 730) * 3607 % 86400);
    // For i = 731 the date is day 1 (2 January 2020) plus 1 * 3607 s, so 01:00:07. The remainder
    // by 86400 keeps the time within its day: for i = 17520, 24 * 3607 = 86568 becomes 168 s,
    // 00:02:48.
    const QByteArray date = when.toString(Qt::RFC2822Date).toLatin1();
    QByteArray head = "From: Sender " + n + " <sender" + n + "@example.org>\n"
                      "To: Receiver <receiver@example.org>\n"
                      "Subject: Benchmark message " + n + "\n"
                      "Date: " + date + "\n"
                      "Message-ID: <" + n + "@bench.example.org>\n"
                      "MIME-Version: 1.0\n";
    QByteArray body;
    for (int l = 0; l < 20; ++l)
        body += "Line " + QByteArray::number(l) + " of message " + n + ": the quick brown fox jumps over the lazy dog.\n";
    if (!withAttachment)
        return head + "Content-Type: text/plain; charset=utf-8\n\n" + body;
    // 32768 bytes of one letter, chosen by i % 26, so messages 1 and 27 both carry 'b' and
    // attachment contents repeat between messages. Base64 makes 43692 characters of them, which
    // the loop below cuts into 574 lines of 76 and a last one of 68.
    const QByteArray blob = QByteArray(32 * 1024, char('a' + i % 26)).toBase64(QByteArray::Base64Encoding);
    QByteArray wrapped;
    for (qsizetype p = 0; p < blob.size(); p += 76)
        wrapped += blob.mid(p, 76) + "\n";
    // A boundary counts only at the start of a line. Both body and wrapped end with a newline,
    // which is why "--b" can follow them directly. The closing "--" after the last one ends the
    // multipart.
    return head + "Content-Type: multipart/mixed; boundary=\"b" + n + "\"\n\n--b" + n
           + "\nContent-Type: text/plain; charset=utf-8\n\n" + body + "--b" + n
           + "\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"data" + n
           + ".bin\"\nContent-Transfer-Encoding: base64\n\n" + wrapped + "--b" + n + "--\n";
}

// The two passes' files/s of one run of an import benchmark (this one or
// another build's), read from its output; -1 where a pass failed.
struct Rates
{
    // Negative means no result; compare tests for that, and a real rate is never below zero.
    double first = -1, second = -1;
};

// Runs the program to its end and reads the rates from its standard output, while its errors go
// straight through to ours. A program that can't be started leaves no output, so neither pattern
// matches and both rates stay -1.
Rates runOnce(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    // -1 waits without a time limit, as a pass over many files may take longer than the default
    // wait.
    p.waitForFinished(-1);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    Rates r;
    // These patterns read the lines main prints for each pass, so the pass names, "files/s" and
    // the rate without decimals must change together with them, and the other build must print
    // them alike. Multiline mode lets ^ match after the layout line that comes first.
    static const QRegularExpression first(QStringLiteral("^first run\\s+(\\d+) files/s"),
                                          QRegularExpression::MultilineOption);
    static const QRegularExpression second(QStringLiteral("^second run \\(all duplicates\\)\\s+(\\d+) files/s"),
                                           QRegularExpression::MultilineOption);
    const auto f = first.match(out), d = second.match(out);
    if (p.exitCode() == 0 && f.hasMatch() && d.hasMatch()) {
        r.first = f.captured(1).toDouble();
        r.second = d.captured(1).toDouble();
    } else {
        std::fprintf(stderr, "import_bench: %s gave no rates:\n%s\n", qPrintable(program), qPrintable(out));
    }
    return r;
}

// An even count gives the mean of the middle two: 4, 1, 3, 2 gives 2.5. The list is taken by
// value, so sorting leaves the caller's rounds in their order.
double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? -1 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

// The first field, the average over the last minute; -1 when the file can't be read.
double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

int compare(const QString &other, const QStringList &args, int rounds)
{
    // This build is started as a child process too, so both sides begin each round in a fresh
    // process.
    const QString self = QCoreApplication::applicationFilePath();
    std::printf("%-6s %6s  %-26s  %-26s  %s\n", "round", "load", "first run files/s", "second run files/s",
                "(this build / other build)");
    // Ratios are kept per round, as they pair runs made close together. Their median can differ
    // from the ratio of the medians: 100, 200, 300 against 100, 50, 200 gives ratios 1, 4, 1.5
    // with median 1.5, while the medians give 200 / 100 = 2.
    QList<double> firstThis, firstOther, secondThis, secondOther, firstRatio, secondRatio;
    for (int r = 1; r <= rounds; ++r) {
        const double load = loadAverage();
        // Which goes first alternates, so neither always meets a warmer server.
        const bool selfFirst = r % 2 == 1;
        const Rates a = selfFirst ? runOnce(self, args) : Rates();
        const Rates b = runOnce(other, args);
        // In even rounds a holds just the -1 defaults and this build runs here, after the other
        // one; in odd rounds it has already run.
        const Rates mine = selfFirst ? a : runOnce(self, args);
        // Testing the first rate is enough, because runOnce sets both or neither. A failed round
        // ends the comparison without medians.
        if (mine.first < 0 || b.first < 0)
            return 1;
        firstThis << mine.first;
        firstOther << b.first;
        secondThis << mine.second;
        secondOther << b.second;
        firstRatio << mine.first / b.first;
        secondRatio << mine.second / b.second;
        std::printf("%-6d %6.1f  %7.0f / %7.0f = %5.2fx  %7.0f / %7.0f = %5.2fx\n", r, load, mine.first, b.first,
                    mine.first / b.first, mine.second, b.second, mine.second / b.second);
        // Output to a pipe or file is buffered in blocks; flushing shows each round as it ends.
        std::fflush(stdout);
    }
    std::printf("%-6s %6s  %7.0f / %7.0f = %5.2fx  %7.0f / %7.0f = %5.2fx  (medians; ratio: median of the rounds)\n",
                "median", "", median(firstThis), median(firstOther), median(firstRatio), median(secondThis),
                median(secondOther), median(secondRatio));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, which picks its platform plugin when constructed. Offscreen
    // needs no display; a platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    QCommandLineParser cl;
    cl.addHelpOption();
    cl.addOption({"files", "number of message files", "N", "10000"});
    cl.addOption({"attachments", "percent of files with a 32 KB attachment", "PERCENT", "0"});
    cl.addOption({"layout", "own or ms", "LAYOUT", "own"});
    cl.addOption({"host", "server", "HOST", qEnvironmentVariable("BRC_TEST_MYSQL_HOST", "127.0.0.1")});
    cl.addOption({"port", "port", "PORT", qEnvironmentVariable("BRC_TEST_MYSQL_PORT", "3306")});
    cl.addOption({"user", "user", "USER", qEnvironmentVariable("BRC_TEST_MYSQL_USER")});
    cl.addOption({"against", "the import_bench of another build, run in turns with this one", "PROGRAM"});
    cl.addOption({"rounds", "with --against: rounds of each", "K", "5"});
    cl.process(qapp);
    if (cl.isSet("against")) {
        // "against" and "rounds" are left out, or each child would start a comparison of its own.
        // Values are passed even when they are defaults, so both builds run with the same ones.
        // The password reaches the children through the inherited environment.
        QStringList args;
        for (const char *o : {"files", "attachments", "layout", "host", "port", "user"})
            args << QStringLiteral("--") + QLatin1String(o) << cl.value(QLatin1String(o));
        return compare(cl.value("against"), args, std::max(1, cl.value("rounds").toInt()));
    }
    const int files = cl.value("files").toInt();
    const int percent = cl.value("attachments").toInt();
    const bool ms = cl.value("layout") == QLatin1String("ms");

    // A connection apart from the App's own: it creates the database before the App opens it and
    // drops it once the App has closed.
    ArchiveConnection admin;
    ArchiveConnection::Params p;
    p.host = cl.value("host");
    p.port = cl.value("port").toUInt();
    p.user = cl.value("user");
    p.password = qEnvironmentVariable("BRC_TEST_MYSQL_PASSWORD");
    if (!admin.connect(p)) {
        std::fprintf(stderr, "cannot connect: %s\n", qPrintable(admin.lastError()));
        return 1;
    }
    // Ten hex digits of a random UUID keep runs at the same time out of each other's database.
    const QString db = QStringLiteral("brc_import_bench_") + QUuid::createUuid().toString(QUuid::Id128).left(10);
    if (!admin.exec(QStringLiteral("create database `%1` character set utf8mb4").arg(db))) {
        std::fprintf(stderr, "cannot create the database: %s\n", qPrintable(admin.lastError()));
        return 1;
    }

    // From here on failures set rc instead of returning, so control still reaches the drop at the
    // end.
    int rc = 0;
    {
        App app;
        app.loadStatements();
        app.MySQL = {p.host, QString::number(p.port), p.user, p.password, db, ms ? "1" : "0", "0"};
        app.SSH = {QString(), QString(), QString(), QString(), QString(), QString()};
        app.MySQLOpen();
        if (!app.errMsg.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(app.errMsg));
            rc = 1;
        } else {
            // The MailSteward tables are never made by the program: the benchmark makes its own.
            const QStringList create = ms ? QStringList{
                "create table email (`id` int not null auto_increment primary key, mailbox varchar(255) not null "
                "default '', date_fld datetime null, from_fld text, to_fld text, subj_fld text, body_fld longtext, "
                "headings longtext, attachNames text, attachText longtext, numAttach int not null default 0, "
                "notes_fld text, key email_date (date_fld)) engine=InnoDB default charset=utf8mb4",
                "create table attachments (`id` int not null, filename_fld varchar(255) not null default '', "
                "mimetype_fld varchar(255) not null default '', size_fld bigint not null default 0, attach_fld "
                "longblob, encode_fld varchar(8) not null default '1', key (`id`)) engine=InnoDB default charset=utf8mb4",
                "create table origemail (`id` int not null, orig_fld longtext, key (`id`)) engine=InnoDB default charset=utf8mb4",
                "create table tags (`id` int not null, project text, keywords text, importance text, note text, "
                "key (`id`)) engine=InnoDB default charset=utf8mb4",
                "create table categories (category varchar(255) not null primary key) engine=InnoDB"}
                                            : QStringList{app.dbCreateTable1, app.dbCreateTable2};
            // A failed statement does not stop the loop, so each error is printed; rc then keeps
            // the files and passes below from starting.
            for (const QString &s : create)
                if (!app.dbConnectionBR->exec(s)) {
                    std::fprintf(stderr, "%s\n", qPrintable(app.dbConnectionBR->lastError()));
                    rc = 1;
                }

            // Deletes the generated files when it goes out of scope, so it has to outlive both
            // passes.
            QTemporaryDir dir;
            QStringList paths;
            qint64 bytes = 0;
            for (int i = 0; i < files && rc == 0; ++i) {
                const QString path = dir.filePath(QStringLiteral("m%1.eml").arg(i));
                QFile f(path);
                f.open(QIODevice::WriteOnly);
                // The attachments fall on the first files of each hundred: with 25 percent, files
                // 0 to 24, 100 to 124 and so on. The share is exact only for whole hundreds; 50
                // files at 25 percent give 25 with an attachment, which is half.
                const QByteArray m = message(i, percent > 0 && (i % 100) < percent);
                bytes += m.size();
                f.write(m);
                paths.append(path);
            }
            std::printf("layout %s, %d files (%d%% with attachment), %.1f MB\n", ms ? "MailSteward" : "own",
                        files, percent, double(bytes) / 1e6);
            QStringList firstIds;
            for (const char *pass : {"first run", "second run (all duplicates)"}) {
                if (rc != 0)
                    break;
                // Set again for each pass, so both import the same paths in the same order.
                app.impeml = paths;
                QElapsedTimer t;
                t.start();
                // Clock and CPU readings start just before the import, so writing the files and
                // making the tables count in neither.
                const double cpu = cpuSeconds();
                app.importEmail();
                const double secs = double(t.nsecsElapsed()) / 1e9;
                std::printf("%-28s %8.0f files/s  %6.2f s  client CPU %5.2f s  imported ids %lld  peak RSS %ld MB\n",
                            pass, double(files) / secs, secs, cpuSeconds() - cpu, (long long)app.importedIDs.size(),
                            peakRssMb());
                if (!app.errMsg.isEmpty()) {
                    std::fprintf(stderr, "%s\n", qPrintable(app.errMsg.left(500)));
                    rc = 1;
                }
                // The duplicates must be found as exactly the messages the first pass stored.
                if (firstIds.isEmpty()) {
                    // The first pass's ids become the reference. The lists are compared position
                    // by position, so the same ids in another order fail too.
                    firstIds = app.importedIDs;
                } else if (app.importedIDs != firstIds) {
                    std::fprintf(stderr, "the second pass found other ids than the first stored\n");
                    rc = 1;
                }
            }
        }
        app.MySQLClose();
    }
    admin.exec(QStringLiteral("drop database `%1`").arg(db));
    return rc;
}
