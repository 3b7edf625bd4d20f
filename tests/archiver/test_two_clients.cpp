// Two copies of the program archiving into one archive at the same moment
// (a laptop and a desktop with one mail account): every message they share
// is stored once, by timed runs and by imports, in each kind of table.
// Each client is tools/archive-once in a home of its own.
#include "two_clients.h"

using namespace twoclients;
using archivefixture::Layout;

namespace {

class TwoClients : public ::testing::TestWithParam<Layout>
{
protected:
    bool mailSteward() const { return archivefixture::isMailSteward(GetParam()); }
    QString contents() const { return twoclients::contents(*f.db, mailSteward()); }

    runtest::RunFixture f{GetParam()};
};

} // namespace

TEST_P(TwoClients, TimedRunsAtTheSameTimeStoreEachSharedMessageOnce)
{
    ASSERT_TRUE(f.db->ok());
    Client a(f.db->server(), f.db->name(), mailSteward()), b(f.db->server(), f.db->name(), mailSteward());
    timedRunsTogether(a, b);
    EXPECT_EQ(contents(), eachOnce()) << a.log().toStdString() << b.log().toStdString();
    // One server: the named lock alone; the user's database gets no table of ours.
    if (mailSteward()) {
        EXPECT_EQ(f.db->scalar(QStringLiteral("select count(*) from information_schema.tables where "
                                              "table_schema = database() and table_name = 'brc_writer_turns'")),
                  QStringLiteral("0"));
    }
}

TEST_P(TwoClients, ImportsAtTheSameTimeStoreEachSharedMessageOnce)
{
    ASSERT_TRUE(f.db->ok());
    QTemporaryDir emls;
    Client a(f.db->server(), f.db->name(), mailSteward()), b(f.db->server(), f.db->name(), mailSteward());
    const QStringList first = a.writeEmls(messagesOf(false), emls.path());
    const QStringList second = b.writeEmls(messagesOf(true), emls.path());
    ASSERT_EQ(first.size(), kEach);
    a.start(QStringList{QStringLiteral("import")} + first);
    b.start(QStringList{QStringLiteral("import")} + second);
    EXPECT_TRUE(a.finished());
    EXPECT_TRUE(b.finished());
    EXPECT_EQ(contents(), eachOnce());
}

INSTANTIATE_TEST_SUITE_P(Layouts, TwoClients,
                         ::testing::Values(Layout::Own, Layout::MailSteward, Layout::MailStewardUtf8MyISAM),
                         [](const auto &info) {
                             return info.param == Layout::Own           ? std::string("Own")
                                 : info.param == Layout::MailSteward ? std::string("MailSteward")
                                                                     : std::string("MailStewardMyISAM");
                         });
