// Two copies of the program archiving into one archive at the same moment,
// each tools/archive-once (from the build folder) in a home of its own with
// a store of its own; the stores share some messages, which come first in
// both. Reports what the archive holds afterwards: messages stored twice,
// messages missing, and the conflicts each client's log counted.
//
//   two_clients [--each N] [--shared K] [--layout own|ms|myisam] [--import]
//               [--runs R] [--galera] [--keep]
//
// --each N: messages of each store (3,000 with --shared 1,000: 5,000 in all);
// --import: the clients import the same messages as .eml files instead;
// --runs R: each client runs R times (a timed run goes on from the newest
// archived message, an import goes over its files again);
// --galera: client A on the first, client B on the second node of the test
// Galera cluster (BRC_TEST_GALERA_PORTS), else both on BRC_TEST_MYSQL_*.
// The password comes from BRC_TEST_MYSQL_PASSWORD. The database is dropped
// at the end unless --keep.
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
    void wait() { m_p.waitForFinished(-1); }
    // Conflict counts of every run in the log: times a batch was taken back,
    // batches stored again at once, batches left.
    QString conflicts() const
    {
        QFile f(m_home.path() + QStringLiteral("/.local/state/brindlecot.log"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        static const QRegularExpression rx(QStringLiteral(": a batch taken back (\\d+) times; (\\d+) batches (stored|imported) "
                                                          "again at once, (\\d+) left"));
        qint64 back = 0, again = 0, left = 0;
        auto it = rx.globalMatch(QString::fromUtf8(f.readAll()));
        while (it.hasNext()) {
            const auto m = it.next();
            back += m.captured(1).toLongLong();
            again += m.captured(2).toLongLong();
            left += m.captured(4).toLongLong();
        }
        return QStringLiteral("a batch taken back %1 times, %2 batches stored again at once, %3 left").arg(back).arg(again).arg(left);
    }

private:
    Server m_s;
    QString m_db, m_layout;
    QTemporaryDir m_home;
    QStringList m_files;
    QProcess m_p;
};

QString scalar(ArchiveConnection &c, const QString &sql)
{
    auto rows = c.query(sql);
    return rows && !rows->isEmpty() ? rows->text(0, 0) : QStringLiteral("?");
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
                   {"galera", "The clients on two nodes of the test Galera cluster."},
                   {"keep", "Keep the database."}});
    cl.addHelpOption();
    cl.process(app);
    const int each = cl.value("each").toInt(), shared = cl.value("shared").toInt(), runs = cl.value("runs").toInt();
    const QString layout = cl.value("layout");
    const bool asFiles = cl.isSet("import");
    if (each < 1 || shared < 0 || shared > each || runs < 1 || (layout != u"own" && layout != u"ms" && layout != u"myisam")) {
        std::fprintf(stderr, "two_clients: bad options (see --help)\n");
        return 2;
    }
    Server a{qEnvironmentVariable("BRC_TEST_MYSQL_HOST", "127.0.0.1"), qEnvironmentVariable("BRC_TEST_MYSQL_PORT", "3306"),
             qEnvironmentVariable("BRC_TEST_MYSQL_USER", "root"), qEnvironmentVariable("BRC_TEST_MYSQL_PASSWORD")};
    Server b = a;
    if (cl.isSet("galera")) {
        const QStringList ports = qEnvironmentVariable("BRC_TEST_GALERA_PORTS").split(u',', Qt::SkipEmptyParts);
        if (ports.size() < 2) {
            std::fprintf(stderr, "two_clients: BRC_TEST_GALERA_PORTS names no cluster (scripts/servers start)\n");
            return 2;
        }
        a.port = ports[0];
        b.port = ports[1];
    }
    ArchiveConnection admin;
    ArchiveConnection::Params p;
    p.host = a.host;
    p.port = a.port.toUInt();
    p.user = a.user;
    p.password = a.password;
    if (!admin.connect(p)) {
        std::fprintf(stderr, "two_clients: %s\n", qPrintable(admin.lastError()));
        return 1;
    }
    const QString db = QStringLiteral("twoclients_") + QUuid::createUuid().toString(QUuid::Id128).left(10);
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
    bool ok = admin.exec(QStringLiteral("create database `%1` character set utf8mb4").arg(db))
        && admin.exec(QStringLiteral("use `%1`").arg(db));
    for (const QString &sql : std::as_const(create))
        ok = ok && admin.exec(sql);
    if (!ok) {
        std::fprintf(stderr, "two_clients: %s\n", qPrintable(admin.lastError()));
        return 1;
    }

    QList<int> first, second;
    for (int k = 0; k < each; ++k) {
        first << k;
        second << (k < shared ? k : k + each - shared);
    }
    Client ca(a, db, layout), cb(b, db, layout);
    if (!ca.prepare(first, asFiles) || !cb.prepare(second, asFiles)) {
        std::fprintf(stderr, "two_clients: the stores could not be written\n");
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    for (int r = 0; r < runs; ++r) {
        ca.start(asFiles);
        cb.start(asFiles);
        ca.wait();
        cb.wait();
    }
    const double secs = clock.elapsed() / 1000.0;
    // Read where both clients' writes have been applied.
    admin.exec(QStringLiteral("set session wsrep_sync_wait = 1"));
    const bool ms = layout != u"own";
    const QString table = ms ? QStringLiteral("email") : QStringLiteral("brc_emails");
    const QString subject = ms ? QStringLiteral("subj_fld") : QStringLiteral("emsubject");
    const qint64 rows = scalar(admin, QStringLiteral("select count(*) from ") + table).toLongLong();
    const qint64 distinct = scalar(admin, QStringLiteral("select count(distinct %1) from %2").arg(subject, table)).toLongLong();
    const qint64 all = 2 * each - shared;
    std::printf("%s, %s, %d runs each%s: %lld rows for %lld messages: %lld stored twice or more, %lld missing "
                "(%.1f s)\n  client A: %s\n  client B: %s\n",
                qPrintable(layout), asFiles ? "imports" : "timed runs", runs, cl.isSet("galera") ? ", two Galera nodes" : "",
                rows, all, rows - distinct, all - distinct, secs, qPrintable(ca.conflicts()), qPrintable(cb.conflicts()));
    if (!cl.isSet("keep"))
        admin.exec(QStringLiteral("drop database `%1`").arg(db));
    return 0;
}
