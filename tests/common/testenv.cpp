/*
 * Gives tests a throwaway home, the addresses of the test servers, scratch databases and checks on
 * window layout. Server settings are read from the environment at each call and not cached, so
 * ServerDefaultMode can redirect later mysqlServer() calls just by changing variables. PrivateHome
 * and ServerDefaultMode save the variables they change and put them back when destroyed. The
 * database helpers take the MySqlServer that mysqlServer() or galeraNodes() filled, and work
 * through runSql(), which reports failure in its returned text.
 */
#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QTcpServer>
#include <QUuid>

#include <gtest/gtest.h>

namespace testenv {

namespace {
// The index into this list is also the index into m_old and m_had, and both loops count to 4.
const char *kVars[4] = {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"};
QString env(const char *name) { return qEnvironmentVariable(name); }
} // namespace

PrivateHome::PrivateHome()
{
    for (int i = 0; i < 4; ++i) {
        // qgetenv() gives an empty array for an unset variable as well as an empty one, so the
        // flag is what lets the destructor tell them apart.
        m_had[i] = qEnvironmentVariableIsSet(kVars[i]);
        m_old[i] = qgetenv(kVars[i]);
    }
    const QByteArray home = m_dir.path().toLocal8Bit();
    qputenv("HOME", home);
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("XDG_STATE_HOME", home + "/.local/state");
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    // appSupport() and logs() build their paths from m_dir, not from the variables, so their
    // suffixes must stay equal to the ones set above.
    QDir().mkpath(appSupport());
    QDir().mkpath(logs());
}

PrivateHome::~PrivateHome()
{
    // The variables are restored before m_dir, a member, is destroyed and removes the folder.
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
    // Any non-empty mode other than TRADITIONAL selects the strict server.
    const char *var = mode == QLatin1String("TRADITIONAL") ? "BRC_TEST_MYSQL_TRADITIONAL_PORT"
                                                           : "BRC_TEST_MYSQL_STRICT_PORT";
    const QByteArray port = qgetenv(var);
    if (port.isEmpty()) {
        ADD_FAILURE() << var << " is not set: run the tests through scripts/test";
        return;
    }
    m_port = qgetenv("BRC_TEST_MYSQL_PORT");
    m_socket = qgetenv("BRC_TEST_MYSQL_SOCKET");
    // Set only once the old values are saved, so after either early return the destructor leaves
    // the environment alone.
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

// Host, user and password come from the single server, so its port variable must be set too. Ports
// "4001,4002" would give two nodes that differ only in port. On failure out is left as it was.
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
        // The copied socket belongs to the single server, not to this node.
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
    // Passed in the environment, which keeps the password off the client's command line.
    pe.insert(QStringLiteral("MYSQL_PWD"), s.password);
    p.setProcessEnvironment(pe);
    p.start(QStringLiteral("mariadb"), args);
    if (!p.waitForStarted(10000))
        return QStringLiteral("ERROR: mariadb client did not start");
    p.write(sql.toUtf8());
    // End of input is what makes the client finish; without it the wait below would run into its
    // 60 seconds.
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
    // The Id128 form has no braces or dashes; prefix "t" gives "t_" plus 12 hex digits, 14
    // characters.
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
    // An empty name is what a failed createDatabase() returns, so cleanup can call this
    // regardless.
    if (!name.isEmpty())
        runSql(s, QString(), QStringLiteral("DROP DATABASE IF EXISTS `%1`;").arg(name));
}

bool onScreens(std::initializer_list<const char *> screens)
{
    // The child run below carries this variable; without the check it would start children of its
    // own.
    if (qEnvironmentVariableIsSet("BRC_TEST_ON_SCREEN_OF_ITS_OWN"))
        return true;
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString test = QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.') + QLatin1String(info->name());
    for (const char *screen : screens) {
        QProcess p;
        QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
        // The shared main() has replaced the plain value with one naming its own screen file, and
        // it applies BRC_TEST_SCREEN only when the value is exactly "offscreen".
        pe.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        pe.insert(QStringLiteral("BRC_TEST_SCREEN"), QLatin1String(screen));
        pe.insert(QStringLiteral("BRC_TEST_ON_SCREEN_OF_ITS_OWN"), QStringLiteral("1"));
        p.setProcessEnvironment(pe);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + test});
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
        }
        const QString out = QString::fromLocal8Bit(p.readAll());
        // A filter that matches no test also exits with 0, so the summary must show that one test
        // really passed.
        const bool passed = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0
            && out.contains(QLatin1String("[  PASSED  ] 1 test"));
        EXPECT_TRUE(passed) << "on a screen of " << screen << ":\n" << out.toStdString();
    }
    return false;
}

namespace {
QString rectText(QRect r) { return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }
} // namespace

QString pastTheScreen(const QWidget *window)
{
    const QRect avail = window->screen()->availableGeometry();
    QString out;
    if (!avail.contains(window->frameGeometry()))
        out += QStringLiteral("frame %1 past the screen's area %2; ").arg(rectText(window->frameGeometry()), rectText(avail));
    // Checked apart from the frame, as a minimum of 800 high cannot fit a 768 high area wherever
    // the window stands.
    if (window->minimumWidth() > avail.width() || window->minimumHeight() > avail.height())
        out += QStringLiteral("minimum %1x%2 larger than %3").arg(window->minimumWidth()).arg(window->minimumHeight())
                   .arg(rectText(avail));
    return out;
}

QStringList unreachable(QScrollArea *area, const QList<const QWidget *> &parents, int *reached)
{
    QStringList out;
    int tried = 0;
    QWidget *content = area->widget();
    QWidget *view = area->viewport();
    for (QWidget *c : content->findChildren<QWidget *>()) {
        // Names starting with "qt_" are Qt's own inner widgets, such as a scroll area's viewport.
        if (c->objectName().isEmpty() || c->objectName().startsWith(QLatin1String("qt_"))
            || !parents.contains(c->parentWidget()) || !c->isVisibleTo(content))
            continue;
        ++tried;
        // (ensureWidgetVisible would show a text field's cursor only.)
        const QPoint centre = c->mapTo(content, c->rect().center());
        // The margins reach from the centre just past each edge: a control 101 wide asks for 51 on
        // either side.
        area->ensureVisible(centre.x(), centre.y(), c->width() / 2 + 1, c->height() / 2 + 1);
        QCoreApplication::processEvents();
        const QRect at(c->mapTo(view, QPoint(0, 0)), c->size());
        const QRect shown = at & view->rect();
        const bool fits = c->width() <= view->width() && c->height() <= view->height();
        // A control 100 wide at x 550 in a view 600 wide shows only 50 and is listed; one 900 wide
        // passes if any part shows.
        if (fits ? shown != at : shown.isEmpty())
            out << c->objectName() + QStringLiteral(" at ") + rectText(at) + QStringLiteral(" in ") + rectText(view->rect());
    }
    // Lets the caller tell an empty list from a search that tried nothing; listed controls are
    // counted too.
    if (reached)
        *reached = tried;
    return out;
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
    // Port 0 lets the system choose a free port, which is read before closing.
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 p = s.serverPort();
    s.close();
    return p;
}

void flushDeletes()
{
    // processEvents() alone does not carry out deleteLater() requests made outside a running event
    // loop, so they are sent explicitly first, for all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace testenv
