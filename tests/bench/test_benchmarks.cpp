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

} // namespace
