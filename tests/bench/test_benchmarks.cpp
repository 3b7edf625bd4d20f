// The benchmark programs as a user runs them against the private MariaDB:
// what they leave in the server afterwards.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include "common/testenv.h"

namespace {

bool databaseExists(const testenv::MySqlServer &s, const QString &name)
{
    return testenv::runSql(s, QString(),
                           QStringLiteral("select count(*) from information_schema.schemata where schema_name = '%1';")
                               .arg(name))
               .trimmed()
        == QLatin1String("1");
}

// A database that search_bench did not make is never dropped; one it made
// goes unless --keep asks otherwise.
TEST(Benchmarks, SearchBenchDropsOnlyWhatItMade)
{
    testenv::MySqlServer s;
    ASSERT_TRUE(testenv::mysqlServer(s));
    const QString db = QStringLiteral("sbench_own_41");
    testenv::dropDatabase(s, db);
    const struct
    {
        QStringList args;
        bool before, after;
    } steps[] = {
        {{"--keep"}, false, true},   // made and kept
        {{"--reuse"}, true, true},   // taken as it is: left in place
        {{"--reuse"}, true, true},   // still there for the next one
        {{}, true, false},           // made afresh, not kept
        {{"--reuse"}, false, false}, // nothing to reuse: made, then dropped
    };
    for (const auto &step : steps) {
        EXPECT_EQ(databaseExists(s, db), step.before) << step.args.join(' ').toStdString();
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/search_bench"),
                QStringList{"--messages", "41", "--layout", "own", "--only", "1", "--runs", "1", "--host", s.host,
                            "--port", s.port, "--user", s.user}
                    + step.args);
        ASSERT_TRUE(p.waitForFinished(120000)) << "search_bench did not finish";
        EXPECT_EQ(p.exitCode(), 0) << step.args.join(' ').toStdString() << "\n"
                                   << p.readAllStandardOutput().toStdString();
        EXPECT_EQ(databaseExists(s, db), step.after) << step.args.join(' ').toStdString();
    }
    testenv::dropDatabase(s, db);
}

// The MailSteward searches run with `tags` emptied and cut to one row; the
// database is left with the rows the fill wrote, also after a run that was
// cut short left them set aside.
TEST(Benchmarks, SearchBenchPutsTheTagRowsBack)
{
    testenv::MySqlServer s;
    ASSERT_TRUE(testenv::mysqlServer(s));
    const QString db = QStringLiteral("sbench_ms_60");
    testenv::dropDatabase(s, db);
    const auto bench = [&](const QStringList &args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/search_bench"),
                QStringList{"--messages", "60", "--layout", "ms", "--only", "1", "--runs", "1", "--host", s.host,
                            "--port", s.port, "--user", s.user}
                    + args);
        EXPECT_TRUE(p.waitForFinished(120000)) << "search_bench did not finish";
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
        return out;
    };
    const auto tagRows = [&] {
        return testenv::runSql(s, db, QStringLiteral("select count(*) from tags;")).trimmed();
    };
    const QString out = bench({"--keep"});
    for (const char *state : {"tags: 3 rows (filled)", "tags: 0 rows (0)", "tags: 1 rows (1)"})
        EXPECT_TRUE(out.contains(QLatin1String(state))) << state << "\n" << out.toStdString();
    EXPECT_EQ(tagRows(), QStringLiteral("3"));
    // As a run cut short leaves it: one row in tags, the others aside.
    testenv::runSql(s, db, QStringLiteral("rename table tags to sbench_tags_filled; create table tags like "
                                          "sbench_tags_filled; insert into tags select * from sbench_tags_filled "
                                          "limit 1;"));
    bench({"--reuse", "--tags", "0"});
    EXPECT_EQ(tagRows(), QStringLiteral("3"));
    EXPECT_EQ(testenv::runSql(s, db, QStringLiteral("show tables like 'sbench_tags_filled';")).trimmed(), QString());
    testenv::dropDatabase(s, db);
}

// The demo's settings keep the user's database and choices from the last
// start, but always name the server of this start: it may listen elsewhere.
TEST(Benchmarks, KeptDemoSettingsNameTheServerOfThisStart)
{
    testenv::MySqlServer s;
    ASSERT_TRUE(testenv::mysqlServer(s));
    testenv::PrivateHome home;
    const QString chosen = QStringLiteral("brc_kept_demo");
    testenv::runSql(s, QString(), QStringLiteral("create database if not exists %1;").arg(chosen));
    const auto writeSettings = [&s](const QString &database, const QString &port, bool keep) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/archive_bench"),
                QStringList{"--write-settings", database, "--host", s.host, "--port", port, "--user", s.user}
                    + (keep ? QStringList{"--keep"} : QStringList{}));
        EXPECT_TRUE(p.waitForFinished(60000)) << "archive_bench did not finish";
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    // The last start's server listened on another port; the user chose another database.
    writeSettings(chosen, QStringLiteral("1"), false);
    const QString out = writeSettings(QStringLiteral("demo_default"), s.port, true);
    EXPECT_TRUE(out.contains(QStringLiteral("settings kept for %1@%2:%3").arg(chosen, s.host, s.port)))
        << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("Connection failed"))) << out.toStdString();
    testenv::dropDatabase(s, chosen);
}

} // namespace
