// Imports N generated .eml files through the import run the window uses,
// into a throw-away database, and prints files/s and peak RSS.
//
//   import_bench [--files N] [--attachments PERCENT] [--layout own|ms]
//                [--host H] [--port P] [--user U]
//
// The server defaults to BRC_TEST_MYSQL_* (the private MariaDB); the
// password is read from BRC_TEST_MYSQL_PASSWORD only, never from the
// command line, so it does not show in the process list.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>

#include <sys/resource.h>

#include <cstdio>

#include "app/App.h"
#include "archive_db/archive_connection.h"
#include "import/import_run.h"

namespace {

long peakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024; // kB on Linux
}

QByteArray message(int i, bool withAttachment)
{
    const QByteArray n = QByteArray::number(i);
    // Spread over two years, about a dozen messages a day, as in a busy mailbox.
    const QDateTime when = QDateTime(QDate(2020, 1, 1), QTime(0, 0), QTimeZone(3600))
                               .addDays(i % 730)
                               .addSecs(qint64(i / 730) * 3607 % 86400);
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
    const QByteArray blob = QByteArray(32 * 1024, char('a' + i % 26)).toBase64(QByteArray::Base64Encoding);
    QByteArray wrapped;
    for (qsizetype p = 0; p < blob.size(); p += 76)
        wrapped += blob.mid(p, 76) + "\n";
    return head + "Content-Type: multipart/mixed; boundary=\"b" + n + "\"\n\n--b" + n
           + "\nContent-Type: text/plain; charset=utf-8\n\n" + body + "--b" + n
           + "\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"data" + n
           + ".bin\"\nContent-Transfer-Encoding: base64\n\n" + wrapped + "--b" + n + "--\n";
}

} // namespace

int main(int argc, char **argv)
{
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
    cl.process(qapp);
    const int files = cl.value("files").toInt();
    const int percent = cl.value("attachments").toInt();
    const bool ms = cl.value("layout") == QLatin1String("ms");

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
    const QString db = QStringLiteral("brc_import_bench_") + QUuid::createUuid().toString(QUuid::Id128).left(10);
    if (!admin.exec(QStringLiteral("create database `%1` character set utf8mb4").arg(db))) {
        std::fprintf(stderr, "cannot create the database: %s\n", qPrintable(admin.lastError()));
        return 1;
    }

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
            for (const QString &s : create)
                if (!app.dbConnectionBR->exec(s)) {
                    std::fprintf(stderr, "%s\n", qPrintable(app.dbConnectionBR->lastError()));
                    rc = 1;
                }

            QTemporaryDir dir;
            QStringList paths;
            qint64 bytes = 0;
            for (int i = 0; i < files && rc == 0; ++i) {
                const QString path = dir.filePath(QStringLiteral("m%1.eml").arg(i));
                QFile f(path);
                f.open(QIODevice::WriteOnly);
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
                app.impeml = paths;
                QElapsedTimer t;
                t.start();
                app.importEmail();
                const double secs = double(t.nsecsElapsed()) / 1e9;
                std::printf("%-28s %8.0f files/s  %6.2f s  imported ids %lld  peak RSS %ld MB\n", pass,
                            double(files) / secs, secs, (long long)app.importedIDs.size(), peakRssMb());
                if (!app.errMsg.isEmpty()) {
                    std::fprintf(stderr, "%s\n", qPrintable(app.errMsg.left(500)));
                    rc = 1;
                }
                // The duplicates must be found as exactly the messages the first pass stored.
                if (firstIds.isEmpty()) {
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
