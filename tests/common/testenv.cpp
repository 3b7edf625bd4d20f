#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QUuid>

#include <gtest/gtest.h>

namespace testenv {

namespace {
const char *kVars[4] = {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"};
QString env(const char *name) { return qEnvironmentVariable(name); }
} // namespace

PrivateHome::PrivateHome()
{
    for (int i = 0; i < 4; ++i) {
        m_had[i] = qEnvironmentVariableIsSet(kVars[i]);
        m_old[i] = qgetenv(kVars[i]);
    }
    const QByteArray home = m_dir.path().toLocal8Bit();
    qputenv("HOME", home);
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("XDG_STATE_HOME", home + "/.local/state");
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    QDir().mkpath(appSupport());
    QDir().mkpath(logs());
}

PrivateHome::~PrivateHome()
{
    for (int i = 0; i < 4; ++i) {
        if (m_had[i])
            qputenv(kVars[i], m_old[i]);
        else
            qunsetenv(kVars[i]);
    }
}

QString PrivateHome::appSupport() const { return m_dir.path() + QStringLiteral("/.local/share"); }
QString PrivateHome::logs() const { return m_dir.path() + QStringLiteral("/.local/state"); }

bool mysqlServer(MySqlServer &out)
{
    out.port = env("BRC_TEST_MYSQL_PORT");
    if (out.port.isEmpty()) {
        ADD_FAILURE() << "BRC_TEST_MYSQL_PORT is not set: run the tests through scripts/test";
        return false;
    }
    out.host = env("BRC_TEST_MYSQL_HOST");
    if (out.host.isEmpty())
        out.host = QStringLiteral("127.0.0.1");
    out.user = env("BRC_TEST_MYSQL_USER");
    out.password = env("BRC_TEST_MYSQL_PASSWORD");
    out.socket = env("BRC_TEST_MYSQL_SOCKET");
    return true;
}

ServerDefaultMode::ServerDefaultMode(const QString &mode)
{
    if (mode.isEmpty())
        return;
    const char *var = mode == QLatin1String("TRADITIONAL") ? "BRC_TEST_MYSQL_TRADITIONAL_PORT"
                                                           : "BRC_TEST_MYSQL_STRICT_PORT";
    const QByteArray port = qgetenv(var);
    if (port.isEmpty()) {
        ADD_FAILURE() << var << " is not set: run the tests through scripts/test";
        return;
    }
    m_port = qgetenv("BRC_TEST_MYSQL_PORT");
    m_socket = qgetenv("BRC_TEST_MYSQL_SOCKET");
    m_switched = true;
    qputenv("BRC_TEST_MYSQL_PORT", port);
    // Its socket is not the main server's: connections go by TCP.
    qunsetenv("BRC_TEST_MYSQL_SOCKET");
}

ServerDefaultMode::~ServerDefaultMode()
{
    if (!m_switched)
        return;
    qputenv("BRC_TEST_MYSQL_PORT", m_port);
    qputenv("BRC_TEST_MYSQL_SOCKET", m_socket);
}

bool galeraNodes(QList<MySqlServer> &out)
{
    MySqlServer single;
    if (!mysqlServer(single))
        return false;
    const QString ports = env("BRC_TEST_GALERA_PORTS");
    if (ports.isEmpty()) {
        ADD_FAILURE() << "BRC_TEST_GALERA_PORTS is not set: run the tests through scripts/test";
        return false;
    }
    out.clear();
    for (const QString &port : ports.split(QLatin1Char(','))) {
        MySqlServer node = single;
        node.port = port;
        node.socket.clear();
        out << node;
    }
    return true;
}

QString runSql(const MySqlServer &s, const QString &database, const QString &sql)
{
    QProcess p;
    QStringList args{QStringLiteral("--protocol=TCP"), QStringLiteral("-h"), s.host, QStringLiteral("-P"), s.port,
                     QStringLiteral("-u"), s.user, QStringLiteral("--batch"), QStringLiteral("--skip-column-names"),
                     QStringLiteral("--default-character-set=utf8mb4")};
    if (!database.isEmpty())
        args << QStringLiteral("-D") << database;
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.insert(QStringLiteral("MYSQL_PWD"), s.password);
    p.setProcessEnvironment(pe);
    p.start(QStringLiteral("mariadb"), args);
    if (!p.waitForStarted(10000))
        return QStringLiteral("ERROR: mariadb client did not start");
    p.write(sql.toUtf8());
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        return QStringLiteral("ERROR: mariadb client timed out");
    }
    if (p.exitCode() != 0)
        return QStringLiteral("ERROR: ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString createDatabase(const MySqlServer &s, const QString &prefix)
{
    const QString name = prefix + QLatin1Char('_')
                         + QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString r = runSql(s, QString(),
                             QStringLiteral("CREATE DATABASE `%1` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;").arg(name));
    if (r.startsWith(QLatin1String("ERROR:"))) {
        ADD_FAILURE() << r.toStdString();
        return {};
    }
    return name;
}

void dropDatabase(const MySqlServer &s, const QString &name)
{
    if (!name.isEmpty())
        runSql(s, QString(), QStringLiteral("DROP DATABASE IF EXISTS `%1`;").arg(name));
}

bool sshServer(SshServer &out)
{
    out.port = env("BRC_TEST_SSH_PORT");
    if (out.port.isEmpty()) {
        ADD_FAILURE() << "BRC_TEST_SSH_PORT is not set: run the tests through scripts/test";
        return false;
    }
    out.host = QStringLiteral("127.0.0.1");
    out.portNoPassword = env("BRC_TEST_SSH_NOPW_PORT");
    out.portOtherKey = env("BRC_TEST_SSH_OTHERKEY_PORT");
    out.user = env("BRC_TEST_SSH_USER");
    out.password = env("BRC_TEST_SSH_PASSWORD");
    out.hostKeyFile = env("BRC_TEST_SSH_HOSTKEY_PUB");
    return true;
}

quint16 closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 p = s.serverPort();
    s.close();
    return p;
}

void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace testenv
