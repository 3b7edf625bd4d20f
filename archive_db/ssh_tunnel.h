// An SSH-2 session (libssh2) and a local port forward over it. Only this
// folder includes libssh2; the rest of the program sees these two classes.
//
// Threading: until a tunnel is started, the session is used from the
// calling thread only. Once started, the tunnel's own thread is the only
// one touching the session (forwarding and keep-alives), so a blocking
// MariaDB call on the main thread cannot stall the forward. stop() joins
// that thread; afterwards the session belongs to the caller again.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

class SshTunnel;

class SshSession
{
public:
    SshSession();
    ~SshSession();
    SshSession(const SshSession &) = delete;
    SshSession &operator=(const SshSession &) = delete;

    // TCP connect to address:port within timeoutSec. False when no
    // connection could be made (lastError() tells why).
    bool connectTo(const QString &address, quint16 port, int timeoutSec);
    bool isConnected() const;
    // The SSH handshake; returns the session's error number (0 = none).
    int handshake();

    // The server's host key, its type name as in known_hosts
    // ("ssh-ed25519", ...), and its SHA-256 fingerprint ("SHA256:...").
    QByteArray hostKey() const;
    QString hostKeyType() const;
    QString hostKeyFingerprint() const;

    // Authentication methods offered for user, comma separated ("" with
    // lastError() set on failure).
    QString authMethods(const QString &user);
    // Password authentication; returns the session's error number (0 = ok).
    int authPassword(const QString &user, const QString &password);
    void setKeepAlive(bool wantReply, int intervalSec);
    void disconnect(const QString &description);

    QString lastError() const;
    int lastErrorNumber() const;

private:
    friend class SshTunnel;
    struct Impl;
    std::unique_ptr<Impl> d;
};

class SshTunnel
{
public:
    // The forward runs over session, which must outlive the tunnel.
    explicit SshTunnel(SshSession *session);
    ~SshTunnel();
    SshTunnel(const SshTunnel &) = delete;
    SshTunnel &operator=(const SshTunnel &) = delete;

    QString localAddress = QStringLiteral("127.0.0.1");
    quint16 localPort = 33070;
    // When localPort is taken, listen on a free port instead (see port()).
    bool fallBackToFreePort = true;
    QString remoteAddress;
    quint16 remotePort = 3306;
    bool keepAlive = true;

    // Binds the listener and starts the forwarding thread. False with
    // lastError() when the listener cannot be bound.
    bool start();
    bool isRunning() const { return m_running.load(); }
    // Whether a client is connected through the forward at the moment.
    bool isConnected() const { return m_clients.load() > 0; }
    void setCancel() { m_cancel.store(true); }
    // The port the listener is bound to (0 before start()).
    quint16 port() const { return m_boundPort; }
    // Cancels and waits at most timeoutMs for the thread to end; true when it ended.
    bool stop(int timeoutMs = 2000);
    QString lastError() const { return m_error; }

private:
    void run(int listenFd);

    SshSession *m_session;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cancel{false};
    std::atomic<int> m_clients{0};
    quint16 m_boundPort = 0;
    QString m_error;
};

// The known-hosts file of ours, in OpenSSH's format (hashed host names
// included), read and written through libssh2's known-hosts list.
namespace sshhostkeys {
enum class Verdict { Trusted, Unknown, Changed };
Verdict check(const QString &file, const QString &host, quint16 port, const QString &keyType, const QByteArray &key);
// Stores the key for host:port, replacing any other key it had. False on a write error.
bool trust(const QString &file, const QString &host, quint16 port, const QString &keyType, const QByteArray &key);
} // namespace sshhostkeys
