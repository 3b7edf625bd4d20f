// App's archive operations on the test MariaDB: open/close, the statement
// runner, deleting a message, the newest archived date, the archive check.
#include "app/App.h"
#include "archive_db/archive_connection.h"
#include "common/archive_fixture.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

using archivefixture::ArchiveDb;
using archivefixture::Layout;

// Ends each line of the reports that MySQLCheck gives about tables.
const QString CR(QChar(13));

TEST(MySQLOpen, ReusesAnOpenConnectionAndReopensADroppedOne)
{
    App app;
    ArchiveDb db(app, Layout::Empty);
    ASSERT_TRUE(db.ok());
    app.MySQLOpen();
    ASSERT_TRUE(app.dbConnectionBR->isOpen()) << app.errMsg.toStdString();
    EXPECT_EQ(app.errMsg, QString());
    ArchiveConnection *first = app.dbConnectionBR.get();
    // The server numbers its sessions, so an unchanged id shows that the second MySQLOpen kept the
    // session, and not merely the same connection object.
    const qint64 session = first->connectionId();
    app.MySQLOpen();
    EXPECT_EQ(app.dbConnectionBR.get(), first);
    EXPECT_EQ(app.dbConnectionBR->connectionId(), session);
    EXPECT_EQ(app.errMsg, QString());

    // The session carries utf8mb4 and no NO_BACKSLASH_ESCAPES, whatever the server's default.
    auto rows = app.execSQL(QStringLiteral("select @@character_set_client as cs, @@sql_mode as m"), QStringLiteral("S"));
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->text(0, QStringLiteral("cs")), QStringLiteral("utf8mb4"));
    EXPECT_FALSE(rows->text(0, QStringLiteral("m")).contains(QStringLiteral("NO_BACKSLASH_ESCAPES")));

    // The server ends the session behind the client's back. The next statement has to notice this,
    // connect again and still deliver its rows; the new id below proves that it was not the old
    // session that answered.
    db.sql(QStringLiteral("kill connection %1").arg(session));
    rows = app.execSQL(QStringLiteral("select 1 as one"), QStringLiteral("S"));
    ASSERT_TRUE(rows) << app.errMsg.toStdString();
    EXPECT_NE(app.dbConnectionBR->connectionId(), session);

    app.MySQLClose();
    EXPECT_FALSE(app.dbConnectionBR->isOpen());
    app.MySQLClose(); // nothing open: nothing happens
}

TEST(MySQLOpen, LocalhostIsTheSocketAnyOtherNameTcp)
{
    App app;
    ArchiveDb db(app, Layout::Own);
    ASSERT_TRUE(db.ok());
    ASSERT_FALSE(db.server().socket.isEmpty());
    // Where a MySQL client finds the socket; nothing listens on TCP port 1.
    const QByteArray before = qgetenv("MYSQL_UNIX_PORT");
    qputenv("MYSQL_UNIX_PORT", db.server().socket.toLocal8Bit());
    app.MySQL[0] = QStringLiteral("localhost");
    // With "localhost" the port must not matter: connecting although port 1 is set shows that the
    // socket was used.
    app.MySQL[1] = QStringLiteral("1");
    app.MySQLOpen();
    EXPECT_EQ(app.errMsg, QString());
    auto rows = app.execSQL(QStringLiteral("select current_user() as u"), QStringLiteral("S"));
    ASSERT_TRUE(rows) << app.errMsg.toStdString();
    // current_user() names the account the server matched, here one that is bound to localhost.
    EXPECT_TRUE(rows->text(0, QStringLiteral("u")).endsWith(QStringLiteral("@localhost")));
    EXPECT_EQ(app.MySQLCheck(), QString());
    EXPECT_EQ(app.MySQL[0], QStringLiteral("localhost"));

    // The port is still 1. A numeric address goes over TCP, so the same settings now have to fail.
    app.MySQL[0] = QStringLiteral("127.0.0.1");
    app.MySQLOpen();
    EXPECT_TRUE(app.errMsg.startsWith(QStringLiteral("MySQL Connection failed: "))) << app.errMsg.toStdString();
    qputenv("MYSQL_UNIX_PORT", before);
}

TEST(MySQLOpen, FailuresAndIncompleteSettings)
{
    App app;
    ArchiveDb db(app, Layout::Empty);
    ASSERT_TRUE(db.ok());
    app.MySQL[3] = QStringLiteral("wrong password");
    app.MySQLOpen();
    EXPECT_TRUE(app.errMsg.startsWith(QStringLiteral("MySQL Connection failed: Access denied"))) << app.errMsg.toStdString();
    EXPECT_FALSE(app.dbConnectionBR->isOpen());

    db.configure(app);
    // Entry 4 is the database name. Incomplete settings count as "not set up" and not as a
    // failure: no connection is opened and no error text is left.
    app.MySQL[4].clear();
    app.MySQLOpen();
    EXPECT_EQ(app.errMsg, QString());
    EXPECT_FALSE(app.dbConnectionBR->isOpen());
    // A null result can come with an empty errMsg, so a caller must test the result itself and not
    // rely on the error text.
    EXPECT_EQ(app.execSQL(QStringLiteral("select 1"), QStringLiteral("S")), nullptr);
    EXPECT_EQ(app.errMsg, QString());
}

// The second argument of execSQL, not the statement, decides whether a row set comes back, and its
// case does not matter for "u". The cases share one table and run in order, so each count builds
// on the deletions before it.
TEST(ExecSQL, KindsAndErrors)
{
    App app;
    ArchiveDb db(app, Layout::Own);
    ASSERT_TRUE(db.ok());
    ASSERT_EQ(db.sql(QStringLiteral("insert into brc_emails (emsubject) values ('a'), ('b'), ('c');")), QString());

    struct Case
    {
        const char *kind;
        QString statement;
        // Whether execSQL gives a row set, even an empty one, instead of null.
        bool rows;
        // Number of rows left in brc_emails once the statement has run.
        QString remaining;
    };
    // From three rows the two updates leave 3, deleting 'c' leaves 2 and deleting 'b' leaves 1.
    // That last deletion runs as kind "S" and still yields a non-null row set.
    const QList<Case> cases = {
        {"U", QStringLiteral("update brc_emails set emmailbox = 'x' where emsubject = 'a'"), false, QStringLiteral("3")},
        {"u", QStringLiteral("update brc_emails set emmailbox = 'y' where emsubject = 'b'"), false, QStringLiteral("3")},
        {"d", QStringLiteral("delete from brc_emails where emsubject = 'c'"), false, QStringLiteral("2")},
        {"S", QStringLiteral("delete from brc_emails where emsubject = 'b'"), true, QStringLiteral("1")},
        {"S", QStringLiteral("select emsubject from brc_emails"), true, QStringLiteral("1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement.toStdString());
        auto rows = app.execSQL(c.statement, QString::fromLatin1(c.kind));
        EXPECT_EQ(bool(rows), c.rows);
        EXPECT_EQ(app.errMsg, QString());
        EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from brc_emails")), c.remaining);
    }
    // Just the row 'a' is left, so its mailbox shows that the first update was really carried out.
    EXPECT_EQ(db.scalar(QStringLiteral("select emmailbox from brc_emails")), QStringLiteral("x"));

    // A failing statement gives null for both kinds, and the error text carries the server's
    // message before the mark (W2).
    for (const char *kind : {"S", "A"}) {
        EXPECT_EQ(app.execSQL(QStringLiteral("select nope from brc_emails"), QString::fromLatin1(kind)), nullptr);
        EXPECT_TRUE(app.errMsg.endsWith(QStringLiteral(" (W2)"))) << app.errMsg.toStdString();
        EXPECT_TRUE(app.errMsg.contains(QStringLiteral("nope"))) << app.errMsg.toStdString();
    }
}

// Runs the same steps on both table layouts: a refused id, a deletion that the server blocks, then
// one that succeeds. Message 42 is the one to delete; 43 is there to show that nothing else goes.
TEST(DeleteEmail, RemovesEveryRowOrNoneInBothLayouts)
{
    struct Case
    {
        Layout layout;
        const char *fill;
        // Installs a trigger that raises an error whenever a message row is deleted, which makes
        // the deletion fail at that table.
        const char *blocked;
        // One query for each table that holds something of message 42; all of them must agree on
        // "all there" or "all gone".
        QStringList counts;
    };
    const QList<Case> cases = {
        {Layout::Own,
         "insert into brc_emails (emid, emsubject) values (42, 'x'), (43, 'keep');"
         "insert into brc_attachments (atemid, atfile_name) values (42, 'a'), (42, 'b'), (43, 'c');",
         "create trigger block_delete before delete on brc_emails for each row "
         "signal sqlstate '45000' set message_text = 'blocked by test'",
         {QStringLiteral("select count(*) from brc_emails where emid = 42"),
          QStringLiteral("select count(*) from brc_attachments where atemid = 42")}},
        {Layout::MailSteward,
         "insert into email (`id`, subj_fld) values (42, 'x'), (43, 'keep');"
         "insert into attachments (`id`, filename_fld) values (42, 'a'), (43, 'c');"
         "insert into origemail (`id`, orig_fld) values (42, 'src'), (43, 'src');"
         "insert into tags (`id`, project) values (42, 'p'), (43, 'p');",
         "create trigger block_delete before delete on email for each row "
         "signal sqlstate '45000' set message_text = 'blocked by test'",
         {QStringLiteral("select count(*) from email where `id` = 42"),
          QStringLiteral("select count(*) from attachments where `id` = 42"),
          QStringLiteral("select count(*) from origemail where `id` = 42"),
          QStringLiteral("select count(*) from tags where `id` = 42")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layout == Layout::Own ? "own" : "MailSteward");
        App app;
        ArchiveDb db(app, c.layout);
        ASSERT_TRUE(db.ok());
        ASSERT_EQ(db.sql(QString::fromLatin1(c.fill)), QString());
        auto counts = [&] {
            QStringList out;
            for (const QString &q : c.counts)
                out << db.scalar(q);
            return out;
        };
        // In the own layout this is 1 message and 2 attachments, in the other one row in each of
        // the four tables.
        const QStringList before = counts();

        // Id 0 stands for no message: the call reports failure and changes nothing.
        app.deleteEmail(0);
        EXPECT_FALSE(app.lastDeleteOk);
        EXPECT_EQ(counts(), before);

        // The message row cannot go: nothing of the message goes.
        ASSERT_EQ(db.sql(QString::fromLatin1(c.blocked)), QString());
        app.deleteEmail(42);
        EXPECT_FALSE(app.lastDeleteOk);
        EXPECT_TRUE(app.errMsg.contains(QStringLiteral("blocked by test"))) << app.errMsg.toStdString();
        // Unchanged counts in the other tables are the point here: a message that stays must not
        // lose its attachments, source or tags.
        EXPECT_EQ(counts(), before);

        // With the trigger gone the same call has to succeed, which shows that the trigger alone
        // stood in its way.
        ASSERT_EQ(db.sql(QStringLiteral("drop trigger block_delete")), QString());
        // Emptied by hand, so that the check below sees just what the second attempt leaves.
        app.errMsg.clear();
        app.deleteEmail(42);
        EXPECT_TRUE(app.lastDeleteOk);
        EXPECT_EQ(app.errMsg, QString());
        for (const QString &n : counts())
            EXPECT_EQ(n, QStringLiteral("0"));
        // The other message is untouched.
        EXPECT_EQ(db.scalar(c.layout == Layout::Own ? QStringLiteral("select count(*) from brc_emails")
                                                    : QStringLiteral("select count(*) from email")),
                  QStringLiteral("1"));
    }
}

TEST(GetStartDateFromDB, LastRowWinsAndNoRowKeepsTheValue)
{
    App app;
    ArchiveDb db(app, Layout::Own);
    ASSERT_TRUE(db.ok());
    app.ArchDateFrom = 0;
    app.getStartDateFromDB(); // empty archive
    EXPECT_EQ(app.ArchDateFrom, 0);

    // Gives two rows, 5 and then 7; the value of the last row stays.
    app.dbQueryBRLastDate = QStringLiteral("select 5 as zzdateunix union all select 7");
    app.getStartDateFromDB();
    EXPECT_EQ(app.ArchDateFrom, 7);

    // brc_emails is empty, so this query gives no row and the 7 from before must survive.
    app.dbQueryBRLastDate = QStringLiteral("select 5 as zzdateunix from brc_emails");
    app.getStartDateFromDB();
    EXPECT_EQ(app.ArchDateFrom, 7);

    // The date text is read in this machine's zone, whatever the server's is.
    const QByteArray oldTz = qgetenv("TZ");
    // "EST5" is a POSIX zone five hours behind UTC without summer time, so it needs no zone files
    // and holds on any date.
    qputenv("TZ", "EST5");
    // Makes the C library take up the changed TZ.
    tzset();
    // Both columns are given and they disagree, so the result shows that the date text is
    // preferred to the number. 14:08:10 in this zone is 19:08:10 UTC.
    app.dbQueryBRLastDate = QStringLiteral("select 1 as zzdateunix, '2024-03-05 14:08:10' as zzdatetext");
    app.getStartDateFromDB();
    EXPECT_EQ(app.ArchDateFrom, QDateTime(QDate(2024, 3, 5), QTime(19, 8, 10), Qt::UTC).toSecsSinceEpoch());
    // The environment belongs to the whole process and would reach later tests. An absent TZ is
    // removed again, because an empty one would mean UTC.
    if (oldTz.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
    // A known value, to show that the failing query below leaves it alone.
    app.ArchDateFrom = 7;

    app.dbQueryBRLastDate = QStringLiteral("select nope as zzdateunix from brc_emails");
    app.getStartDateFromDB();
    EXPECT_EQ(app.ArchDateFrom, 7);
    EXPECT_TRUE(app.errMsg.endsWith(QStringLiteral(" (W2)")));
}

// Checks that the settings are examined in a fixed order and that the first gap is the one
// reported. No database is set up here: each case has to be refused with the connection left
// closed.
TEST(MySQLCheck, SettingsErrorsInOrder)
{
    App app;
    app.loadStatements();
    // A new App has an empty list here; the six blank entries stand for a tunnel that is not
    // filled in.
    app.SSH = QStringList(6, QString());
    struct Case
    {
        const char *name;
        QStringList mysql;
        QString report;
    };
    // The entries are, in order: server, port, user, password, database, the switch for Mail
    // Steward tables and the switch for the tunnel. With everything empty the server is reported
    // first (M0). With the tunnel on, an empty server passes and the port is refused instead (M1).
    const QList<Case> cases = {
        {"all empty", QStringList(7, QString()), App::ltErrorMySQL1() + QStringLiteral(" (M0)")},
        {"tunnel, no server",
         {QString(), QString(), QString(), QString(), QString(), QString(), QStringLiteral("1")},
         App::ltErrorMySQL2() + QStringLiteral(" (M1)")},
        {"port 0", {QStringLiteral("127.0.0.1"), QStringLiteral("0"), QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("d"), QString(), QString()},
         App::ltErrorMySQL2() + QStringLiteral(" (M1)")},
        {"no user", {QStringLiteral("127.0.0.1"), QStringLiteral("3306"), QString(), QStringLiteral("p"), QStringLiteral("d"), QString(), QString()},
         App::ltErrorMySQL3() + QStringLiteral(" (M3)")},
        {"no password", {QStringLiteral("127.0.0.1"), QStringLiteral("3306"), QStringLiteral("u"), QString(), QStringLiteral("d"), QString(), QString()},
         App::ltErrorMySQL4() + QStringLiteral(" (M4)")},
        {"no database", {QStringLiteral("127.0.0.1"), QStringLiteral("3306"), QStringLiteral("u"), QStringLiteral("p"), QString(), QString(), QString()},
         App::ltErrorMySQL5() + QStringLiteral(" (M5)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        app.MySQL = c.mysql;
        EXPECT_EQ(app.MySQLCheck(), c.report);
        EXPECT_FALSE(app.dbConnectionBR->isOpen());
    }
    EXPECT_EQ(app.MySQL[0], QStringLiteral("127.0.0.1")); // the tunnel case set it
}

// The program creates its own two tables when they are missing, but merely reports missing Mail
// Steward tables. Both happen within MySQLCheck, which closes its connection afterwards.
TEST(MySQLCheck, CreatesOwnTablesAndReportsMissingMailStewardTables)
{
    App app;
    ArchiveDb db(app, Layout::Empty);
    ASSERT_TRUE(db.ok());
    // Tables whose names only match "brc_..." as a pattern do not count.
    ASSERT_EQ(db.sql(QStringLiteral("create table brcXemails (i int); create table brcXattachments (i int);")), QString());
    // In an SQL pattern "_" matches any one character, so brcXemails would pass for brc_emails.
    // Both lines about creation show that the lookalikes were not counted.
    EXPECT_EQ(app.MySQLCheck(), QStringLiteral("Brindlecot table 'brc_emails' created.") + CR
                                    + QStringLiteral("Brindlecot table 'brc_attachments' created.") + CR);
    EXPECT_FALSE(app.dbConnectionBR->isOpen());
    // InnoDB can roll back, which an all-or-nothing deletion across several tables depends on.
    EXPECT_EQ(db.scalar(QStringLiteral("select engine from information_schema.tables where table_schema = database() "
                                       "and table_name = 'brc_emails'")),
              QStringLiteral("InnoDB"));
    // The second check finds the tables made by the first and has nothing to report.
    EXPECT_EQ(app.MySQLCheck(), QString());

    // Switches to the Mail Steward layout, whose four tables are absent from this database.
    app.MySQL[5] = QStringLiteral("1");
    EXPECT_EQ(app.MySQLCheck(), QStringLiteral("Mail Steward Pro table 'email' not found.") + CR
                                    + QStringLiteral("Mail Steward Pro table 'attachments' not found.") + CR
                                    + QStringLiteral("Mail Steward Pro table 'origemail' not found.") + CR
                                    + QStringLiteral("Mail Steward Pro table 'tags' not found.") + CR);
    // A table with a single column is enough to drop "tags" from the report: tables are looked up
    // by name, not by their columns. The other three are still missing, so the check before did
    // not create them.
    ASSERT_EQ(db.sql(QStringLiteral("create table tags (`id` int);")), QString());
    EXPECT_EQ(app.MySQLCheck(), QStringLiteral("Mail Steward Pro table 'email' not found.") + CR
                                    + QStringLiteral("Mail Steward Pro table 'attachments' not found.") + CR
                                    + QStringLiteral("Mail Steward Pro table 'origemail' not found.") + CR);
    EXPECT_FALSE(app.dbConnectionBR->isOpen());

    app.MySQL[3] = QStringLiteral("wrong");
    EXPECT_TRUE(app.MySQLCheck().startsWith(QStringLiteral("MySQL Connection failed: ")));
    // The failure is handed back as the report, and errMsg is left empty.
    EXPECT_EQ(app.errMsg, QString());
}

// The two dots in a row leave an empty part in the host name, which makes it invalid. The report
// must quote the name and end in its own mark, (M0.a).
TEST(MySQLCheck, UnresolvableServerGivesAText)
{
    App app;
    ArchiveDb db(app, Layout::Empty);
    ASSERT_TRUE(db.ok());
    app.MySQL[0] = QStringLiteral("bad..name"); // rejected before any name server is asked
    const QString report = app.MySQLCheck();
    EXPECT_TRUE(report.endsWith(QStringLiteral(" (M0.a)"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("bad..name")));
    EXPECT_FALSE(app.dbConnectionBR->isOpen());
}

// The counterpart to the missing tables above: with all four present the report is empty, which
// means that the check has passed.
TEST(MySQLCheck, FullMailStewardLayoutPasses)
{
    App app;
    ArchiveDb db(app, Layout::MailSteward);
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(app.MySQLCheck(), QString());
}

} // namespace
