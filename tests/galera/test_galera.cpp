// The archive on a three-node Galera cluster (scripts/servers starts it):
// two clients on two nodes store each shared message once in the own
// tables (the fingerprint key, certified across the cluster, with batches
// that lose to the other node's stored again at once) and in MailSteward
// tables (the turn row every batch writes first); a run on MyISAM tables
// says the cluster keeps them per node; a node cut off from the cluster is
// told in plain words.
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>

#include "archive_db/archive_connection.h"
#include "archiver/two_clients.h"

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

} // namespace

TEST_F(Galera, TwoClientsOnTwoNodesStoreEachSharedMessageOnce)
{
    App app;
    archivefixture::ArchiveDb db(app, Layout::Own, QStringLiteral("gal"), &nodes[0]);
    ASSERT_TRUE(db.ok());
    Client a(nodes[0], db.name(), false), b(nodes[1], db.name(), false);
    timedRunsTogether(a, b);
    // Read once the node has applied everything the cluster committed before.
    const QString read = testenv::runSql(nodes[0], db.name(),
                                         QStringLiteral("set session wsrep_sync_wait = 1; select count(*), "
                                                        "count(distinct emsubject), (select count(*) from "
                                                        "brc_attachments) from brc_emails"))
                             .trimmed();
    const int n = 2 * kEach - kShared;
    EXPECT_EQ(read, QStringLiteral("%1\t%1\t%2").arg(n).arg((n + 3) / 4)) << a.log().toStdString() << b.log().toStdString();
}

// MailSteward tables get no key of ours; timed runs and imports alike.
class GaleraMailSteward : public Galera, public ::testing::WithParamInterface<bool>
{
protected:
    bool import() const { return GetParam(); }
};

TEST_P(GaleraMailSteward, TwoClientsOnTwoNodesStoreEachSharedMessageOnce)
{
    App app;
    archivefixture::ArchiveDb db(app, Layout::MailSteward, QStringLiteral("gal"), &nodes[0]);
    ASSERT_TRUE(db.ok());
    Client a(nodes[0], db.name(), true), b(nodes[1], db.name(), true);
    QTemporaryDir emls;
    QStringList first{QStringLiteral("timed")}, second = first;
    if (import()) {
        first = QStringList{QStringLiteral("import")} + a.writeEmls(messagesOf(false), emls.path());
        second = QStringList{QStringLiteral("import")} + b.writeEmls(messagesOf(true), emls.path());
        ASSERT_EQ(first.size(), kEach + 1);
    } else {
        ASSERT_TRUE(a.writeStore(messagesOf(false)));
        ASSERT_TRUE(b.writeStore(messagesOf(true)));
    }
    const auto read = [&] {
        return testenv::runSql(nodes[0], db.name(),
                               QStringLiteral("set session wsrep_sync_wait = 1; ") + contentsQuery(true))
            .trimmed();
    };
    a.start(first);
    b.start(second);
    const bool aDone = a.finished(), bDone = b.finished();
    // Whatever the moment left, nothing is there twice and no part is orphaned.
    const QStringList together = read().split(u'\t');
    ASSERT_EQ(together.size(), 4);
    EXPECT_EQ(together[0], together[1]) << a.log().toStdString() << b.log().toStdString();
    EXPECT_EQ(together[3], QStringLiteral("0"));
    // A batch still taken back after its retries is the next run's (a slow,
    // busy machine meets the other node more often).
    if (!aDone) {
        a.start(first);
        EXPECT_TRUE(a.finished()) << a.log().toStdString();
    }
    if (!bDone) {
        b.start(second);
        EXPECT_TRUE(b.finished()) << b.log().toStdString();
    }
    EXPECT_EQ(read(), eachOnce()) << a.log().toStdString() << b.log().toStdString();
    EXPECT_TRUE(a.log().contains(QStringLiteral("take turns through the table brc_writer_turns")))
        << a.log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Runs, GaleraMailSteward, ::testing::Bool(),
                         [](const auto &info) { return info.param ? std::string("Imports") : std::string("TimedRuns"); });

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
