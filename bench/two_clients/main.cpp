// Two copies of the program archiving into one archive at the same moment,
// each tools/archive-once (from the build folder) in a home of its own with
// a store of its own; the stores share some messages, which come first in
// both. Reports, for each trial on a fresh database, what the archive holds
// afterwards (messages stored twice, messages missing, read on every node),
// what each client said (its exit code and counts) and the conflicts its
// log counted; and the throughput of one client alone against two at once.
//
//   two_clients [--each N] [--shared K] [--layout own|ms|myisam] [--import]
//               [--runs R] [--trials T] [--galera] [--keep]
//
// --each N: messages of each store (3,000 with --shared 1,000: 5,000 in all);
// --import: the clients import the same messages as .eml files instead;
// --runs R: each client runs R times (a timed run goes on from the newest
// archived message, an import goes over its files again);
// --trials T: T trials of both clients, each on a database of its own;
// --galera: client A on the first, client B on the second node of the test
// Galera cluster (BRC_TEST_GALERA_PORTS), else both on BRC_TEST_MYSQL_*.
// The password comes from BRC_TEST_MYSQL_PASSWORD. The databases are
// dropped at the end unless --keep.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <memory>

#include "app/App.h"
#include "archive_db/archive_connection.h"
#include "bench/common/mailsteward_tables.h"
#include "mailstore/store_writer.h"

namespace {

const QString kInbox = QStringLiteral("imap://me@example.test/INBOX");
const qint64 T0 = QDateTime(QDate(2024, 5, 1), QTime(9, 0, 0)).toSecsSinceEpoch();

QByteArray subjectOf(int k) { return "both " + QByteArray::number(k); }
QByteArray rawOf(int k)
{
    const QByteArray head = "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: " + subjectOf(k)
        + "\r\nDate: " + QDateTime::fromSecsSinceEpoch(T0 + 60 * k).toString(Qt::RFC2822Date).toLatin1()
        + "\r\nMIME-Version: 1.0\r\n";
    if (k % 4 != 0)
        return head + "Content-Type: text/plain; charset=utf-8\r\n\r\ntext " + QByteArray::number(k) + "\r\n";
    return head + "Content-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n--BB\r\nContent-Type: text/plain\r\n\r\n"
                  "body\r\n--BB\r\nContent-Type: text/plain; name=\"a.txt\"\r\nContent-Disposition: attachment; "
                  "filename=\"a.txt\"\r\n\r\npart " + QByteArray::number(k) + "\r\n--BB--\r\n";
}

struct Server
{
    QString host, port, user, password;
};

class Client
{
public:
    Client(const Server &s, const QString &db, const QString &layout) : m_s(s), m_db(db), m_layout(layout) {}
    QString appSupport() const { return m_home.path() + QStringLiteral("/.local/share"); }

    bool prepare(const QList<int> &messages, bool asFiles)
    {
        if (asFiles) {
            QDir().mkpath(m_home.path() + QStringLiteral("/eml"));
            for (int k : messages) {
                const QString path = m_home.path() + QStringLiteral("/eml/m%1.eml").arg(k, 6, 10, QLatin1Char('0'));
                QFile f(path);
                if (!f.open(QIODevice::WriteOnly) || f.write(rawOf(k)) < 0)
                    return false;
                m_files << path;
            }
            return true;
        }
        mailstore::StoreWriter w(appSupport() + QStringLiteral("/MailMaven"));
        if (!w.create() || w.addMailbox(kInbox) < 0)
            return false;
        for (int k : messages) {
            mailstore::StoreMessage m;
            m.mailboxUrl = kInbox;
            m.sender = {QStringLiteral("Ann"), QStringLiteral("ann@example.test")};
            m.to = {{QString(), QStringLiteral("bob@example.test")}};
            m.subject = QString::fromLatin1(subjectOf(k));
            m.dateSent = m.dateReceived = T0 + 60 * k;
            m.raw = rawOf(k);
            if (w.addMessage(m) < 0)
                return false;
        }
        return w.close();
    }
    void start(bool asFiles)
    {
        QStringList args{asFiles ? QStringLiteral("import") : QStringLiteral("timed")};
        if (asFiles)
            args << m_files;
        args << QStringLiteral("--archive") << QStringList{m_s.host, m_s.port, m_s.user, m_db}.join(u':');
        if (m_layout != u"own")
            args << QStringLiteral("--mailsteward");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRC_ARCHIVE_PASSWORD"), m_s.password);
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), appSupport());
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_home.path() + QStringLiteral("/.local/state"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/.config"));
        m_p.setProcessEnvironment(env);
        m_p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_p.setStandardOutputFile(QProcess::nullDevice());
        m_p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/archive-once"), args);
    }
    // The exit code of the run (-1: it did not end normally).
    int wait()
    {
        m_p.waitForFinished(-1);
        const int rc = m_p.exitStatus() == QProcess::NormalExit ? m_p.exitCode() : -1;
        m_exits << QString::number(rc);
        return rc;
    }
    // A new archive for the next trial: a fresh log, no run record.
    void reset(const QString &db)
    {
        m_db = db;
        m_exits.clear();
        QFile::remove(logPath());
        QDir(appSupport() + QStringLiteral("/Kestrune")).removeRecursively();
    }
    QString exits() const { return m_exits.join(u','); }
    // What the runs said they stored: the sum of the counts lines' "new".
    qint64 saidNew() const
    {
        static const QRegularExpression rx(QStringLiteral(" : (\\d+) new / (\\d+) duplicates"));
        qint64 n = 0;
        auto it = rx.globalMatch(log());
        while (it.hasNext())
            n += it.next().captured(1).toLongLong();
        return n;
    }
    // Conflict counts of every run in the log: times a batch or check was
    // taken back, and how each of them ended.
    QString conflicts() const
    {
        static const QRegularExpression rx(QStringLiteral(
            "a batch or check taken back (\\d+) times: (?:stored|imported) again at once (\\d+) times, taken back "
            "again (\\d+) times, left(?: for the next run)? (\\d+) times(?:, failed otherwise (\\d+) times)?"));
        static const QRegularExpression old(QStringLiteral(
            ": a batch taken back (\\d+) times; (\\d+) batches (?:stored|imported) again at once, (\\d+) left"));
        const QString text = log();
        qint64 n[5] = {0, 0, 0, 0, 0};
        bool before = false;
        for (auto it = rx.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            for (int k = 0; k < 5; ++k)
                n[k] += m.captured(k + 1).toLongLong();
        }
        for (auto it = old.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            before = true;
            n[0] += m.captured(1).toLongLong();
            n[1] += m.captured(2).toLongLong();
            n[3] += m.captured(3).toLongLong();
        }
        if (before)
            return QStringLiteral("taken back %1 times, %2 batches stored again at once, %3 left").arg(n[0]).arg(n[1]).arg(n[3]);
        return QStringLiteral("taken back %1 times: stored again %2, taken back again %3, left %4, failed otherwise %5")
            .arg(n[0]).arg(n[1]).arg(n[2]).arg(n[3]).arg(n[4]);
    }

private:
    QString logPath() const { return m_home.path() + QStringLiteral("/.local/state/brindlecot.log"); }
    QString log() const
    {
        QFile f(logPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    Server m_s;
    QString m_db, m_layout;
    QTemporaryDir m_home;
    QStringList m_files;
    QProcess m_p;
    QStringList m_exits;
};

QString scalar(ArchiveConnection &c, const QString &sql)
{
    auto rows = c.query(sql);
    return rows && !rows->isEmpty() ? rows->text(0, 0) : QStringLiteral("?");
}

// A fresh archive database with the layout's tables; empty on failure.
QString makeDatabase(ArchiveConnection &admin, const QStringList &create)
{
    const QString db = QStringLiteral("twoclients_") + QUuid::createUuid().toString(QUuid::Id128).left(10);
    bool ok = admin.exec(QStringLiteral("create database `%1` character set utf8mb4").arg(db))
        && admin.exec(QStringLiteral("use `%1`").arg(db));
    for (const QString &sql : create)
        ok = ok && admin.exec(sql);
    if (!ok) {
        std::fprintf(stderr, "two_clients: %s\n", qPrintable(admin.lastError()));
        return {};
    }
    return db;
}

// Rows and distinct messages of the archive as one node reads it, once it
// has applied what the cluster committed.
struct Contents
{
    qint64 rows = -1, distinct = -1;
};
ArchiveConnection::Params paramsOf(const Server &s, const QString &db = QString())
{
    ArchiveConnection::Params p;
    p.host = s.host;
    p.port = s.port.toUInt();
    p.user = s.user;
    p.password = s.password;
    p.database = db;
    return p;
}

Contents contents(const Server &s, const QString &db, bool ms)
{
    ArchiveConnection c;
    Contents out;
    if (!c.connect(paramsOf(s, db)))
        return out;
    c.exec(QStringLiteral("set session wsrep_sync_wait = 1"));
    const QString table = ms ? QStringLiteral("email") : QStringLiteral("brc_emails");
    const QString subject = ms ? QStringLiteral("subj_fld") : QStringLiteral("emsubject");
    out.rows = scalar(c, QStringLiteral("select count(*) from ") + table).toLongLong();
    out.distinct = scalar(c, QStringLiteral("select count(distinct %1) from %2").arg(subject, table)).toLongLong();
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser cl;
    cl.addOptions({{"each", "Messages of each store.", "N", "3000"},
                   {"shared", "Messages the stores share.", "K", "1000"},
                   {"layout", "own, ms or myisam.", "L", "own"},
                   {"import", "The clients import .eml files."},
                   {"runs", "Runs of each client.", "R", "1"},
                   {"trials", "Trials of both clients, each on a database of its own.", "T", "1"},
                   {"galera", "The clients on two nodes of the test Galera cluster."},
                   {"keep", "Keep the databases."}});
    cl.addHelpOption();
    cl.process(app);
    const int each = cl.value("each").toInt(), shared = cl.value("shared").toInt(), runs = cl.value("runs").toInt();
    const int trials = cl.value("trials").toInt();
    const QString layout = cl.value("layout");
    const bool asFiles = cl.isSet("import");
    if (each < 1 || shared < 0 || shared > each || runs < 1 || trials < 1
        || (layout != u"own" && layout != u"ms" && layout != u"myisam")) {
        std::fprintf(stderr, "two_clients: bad options (see --help)\n");
        return 2;
    }
    Server a{qEnvironmentVariable("BRC_TEST_MYSQL_HOST", "127.0.0.1"), qEnvironmentVariable("BRC_TEST_MYSQL_PORT", "3306"),
             qEnvironmentVariable("BRC_TEST_MYSQL_USER", "root"), qEnvironmentVariable("BRC_TEST_MYSQL_PASSWORD")};
    Server b = a;
    QList<Server> readers{a};
    if (cl.isSet("galera")) {
        const QStringList ports = qEnvironmentVariable("BRC_TEST_GALERA_PORTS").split(u',', Qt::SkipEmptyParts);
        if (ports.size() < 2) {
            std::fprintf(stderr, "two_clients: BRC_TEST_GALERA_PORTS names no cluster (scripts/servers start)\n");
            return 2;
        }
        a.port = ports[0];
        b.port = ports[1];
        readers.clear();
        for (const QString &port : ports) {
            Server r = a;
            r.port = port;
            readers << r;
        }
    }
    ArchiveConnection admin;
    if (!admin.connect(paramsOf(a))) {
        std::fprintf(stderr, "two_clients: %s\n", qPrintable(admin.lastError()));
        return 1;
    }
    App statements;
    statements.loadStatements();
    QStringList create;
    if (layout == u"own") {
        create << statements.dbCreateTable1 << statements.dbCreateTable2;
    } else {
        for (const char *t : bench::kMailStewardTables) {
            QString sql = QString::fromLatin1(t);
            if (layout == u"myisam")
                sql += QStringLiteral(" engine=MyISAM default charset=utf8");
            create << sql;
        }
    }

    QList<int> first, second;
    for (int k = 0; k < each; ++k) {
        first << k;
        second << (k < shared ? k : k + each - shared);
    }
    Client ca(a, QString(), layout), cb(b, QString(), layout);
    if (!ca.prepare(first, asFiles) || !cb.prepare(second, asFiles)) {
        std::fprintf(stderr, "two_clients: the stores could not be written\n");
        return 1;
    }
    const bool ms = layout != u"own";
    const qint64 all = 2 * each - shared;
    QStringList made;
    const auto done = [&](int rc) {
        if (!cl.isSet("keep"))
            for (const QString &db : std::as_const(made))
                admin.exec(QStringLiteral("drop database `%1`").arg(db));
        return rc;
    };
    std::printf("%s, %s, %d runs each%s, %d messages each, %d shared (%lld in all)\n", qPrintable(layout),
                asFiles ? "imports" : "timed runs", runs, cl.isSet("galera") ? ", two Galera nodes" : ", one server",
                each, shared, all);

    // One client alone over its store, on its node.
    {
        const QString db = makeDatabase(admin, create);
        if (db.isEmpty())
            return done(1);
        made << db;
        ca.reset(db);
        QElapsedTimer clock;
        clock.start();
        ca.start(asFiles);
        const int rc = ca.wait();
        const double secs = clock.elapsed() / 1000.0;
        std::printf("  one client:  %d messages in %.2f s: %.0f msg/s (exit %d)\n", each, secs, each / secs, rc);
    }
    double best = 0, worst = 0, sum = 0;
    for (int t = 1; t <= trials; ++t) {
        const QString db = makeDatabase(admin, create);
        if (db.isEmpty())
            return done(1);
        made << db;
        ca.reset(db);
        cb.reset(db);
        QElapsedTimer clock;
        clock.start();
        for (int r = 0; r < runs; ++r) {
            ca.start(asFiles);
            cb.start(asFiles);
            ca.wait();
            cb.wait();
        }
        const double secs = clock.elapsed() / 1000.0;
        const double rate = all / secs;
        best = t == 1 ? rate : std::max(best, rate);
        worst = t == 1 ? rate : std::min(worst, rate);
        sum += rate;
        QStringList nodes;
        for (const Server &r : std::as_const(readers)) {
            const Contents c = contents(r, db, ms);
            nodes << QStringLiteral("%1 rows, %2 stored twice or more, %3 missing")
                         .arg(c.rows)
                         .arg(c.rows - c.distinct)
                         .arg(all - c.distinct);
        }
        std::printf("  trial %d: two clients: %lld messages in %.2f s: %.0f msg/s\n"
                    "    archive (each node): %s\n"
                    "    client A: exit %s, said %lld new; %s\n"
                    "    client B: exit %s, said %lld new; %s\n",
                    t, all, secs, rate, qPrintable(nodes.join(QStringLiteral(" | "))), qPrintable(ca.exits()),
                    ca.saidNew(), qPrintable(ca.conflicts()), qPrintable(cb.exits()), cb.saidNew(),
                    qPrintable(cb.conflicts()));
    }
    if (trials > 1)
        std::printf("  two clients: %.0f-%.0f msg/s (mean %.0f)\n", worst, best, sum / trials);
    return done(0);
}
