// Two copies of the program archiving into one archive at the same moment
// (a laptop and a desktop with one mail account): every message they share
// is stored once, by timed runs and by imports, in each kind of table.
// Each client is tools/archive-once in a home of its own.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <memory>

#include "run_fixture.h"

using namespace runtest;
using archivefixture::Layout;

namespace {

const qint64 T0 = QDateTime(QDate(2024, 5, 1), QTime(9, 0, 0)).toSecsSinceEpoch();
// Client A has messages 0..499, client B 0..249 and 500..749: both begin
// with the ones they share, at the same moment.
constexpr int kEach = 500, kShared = 250;
QList<int> messagesOf(bool second)
{
    QList<int> out;
    for (int k = 0; k < kEach; ++k)
        out << (second && k >= kShared ? k + kEach - kShared : k);
    return out;
}

QByteArray subjectOf(int k) { return "both " + QByteArray::number(k); }
QByteArray rawOf(int k)
{
    if (k % 4 != 0)
        return simpleMime(subjectOf(k), "text " + QByteArray::number(k));
    return "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: " + subjectOf(k)
        + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n--BB\r\n"
          "Content-Type: text/plain\r\n\r\nbody\r\n--BB\r\nContent-Type: text/plain; name=\"a.txt\"\r\n"
          "Content-Disposition: attachment; filename=\"a.txt\"\r\n\r\npart " + QByteArray::number(k)
        + "\r\n--BB--\r\n";
}

class Client
{
public:
    Client(const RunFixture &f, bool mailSteward) : m_f(f), m_mailSteward(mailSteward) {}

    QString appSupport() const { return m_home.path() + QStringLiteral("/.local/share"); }

    bool writeStore(const QList<int> &messages)
    {
        mailstore::StoreWriter w(appSupport() + QStringLiteral("/MailMaven"));
        if (!w.create() || w.addMailbox(kInbox) < 0)
            return false;
        for (int k : messages)
            if (w.addMessage(message(kInbox, T0 + 60 * k, QString::fromLatin1(subjectOf(k)), rawOf(k))) < 0)
                return false;
        return w.close();
    }
    QStringList writeEmls(const QList<int> &messages, const QString &folder)
    {
        QStringList files;
        for (int k : messages) {
            const QString path = folder + QStringLiteral("/m%1.eml").arg(k, 4, 10, QLatin1Char('0'));
            QFile file(path);
            if (!file.exists()) {
                if (!file.open(QIODevice::WriteOnly))
                    return {};
                file.write("Date: " + QDateTime::fromSecsSinceEpoch(T0 + 60 * k).toString(Qt::RFC2822Date).toLatin1()
                           + "\r\n" + rawOf(k));
            }
            files << path;
        }
        return files;
    }

    void start(QStringList args)
    {
        const auto &s = m_f.db->server();
        args << QStringLiteral("--archive") << QStringList{s.host, s.port, s.user, m_f.db->name()}.join(u':');
        if (m_mailSteward)
            args << QStringLiteral("--mailsteward");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRC_ARCHIVE_PASSWORD"), s.password);
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), appSupport());
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_home.path() + QStringLiteral("/.local/state"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/.config"));
        m_p.setProcessEnvironment(env);
        m_p.setProcessChannelMode(QProcess::ForwardedChannels);
        m_p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/archive-once"), args);
    }
    bool finished()
    {
        return m_p.waitForFinished(120000) && m_p.exitStatus() == QProcess::NormalExit && m_p.exitCode() == 0;
    }
    QString log() const
    {
        QFile f(m_home.path() + QStringLiteral("/.local/state/brindlecot.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    const RunFixture &m_f;
    bool m_mailSteward;
    QTemporaryDir m_home;
    QProcess m_p;
};

class TwoClients : public ::testing::TestWithParam<Layout>
{
protected:
    bool mailSteward() const { return archivefixture::isMailSteward(GetParam()); }
    // messages, distinct subjects, parts, orphan parts
    QString contents() const
    {
        return f.sql(mailSteward()
                         ? QStringLiteral("select count(*), count(distinct subj_fld), "
                                          "(select count(*) from attachments), (select count(*) from attachments a "
                                          "left join email e on e.id = a.id where e.id is null) from email")
                         : QStringLiteral("select count(*), count(distinct emsubject), "
                                          "(select count(*) from brc_attachments), (select count(*) from "
                                          "brc_attachments a left join brc_emails e on e.emid = a.atemid "
                                          "where e.emid is null) from brc_emails"))
            .trimmed();
    }
    static QString expected()
    {
        const int n = 2 * kEach - kShared;
        return QStringLiteral("%1\t%1\t%2\t0").arg(n).arg((n + 3) / 4);
    }

    RunFixture f{GetParam()};
};

} // namespace

TEST_P(TwoClients, TimedRunsAtTheSameTimeStoreEachSharedMessageOnce)
{
    ASSERT_TRUE(f.db->ok());
    Client a(f, mailSteward()), b(f, mailSteward());
    ASSERT_TRUE(a.writeStore(messagesOf(false)));
    ASSERT_TRUE(b.writeStore(messagesOf(true)));
    a.start({QStringLiteral("timed")});
    b.start({QStringLiteral("timed")});
    EXPECT_TRUE(a.finished()) << a.log().toStdString();
    EXPECT_TRUE(b.finished()) << b.log().toStdString();
    EXPECT_EQ(contents(), expected()) << a.log().toStdString() << b.log().toStdString();
}

TEST_P(TwoClients, ImportsAtTheSameTimeStoreEachSharedMessageOnce)
{
    ASSERT_TRUE(f.db->ok());
    QTemporaryDir emls;
    Client a(f, mailSteward()), b(f, mailSteward());
    const QStringList first = a.writeEmls(messagesOf(false), emls.path());
    const QStringList second = b.writeEmls(messagesOf(true), emls.path());
    ASSERT_EQ(first.size(), kEach);
    a.start(QStringList{QStringLiteral("import")} + first);
    b.start(QStringList{QStringLiteral("import")} + second);
    EXPECT_TRUE(a.finished());
    EXPECT_TRUE(b.finished());
    EXPECT_EQ(contents(), expected());
}

INSTANTIATE_TEST_SUITE_P(Layouts, TwoClients,
                         ::testing::Values(Layout::Own, Layout::MailSteward, Layout::MailStewardUtf8MyISAM),
                         [](const auto &info) {
                             return info.param == Layout::Own           ? std::string("Own")
                                 : info.param == Layout::MailSteward ? std::string("MailSteward")
                                                                     : std::string("MailStewardMyISAM");
                         });
