// The SSH check and the tunnel against the test sshd on 127.0.0.1.
#include "app/App.h"
#include "archive_db/archive_connection.h"
#include "archive_db/ssh_tunnel.h"
#include "common/archive_fixture.h"
#include "common/testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A public key file holds the type, the key in base64 and maybe a comment. The fingerprint is the
// SHA-256 of the decoded key, not of its text. An unreadable file or one with fewer than two
// fields gives an empty string, which the caller has to check.
QString fingerprintOfPubFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> parts = f.readAll().trimmed().split(' ');
    if (parts.size() < 2)
        return {};
    QByteArray b64 = QCryptographicHash::hash(QByteArray::fromBase64(parts[1]), QCryptographicHash::Sha256).toBase64();
    // OpenSSH shows fingerprints without padding. A SHA-256 of 32 bytes gives 44 base64 characters
    // with one '=' at the end, so 43 remain.
    while (b64.endsWith('='))
        b64.chop(1);
    return QStringLiteral("SHA256:") + QString::fromLatin1(b64);
}

using testenv::closedPort;

// Makes a real connection, which is closed again when the socket goes out of scope. Nothing
// answering within a second counts as not listening.
bool somethingListensOn(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    return s.waitForConnected(1000);
}

// The settings are plain fields of app: useSshPort and useTunnelTo only fill them in, and nothing
// connects until chkSSH, chkSSHTrust or MySQLOpen is called. Host keys are stored per host and
// port, so a test that changes the port has to trust again.
class SshTest : public ::testing::Test
{
protected:
    // Declared before app, so the private home is in place when App is built and outlives it.
    testenv::PrivateHome home; // the known-hosts file lives in here
    App app;
    testenv::SshServer ssh;

    void SetUp() override
    {
        ASSERT_TRUE(testenv::sshServer(ssh));
        useSshPort(ssh.port);
    }
    // An empty password argument means the right one, so this helper cannot set an empty password.
    // FieldChecksInOrder writes the list itself for that.
    void useSshPort(const QString &port, const QString &password = QString())
    {
        app.SSH = {ssh.host, port, ssh.user, password.isEmpty() ? ssh.password : password, QString(), QString()};
    }
    // Tunnel mode through the current SSH settings to db's server, on a
    // forward port of its own, so a parallel run's forward cannot answer.
    void useTunnelTo(const archivefixture::ArchiveDb &db)
    {
        app.MySQL[6] = QStringLiteral("1");
        app.MySQL[1] = db.server().port; // the database port as the SSH server sees it
        app.sshTunnelLocalPort = closedPort();
    }
    // Trusts the key of the current SSH settings the way the settings window does.
    void trustCurrent()
    {
        // Cleared so that the fingerprint accepted below can only come from the check on the next
        // line.
        app.sshOfferedFingerprint.clear();
        // An empty result means the key is already trusted and the login works, so there is
        // nothing to store.
        const QString first = app.chkSSH(false, false);
        if (first.isEmpty())
            return;
        ASSERT_TRUE(first.endsWith(QStringLiteral(" (S7.a)"))) << first.toStdString();
        // Stored; what follows the host key (authentication) may still fail.
        const QString second = app.chkSSHTrust(app.sshOfferedFingerprint);
        // S7.a is an unknown key and S7.b a changed one; either would mean that the key was not
        // stored. Other errors pass, which the server without password login relies on.
        ASSERT_FALSE(second.endsWith(QStringLiteral(" (S7.a)")) || second.endsWith(QStringLiteral(" (S7.b)")))
            << second.toStdString();
    }
};

// Entries are host, port, user and password. The first case leaves all of them empty and must name
// the host, which shows that the first failing check decides. The other cases have one bad field
// each.
TEST_F(SshTest, FieldChecksInOrder)
{
    struct Case
    {
        QStringList ssh;
        QString result;
    };
    const QList<Case> cases = {
        {QStringList(6, QString()), App::ltErrorSSH1() + QStringLiteral(" (S0)")},
        {{QStringLiteral("h"), QStringLiteral("0"), QStringLiteral("u"), QStringLiteral("p")}, App::ltErrorSSH2() + QStringLiteral(" (S1)")},
        {{QStringLiteral("h"), QStringLiteral("abc"), QStringLiteral("u"), QStringLiteral("p")}, App::ltErrorSSH2() + QStringLiteral(" (S1)")},
        {{QStringLiteral("h"), QStringLiteral("22"), QString(), QStringLiteral("p")}, App::ltErrorSSH3() + QStringLiteral(" (S5)")},
        {{QStringLiteral("h"), QStringLiteral("22"), QStringLiteral("u"), QString()}, App::ltErrorSSH4() + QStringLiteral(" (S6)")},
    };
    for (const Case &c : cases) {
        app.SSH = c.ssh;
        EXPECT_EQ(app.chkSSH(false, false), c.result) << c.ssh.join(QLatin1Char('|')).toStdString();
    }
}

// An empty result means success throughout. The first check must offer the fingerprint without
// storing anything; only chkSSHTrust with that same fingerprint writes the known-hosts file, and
// the check after it passes because of the stored key.
TEST_F(SshTest, UnknownKeyIsRefusedUntilTheUserAcceptsItsFingerprint)
{
    const QString result = app.chkSSH(false, false);
    EXPECT_TRUE(result.endsWith(QStringLiteral(" (S7.a)"))) << result.toStdString();
    const QString expected = fingerprintOfPubFile(ssh.hostKeyFile);
    ASSERT_FALSE(expected.isEmpty());
    // Computed here from the server's key file, so the value does not come from the code under
    // test.
    EXPECT_EQ(app.sshOfferedFingerprint, expected);
    EXPECT_TRUE(result.contains(expected));
    EXPECT_FALSE(app.SSHsession);

    // A fingerprint the server does not show is not stored.
    EXPECT_TRUE(app.chkSSHTrust(QStringLiteral("SHA256:AAAA")).endsWith(QStringLiteral(" (S7.a)")));
    EXPECT_FALSE(QFile::exists(App::sshKnownHostsFile()));

    EXPECT_EQ(app.chkSSHTrust(expected), QString());
    EXPECT_TRUE(QFile::exists(App::sshKnownHostsFile()));
    EXPECT_EQ(app.chkSSH(false, false), QString());
    EXPECT_FALSE(app.SSHsession); // the settings test keeps nothing
}

// The stored entry is moved to the port of the server with the other key, so that server meets a
// known name with a wrong key.
TEST_F(SshTest, ChangedKeyIsRefused)
{
    trustCurrent();
    // Claim the main server's key for the server that shows another key.
    QFile f(App::sshKnownHostsFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(f.readAll());
    f.close();
    // The file writes the name as [host]:port followed by a space. With the bracket and the space
    // in the pattern only a whole port matches, not the start of a longer one such as 2222 in
    // 22220.
    text.replace(QStringLiteral("]:") + ssh.port + QLatin1Char(' '), QStringLiteral("]:") + ssh.portOtherKey + QLatin1Char(' '));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
    f.close();

    useSshPort(ssh.portOtherKey);
    // Both flags are on, unlike in the settings test, and still neither a session nor a tunnel may
    // be left behind.
    const QString result = app.chkSSH(true, true);
    EXPECT_TRUE(result.endsWith(QStringLiteral(" (S7.b)"))) << result.toStdString();
    EXPECT_FALSE(app.SSHsession);
    EXPECT_FALSE(app.SSHtunnel);
}

TEST_F(SshTest, KnownHostsInOpenSshFormWithHashedNames)
{
    QFile pub(ssh.hostKeyFile);
    ASSERT_TRUE(pub.open(QIODevice::ReadOnly));
    const QList<QByteArray> parts = pub.readAll().trimmed().split(' ');
    ASSERT_GE(parts.size(), 2);
    const QString type = QString::fromLatin1(parts[0]);
    const QByteArray key = QByteArray::fromBase64(parts[1]);
    QByteArray otherKey = key;
    // Flipping the lowest bit of the last byte gives a different key of the same length, with the
    // type name at its start untouched.
    otherKey[otherKey.size() - 1] = char(otherKey.back() ^ 1);

    // As OpenSSH writes it with HashKnownHosts: |1|salt|HMAC-SHA1(salt, name).
    const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233");
    // A port other than 22 is part of the name and puts the host in brackets. The hash covers this
    // whole string, so a different spelling would not match.
    const QByteArray name = "[127.0.0.1]:" + ssh.port.toLatin1();
    // The salt is the HMAC key and the name is the message, which is the argument order of this
    // call: message first, then key.
    const QByteArray hashed = "|1|" + salt.toBase64() + "|"
        + QMessageAuthenticationCode::hash(name, salt, QCryptographicHash::Sha1).toBase64();
    const QString file = App::sshKnownHostsFile();
    // Nothing has been trusted yet in this test, so the directory may not exist and opening the
    // file would fail.
    QDir().mkpath(QFileInfo(file).absolutePath());
    {
        // The inner scope closes the file, and so writes it out, before chkSSH reads it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The comment line and the second host are there to be passed over when reading. The
        // second host must also survive the replacement further down.
        f.write("# trusted by hand\n" + hashed + " " + parts[0] + " " + parts[1] + "\n"
                "other.example.test " + parts[0] + " " + otherKey.toBase64() + "\n");
    }
    EXPECT_EQ(app.chkSSH(false, false), QString());

    const quint16 port = quint16(ssh.port.toUInt());
    using sshhostkeys::Verdict;
    EXPECT_EQ(sshhostkeys::check(file, "127.0.0.1", port, type, key), Verdict::Trusted);
    EXPECT_EQ(sshhostkeys::check(file, "127.0.0.1", port, type, otherKey), Verdict::Changed);
    // The host is known, but not with this key type, so the answer is Changed and not Unknown.
    EXPECT_EQ(sshhostkeys::check(file, "127.0.0.1", port, "ssh-rsa", key), Verdict::Changed);
    // Another port makes another name, and for that nothing is stored.
    EXPECT_EQ(sshhostkeys::check(file, "127.0.0.1", quint16(port + 1), type, key), Verdict::Unknown);
    // Host names match whatever their case, and port 22 is looked up as the bare name without
    // brackets.
    EXPECT_EQ(sshhostkeys::check(file, "Other.Example.Test", 22, type, otherKey), Verdict::Trusted);

    // Trusting a new key replaces the hashed entry and keeps the others.
    ASSERT_TRUE(sshhostkeys::trust(file, "127.0.0.1", port, type, otherKey));
    EXPECT_EQ(sshhostkeys::check(file, "127.0.0.1", port, type, otherKey), Verdict::Trusted);
    // The old key now counts as changed: the new entry replaced it and was not just added beside
    // it.
    EXPECT_EQ(sshhostkeys::check(file, "127.0.0.1", port, type, key), Verdict::Changed);
    EXPECT_EQ(sshhostkeys::check(file, "other.example.test", 22, type, otherKey), Verdict::Trusted);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // The hashed line must be gone from the file, and the new entry is written with its name in
    // the clear.
    EXPECT_FALSE(text.contains(QString::fromLatin1(hashed))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromLatin1(name + " " + parts[0] + " " + otherKey.toBase64()))) << text.toStdString();
    // Masks the two read bits and expects neither, so the rewritten file is readable for its owner
    // only.
    EXPECT_EQ(f.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    // The real server still shows its true key, which no longer matches the stored one.
    EXPECT_TRUE(app.chkSSH(false, false).endsWith(" (S7.b)"));
}

// The key has to be trusted first, or the check would stop at the host key (S7.a) and not get to
// the password.
TEST_F(SshTest, AuthenticationFailures)
{
    trustCurrent();
    useSshPort(ssh.port, QStringLiteral("not the password"));
    EXPECT_EQ(app.chkSSH(true, true), App::ltErrorSSH7() + QStringLiteral(" (S9)"));
    EXPECT_FALSE(app.SSHsession);
    EXPECT_FALSE(app.SSHtunnel);

    // The same host on another port needs its own trust. trustCurrent accepts that the login fails
    // afterwards, and the check then reports that the server offers no password login.
    useSshPort(ssh.portNoPassword);
    trustCurrent();
    EXPECT_EQ(app.chkSSH(false, false), App::ltErrorSSH8() + QStringLiteral(" (S8)"));

    // Nothing is trusted for this port, and nothing needs to be: the connection fails before a key
    // is shown.
    useSshPort(QString::number(closedPort()));
    EXPECT_EQ(app.chkSSH(false, false), App::ltErrorSSH5() + QStringLiteral(" (S2)"));
}

// Follows one connection through its whole life: open over the tunnel, large data, loss and
// reopening, a settings test beside it, close, and a failing settings test that ends it.
TEST_F(SshTest, ArchiveThroughTheTunnel)
{
    trustCurrent();
    archivefixture::ArchiveDb db(app, archivefixture::Layout::Own);
    ASSERT_TRUE(db.ok());
    useTunnelTo(db);

    app.MySQLOpen();
    ASSERT_EQ(app.errMsg, QString());
    ASSERT_TRUE(app.dbConnectionBR->isOpen());
    ASSERT_TRUE(app.SSHtunnel);
    ASSERT_TRUE(app.SSHsession);
    EXPECT_TRUE(app.SSHtunnel->isRunning());
    EXPECT_TRUE(app.SSHtunnel->isConnected());

    // A few megabytes each way go through the forward unchanged.
    QByteArray big(6 * 1024 * 1024, Qt::Uninitialized);
    // 131 is odd, so each run of 256 bytes holds every byte value once and no value goes untested
    // on the way.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 131) & 0xFF);
    ASSERT_TRUE(app.dbConnectionBR->exec(app.dbQueryBRInsert4, {qint64(1), QStringLiteral("x/y"), QStringLiteral("big"), big, QString()}))
        << app.dbConnectionBR->lastError().toStdString();
    auto rows = app.execSQL(QStringLiteral("select atfile_contents as c from brc_attachments"), QStringLiteral("S"));
    ASSERT_TRUE(rows) << app.errMsg.toStdString();
    EXPECT_EQ(rows->bytes(0, QStringLiteral("c")), big);

    // A session the server dropped is opened again, over a new SSH session.
    const qint64 before = app.dbConnectionBR->connectionId();
    // Killed from the fixture's side, so the app finds out only when it runs its next statement.
    // That statement must still succeed, and the new connection id shows that it ran on a new
    // session.
    db.sql(QStringLiteral("kill connection %1").arg(before));
    rows = app.execSQL(QStringLiteral("select 1 as one"), QStringLiteral("S"));
    ASSERT_TRUE(rows) << app.errMsg.toStdString();
    EXPECT_NE(app.dbConnectionBR->connectionId(), before);
    ASSERT_TRUE(app.SSHtunnel);
    EXPECT_TRUE(app.SSHtunnel->isRunning());
    // Read after the reopening, since the new forward may have another port, and before the close,
    // which destroys the tunnel object.
    const quint16 port = app.SSHtunnel->port();

    // The settings test with good settings leaves the kept session alone.
    SshSession *kept = app.SSHsession.get();
    EXPECT_EQ(app.chkSSH(false, false), QString());
    EXPECT_EQ(app.SSHsession.get(), kept);

    QElapsedTimer t;
    t.start();
    app.MySQLClose();
    EXPECT_LT(t.elapsed(), 6000);
    EXPECT_FALSE(app.dbConnectionBR->isOpen());
    EXPECT_FALSE(app.SSHtunnel);
    EXPECT_FALSE(app.SSHsession);
    EXPECT_FALSE(somethingListensOn(port));

    // A failing settings test clears a kept session and forward.
    app.MySQLOpen();
    ASSERT_TRUE(app.SSHtunnel) << app.errMsg.toStdString();
    // The password changes only after the tunnel is open, so the settings test fails while a good
    // session is being kept.
    useSshPort(ssh.port, QStringLiteral("not the password"));
    EXPECT_TRUE(app.chkSSH(false, false).endsWith(QStringLiteral(" (S9)")));
    EXPECT_FALSE(app.SSHtunnel);
    EXPECT_FALSE(app.SSHsession);
    app.MySQLClose();
}

TEST_F(SshTest, ATickDuringTheCloseCannotPullTheTunnelFromUnderIt)
{
    trustCurrent();
    archivefixture::ArchiveDb db(app, archivefixture::Layout::Own);
    ASSERT_TRUE(db.ok());
    useTunnelTo(db);
    app.MySQLOpen();
    ASSERT_EQ(app.errMsg, QString());
    ASSERT_TRUE(app.SSHtunnel);

    // While the close waits for the forward, a tick closes and opens again,
    // as an archive run or a window would.
    bool ticked = false;
    // A zero timer fires only when events are processed, and this test runs no event loop. That
    // ticked becomes true therefore shows that MySQLClose lets events through while it waits.
    QTimer::singleShot(0, &app, [&] {
        ticked = true;
        app.MySQLClose();
        app.MySQLOpen();
    });
    // This outer close is still unfinished when the tick has closed and opened again. When it
    // resumes it may only end what it started with, not the new tunnel.
    app.MySQLClose();
    ASSERT_TRUE(ticked);
    // What the tick opened is its own and still works.
    EXPECT_EQ(app.errMsg, QString());
    ASSERT_TRUE(app.SSHtunnel);
    EXPECT_TRUE(app.SSHtunnel->isRunning());
    EXPECT_TRUE(app.execSQL(QStringLiteral("select 1 as one"), QStringLiteral("S"))) << app.errMsg.toStdString();
    // Kept for the check after the last close, when the tunnel that knew it is gone.
    const quint16 port = app.SSHtunnel->port();
    app.MySQLClose();
    EXPECT_FALSE(somethingListensOn(port));
    EXPECT_FALSE(app.SSHtunnel);
    EXPECT_FALSE(app.SSHsession);
    EXPECT_FALSE(app.dbConnectionBR->isOpen());
}

namespace {

// A TCP relay on 127.0.0.1 in front of the SSH server: a slow link. Once
// stall() is called, what the server sends is held back for stallMs, as a
// slow line delays the opening of a channel and the data behind it. It
// also tells whether a connection to the server is open through it.
class SlowLink
{
public:
    // Binds to port 0, so the kernel picks a free port and getsockname reads it back. If one of
    // the steps fails, port() stays 0, which the tests assert against.
    SlowLink(quint16 target, int stallMs) : m_target(target), m_stallMs(stallMs)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), len) == 0 && ::listen(m_listen, 4) == 0
            && ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
        // Started last, since run() uses the listening socket set up above.
        m_thread = std::thread([this] { run(); });
    }
    // The order matters. The flag ends a running relay at its next round, shutdown wakes a blocked
    // accept, and the socket is closed only after the join, so the thread cannot use a descriptor
    // that has been given to something else.
    ~SlowLink()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    quint16 port() const { return m_port; }
    bool carrying() const { return m_carrying; }
    // Stores the moment of the call as raw clock ticks, where 0 means not stalled yet. Calling it
    // again starts a new period.
    void stall() { m_stallAt = std::chrono::steady_clock::now().time_since_epoch().count(); }

private:
    // A second client waits in the listen queue until the first relay has ended, so connections
    // through the link cannot overlap.
    void run()
    {
        // One connection after the other, as the SSH check and the tunnel make them.
        while (!m_stop) {
            const int in = ::accept(m_listen, nullptr, nullptr);
            if (in < 0)
                return;
            relay(in);
            ::close(in);
        }
    }
    void relay(int in)
    {
        const int out = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(m_target);
        // On failure run() closes the client side, so the caller sees a dropped connection.
        if (::connect(out, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(out);
            return;
        }
        m_carrying = true;
        QByteArray held;
        char buf[16384];
        pollfd fds[2] = {{in, POLLIN, 0}, {out, POLLIN, 0}};
        // The 20 ms timeout lets the loop notice m_stop and the end of a stall even when neither
        // side sends anything.
        while (!m_stop && ::poll(fds, 2, 20) >= 0) {
            const auto at = m_stallAt.load();
            // With stallMs 6000 this is true for six seconds from the call of stall(); with 0 it
            // is not true at any time.
            const bool stalled = at != 0
                && std::chrono::steady_clock::now().time_since_epoch().count() - at
                    < std::chrono::steady_clock::duration(std::chrono::milliseconds(m_stallMs)).count();
            // Done before new data is read, so held bytes go out ahead of later ones and the
            // stream keeps its order.
            if (!stalled && !held.isEmpty()) {
                if (::write(in, held.constData(), size_t(held.size())) != held.size())
                    break;
                held.clear();
            }
            // This direction is not delayed: the server gets each request at once and only its
            // answers are late. A hang-up is handled here too, as the read then returns 0 and ends
            // the relay.
            if (fds[0].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = ::read(in, buf, sizeof buf);
                if (n <= 0 || ::write(out, buf, size_t(n)) != n)
                    break;
            }
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = ::read(out, buf, sizeof buf);
                if (n <= 0)
                    break;
                if (stalled || !held.isEmpty())
                    held.append(buf, n);
                else if (::write(in, buf, size_t(n)) != n)
                    break;
            }
        }
        ::close(out);
        // Cleared after the server side is closed, so false means that this SSH connection has
        // really ended.
        m_carrying = false;
    }

    quint16 m_target;
    int m_stallMs;
    int m_listen = -1;
    quint16 m_port = 0;
    // The atomics are shared between the test's thread, which sets m_stop and m_stallAt, and the
    // relay thread, which sets m_carrying.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_carrying{false};
    std::atomic<std::chrono::steady_clock::rep> m_stallAt{0};
    std::thread m_thread;
};

} // namespace

TEST_F(SshTest, ATunnelConnectWaitsForASlowChannel)
{
    // The stall of six seconds has to fit into this limit; with a shorter one the open below would
    // fail.
    EXPECT_EQ(app.sshConnectTimeoutSec, 30);
    // Passes data on without delay until stall() is called, so trusting the key through the link
    // is not slowed down.
    SlowLink link(quint16(ssh.port.toUInt()), 6000);
    ASSERT_NE(link.port(), 0);
    // From here on the link's port is the SSH port, and the key is stored under that port.
    useSshPort(QString::number(link.port()));
    trustCurrent();
    archivefixture::ArchiveDb db(app, archivefixture::Layout::Empty);
    ASSERT_TRUE(db.ok());
    useTunnelTo(db);
    // Once the forward runs (its start gives the event loop a moment), the
    // link holds the channel's opening and the server's greeting back for
    // six seconds: longer than a direct connect would wait.
    QTimer::singleShot(0, &app, [&] { link.stall(); });
    app.MySQLOpen();
    EXPECT_EQ(app.errMsg, QString());
    EXPECT_TRUE(app.execSQL(QStringLiteral("select 1 as one"), QStringLiteral("S"))) << app.errMsg.toStdString();
    app.MySQLClose();
}

TEST_F(SshTest, CloseEndsTheTunnelWhateverTheSettingNowSays)
{
    // The settings window writes "0" into the tunnel switch before the test
    // that closes the connection: what is open is closed all the same.
    SlowLink link(quint16(ssh.port.toUInt()), 0);
    ASSERT_NE(link.port(), 0);
    useSshPort(QString::number(link.port()));
    trustCurrent();
    archivefixture::ArchiveDb db(app, archivefixture::Layout::Empty);
    ASSERT_TRUE(db.ok());
    useTunnelTo(db);
    app.MySQLOpen();
    ASSERT_EQ(app.errMsg, QString());
    ASSERT_TRUE(app.SSHtunnel);
    const quint16 port = app.SSHtunnel->port();
    EXPECT_TRUE(link.carrying());

    // Switched off while the tunnel is open, so a close that went by this setting would leave the
    // forward and the session behind.
    app.MySQL[6] = QStringLiteral("0");
    app.MySQLClose();
    EXPECT_FALSE(app.SSHtunnel);
    EXPECT_FALSE(app.SSHsession);
    EXPECT_FALSE(somethingListensOn(port));
    QElapsedTimer t;
    t.start();
    // The relay thread notices the end of the connection a little later than MySQLClose returns,
    // so the flag is polled for up to five seconds.
    while (link.carrying() && t.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(link.carrying()) << "the SSH session is still open";
}

TEST_F(SshTest, UnreachableSshServerLeavesNoConnection)
{
    archivefixture::ArchiveDb db(app, archivefixture::Layout::Empty);
    ASSERT_TRUE(db.ok());
    // Only the switch is set. The SSH connection fails first, so the database port and the forward
    // port do not matter.
    app.MySQL[6] = QStringLiteral("1");
    useSshPort(QString::number(closedPort()));
    app.MySQLOpen();
    // The database error wraps the SSH one: the prefix, the text and code of the failed check,
    // then the code of the open itself.
    EXPECT_EQ(app.errMsg, QStringLiteral("SSH: ") + App::ltErrorSSH5() + QStringLiteral(" (S2) (M6)"));
    EXPECT_FALSE(app.dbConnectionBR->isOpen());
}

TEST_F(SshTest, HandshakeWithSomethingElseThanSshIsS3)
{
    // A local server that answers with a line that is no SSH banner and hangs up.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof sa;
    // The bind above used port 0, so the port the kernel chose has to be read back before it goes
    // into the settings. The socket already listens, so an early connect just waits in the queue.
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    std::thread server([fd] {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c >= 0) {
            // The sizeof includes the closing NUL, which is therefore left off when sending.
            // MSG_NOSIGNAL keeps a client that has already gone from ending the test program with
            // SIGPIPE.
            const char reply[] = "HTTP/1.0 400 Bad Request\r\n\r\n";
            (void)::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
            ::close(c);
        }
    });
    useSshPort(QString::number(ntohs(sa.sin_port)));
    const QString result = app.chkSSH(true, true);
    // The thread still uses fd, so it is joined before the descriptor is closed.
    server.join();
    ::close(fd);
    // The code varies with the library's error, so only its form is checked: a text ending in
    // "(-13, S3)" fits, "(13, S3)" does not. The message is escaped because it may hold characters
    // with a meaning in a pattern.
    const QRegularExpression form(QStringLiteral("^%1 \\(-\\d+, S3\\)$").arg(QRegularExpression::escape(App::ltErrorSSH6())));
    EXPECT_TRUE(form.match(result).hasMatch()) << result.toStdString();
    EXPECT_FALSE(app.SSHsession);
}

// Uses the session and tunnel classes directly, without App. The handshake is enough here, as only
// the listening side is looked at and no login is made.
TEST(SshTunnelListener, BindsLoopbackOnlyAndFallsBackWhenThePortIsTaken)
{
    testenv::SshServer ssh;
    ASSERT_TRUE(testenv::sshServer(ssh));
    // Holds its port for the whole test, so the tunnel's wanted port is certain to be in use.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    SshSession session;
    ASSERT_TRUE(session.connectTo(ssh.host, ssh.port.toUShort(), 5));
    ASSERT_EQ(session.handshake(), 0);
    // Works on the session through a pointer, so it is declared after it and destroyed before it.
    SshTunnel tunnel(&session);
    tunnel.localAddress = QStringLiteral("0.0.0.0"); // never honoured
    tunnel.localPort = taken.serverPort();
    tunnel.remoteAddress = QStringLiteral("127.0.0.1");
    ASSERT_TRUE(tunnel.start()) << tunnel.lastError().toStdString();
    EXPECT_NE(tunnel.port(), taken.serverPort());
    EXPECT_TRUE(somethingListensOn(tunnel.port()));
    // The kernel's table of listening sockets: bound to 127.0.0.1 (0100007F), not to all addresses.
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    ASSERT_TRUE(tcp.open(QIODevice::ReadOnly));
    const QString table = QString::fromLatin1(tcp.readAll());
    // The table lists ports as four upper-case hex digits: port 40000 is ":9C40 " and 1024 is
    // ":0400 ". The colon and the space keep it from matching part of another column.
    const QString port = QStringLiteral(":%1 ").arg(tunnel.port(), 4, 16, QLatin1Char('0')).toUpper();
    EXPECT_TRUE(table.contains(QStringLiteral("0100007F") + port)) << port.toStdString();
    EXPECT_FALSE(table.contains(QStringLiteral("00000000") + port));
    EXPECT_TRUE(tunnel.stop(3000));
    EXPECT_FALSE(tunnel.isRunning());
}

} // namespace
