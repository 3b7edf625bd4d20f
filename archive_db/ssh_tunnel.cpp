/*
 * Forwards connections made to a local loopback port through an SSH connection to a remote
 * address, and keeps the list of known server keys. A caller connects an SshSession, does the
 * handshake, compares the host key by way of sshhostkeys, logs in and then starts an SshTunnel on
 * it. The tunnel's thread moves the bytes of all its clients in one loop and switches the shared
 * libssh2 session to non-blocking mode while it runs. A libssh2 session must not be used by two
 * threads at once, so until stop() has returned the session belongs to that thread. The session
 * must also outlive its tunnel.
 */
#include "archive_db/ssh_tunnel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <libssh2.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Sessions, tunnels and key lists can be created in different threads, and libssh2_init itself is
// not safe to run in several of them at once.
void initLibssh2Once()
{
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

void setNonBlocking(int fd)
{
    // The flags are read first and only one bit is changed, so that other flags of the socket are
    // kept.
    const int fl = fcntl(fd, F_GETFL, 0);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

void setBlocking(int fd)
{
    const int fl = fcntl(fd, F_GETFL, 0);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

// Limit for one blocking libssh2 call in milliseconds, so 30 seconds. The tunnel puts it back when
// it returns the session.
const int kBlockingTimeoutMs = 30000;

} // namespace

// ---------------------------------------------------------------- session

struct SshSession::Impl
{
    int fd = -1;
    LIBSSH2_SESSION *session = nullptr;
    QString error;
    int errorNumber = 0;

    // Has to run right after the failed call and before release(), since the error is kept in the
    // session. The text still belongs to libssh2 and is copied into the QString.
    void takeError()
    {
        if (!session)
            return;
        char *msg = nullptr;
        int len = 0;
        errorNumber = libssh2_session_last_error(session, &msg, &len, 0);
        error = msg ? QString::fromUtf8(msg, len) : QString();
    }
    void release()
    {
        // The session goes before its socket, because freeing it may still send on that socket.
        // error and errorNumber are left alone, so they can be read after the connection is gone.
        if (session) {
            libssh2_session_free(session);
            session = nullptr;
        }
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

SshSession::SshSession() : d(std::make_unique<Impl>()) { initLibssh2Once(); }

SshSession::~SshSession() { disconnect(QString()); }

bool SshSession::connectTo(const QString &address, quint16 port, int timeoutSec)
{
    // A second call on the same object starts afresh; without this the old socket and session
    // would leak.
    disconnect(QString());
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    const QByteArray host = address.toUtf8();
    const QByteArray service = QByteArray::number(port);
    if (host.isEmpty() || getaddrinfo(host.constData(), service.constData(), &hints, &res) != 0 || !res) {
        d->error = QStringLiteral("Cannot resolve %1.").arg(address);
        return false;
    }
    // Tries the resolved addresses, IPv4 and IPv6 alike, in the order given until one connects.
    // The time limit holds for each address, not for all of them together.
    for (addrinfo *ai = res; ai && d->fd < 0; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        // A blocking connect could wait far longer than timeoutSec; this way poll sets the limit,
        // and the socket is made blocking again once connected.
        setNonBlocking(fd);
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            rc = -1;
            if (::poll(&p, 1, qMax(1, timeoutSec) * 1000) == 1) {
                int err = 0;
                socklen_t len = sizeof err;
                // A socket also becomes writable when its connection was refused, so only SO_ERROR
                // tells success from failure.
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                    rc = 0;
                else
                    errno = err;
            } else {
                errno = ETIMEDOUT;
            }
        }
        if (rc == 0) {
            setBlocking(fd);
            const int one = 1;
            // Sends small packets at once instead of holding them back to be merged, which would
            // delay short requests and answers.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            d->fd = fd;
        } else {
            // The text is taken before close(), which may change errno. With several failed
            // addresses the last one's error remains.
            d->error = QString::fromLocal8Bit(strerror(errno));
            ::close(fd);
        }
    }
    freeaddrinfo(res);
    if (d->fd < 0)
        return false;
    d->session = libssh2_session_init();
    if (!d->session) {
        d->error = QStringLiteral("Cannot create an SSH session.");
        d->release();
        return false;
    }
    libssh2_session_set_blocking(d->session, 1);
    libssh2_session_set_timeout(d->session, kBlockingTimeoutMs);
    return true;
}

bool SshSession::isConnected() const { return d->session && d->fd >= 0; }

int SshSession::handshake()
{
    if (!isConnected())
        return LIBSSH2_ERROR_SOCKET_DISCONNECT;
    if (libssh2_session_handshake(d->session, d->fd) != 0) {
        d->takeError();
        // -1 stands in when libssh2 left no error number, so that a failure is not returned as 0.
        return d->errorNumber ? d->errorNumber : -1;
    }
    return libssh2_session_last_errno(d->session);
}

QByteArray SshSession::hostKey() const
{
    if (!d->session)
        return {};
    size_t len = 0;
    int type = 0;
    // There is a key only after the handshake. Its bytes belong to the session, so the caller gets
    // a copy.
    const char *key = libssh2_session_hostkey(d->session, &len, &type);
    return key ? QByteArray(key, qsizetype(len)) : QByteArray();
}

QString SshSession::hostKeyType() const
{
    if (!d->session)
        return {};
    size_t len = 0;
    int type = 0;
    if (!libssh2_session_hostkey(d->session, &len, &type))
        return {};
    // These names are the ones keyTypeBits accepts. "unknown" is not among them, so such a key is
    // neither found nor stored in the known hosts.
    switch (type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return QStringLiteral("ssh-rsa");
    case LIBSSH2_HOSTKEY_TYPE_DSS: return QStringLiteral("ssh-dss");
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return QStringLiteral("ecdsa-sha2-nistp256");
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return QStringLiteral("ecdsa-sha2-nistp384");
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return QStringLiteral("ecdsa-sha2-nistp521");
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return QStringLiteral("ssh-ed25519");
    default: return QStringLiteral("unknown");
    }
}

QString SshSession::hostKeyFingerprint() const
{
    if (!d->session)
        return {};
    const char *hash = libssh2_hostkey_hash(d->session, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (!hash)
        return {};
    // The hash is 32 raw bytes, which give 44 base64 characters with one "=" at the end. Without
    // it the text has the form OpenSSH shows, so a user can compare the two.
    QByteArray b64 = QByteArray(hash, 32).toBase64();
    while (b64.endsWith('='))
        b64.chop(1);
    return QStringLiteral("SHA256:") + QString::fromLatin1(b64);
}

QString SshSession::authMethods(const QString &user)
{
    if (!d->session)
        return {};
    const QByteArray u = user.toUtf8();
    // To get the list libssh2 tries to log in with the method "none". A server that accepts this
    // leaves no list but an authenticated session, so a null list is an error only when the
    // session is not authenticated.
    const char *list = libssh2_userauth_list(d->session, u.constData(), static_cast<unsigned>(u.size()));
    if (!list) {
        if (libssh2_userauth_authenticated(d->session))
            return QStringLiteral("none");
        d->takeError();
        return {};
    }
    return QString::fromUtf8(list);
}

int SshSession::authPassword(const QString &user, const QString &password)
{
    if (!d->session)
        return LIBSSH2_ERROR_SOCKET_DISCONNECT;
    const QByteArray u = user.toUtf8();
    const QByteArray p = password.toUtf8();
    // The lengths are those of the UTF-8 bytes, which can exceed the number of characters. No
    // callback is given for a server that asks for a new password, so such a login fails.
    if (libssh2_userauth_password_ex(d->session, u.constData(), static_cast<unsigned>(u.size()), p.constData(),
                                     static_cast<unsigned>(p.size()), nullptr)
        != 0) {
        d->takeError();
        return d->errorNumber ? d->errorNumber : -1;
    }
    return 0;
}

void SshSession::setKeepAlive(bool wantReply, int intervalSec)
{
    // Only sets the interval; the sending is done in the tunnel's loop. A negative value becomes
    // 0, which turns keep-alive off, where the cast alone would make it a huge number.
    if (d->session)
        libssh2_keepalive_config(d->session, wantReply ? 1 : 0, static_cast<unsigned>(qMax(0, intervalSec)));
}

void SshSession::disconnect(const QString &description)
{
    if (d->session) {
        // The mode and the shorter limit are set before the farewell message, so that an
        // unresponsive server holds up the closing for about two seconds and not thirty.
        libssh2_session_set_blocking(d->session, 1);
        libssh2_session_set_timeout(d->session, 2000);
        libssh2_session_disconnect(d->session, description.toUtf8().constData());
    }
    d->release();
}

QString SshSession::lastError() const { return d->error; }
int SshSession::lastErrorNumber() const { return d->errorNumber; }

// ---------------------------------------------------------------- tunnel

SshTunnel::SshTunnel(SshSession *session) : m_session(session) { initLibssh2Once(); }

// Joins the thread before the members it uses are destroyed. The SshSession must still exist here,
// as the thread works on its socket and session to the end.
SshTunnel::~SshTunnel() { stop(5000); }

bool SshTunnel::start()
{
    // A thread that ended by itself, after the connection was lost, stays joinable; stop() has to
    // be called before the tunnel can start again.
    if (m_thread.joinable() || !m_session || !m_session->isConnected()) {
        m_error = QStringLiteral("No SSH session to forward over.");
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Only the loopback address: the forward must never be reachable from
    // the network, whatever address the settings hold.
    if (inet_pton(AF_INET, localAddress.toLatin1().constData(), &sa.sin_addr) != 1
        || (ntohl(sa.sin_addr.s_addr) >> 24) != 127)
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    const int one = 1;
    // Lets a restarted tunnel take the same port while old connections on it are still in their
    // closing wait.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sa.sin_port = htons(localPort);
    int rc = ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    // Port 0 lets the system choose a free port. Only a port in use leads here; other errors, such
    // as a missing permission, are reported.
    if (rc != 0 && errno == EADDRINUSE && fallBackToFreePort) {
        sa.sin_port = 0;
        rc = ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    }
    if (rc != 0 || ::listen(fd, 8) != 0) {
        m_error = QStringLiteral("Cannot listen on port %1: %2").arg(localPort).arg(QString::fromLocal8Bit(strerror(errno)));
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof sa;
    // Reads back the port really bound, which differs from localPort after the fallback.
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    m_boundPort = ntohs(sa.sin_port);
    // A client can give up between poll and accept, and a blocking listener would then stop the
    // whole loop until the next one came.
    setNonBlocking(fd);
    // Both flags are set before the thread exists. If the thread set m_running itself, a stop()
    // right after the start could take it for finished.
    m_cancel.store(false);
    m_running.store(true);
    m_thread = std::thread([this, fd] { run(fd); });
    return true;
}

// The result says whether the thread ended within timeoutMs. The thread is joined in both cases,
// so after the return the session is free for the caller again.
bool SshTunnel::stop(int timeoutMs)
{
    m_cancel.store(true);
    if (!m_thread.joinable())
        return true;
    // The thread looks at the flag at least every 100 ms.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_running.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool inTime = !m_running.load();
    // Every step of the thread has its own time limit, so joining is bounded
    // even when it did not end in time.
    m_thread.join();
    return inTime;
}

namespace {

// One accepted local connection and its SSH channel, with the bytes read from one side and not yet
// taken by the other. Both handles are released by the loop in run(), not by a destructor, so
// erasing an entry alone would leak them.
struct Client
{
    int fd = -1;
    LIBSSH2_CHANNEL *channel = nullptr;
    QByteArray toChannel;
    QByteArray toClient;
    // Nothing more comes from the local side, but bytes in toChannel may still have to go out.
    bool clientEof = false;
    bool channelEof = false;
    // Marks the entry for the clean-up after the pass over all clients, as erasing it during that
    // pass would invalidate the iteration.
    bool dead = false;
};

// One MiB for each direction. At this size the loop stops reading from the faster side, which
// slows that side down instead of filling memory. The test comes before a read of up to 64 KiB, so
// a buffer can end up that much larger.
const qsizetype kMaxBuffered = 1 << 20;

} // namespace

// Each round waits for activity, accepts at most one client, moves bytes both ways for all of
// them, removes the finished ones and sends a keep-alive when due. The thread owns listenFd and
// closes it at the end.
void SshTunnel::run(int listenFd)
{
    LIBSSH2_SESSION *s = m_session->d->session;
    const int sfd = m_session->d->fd;
    // Without this, one channel with nothing to read would block the transfer of all the others.
    libssh2_session_set_blocking(s, 0);
    std::vector<Client> clients;
    std::vector<char> buf(64 * 1024);
    bool sessionLost = false;

    auto waitSocket = [&](int ms) {
        pollfd p{sfd, POLLIN, 0};
        // A socket is nearly always writable, so POLLOUT is asked for only when libssh2 has data
        // it could not send; otherwise poll would return at once and the loop would spin.
        if (libssh2_session_block_directions(s) & LIBSSH2_SESSION_BLOCK_OUTBOUND)
            p.events |= POLLOUT;
        ::poll(&p, 1, ms);
    };

    while (!m_cancel.load() && !sessionLost) {
        std::vector<pollfd> fds;
        // The order matters: index 0 is the listener and 1 the SSH socket, as tested below. The
        // clients follow only to wake the poll; each of them is tried in every round.
        fds.push_back({listenFd, POLLIN, 0});
        pollfd sp{sfd, POLLIN, 0};
        if (libssh2_session_block_directions(s) & LIBSSH2_SESSION_BLOCK_OUTBOUND)
            sp.events |= POLLOUT;
        fds.push_back(sp);
        bool pending = false;
        for (const Client &c : clients) {
            short ev = 0;
            // A client whose buffer is full is not waited for, or its unread bytes would end every
            // poll at once.
            if (!c.clientEof && c.toChannel.size() < kMaxBuffered)
                ev |= POLLIN;
            if (!c.toClient.isEmpty())
                ev |= POLLOUT;
            // These bytes wait for room in the channel, which no client socket can signal, so the
            // poll is cut from 100 to 10 ms to try them again soon.
            if (!c.toChannel.isEmpty())
                pending = true;
            fds.push_back({c.fd, ev, 0});
        }
        ::poll(fds.data(), fds.size(), pending ? 10 : 100);
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))
            sessionLost = true;

        if (fds[0].revents & POLLIN) {
            const int cfd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (cfd >= 0) {
                const int one = 1;
                setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                const QByteArray host = remoteAddress.toUtf8();
                LIBSSH2_CHANNEL *ch = nullptr;
                // In non-blocking mode the open returns null with EAGAIN until the server has
                // answered, so the same call is repeated, for 15 seconds at most. Any other error,
                // such as a refused target, ends the loop at once and the local connection is
                // closed.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
                while (!m_cancel.load() && std::chrono::steady_clock::now() < until) {
                    ch = libssh2_channel_direct_tcpip_ex(s, host.constData(), remotePort, "127.0.0.1", 0);
                    if (ch || libssh2_session_last_errno(s) != LIBSSH2_ERROR_EAGAIN)
                        break;
                    waitSocket(100);
                }
                if (ch) {
                    Client c;
                    c.fd = cfd;
                    c.channel = ch;
                    clients.push_back(std::move(c));
                    m_clients.store(int(clients.size()));
                } else {
                    ::close(cfd);
                }
            }
        }

        for (Client &c : clients) {
            // client -> server
            if (!c.clientEof && c.toChannel.size() < kMaxBuffered) {
                // The socket is read without looking at its poll result: if nothing is there, recv
                // fails with EAGAIN and nothing changes. A result of 0 means that the client has
                // finished sending.
                const ssize_t n = ::recv(c.fd, buf.data(), buf.size(), 0);
                if (n > 0)
                    c.toChannel.append(buf.data(), qsizetype(n));
                else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    c.clientEof = true;
            }
            while (!c.toChannel.isEmpty()) {
                const ssize_t n = libssh2_channel_write(c.channel, c.toChannel.constData(), size_t(c.toChannel.size()));
                if (n > 0) {
                    // A write may take only part of the buffer. The rest moves to the front and is
                    // offered again, in this loop or in a later round after EAGAIN.
                    c.toChannel.remove(0, qsizetype(n));
                } else {
                    if (n != LIBSSH2_ERROR_EAGAIN)
                        c.dead = true;
                    break;
                }
            }
            // server -> client
            while (c.toClient.size() < kMaxBuffered && !c.channelEof && !c.dead) {
                const ssize_t n = libssh2_channel_read(c.channel, buf.data(), buf.size());
                if (n > 0) {
                    c.toClient.append(buf.data(), qsizetype(n));
                } else if (n == 0 || n == LIBSSH2_ERROR_EAGAIN) {
                    // Neither 0 nor EAGAIN proves that the server is done; only the channel's own
                    // end mark does.
                    if (libssh2_channel_eof(c.channel))
                        c.channelEof = true;
                    break;
                } else {
                    c.dead = true;
                }
            }
            while (!c.toClient.isEmpty()) {
                // Without MSG_NOSIGNAL, writing to a client that has closed its socket would raise
                // SIGPIPE, which by default ends the whole process.
                const ssize_t n = ::send(c.fd, c.toClient.constData(), size_t(c.toClient.size()), MSG_NOSIGNAL);
                if (n > 0) {
                    c.toClient.remove(0, qsizetype(n));
                } else {
                    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                        c.dead = true;
                    break;
                }
            }
            // The end of either side closes the connection in both directions, but not before the
            // bytes already read from that side have been passed on.
            if (c.clientEof && c.toChannel.isEmpty())
                c.dead = true;
            if (c.channelEof && c.toClient.isEmpty())
                c.dead = true;
        }
        for (auto it = clients.begin(); it != clients.end();) {
            if (it->dead) {
                ::close(it->fd);
                // Non-blocking: the free may need a few rounds to send its close.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                while (libssh2_channel_free(it->channel) == LIBSSH2_ERROR_EAGAIN
                       && std::chrono::steady_clock::now() < until)
                    waitSocket(50);
                // erase() gives the entry after the removed one, so the iterator must not be
                // advanced as well.
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
        m_clients.store(int(clients.size()));

        if (keepAlive) {
            int next = 0;
            // Called in every round; libssh2 sends only when the set interval has passed. EAGAIN
            // means that the socket is busy, not that the connection is lost.
            const int rc = libssh2_keepalive_send(s, &next);
            if (rc != 0 && rc != LIBSSH2_ERROR_EAGAIN)
                sessionLost = true;
        }
    }

    // Hand the session back in blocking mode, with a short limit so the
    // close of a dead connection cannot hang.
    libssh2_session_set_blocking(s, 1);
    libssh2_session_set_timeout(s, 2000);
    for (Client &c : clients) {
        ::close(c.fd);
        libssh2_channel_free(c.channel);
    }
    ::close(listenFd);
    m_clients.store(0);
    // The session lives on after the tunnel, so it gets back the limit set in connectTo.
    libssh2_session_set_timeout(s, kBlockingTimeoutMs);
    // Must stay the last step: stop() takes it as the sign that the thread has finished with the
    // session.
    m_running.store(false);
}

// ---------------------------------------------------------------- known hosts

namespace sshhostkeys {

namespace {

// The counterpart of SshSession::hostKeyType. A name not listed gives the UNKNOWN bits, which
// check() and trust() turn down before they search or store anything.
int keyTypeBits(const QString &keyType)
{
    if (keyType == QLatin1String("ssh-rsa"))
        return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    if (keyType == QLatin1String("ssh-dss"))
        return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    if (keyType == QLatin1String("ecdsa-sha2-nistp256"))
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    if (keyType == QLatin1String("ecdsa-sha2-nistp384"))
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    if (keyType == QLatin1String("ecdsa-sha2-nistp521"))
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    if (keyType == QLatin1String("ssh-ed25519"))
        return LIBSSH2_KNOWNHOST_KEY_ED25519;
    return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
}

// The file as libssh2 reads it (OpenSSH format, hashed names included). The
// list needs a session for its allocator only; no connection is made.
class KnownHosts
{
public:
    explicit KnownHosts(const QString &file)
    {
        initLibssh2Once();
        m_session = libssh2_session_init();
        // m_hosts is null when either step fails. The other methods pass it on untested, so
        // callers have to ask ok() first.
        m_hosts = m_session ? libssh2_knownhost_init(m_session) : nullptr;
        // A missing file is an empty list.
        if (m_hosts && QFileInfo::exists(file))
            libssh2_knownhost_readfile(m_hosts, QFile::encodeName(file).constData(), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    }
    ~KnownHosts()
    {
        // The list was allocated through the session and has to be freed before it.
        if (m_hosts)
            libssh2_knownhost_free(m_hosts);
        if (m_session)
            libssh2_session_free(m_session);
    }
    // A copy would free the same two handles a second time.
    KnownHosts(const KnownHosts &) = delete;
    KnownHosts &operator=(const KnownHosts &) = delete;

    bool ok() const { return m_hosts != nullptr; }

    // keyBits 0 compares with an entry of any key type.
    int check(const QByteArray &host, quint16 port, const QByteArray &key, int keyBits,
              libssh2_knownhost **found = nullptr)
    {
        return libssh2_knownhost_checkp(m_hosts, host.constData(), port, key.constData(), size_t(key.size()),
                                        LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | keyBits,
                                        found);
    }

    // Changes only the list in memory; the file stays as it is until write() is called.
    bool replace(const QByteArray &host, quint16 port, const QByteArray &key, int keyBits)
    {
        // Every entry the server's name answers to goes, whatever its key.
        libssh2_knownhost *found = nullptr;
        // A search reports one entry at a time, so it is repeated after each deletion until
        // nothing is found. A mismatch counts as well, since it is an entry for this name with
        // another key.
        for (;;) {
            const int rc = check(host, port, key, 0, &found);
            if ((rc != LIBSSH2_KNOWNHOST_CHECK_MATCH && rc != LIBSSH2_KNOWNHOST_CHECK_MISMATCH) || !found)
                break;
            if (libssh2_knownhost_del(m_hosts, found) != 0)
                return false;
        }
        // OpenSSH writes a port other than 22 into the name: the host example on port 2222 is
        // stored as "[example]:2222", on port 22 as "example".
        const QByteArray name = port == 22 ? host : "[" + host + "]:" + QByteArray::number(port);
        return libssh2_knownhost_addc(m_hosts, name.constData(), nullptr, key.constData(), size_t(key.size()),
                                      nullptr, 0,
                                      LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | keyBits,
                                      nullptr)
            == 0;
    }

    bool write(const QString &file)
    {
        return libssh2_knownhost_writefile(m_hosts, QFile::encodeName(file).constData(),
                                           LIBSSH2_KNOWNHOST_FILE_OPENSSH)
            == 0;
    }

private:
    LIBSSH2_SESSION *m_session = nullptr;
    LIBSSH2_KNOWNHOSTS *m_hosts = nullptr;
};

// Host names ignore case but the entries are compared as text, so storing and looking up both use
// this form.
QByteArray hostName(const QString &host) { return host.trimmed().toLower().toUtf8(); }

} // namespace

Verdict check(const QString &file, const QString &host, quint16 port, const QString &keyType, const QByteArray &key)
{
    KnownHosts hosts(file);
    const int bits = keyTypeBits(keyType);
    // A key that cannot be compared is Unknown rather than Changed, because nothing in the file
    // speaks against it.
    if (!hosts.ok() || key.isEmpty() || bits == LIBSSH2_KNOWNHOST_KEY_UNKNOWN)
        return Verdict::Unknown;
    // This search sees only entries of the same key type. If the file holds an ssh-rsa key and the
    // server now shows an ssh-ed25519 one, it finds nothing, and the second search below reports
    // the change.
    switch (hosts.check(hostName(host), port, key, bits)) {
    case LIBSSH2_KNOWNHOST_CHECK_MATCH: return Verdict::Trusted;
    case LIBSSH2_KNOWNHOST_CHECK_MISMATCH: return Verdict::Changed;
    default: break;
    }
    // Known under another key type: the server's key has changed all the same.
    const int any = hosts.check(hostName(host), port, key, 0);
    return any == LIBSSH2_KNOWNHOST_CHECK_MATCH || any == LIBSSH2_KNOWNHOST_CHECK_MISMATCH ? Verdict::Changed
                                                                                           : Verdict::Unknown;
}

bool trust(const QString &file, const QString &host, quint16 port, const QString &keyType, const QByteArray &key)
{
    KnownHosts hosts(file);
    const int bits = keyTypeBits(keyType);
    // The old entries are replaced in memory first, so a failure up to here has not touched the
    // disk.
    if (!hosts.ok() || key.isEmpty() || bits == LIBSSH2_KNOWNHOST_KEY_UNKNOWN
        || !hosts.replace(hostName(host), port, key, bits))
        return false;
    // Written beside the file and moved over it: a failure leaves the old one.
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    const QString temp = file + QStringLiteral(".new");
    // Removes what an earlier attempt may have left, so that the new file does not start with that
    // one's permissions.
    QFile::remove(temp);
    {
        // Only the owner may read or change whom we trust.
        QFile f(temp);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        // Set while the file is still empty. The block then closes it, and the list is written
        // into the existing file, which keeps these permissions.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // The rename swaps the file in one step, so a reader sees either the old list or the complete
    // new one.
    if (!hosts.write(temp)
        || ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(file).constData()) != 0) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

} // namespace sshhostkeys
