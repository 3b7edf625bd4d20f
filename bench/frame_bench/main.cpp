// Times the look-up a timed run makes for the start of its time frame, on an
// archive of N rows in each kind of table: the newest date of the mailboxes
// the store archives (App::newestArchivedOfSelection) beside the newest
// date of the whole archive (App::getStartDateFromDB), which earlier
// versions started from. Most rows lie in the store's mailboxes; the newest
// ones are an import's and another client's, which the look-up leaves out.
// Prints the median of several runs and checks the value found.
//
//   frame_bench [--rows N] [--mailboxes M] [--runs K] [--layout own|ms|myisam|all]
//               [--keep] [--host H] [--port P] [--user U]
//
// N defaults to 1,000,000 and M (the store's mailboxes that hold mail) to
// 20; the selection also names 180 mailboxes without archived mail. --keep
// leaves the database (fbench_<layout>_<N>) in place. The server defaults
// to BRC_TEST_MYSQL_*; the password comes from BRC_TEST_MYSQL_PASSWORD only.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

#include "app/App.h"
#include "archive_db/archive_connection.h"
#include "bench/common/mailsteward_tables.h"

namespace {

struct Server
{
    QString host, port, user, password;
};

const QString kAccount = QStringLiteral("imap://me@example.test/Box");
const QDateTime kFirst(QDate(2015, 1, 1), QTime(0, 0, 0));
constexpr qint64 kStep = 60; // seconds between two rows of the store's mailboxes

bool run(ArchiveConnection &c, const QString &sql)
{
    if (c.exec(sql))
        return true;
    std::fprintf(stderr, "frame_bench: %s\n  in: %s\n", qPrintable(c.lastError()), qPrintable(sql.left(300)));
    return false;
}

// 90 % of the rows in the store's mailboxes, one a minute from 2015 on; then
// 5 % an import's and 5 % another client's, all newer.
bool fill(ArchiveConnection &c, bool ms, qint64 n, int boxes)
{
    const qint64 own = n * 9 / 10, other = (n - own) / 2, imported = n - own - other;
    const QString first = kFirst.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString ownEnd = kFirst.addSecs(own * kStep).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const auto insert = [&](const QString &mailbox, const QString &from, qint64 rows, const QString &tag) {
        for (qint64 at = 0; at < rows; at += 200000) {
            const qint64 upTo = std::min(rows, at + 200000);
            const QString dates = QStringLiteral("'%1' + interval seq * %2 second").arg(from).arg(kStep);
            const QString sql = ms
                ? QStringLiteral("insert into email (mailbox, date_fld, subj_fld, from_fld, to_fld) select %1, %2, "
                                 "concat('%3 ', seq), 'ann@example.test', 'bob@example.test' from seq_%4_to_%5")
                      .arg(mailbox, dates, tag)
                      .arg(at + 1)
                      .arg(upTo)
                : QStringLiteral("insert into brc_emails (emmailbox, emdate_sent, emdate_received, emsubject, emfrom, "
                                 "emto) select %1, %2, %2 + interval 30 second, concat('%3 ', seq), "
                                 "'ann@example.test', 'bob@example.test' from seq_%4_to_%5")
                      .arg(mailbox, dates, tag)
                      .arg(at + 1)
                      .arg(upTo);
            if (!run(c, sql))
                return false;
        }
        return true;
    };
    return insert(QStringLiteral("concat('%1', seq % %2)").arg(kAccount).arg(boxes), first, own, QStringLiteral("own"))
        && insert(QStringLiteral("'imap://other@example.test/INBOX'"), ownEnd, other, QStringLiteral("other"))
        && insert(QStringLiteral("'Import'"), ownEnd, imported, QStringLiteral("import"))
        && run(c, ms ? QStringLiteral("analyze table email") : QStringLiteral("analyze table brc_emails"));
}

double medianMs(QList<double> t)
{
    std::sort(t.begin(), t.end());
    return t.isEmpty() ? 0 : t[t.size() / 2];
}

int benchLayout(const Server &s, const QString &layout, qint64 n, int boxes, int runs, bool keep)
{
    const bool ms = layout != QLatin1String("own");
    const QString db = QStringLiteral("fbench_%1_%2").arg(layout).arg(n);
    ArchiveConnection admin;
    ArchiveConnection::Params ap{s.host, s.port.toUInt(), s.user, s.password, QString(), 5, 14400};
    if (!admin.connect(ap)) {
        std::fprintf(stderr, "frame_bench: %s\n", qPrintable(admin.lastError()));
        return 1;
    }
    App app;
    app.loadStatements();
    app.MySQL = {s.host, s.port, s.user, s.password, db, ms ? QStringLiteral("1") : QStringLiteral("0"),
                 QStringLiteral("0")};
    if (!run(admin, QStringLiteral("drop database if exists ") + db)
        || !run(admin, QStringLiteral("create database ") + db + QStringLiteral(" character set utf8mb4")))
        return 1;
    {
        ArchiveConnection c;
        ap.database = db;
        if (!c.connect(ap))
            return 1;
        const QString engine = layout == QLatin1String("myisam")
            ? QStringLiteral(" engine=MyISAM default charset=utf8 collate=utf8_general_ci")
            : QString();
        bool made = true;
        if (ms) {
            for (const char *t : bench::kMailStewardTables)
                made = made && run(c, QString::fromUtf8(t) + engine);
        } else {
            made = run(c, app.dbCreateTable1) && run(c, app.dbCreateTable2);
        }
        QElapsedTimer t;
        t.start();
        if (!made || !fill(c, ms, n, boxes))
            return 1;
        std::printf("%s: %lld rows filled in %.1f s\n", qPrintable(layout), static_cast<long long>(n),
                    double(t.elapsed()) / 1000);
    }
    const qint64 own = n * 9 / 10;
    // The newest row of the store's mailboxes (its received date is 30 s later in our tables).
    const qint64 expected = kFirst.addSecs(own * kStep + (ms ? 0 : 30)).toSecsSinceEpoch();
    const auto text = [](qint64 secs) {
        return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    QList<double> whole;
    qint64 wholeValue = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        app.ArchDateFrom = 0;
        app.getStartDateFromDB();
        whole << double(t.nsecsElapsed()) / 1e6;
        wholeValue = app.ArchDateFrom;
    }
    std::printf("%s: newest of the whole archive     %8.2f ms  (%s)\n", qPrintable(layout), medianMs(whole),
                qPrintable(text(wholeValue)));
    int rc = 0;
    // The selection: the mailboxes with mail, then many more without.
    for (const int selected : {boxes, 200}) {
        app.mailBoxesMM.clear();
        for (int b = 0; b < selected; ++b)
            app.mailBoxesMM << kAccount + QString::number(b) + QStringLiteral("{~}1{~}0{~}0");
        QList<double> times;
        qint64 value = 0;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            value = app.newestArchivedOfSelection();
            times << double(t.nsecsElapsed()) / 1e6;
        }
        std::printf("%s: newest of the store's mailboxes %8.2f ms  (%s, %d mailboxes selected)\n", qPrintable(layout),
                    medianMs(times), qPrintable(text(value)), selected);
        if (value != expected) {
            std::fprintf(stderr, "frame_bench: %s: the look-up found %s, not %s\n", qPrintable(layout),
                         qPrintable(text(value)), qPrintable(text(expected)));
            rc = 1;
        }
    }
    app.MySQLClose();
    if (!keep)
        run(admin, QStringLiteral("drop database if exists ") + db);
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication qapp(argc, argv);
    QCommandLineParser cl;
    cl.addHelpOption();
    cl.addOptions({{"rows", "Rows in the archive.", "N", "1000000"},
                   {"mailboxes", "The store's mailboxes that hold archived mail.", "M", "20"},
                   {"runs", "Timed look-ups of each kind.", "K", "9"},
                   {"layout", "own, ms, myisam or all.", "L", "all"},
                   {"keep", "Keep the database."},
                   {"host", "Server.", "H", qEnvironmentVariable("BRC_TEST_MYSQL_HOST", "127.0.0.1")},
                   {"port", "Port.", "P", qEnvironmentVariable("BRC_TEST_MYSQL_PORT", "3306")},
                   {"user", "User.", "U", qEnvironmentVariable("BRC_TEST_MYSQL_USER", "root")}});
    cl.process(qapp);
    const Server s{cl.value("host"), cl.value("port"), cl.value("user"), qEnvironmentVariable("BRC_TEST_MYSQL_PASSWORD")};
    const qint64 n = std::max<qint64>(100, cl.value("rows").toLongLong());
    const int boxes = std::clamp(cl.value("mailboxes").toInt(), 1, 200);
    const int runs = std::max(1, cl.value("runs").toInt());
    const QString layout = cl.value("layout");
    int rc = 0;
    for (const QString &l : {QStringLiteral("own"), QStringLiteral("ms"), QStringLiteral("myisam")})
        if (layout == QLatin1String("all") || layout == l)
            rc |= benchLayout(s, l, n, boxes, runs, cl.isSet("keep"));
    return rc;
}
