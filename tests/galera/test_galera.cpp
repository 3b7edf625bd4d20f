// The archive on a three-node Galera cluster (scripts/servers starts it):
// two clients on two nodes store each shared message once, in own and
// MailSteward tables, by timed runs and by imports, and an archive run and
// an import of the same messages on two nodes store each once (batches
// take turns through brc_writer_turns); a batch the cluster takes back,
// whichever statement meets it, never passes for stored; a check taken
// back too often leaves only its emails for the next run; a run on MyISAM
// tables says the cluster keeps them per node; a node cut off from the
// cluster is told in plain words. Counts are read on every node.
#include <QDirIterator>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>

#include "archive_db/archive_connection.h"
#include "archive_db/archive_writer.h"
#include "archiver/two_clients.h"
#include "import/import_run.h"
#include "mailstore/eml_corpus.h"

using namespace twoclients;
using archivefixture::Layout;

namespace {

QString status(const testenv::MySqlServer &node, const char *name)
{
    return testenv::runSql(node, QString(), QStringLiteral("show status like '%1'").arg(QLatin1String(name)))
        .section(u'\t', 1)
        .trimmed();
}

bool waitFor(const testenv::MySqlServer &node, const char *name, const QString &value, int seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        if (status(node, name) == value)
            return true;
        QThread::msleep(200);
    }
    return false;
}

// What each node reads of db once it has applied everything the cluster
// committed before (a node another test cut off is waited for until it has
// caught up again).
QStringList onEveryNode(const QList<testenv::MySqlServer> &nodes, const QString &db, const QString &query)
{
    QStringList out;
    for (const testenv::MySqlServer &node : nodes) {
        QString read;
        for (int tries = 0; tries < 4 && (read.isEmpty() || read.startsWith(QLatin1String("ERROR"))); ++tries) {
            EXPECT_TRUE(waitFor(node, "wsrep_local_state_comment", QStringLiteral("Synced"), 90));
            read = testenv::runSql(node, db, QStringLiteral("set session wsrep_sync_wait = 1; ") + query).trimmed();
        }
        out << read;
    }
    return out;
}

class Galera : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testenv::galeraNodes(nodes));
        ASSERT_EQ(nodes.size(), 3);
        // The other test may have cut the third node off meanwhile.
        ASSERT_TRUE(waitFor(nodes[0], "wsrep_ready", QStringLiteral("ON"), 30));
    }
    QList<testenv::MySqlServer> nodes;
    testenv::PrivateHome home;
};

std::unique_ptr<ArchiveConnection> session(const testenv::MySqlServer &node, const QString &db)
{
    auto c = std::make_unique<ArchiveConnection>();
    ArchiveConnection::Params p;
    p.host = node.host;
    p.port = node.port.toUInt();
    p.user = node.user;
    p.password = node.password;
    p.database = db;
    EXPECT_TRUE(c->connect(p)) << c->lastError().toStdString();
    return c;
}

// Another client on the second node, writing what its batch would while
// this client's batch is open on the first: the turn row (MailSteward), or
// a copy of the message this client just stored as `id` (own tables, whose
// key sees it). write() returns once the first node has applied it: the
// cluster has taken this client's batch back, and says so at its next
// statement. Its sessions are made beforehand, so that comes at once.
class AnotherNode
{
public:
    AnotherNode(const QList<testenv::MySqlServer> &nodes, const QString &db)
        : m_there(session(nodes[1], db)), m_here(session(nodes[0], db))
    {
        // Each statement after what the other node did before (the first
        // node made the turn table).
        EXPECT_TRUE(m_there->exec(QStringLiteral("set session wsrep_sync_wait = 15")));
        EXPECT_TRUE(m_here->exec(QStringLiteral("set session wsrep_sync_wait = 1")));
    }
    void write(App &app, bool mailSteward, qint64 id)
    {
        if (mailSteward) {
            ASSERT_TRUE(m_there->exec(QStringLiteral("insert into brc_writer_turns (turn, taken) values (1, 1) "
                                                     "on duplicate key update taken = taken + 1")))
                << m_there->lastError().toStdString();
        } else {
            // This client's own session sees its row before the commit.
            auto row = app.dbConnectionBR->query(QStringLiteral("select emsubject, emfrom, emto, emdate_sent, "
                                                                "emdate_received, emmailbox from brc_emails where emid = ?"),
                                                 {id});
            ASSERT_TRUE(row && row->rowCount() == 1);
            QList<QVariant> values;
            for (int k = 0; k < 6; ++k)
                values << row->value(0, k);
            ASSERT_TRUE(m_there->exec(QStringLiteral("insert into brc_emails (emsubject, emfrom, emto, emdate_sent, "
                                                     "emdate_received, emmailbox, emoriginal) "
                                                     "values (?, ?, ?, ?, ?, ?, '')"),
                                      values))
                << m_there->lastError().toStdString();
        }
        ASSERT_TRUE(m_here->query(QStringLiteral("select count(*) from ")
                                  + (mailSteward ? QStringLiteral("brc_writer_turns") : QStringLiteral("brc_emails"))));
    }

private:
    std::unique_ptr<ArchiveConnection> m_there, m_here;
};

// A client's runs: timed runs or imports, in either layout.
struct RunCase
{
    const char *name;
    Layout layout;
    bool import;
};
const RunCase kRunCases[] = {{"OwnTimedRuns", Layout::Own, false},
                             {"OwnImports", Layout::Own, true},
                             {"MailStewardTimedRuns", Layout::MailSteward, false},
                             {"MailStewardImports", Layout::MailSteward, true}};
std::string caseName(const ::testing::TestParamInfo<RunCase> &info) { return info.param.name; }
void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

// One client's run or import on the first node, while the cluster takes its
// batch back once, after the third email, at a statement outside the
// writer: the read of the duplicate days' cache for the fourth, on a day it
// has not read (the same batch's later inserts would otherwise go in on
// their own and the first three pass for stored).
class GaleraTakenBack : public Galera, public ::testing::WithParamInterface<RunCase>
{
protected:
    bool mailSteward() const { return archivefixture::isMailSteward(GetParam().layout); }
    // Three emails on one day, three ten days later.
    static qint64 when(int k) { return T0 + (k < 3 ? 600 * k : 10 * 86400 + 600 * k); }
    static QString subject(int k) { return QStringLiteral("taken back %1").arg(k); }
    static QByteArray raw(int k)
    {
        return "Date: " + QDateTime::fromSecsSinceEpoch(when(k)).toString(Qt::RFC2822Date).toLatin1() + "\r\n"
            + runtest::simpleMime(subject(k).toLatin1(), "text " + QByteArray::number(k));
    }
    // Node 2 writes after the stores listed (1-based), once each.
    void injectAfter(runtest::RunFixture &f, QList<int> stores)
    {
        auto o = std::make_shared<archivedb::WriterObserver>();
        auto seen = std::make_shared<int>(0);
        auto other = std::make_shared<AnotherNode>(nodes, f.db->name());
        o->stored = [this, &f, stores, seen, other](qint64 id) {
            if (stores.contains(++*seen))
                other->write(f.app, mailSteward(), id);
        };
        f.app.writerObserver = o;
    }
    // Messages and distinct subjects on every node.
    QStringList counts(runtest::RunFixture &f) const
    {
        return onEveryNode(nodes, f.db->name(),
                           mailSteward() ? QStringLiteral("select count(*), count(distinct subj_fld) from email")
                                         : QStringLiteral("select count(*), count(distinct emsubject) from brc_emails"));
    }
    // Whether every id is a message of the archive.
    bool allStored(runtest::RunFixture &f, const QStringList &ids) const
    {
        const QString in = mailSteward() ? QStringLiteral("select count(*) from email where `id` in (%1)")
                                         : QStringLiteral("select count(*) from brc_emails where emid in (%1)");
        return !ids.isEmpty() && f.scalar(in.arg(ids.join(u','))) == QString::number(QSet<QString>(ids.begin(), ids.end()).size());
    }
};

} // namespace

TEST_P(GaleraTakenBack, ABatchTheClusterTakesBackNeverPassesForStored)
{
    runtest::RunFixture f(GetParam().layout, &nodes[0]);
    ASSERT_TRUE(f.db->ok());
    injectAfter(f, {3});
    // Own tables: the other node's copy of the third email is found in its place.
    const QString expected = QStringLiteral("6\t6");
    const qint64 duplicates = mailSteward() ? 0 : 1;
    if (GetParam().import) {
        QTemporaryDir emls;
        QStringList files;
        for (int k = 0; k < 6; ++k) {
            files << emls.filePath(QStringLiteral("m%1.eml").arg(k));
            QFile file(files.last());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(raw(k));
        }
        f.app.MySQLOpen();
        ASSERT_TRUE(f.app.errMsg.isEmpty()) << f.app.errMsg.toStdString();
        importer::ImportRun run(f.app);
        const importer::Summary s = run.run(files, {});
        EXPECT_TRUE(s.failures.isEmpty()) << importer::failureText(s).toStdString();
        EXPECT_EQ(s.imported, 6 - duplicates);
        EXPECT_EQ(s.duplicates, duplicates);
        EXPECT_EQ(s.conflicts, 1);
        EXPECT_TRUE(allStored(f, s.ids));
    } else {
        QList<mailstore::StoreMessage> store;
        for (int k = 0; k < 6; ++k)
            store << runtest::message(runtest::kInbox, when(k), subject(k), raw(k));
        ASSERT_TRUE(f.writeStore(store));
        f.timedRun();
        const QString log = f.logTexts().join(u'\n');
        EXPECT_TRUE(log.contains(QStringLiteral(" : The archive took back a batch of 3 emails in a conflict with "
                                                "another client (Deadlock")))
            << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral(" : %1 new / %2 duplicates (0 updates) / 0 too old.")
                                     .arg(6 - duplicates)
                                     .arg(duplicates)))
            << log.toStdString();
        EXPECT_EQ(f.app.archiveMissed, 0) << log.toStdString();
        EXPECT_TRUE(allStored(f, f.app.importedIDs)) << log.toStdString();
    }
    EXPECT_EQ(counts(f), QStringList(3, expected));
}

INSTANTIATE_TEST_SUITE_P(Runs, GaleraTakenBack, ::testing::ValuesIn(kRunCases), caseName);

// A duplicate check the cluster takes back more often than it is tried
// again: only that email and its batch wait for the next run, the rest of
// the mailbox is archived.
class GaleraCheckTakenBack : public GaleraTakenBack
{
};

TEST_P(GaleraCheckTakenBack, ACheckTakenBackTooOftenLeavesOnlyItsEmailsForTheNextRun)
{
    runtest::RunFixture f(GetParam().layout, &nodes[0]);
    ASSERT_TRUE(f.db->ok());
    // Not the built-in text: every check asks the server.
    f.app.dbQueryMSCheckDup += u' ';
    QList<mailstore::StoreMessage> store;
    for (int k = 0; k < 6; ++k)
        store << runtest::message(runtest::kInbox, T0 + 600 * k, subject(k), runtest::simpleMime(subject(k).toLatin1(), "text"));
    ASSERT_TRUE(f.writeStore(store));
    // The second email's check is taken back after each of the first four
    // stores of the first: the batch is tried again three times, then left.
    injectAfter(f, {1, 2, 3, 4});
    f.timedRun();
    const QString log = f.logTexts().join(u'\n');
    EXPECT_FALSE(log.contains(QStringLiteral(" : MySQL error: "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(" - taken back 0 (not stored: the archive lost it before it was committed: "
                                            "Deadlock")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(" - taken back 1 (not archived: its duplicate check was taken back in a "
                                            "conflict with another client: Deadlock")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(" : 4 new / 0 duplicates (0 updates) / 0 too old."))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(": a batch or check taken back 4 times: stored again at once 0 times, "
                                            "taken back again 3 times, left for the next run 1 times.")))
        << log.toStdString();
    EXPECT_EQ(f.app.archiveMissed, 2);
    EXPECT_EQ(counts(f), QStringList(3, QStringLiteral("4\t4")));

    // The next run archives the two.
    f.app.writerObserver.reset();
    f.timedRun();
    EXPECT_EQ(f.app.archiveMissed, 0) << f.logTexts().join(u'\n').toStdString();
    EXPECT_EQ(counts(f), QStringList(3, QStringLiteral("6\t6")));
}

INSTANTIATE_TEST_SUITE_P(Runs, GaleraCheckTakenBack, ::testing::Values(kRunCases[2]), caseName);

// Two clients on two nodes, their messages shared in part: timed runs or
// imports, in both layouts.
class GaleraTwoClients : public Galera, public ::testing::WithParamInterface<RunCase>
{
};

TEST_P(GaleraTwoClients, TwoClientsOnTwoNodesStoreEachSharedMessageOnce)
{
    const bool ms = archivefixture::isMailSteward(GetParam().layout);
    App app;
    archivefixture::ArchiveDb db(app, GetParam().layout, QStringLiteral("gal"), &nodes[0]);
    ASSERT_TRUE(db.ok());
    Client a(nodes[0], db.name(), ms), b(nodes[1], db.name(), ms);
    QTemporaryDir emls;
    QStringList first{QStringLiteral("timed")}, second = first;
    if (GetParam().import) {
        first = QStringList{QStringLiteral("import")} + a.writeEmls(messagesOf(false), emls.path());
        second = QStringList{QStringLiteral("import")} + b.writeEmls(messagesOf(true), emls.path());
        ASSERT_EQ(first.size(), kEach + 1);
    } else {
        ASSERT_TRUE(a.writeStore(messagesOf(false)));
        ASSERT_TRUE(b.writeStore(messagesOf(true)));
    }
    const QString subject = ms ? QStringLiteral("subj_fld") : QStringLiteral("emsubject");
    const QString table = ms ? QStringLiteral("email") : QStringLiteral("brc_emails");
    // Of one client's messages ("both K"), how many are there.
    const auto present = [&](bool second) {
        return onEveryNode(nodes, db.name(),
                           QStringLiteral("select count(distinct %1) from %2 where cast(substring(%1, 6) as unsigned) %3")
                               .arg(subject, table,
                                    second ? QStringLiteral("not between %1 and %2").arg(kShared).arg(kEach - 1)
                                           : QStringLiteral("< %1").arg(kEach)));
    };
    a.start(first);
    b.start(second);
    const bool aDone = a.finished(), bDone = b.finished();
    // Whatever the moment left, nothing is there twice and no part is
    // orphaned; a client that said it archived everything did.
    for (const QString &together : onEveryNode(nodes, db.name(), contentsQuery(ms))) {
        const QStringList n = together.split(u'\t');
        ASSERT_EQ(n.size(), 4) << together.toStdString();
        EXPECT_EQ(n[0], n[1]) << a.log().toStdString() << b.log().toStdString();
        EXPECT_EQ(n[3], QStringLiteral("0"));
    }
    if (aDone) {
        EXPECT_EQ(present(false), QStringList(3, QString::number(kEach))) << a.log().toStdString();
    }
    if (bDone) {
        EXPECT_EQ(present(true), QStringList(3, QString::number(kEach))) << b.log().toStdString();
    }
    // A batch still taken back after its retries is named and left to the
    // next run (a slow, busy machine meets the other node more often).
    if (!aDone) {
        a.start(first);
        EXPECT_TRUE(a.finished()) << a.log().toStdString();
    }
    if (!bDone) {
        b.start(second);
        EXPECT_TRUE(b.finished()) << b.log().toStdString();
    }
    EXPECT_EQ(onEveryNode(nodes, db.name(), contentsQuery(ms)), QStringList(3, eachOnce()))
        << a.log().toStdString() << b.log().toStdString();
    EXPECT_TRUE(a.log().contains(QStringLiteral("take turns through the table brc_writer_turns")))
        << a.log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Runs, GaleraTwoClients, ::testing::ValuesIn(kRunCases), caseName);

// An archive run on one node and an import of the same message files on
// another: the two store other forms of one message (the import the
// sender's wall-clock dates, the archive run this machine's), which no key
// tells apart, so they take turns across the cluster in both layouts.
class GaleraTwoPaths : public Galera, public ::testing::WithParamInterface<Layout>
{
};

TEST_P(GaleraTwoPaths, AnArchiveRunAndAnImportOnTwoNodesStoreEachMessageOnce)
{
    constexpr int kCorpus = 300;
    const bool ms = archivefixture::isMailSteward(GetParam());
    App app;
    archivefixture::ArchiveDb db(app, GetParam(), QStringLiteral("gal"), &nodes[0]);
    ASSERT_TRUE(db.ok());
    QTemporaryDir emls;
    ASSERT_TRUE(mailstore::writeEmlCorpus(emls.path(), kCorpus, 29).ok);
    QStringList import{QStringLiteral("import")};
    QDirIterator it(emls.path(), {QStringLiteral("*.eml")}, QDir::Files);
    while (it.hasNext())
        import << it.next();
    ASSERT_EQ(import.size(), kCorpus + 1);
    Client a(nodes[0], db.name(), ms), b(nodes[1], db.name(), ms);
    ASSERT_TRUE(a.writeStoreOf(emls.path()));
    a.start({QStringLiteral("timed")});
    b.start(import);
    const bool aDone = a.finished(), bDone = b.finished();
    if (!aDone) {
        a.start({QStringLiteral("timed")});
        EXPECT_TRUE(a.finished()) << a.log().toStdString();
    }
    if (!bDone) {
        b.start(import);
        EXPECT_TRUE(b.finished()) << b.log().toStdString();
    }
    // Each message by its Message-ID, whichever form it was stored in.
    const QString count = ms ? QStringLiteral("select count(*), count(distinct regexp_substr(headings, "
                                              "'corpus\\\\.29\\\\.[0-9]+')) from email")
                             : QStringLiteral("select count(*), count(distinct regexp_substr(emheader, "
                                              "'corpus\\\\.29\\\\.[0-9]+')) from brc_emails");
    EXPECT_EQ(onEveryNode(nodes, db.name(), count), QStringList(3, QStringLiteral("%1\t%1").arg(kCorpus)))
        << a.log().toStdString() << b.log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Layouts, GaleraTwoPaths, ::testing::Values(Layout::Own, Layout::MailSteward),
                         [](const auto &info) {
                             return std::string(info.param == Layout::Own ? "Own" : "MailSteward");
                         });

TEST_F(Galera, MyISAMTablesAreSaidToStayOnTheirNode)
{
    App app;
    archivefixture::ArchiveDb db(app, Layout::MailStewardUtf8MyISAM, QStringLiteral("gal"), &nodes[0]);
    ASSERT_TRUE(db.ok());
    Client a(nodes[0], db.name(), true);
    ASSERT_TRUE(a.writeStore({0, 1, 2}));
    a.start({QStringLiteral("timed")});
    EXPECT_TRUE(a.finished()) << a.log().toStdString();
    EXPECT_TRUE(a.log().contains(QStringLiteral("which the cluster does not replicate"))) << a.log().toStdString();
    // Nothing of ours where no turn row could help.
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from information_schema.tables where "
                                       "table_schema = database() and table_name = 'brc_writer_turns'")),
              QStringLiteral("0"));
}

TEST_F(Galera, ANodeCutOffFromTheClusterIsToldInPlainWords)
{
    App app;
    archivefixture::ArchiveDb db(app, Layout::Own, QStringLiteral("gal"), &nodes[2]);
    ASSERT_TRUE(db.ok());
    app.MySQLOpen();
    ASSERT_TRUE(app.errMsg.isEmpty()) << app.errMsg.toStdString();
    const auto rejoin = qScopeGuard([&] {
        testenv::runSql(nodes[2], QString(), QStringLiteral("set global wsrep_provider_options = 'gmcast.isolate=0'"));
        EXPECT_TRUE(waitFor(nodes[2], "wsrep_ready", QStringLiteral("ON"), 60));
    });
    testenv::runSql(nodes[2], QString(), QStringLiteral("set global wsrep_provider_options = 'gmcast.isolate=1'"));
    ASSERT_TRUE(waitFor(nodes[2], "wsrep_ready", QStringLiteral("OFF"), 30));

    const QString plain = QStringLiteral("This database server is a node of a Galera cluster that is cut off from the "
                                         "rest of the cluster, so it takes no work until it has joined it again");
    // On the open connection...
    EXPECT_FALSE(app.execSQL(QStringLiteral("select count(*) from brc_emails"), QStringLiteral("S")));
    EXPECT_TRUE(app.errMsg.startsWith(plain)) << app.errMsg.toStdString();
    EXPECT_TRUE(app.errMsg.endsWith(QStringLiteral(" (W2)"))) << app.errMsg.toStdString();
    // ...and when connecting.
    app.MySQLClose();
    app.MySQLOpen();
    EXPECT_TRUE(app.errMsg.startsWith(QStringLiteral("MySQL Connection failed: ") + plain)) << app.errMsg.toStdString();
    EXPECT_FALSE(app.dbConnectionBR->isOpen());
}
