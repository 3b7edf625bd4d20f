// Helpers shared by the tests: a private home folder, and the servers that
// scripts/test starts (MariaDB and sshd on 127.0.0.1), read from BRC_TEST_*.
#pragma once

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <initializer_list>
#include <memory>

class QScrollArea;
class QWidget;

namespace testenv {

// A private HOME with XDG_DATA_HOME / XDG_STATE_HOME / XDG_CONFIG_HOME inside
// it, for the life of the object; the old values come back afterwards.
class PrivateHome
{
public:
    PrivateHome();
    ~PrivateHome();
    QString path() const { return m_dir.path(); }
    // Application Support (where "MailMaven/" and "Kestrune/" live) and Logs.
    QString appSupport() const;
    QString logs() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_old[4];
    bool m_had[4] = {};
};

struct MySqlServer
{
    QString host, port, user, password, socket;
};
// The private MariaDB; fails the calling test (ADD_FAILURE) and returns
// false when BRC_TEST_MYSQL_PORT is not set, so CI never skips silently.
bool mysqlServer(MySqlServer &out);
// The three nodes of the test Galera cluster (BRC_TEST_GALERA_PORTS, the
// same user as the single server); fails the calling test when unset.
bool galeraNodes(QList<MySqlServer> &out);
// For its life, BRC_TEST_MYSQL_PORT names the small test server whose
// default sql_mode is mode (STRICT_ALL_TABLES or TRADITIONAL), so that every
// connection a test makes starts in that mode; an empty mode keeps the main
// server. Fails the calling test when that server's variable is not set.
class ServerDefaultMode
{
public:
    explicit ServerDefaultMode(const QString &mode);
    ~ServerDefaultMode();
    ServerDefaultMode(const ServerDefaultMode &) = delete;
    ServerDefaultMode &operator=(const ServerDefaultMode &) = delete;

private:
    bool m_switched = false;
    QByteArray m_port, m_socket;
};
// Creates a fresh, empty database with a unique name on the test server and
// returns its name (empty on failure). Dropped by dropDatabase.
QString createDatabase(const MySqlServer &s, const QString &prefix = QStringLiteral("t"));
void dropDatabase(const MySqlServer &s, const QString &name);
// Runs SQL statements (separated by ";\n") through the mariadb client tool
// on the test server; returns the tool's output, or an error text prefixed "ERROR:".
QString runSql(const MySqlServer &s, const QString &database, const QString &sql);

struct SshServer
{
    QString host, port, portNoPassword, portOtherKey, user, password, hostKeyFile;
};
bool sshServer(SshServer &out);

// For a test that looks at windows on screens of several sizes: in the
// test's own run it runs the test again once for each screen ("1366x768"),
// in a run of its own whose offscreen screen has that size, fails the test
// for each run that did not pass, and gives false; in such a run it gives
// true, and the test goes on to look.
bool onScreens(std::initializer_list<const char *> screens);

// What of a window does not fit its screen: its frame reaching past the
// screen's area, or a minimum larger than that area; empty when it fits.
QString pastTheScreen(const QWidget *window);
// The controls in area's content (named, shown, children of one of parents)
// that scrolling does not bring wholly into view (one larger than the view:
// into view at all), by name; reached counts the controls tried.
QStringList unreachable(QScrollArea *area, const QList<const QWidget *> &parents, int *reached);

// A port on 127.0.0.1 that nothing listens on (free a moment ago).
quint16 closedPort();
// Runs the pending deletions and events: a window closed is gone after it.
void flushDeletes();

} // namespace testenv
