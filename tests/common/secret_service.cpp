/*
 * Starts a private session bus and a keyring daemon on it, then switches this process's
 * environment over to them. The steps depend on each other: the bus prints its address, the
 * keyring daemon is started with that address, and a probe connection waits until the default
 * collection can be found. The process environment changes only after the probe has succeeded, so
 * a failed start leaves it as it was. An empty m_failure stands for success throughout, and the
 * destructor relies on it. Teardown detaches GDBus, stops the keyring before the bus and puts the
 * old variables back last.
 */
#include "common/secret_service.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <algorithm>

#include <gio/gio.h>

namespace {

// The keyring's password, not one the program ever sees.
constexpr char kKeyringPassword[] = "brc-keyring-unlock";

// Only the daemons of this test on the bus: no service is started on demand.
QByteArray busConfig(const QString &dir)
{
    // With unix:dir the daemon picks a socket name of its own inside the directory. The path is
    // percent-encoded because a D-Bus address allows few characters unescaped; a space, for
    // example, becomes %20.
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n  <listen>unix:dir="
        + dir.toUtf8().toPercentEncoding("/-_.")
        + "</listen>\n  <auth>EXTERNAL</auth>\n"
          "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
          "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
}

// Takes what both channels have buffered, errors first, for use in a failure message. Reading
// empties the buffers.
QString output(QProcess &p)
{
    return QString::fromLocal8Bit(p.readAllStandardError() + p.readAllStandardOutput()).trimmed();
}

} // namespace

bool PrivateSecretService::s_started = false;

PrivateSecretService::PrivateSecretService(const QString &home) : m_home(home), m_run(home + QStringLiteral("/.run"))
{
    // The secret service's client (libsecret) keeps GDBus's first session
    // connection, and with it the first bus, for the process's life.
    if (s_started) {
        // Nothing has been started or changed at this point, so the destructor finds no process to
        // stop and no variable to restore.
        m_failure = QStringLiteral("a private secret service ran in this process before, and its client stays "
                                   "bound to that bus: run each such test in a process of its own (ctest does)");
        return;
    }
    if (!start() && m_failure.isEmpty())
        m_failure = QStringLiteral("unknown failure");
    // Set only after success, so a failed start does not block another attempt in the same
    // process.
    s_started = m_failure.isEmpty();
}

bool PrivateSecretService::start()
{
    QDir().mkpath(m_run);
    // The folder becomes the daemon's XDG_RUNTIME_DIR, which the XDG specification wants
    // accessible to its owner alone.
    QFile::setPermissions(m_run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile conf(m_run + QStringLiteral("/bus.conf"));
    if (!conf.open(QIODevice::WriteOnly) || conf.write(busConfig(m_run)) < 0 || !conf.flush()) {
        m_failure = QStringLiteral("cannot write the bus configuration: ") + conf.errorString();
        return false;
    }
    conf.close();

    // With --nofork the daemon stays a direct child, so m_bus can watch and stop it. It prints its
    // address to descriptor 1, which is read below.
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + conf.fileName(),
                                                QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted(10000)) {
        m_failure = QStringLiteral("dbus-daemon did not start (scripts/install-deps installs it): ") + m_bus.errorString();
        return false;
    }
    QByteArray address;
    const QDeadlineTimer busDeadline(10000);
    // A read can deliver part of a line, so the loop goes on until a whole one is there, the
    // daemon ends or 10 seconds pass. The lower bound of 1 keeps the timeout positive if the
    // deadline expires between the check and the call.
    while (!m_bus.canReadLine() && m_bus.state() == QProcess::Running && !busDeadline.hasExpired())
        m_bus.waitForReadyRead(int(std::max<qint64>(1, busDeadline.remainingTime())));
    if (m_bus.canReadLine())
        address = m_bus.readLine().trimmed();
    if (address.isEmpty()) {
        m_failure = QStringLiteral("dbus-daemon gave no address: ") + output(m_bus);
        return false;
    }

    // These values go to the child alone. XDG_DATA_HOME decides where the login keyring is created
    // and has to match the path in keyringFolder().
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_run);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
    m_keyring.setProcessEnvironment(env);
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                    {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets"),
                     QStringLiteral("--control-directory=") + m_run + QStringLiteral("/keyring")});
    if (!m_keyring.waitForStarted(10000)) {
        m_failure = QStringLiteral("gnome-keyring-daemon did not start (scripts/install-deps installs it): ") + m_keyring.errorString();
        return false;
    }
    // The daemon reads the password from its standard input until the end, so it is written
    // without a newline and the channel is closed straight after.
    m_keyring.write(kKeyringPassword);
    m_keyring.closeWriteChannel();

    // Ready once the service is on the bus and its default collection (the
    // login keyring, unlocked) is there: storing waits for no prompt then.
    const QString probe = QStringLiteral("brc-secret-service-probe");
    bool ready = false;
    {
        // A named connection to the explicit address is used because this process's environment
        // does not point at the private bus yet. The inner block lets the object go before
        // disconnectFromBus is called with its name.
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address), probe);
        const QDeadlineTimer deadline(10000);
        while (bus.isConnected() && m_keyring.state() == QProcess::Running && !deadline.hasExpired()) {
            if (bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))) {
                QDBusMessage call = QDBusMessage::createMethodCall(
                    QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                    QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
                call << QStringLiteral("default");
                const QDBusReply<QDBusObjectPath> alias = bus.call(call, QDBus::Block, 2000);
                // ReadAlias answers "/" when no collection has the alias, so a valid reply alone
                // does not mean that the keyring is there.
                if (alias.isValid() && alias.value().path() != QLatin1String("/")) {
                    ready = true;
                    break;
                }
            }
            // Serves as a pause of 20 ms between attempts that ends at once if the daemon exits.
            m_keyring.waitForFinished(20);
        }
    }
    QDBusConnection::disconnectFromBus(probe);
    if (!ready) {
        m_failure = QStringLiteral("gnome-keyring-daemon did not offer an unlocked keyring: ") + output(m_keyring);
        return false;
    }

    setEnv("DBUS_SESSION_BUS_ADDRESS", &address);
    // No desktop named: the credential store's choice is the secret service.
    for (const char *v : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION"})
        setEnv(v, nullptr);
    return true;
}

// A null value removes the variable. The old state is recorded at the first change only, so
// setting a name twice still restores the original. Variables that were unset are kept apart from
// those that were set but empty.
void PrivateSecretService::setEnv(const char *name, const QByteArray *value)
{
    if (!m_saved.contains(name) && !m_unset.contains(name)) {
        if (qEnvironmentVariableIsSet(name))
            m_saved.insert(name, qgetenv(name));
        else
            m_unset << name;
    }
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

// Asks the process to end and kills it after 5 seconds, so stopping one process waits about 10
// seconds at most.
void PrivateSecretService::stop(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

PrivateSecretService::~PrivateSecretService()
{
    // Must run while the bus is alive and DBUS_SESSION_BUS_ADDRESS still names it, because
    // g_bus_get_sync opens a connection there if none exists. After a failed start the variable
    // was not switched, and the call would reach whatever bus it named before.
    if (m_failure.isEmpty() && m_bus.state() == QProcess::Running) {
        // GDBus's shared session connection, which the secret service's
        // client keeps open, ends the whole process when its bus goes away;
        // this bus goes away before the process does.
        if (GDBusConnection *c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(c, FALSE);
            // Gives back the reference taken here; the client's own reference keeps the shared
            // connection open.
            g_object_unref(c);
        }
    }
    // The keyring daemon is a client of the bus, so it ends first and can shut down with its bus
    // still present.
    stop(m_keyring);
    stop(m_bus);
    for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it)
        qputenv(it.key().constData(), it.value());
    for (const QByteArray &name : m_unset)
        qunsetenv(name.constData());
}
