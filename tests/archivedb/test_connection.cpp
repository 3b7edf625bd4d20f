// ArchiveConnection against the test MariaDB: values round trip unchanged
// (bound and escaped), a killed session gives an error text.
#include "app/App.h"
#include "archive_db/archive_connection.h"
#include "common/archive_fixture.h"
#include "common/testenv.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The fixture keeps the port as text, so it is converted here. Text that is no number would become
// port 0, which then shows up as a failed connect in SetUp.
ArchiveConnection::Params paramsFor(const archivefixture::ArchiveDb &db)
{
    ArchiveConnection::Params p;
    p.host = db.server().host;
    p.port = db.server().port.toUInt();
    p.user = db.server().user;
    p.password = db.server().password;
    p.database = db.name();
    return p;
}

// The name goes into SCOPED_TRACE, so a failure inside a loop says which text caused it. The text
// is both what is sent and what must come back.
struct Tricky
{
    const char *name;
    QString text;
};

// Built on the first call and kept for the whole run, so the returned reference stays valid. The
// bound and the escaped test both loop over this list, and a case added here runs through both.
const QList<Tricky> &trickyTexts()
{
    // The "nul" case needs its explicit length: 6 bytes, the NUL and 5 bytes make 12. Without it
    // fromUtf8 would stop at the NUL and the case would only test "before". The "empty" case is a
    // null QString, which compares equal to an empty one, so either may come back.
    static const QList<Tricky> cases = {
        {"quotes", QStringLiteral("O'Brien said \"hi\" '' ; drop table x; --")},
        {"backslashes", QStringLiteral("C:\\path\\ ends in \\")},
        {"escaped quote", QStringLiteral("\\' or 1=1 -- ")},
        {"nul", QString::fromUtf8("before\0after", 12)},
        {"emoji", QString::fromUtf8("mail \xF0\x9F\x93\xA7 and \xF0\x9F\x98\x80, caf\xC3\xA9")},
        {"placeholder-like", QStringLiteral("%sender% %where% _%")},
        {"empty", QString()},
    };
    return cases;
}

// GoogleTest builds a new fixture object for each test, so tests share neither rows nor session
// settings such as sql_mode. A test may alter the table freely.
class ConnectionTest : public ::testing::Test
{
protected:
    App app;
    // Must stay below app, which it is built from, and above c, so that the connection is
    // destroyed before the fixture.
    archivefixture::ArchiveDb db{app, archivefixture::Layout::Empty, QStringLiteral("conn")};
    ArchiveConnection c;

    void SetUp() override
    {
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(c.connect(paramsFor(db))) << c.lastError().toStdString();
        // utf8mb4 is needed for the emoji, which take four bytes each in UTF-8. Apart from id all
        // columns accept null, so tests may insert any subset of them.
        ASSERT_TRUE(c.exec(QStringLiteral("create table v (id int auto_increment primary key, t longtext, "
                                          "b longblob, n bigint, d datetime) default charset=utf8mb4")))
            << c.lastError().toStdString();
    }
};

TEST_F(ConnectionTest, BoundValuesRoundTripUnchanged)
{
    for (const Tricky &t : trickyTexts()) {
        SCOPED_TRACE(t.name);
        QByteArray blob = t.text.toUtf8();
        // 0xFF cannot occur in valid UTF-8 and the NUL would end a C string, so a conversion or a
        // length taken from the terminator would change the blob.
        blob.append('\0').append(char(0xFF)).append(char(0x80));
        // The number is -(2^53 + 1), which a double cannot hold: a detour through double would
        // give -9007199254740992. The date is a leap day and is bound as text.
        ASSERT_TRUE(c.exec(QStringLiteral("insert into v (t, b, n, d) values (?, ?, ?, ?)"),
                           {t.text, blob, qint64(-9007199254740993LL), QStringLiteral("2024-02-29 23:59:58")}))
            << c.lastError().toStdString();
        const qint64 id = c.lastInsertId();
        EXPECT_GT(id, 0);
        // Read back through both protocols: with a bound id and as plain text.
        auto bound = c.query(QStringLiteral("select t, b, n, d from v where id = ?"), {id});
        auto plain = c.query(QStringLiteral("select t, b, n, d from v where id = ") + QString::number(id));
        // The raw pointers are borrowed; bound and plain own the rows until the end of this pass.
        // A failed query gives null, so that is asserted before the first use.
        for (RowSet *rows : {bound.get(), plain.get()}) {
            ASSERT_TRUE(rows) << c.lastError().toStdString();
            ASSERT_EQ(rows->rowCount(), 1);
            EXPECT_EQ(rows->text(0, QStringLiteral("t")), t.text);
            EXPECT_EQ(rows->bytes(0, QStringLiteral("b")), blob);
            EXPECT_EQ(rows->value(0, QStringLiteral("n")).toLongLong(), -9007199254740993LL);
            EXPECT_EQ(rows->text(0, QStringLiteral("d")), QStringLiteral("2024-02-29 23:59:58"));
        }
    }
}

TEST_F(ConnectionTest, LargeAndPiecewiseValuesRoundTripOnAReusedStatement)
{
    // Above the size that is sent in pieces, with an odd length, and bytes
    // that no text conversion may touch.
    QByteArray big(3 * 1024 * 1024 + 7, Qt::Uninitialized);
    // For example i = 1 gives 32 and i = 4 gives 131, so bytes above 127 occur. The pattern
    // repeats every 1024 bytes; a lost stretch of that length shows only in the size, which the
    // comparison covers too.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 131) >> 2);
    // U+00E9 takes two bytes in UTF-8, so 1048579 of them and "end" make 2097161 bytes: the text
    // parameter is large as well.
    const QString bigText = QString(1024 * 1024 + 3, QChar(0x00E9)) + QStringLiteral("end");
    // The blob is either one byte array or a list of pieces. For a list, expected is the pieces
    // joined in order, with an empty piece adding nothing: "ab", "" and "c" give "abc".
    struct Case
    {
        const char *name;
        QVariant blob;
        QByteArray expected;
    };
    // The order counts: "tiny" comes after the large values, so data left over from an earlier run
    // of the statement would show up in its row.
    const QList<Case> cases = {
        {"one large value", big, big},
        {"large pieces", QVariant::fromValue(QByteArrayList{QByteArrayLiteral("0         \n"), big}),
         QByteArrayLiteral("0         \n") + big},
        {"small pieces", QVariant::fromValue(QByteArrayList{QByteArrayLiteral("ab"), QByteArray(), "c"}),
         QByteArrayLiteral("abc")},
        {"small after large", QByteArrayLiteral("tiny"), QByteArrayLiteral("tiny")},
    };
    // All inserts of this test use exactly this text, also after the failure and the table changes
    // below, so that a kept statement can be met again.
    const QString insert = QStringLiteral("insert into v (t, b, n) values (?, ?, ?)");
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(c.exec(insert, {bigText, k.blob, qint64(7)})) << c.lastError().toStdString();
        auto rows = c.query(QStringLiteral("select t, b, n from v where id = ?"), {c.lastInsertId()});
        ASSERT_TRUE(rows && rows->rowCount() == 1) << c.lastError().toStdString();
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both values, megabytes of
        // them, on a failure.
        EXPECT_TRUE(rows->bytes(0, QStringLiteral("b")) == k.expected);
        EXPECT_TRUE(rows->text(0, QStringLiteral("t")) == bigText);
        EXPECT_EQ(rows->value(0, QStringLiteral("n")).toLongLong(), 7);
    }
    // A statement that failed, and one whose table changed under it, still
    // run right the next time.
    ASSERT_TRUE(c.exec(QStringLiteral("delete from v")));
    // The loop left four rows with n = 7. They had to be deleted first, or the unique key could
    // not be added.
    ASSERT_TRUE(c.exec(QStringLiteral("alter table v add unique key v_n (n)"))) << c.lastError().toStdString();
    ASSERT_TRUE(c.exec(insert, {QStringLiteral("a"), QByteArray("x"), qint64(1)}));
    // A second row with n = 1 breaks the unique key. The value is the large one, so the refusal
    // concerns a statement that had long data to send; 1062 is the server's number for a duplicate
    // entry.
    EXPECT_FALSE(c.exec(insert, {QStringLiteral("b"), big, qint64(1)}));
    EXPECT_EQ(c.lastErrorNumber(), 1062u);
    ASSERT_TRUE(c.exec(insert, {QStringLiteral("c"), big, qint64(2)})) << c.lastError().toStdString();
    // The new first column shifts the position of all others. The insert names its columns, so it
    // stays valid and extra takes its default.
    ASSERT_TRUE(c.exec(QStringLiteral("alter table v add column extra int not null default 5 first")));
    ASSERT_TRUE(c.exec(insert, {QStringLiteral("d"), QByteArray("y"), qint64(3)})) << c.lastError().toStdString();
    // "b" is absent because its insert was refused. The length check below shows that the row
    // after the refusal holds exactly one copy of the large value.
    EXPECT_EQ(db.scalar(QStringLiteral("select group_concat(t order by n) from v")), QStringLiteral("a,c,d"));
    EXPECT_EQ(db.scalar(QStringLiteral("select length(b) from v where n = 2")), QString::number(big.size()));
}

// An invalid QVariant is bound as SQL null and must come back invalid, not as an empty string or
// 0. Column d is not in the insert and is null by default.
TEST_F(ConnectionTest, NullValuesAndColumnsComeBackInvalid)
{
    ASSERT_TRUE(c.exec(QStringLiteral("insert into v (t, b, n) values (?, ?, ?)"), {QVariant(), QVariant(), QVariant()}));
    auto rows = c.query(QStringLiteral("select t, b, n, d from v where id = ?"), {c.lastInsertId()});
    ASSERT_TRUE(rows);
    for (int col = 0; col < 4; ++col)
        EXPECT_FALSE(rows->value(0, col).isValid()) << col;
}

// By default a backslash starts an escape, so a text ending in one would swallow the closing
// quote. With NO_BACKSLASH_ESCAPES it is a plain character and a quote can only be doubled. The
// escaping has to follow the mode of the session.
TEST_F(ConnectionTest, EscapedTextStaysOneLiteralInBothQuotingModes)
{
    for (const char *mode : {"", "NO_BACKSLASH_ESCAPES"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(c.exec(QStringLiteral("set session sql_mode = '%1'").arg(QLatin1String(mode))));
        for (const Tricky &t : trickyTexts()) {
            SCOPED_TRACE(t.name);
            // The second column shows that the literal ended at its own closing quote: text that
            // broke out would cause an error or change what y returns.
            auto rows = c.query(QStringLiteral("select '") + c.escape(t.text) + QStringLiteral("' as x, 1 as y"));
            ASSERT_TRUE(rows) << c.lastError().toStdString();
            ASSERT_EQ(rows->rowCount(), 1);
            EXPECT_EQ(rows->text(0, QStringLiteral("x")), t.text);
            EXPECT_EQ(rows->value(0, QStringLiteral("y")).toLongLong(), 1);
        }
    }
}

// Two values for one placeholder must be refused with an error text. The unknown table checks that
// the server's own message and number get through.
TEST_F(ConnectionTest, WrongValueCountAndBadStatementAreErrorsNotCrashes)
{
    EXPECT_FALSE(c.exec(QStringLiteral("insert into v (t) values (?)"), {QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(c.lastError().isEmpty());
    EXPECT_EQ(c.query(QStringLiteral("select * from no_such_table")), nullptr);
    EXPECT_NE(c.lastError().indexOf(QStringLiteral("no_such_table")), -1);
    EXPECT_NE(c.lastErrorNumber(), 0u);
    // The connection is still usable afterwards.
    EXPECT_TRUE(c.isConnected());
    EXPECT_TRUE(c.query(QStringLiteral("select 1")));
}

TEST_F(ConnectionTest, ServerCannotReadLocalFiles)
{
    // With "local" the server asks the client to send the file, so it is the client side that has
    // to refuse. The count then shows that no row arrived.
    EXPECT_FALSE(c.exec(QStringLiteral("load data local infile '/etc/hostname' into table v (t)")));
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from v")), QStringLiteral("0"));
}

TEST_F(ConnectionTest, TransactionRollbackLeavesNothing)
{
    // Rollback needs a transactional engine, whatever the server's default is. The change must
    // come before begin(), because alter table commits an open transaction.
    ASSERT_TRUE(c.exec(QStringLiteral("alter table v engine=InnoDB")));
    ASSERT_TRUE(c.begin());
    ASSERT_TRUE(c.exec(QStringLiteral("insert into v (t) values (?)"), {QStringLiteral("gone")}));
    ASSERT_TRUE(c.rollback());
    EXPECT_EQ(db.scalar(QStringLiteral("select count(*) from v")), QStringLiteral("0"));
}

TEST_F(ConnectionTest, SessionKilledMidStatementGivesErrorText)
{
    const qint64 id = c.connectionId();
    ASSERT_GT(id, 0);
    // A separate client process does the kill, since this thread is blocked in its own query. Its
    // one second of sleep gives the query below time to start.
    QProcess killer;
    QStringList args{QStringLiteral("--protocol=TCP"), QStringLiteral("-h"), db.server().host,
                     QStringLiteral("-P"),             db.server().port,  QStringLiteral("-u"),
                     db.server().user,                 QStringLiteral("-e"),
                     QStringLiteral("select sleep(1); kill connection %1").arg(id)};
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    // The client reads the password from the environment, so it neither prompts nor shows it among
    // the arguments.
    pe.insert(QStringLiteral("MYSQL_PWD"), db.server().password);
    killer.setProcessEnvironment(pe);
    killer.start(QStringLiteral("mariadb"), args);
    ASSERT_TRUE(killer.waitForStarted(10000));

    QElapsedTimer t;
    t.start();
    auto rows = c.query(QStringLiteral("select sleep(30)"));
    // Well below the 30 seconds of the sleep, so returning in time means the kill ended it.
    EXPECT_LT(t.elapsed(), 20000);
    // A killed sleep either returns 1 or fails; the next statement must fail cleanly.
    if (rows)
        rows = c.query(QStringLiteral("select 1"));
    EXPECT_EQ(rows, nullptr);
    EXPECT_FALSE(c.lastError().isEmpty());
    EXPECT_FALSE(c.isConnected());
    killer.waitForFinished(10000);
}

// Needs no database and so no fixture. The same connection object is used for both failures, which
// also covers a connect after a failed one.
TEST(ConnectionFailure, UnreachableAndRefusedGiveErrorsQuickly)
{
    testenv::MySqlServer s;
    ASSERT_TRUE(testenv::mysqlServer(s));
    ArchiveConnection c;
    ArchiveConnection::Params p;
    p.host = s.host;
    p.port = s.port.toUInt();
    p.user = s.user;
    // The prefix makes it differ from the real password whatever that is.
    p.password = QStringLiteral("wrong-") + s.password;
    EXPECT_FALSE(c.connect(p));
    EXPECT_NE(c.lastError().indexOf(QStringLiteral("Access denied")), -1) << c.lastError().toStdString();
    EXPECT_FALSE(c.isConnected());
    EXPECT_EQ(c.query(QStringLiteral("select 1")), nullptr);

    p.password = s.password;
    p.port = 1; // nothing listens there
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(c.connect(p));
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_FALSE(c.lastError().isEmpty());
}

} // namespace
