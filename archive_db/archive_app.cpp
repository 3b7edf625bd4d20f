// The archive operations of App: open and close the one connection (direct
// or through the SSH forward), the SSH check, the statement runner, the
// deletion of one message, the newest archived date and the archive check.
#include "app/App.h"

#include "archive_db/archive_connection.h"
#include "archive_db/archive_writer.h"
#include "archive_db/ssh_tunnel.h"
#include "platform/platform.h"

#include <QDateTime>
#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

void ArchiveConnectionDeleter::operator()(ArchiveConnection *c) const { delete c; }
ArchiveConnection *ArchiveConnectionDeleter::make() { return new ArchiveConnection; }
void ArchiveConnectionDeleter::close(ArchiveConnection *c) { c->close(); }
void SshSessionDeleter::operator()(SshSession *s) const { delete s; }
void SshTunnelDeleter::operator()(SshTunnel *t) const { delete t; }

namespace {

using platform::leadingNumber;
using platform::wholeNumber;

qint64 integerValue(const QVariant &v)
{
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    return ok ? n : wholeNumber(v.toString());
}

// The first address of a host name, IPv4 preferred; "" when none.
QString lookUpHost(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (QHostAddress(trimmed).protocol() != QAbstractSocket::UnknownNetworkLayerProtocol)
        return trimmed;
    const QHostInfo info = QHostInfo::fromName(trimmed);
    QString first;
    for (const QHostAddress &a : info.addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a.toString();
        if (first.isEmpty())
            first = a.toString();
    }
    return first;
}

bool tunnelMode(const App &app) { return leadingNumber(app.MySQL.value(6)) == 1.0; }
bool mailStewardLayout(const App &app) { return app.MySQL.value(5) == QLatin1String("1"); }

bool settingsComplete(const App &app) { return app.connectionSettingsComplete(); }

void pause(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        platform::yieldEvents(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The SSH check; trustFingerprint, when set, is a fingerprint the user has
// accepted in the settings window for an unknown or changed host key.
QString sshCheck(App &app, bool keepSession, bool makeTunnel, const QString &trustFingerprint)
{
    platform::setWaitCursor(true);
    QString result;
    std::unique_ptr<SshSession> session;
    const QString server = app.SSH.value(0);
    const QString portText = app.SSH.value(1);
    const QString user = app.SSH.value(2);
    const QString password = app.SSH.value(3);
    const qint64 port = wholeNumber(portText);

    if (server.isEmpty())
        result = App::ltErrorSSH1() + QStringLiteral(" (S0)");
    else if (portText.isEmpty() || leadingNumber(portText) == 0.0)
        result = App::ltErrorSSH2() + QStringLiteral(" (S1)");
    else if (user.isEmpty())
        result = App::ltErrorSSH3() + QStringLiteral(" (S5)");
    else if (password.isEmpty())
        result = App::ltErrorSSH4() + QStringLiteral(" (S6)");

    if (result.isEmpty()) {
        const QString address = lookUpHost(server);
        session = std::make_unique<SshSession>();
        if (port <= 0 || port > 65535 || address.isEmpty()
            || !session->connectTo(address, quint16(port), app.sshConnectTimeoutSec)) {
            result = App::ltErrorSSH5() + QStringLiteral(" (S2)");
        } else if (const int n = session->handshake(); n != 0) {
            result = App::ltErrorSSH6() + QStringLiteral(" (") + QString::number(n) + QStringLiteral(", S3)");
        }
    }

    if (result.isEmpty()) {
        const QByteArray key = session->hostKey();
        const QString fingerprint = session->hostKeyFingerprint();
        const QString file = App::sshKnownHostsFile();
        if (key.isEmpty()) {
            result = session->lastError() + QStringLiteral(" (S7)");
        } else {
            auto verdict = sshhostkeys::check(file, server, quint16(port), session->hostKeyType(), key);
            if (verdict != sshhostkeys::Verdict::Trusted && !trustFingerprint.isEmpty()
                && trustFingerprint == fingerprint) {
                if (sshhostkeys::trust(file, server, quint16(port), session->hostKeyType(), key))
                    verdict = sshhostkeys::Verdict::Trusted;
                else
                    result = platform::localized(QStringLiteral("App.ltErrorSSHKeyStore"),
                                                 QStringLiteral("Could not store the SSH server's host key in "))
                             + file + QStringLiteral(" (S7)");
            }
            if (result.isEmpty() && verdict == sshhostkeys::Verdict::Unknown) {
                app.sshOfferedFingerprint = fingerprint;
                result = platform::localized(
                             QStringLiteral("App.ltErrorSSHKeyUnknown"),
                             QStringLiteral("The SSH server's host key is not trusted yet. Test the SSH connection "
                                            "in the settings to check and accept its fingerprint: "))
                         + fingerprint + QStringLiteral(" (S7.a)");
            } else if (result.isEmpty() && verdict == sshhostkeys::Verdict::Changed) {
                app.sshOfferedFingerprint = fingerprint;
                result = platform::localized(
                             QStringLiteral("App.ltErrorSSHKeyChanged"),
                             QStringLiteral("The SSH server's host key has changed, so the connection was refused "
                                            "(someone may be intercepting it). Only if the server's key was changed "
                                            "on purpose, test the SSH connection in the settings and accept the new "
                                            "fingerprint: "))
                         + fingerprint + QStringLiteral(" (S7.b)");
            }
        }
        if (result.isEmpty()) {
            const QString methods = session->authMethods(user);
            if (methods.isEmpty())
                result = session->lastError() + QStringLiteral(" (S7)");
            else if (!methods.split(QLatin1Char(',')).contains(QStringLiteral("password")))
                result = App::ltErrorSSH8() + QStringLiteral(" (S8)");
            else if (session->authPassword(user, password) != 0)
                result = App::ltErrorSSH7() + QStringLiteral(" (S9)");
        }
    }

    if (result.isEmpty()) {
        if (keepSession) {
            app.SSHtunnel.reset();
            app.SSHsession.reset(session.release());
            if (makeTunnel) {
                auto *tunnel = new SshTunnel(app.SSHsession.get());
                tunnel->localAddress = QStringLiteral("127.0.0.1");
                tunnel->localPort = app.sshTunnelLocalPort;
                tunnel->remoteAddress = app.MySQL.value(0);
                tunnel->remotePort = quint16(qBound(qint64(0), wholeNumber(app.MySQL.value(1)), qint64(65535)));
                tunnel->keepAlive = true;
                app.SSHsession->setKeepAlive(true, 2);
                app.SSHtunnel.reset(tunnel);
                if (!tunnel->start()) {
                    result = tunnel->lastError() + QStringLiteral(" (S10)");
                    app.SSHtunnel.reset();
                    app.SSHsession.reset();
                } else {
                    pause(200);
                }
            }
        } else {
            session->disconnect(QString());
        }
    } else {
        if (session)
            session->disconnect(QString());
        app.SSHtunnel.reset();
        app.SSHsession.reset();
    }
    if (result.isEmpty())
        app.sshOfferedFingerprint.clear();
    platform::setWaitCursor(false);
    return result;
}

} // namespace

QString App::sshKnownHostsFile()
{
    return platform::applicationSupportDir() + QStringLiteral("/Kestrune/ssh_known_hosts");
}

QString App::chkSSH(bool keepSession, bool startTunnel) { return sshCheck(*this, keepSession, startTunnel, QString()); }

QString App::chkSSHTrust(const QString &fingerprint)
{
    if (fingerprint.isEmpty())
        return chkSSH(false, false);
    return sshCheck(*this, false, false, fingerprint);
}

bool App::connectionSettingsComplete() const
{
    for (int i = 0; i <= 4; ++i)
        if (MySQL.value(i).isEmpty())
            return false;
    return true;
}

void App::MySQLOpen()
{
    errMsg.clear();
    if (dbConnectionBR->isConnected())
        return;
    MySQLClose();
    const bool tunnel = tunnelMode(*this);
    if (tunnel) {
        const QString r = chkSSH(true, true);
        if (!r.isEmpty())
            errMsg = QStringLiteral("SSH: ") + r + QStringLiteral(" (M6)");
    }
    if (!errMsg.isEmpty() || !settingsComplete(*this)) {
        platform::setWaitCursor(false);
        return;
    }
    platform::setWaitCursor(true);
    ArchiveConnection::Params p;
    if (tunnel) {
        // The forward listens on the loopback address only.
        p.host = QStringLiteral("127.0.0.1");
        p.port = SSHtunnel ? SSHtunnel->port() : sshTunnelLocalPort;
        // The greeting comes only once the forward has opened its SSH
        // channel to the server: allow for that on a slow link.
        p.connectTimeoutSec = sshConnectTimeoutSec;
    } else {
        p.host = MySQL.value(0);
        p.port = unsigned(qBound(qint64(0), wholeNumber(MySQL.value(1)), qint64(65535)));
    }
    p.user = MySQL.value(2);
    p.password = MySQL.value(3);
    p.database = MySQL.value(4);
    p.readWriteTimeoutSec = 14400;
    bool ok = dbConnectionBR->connect(p);
    const char *session[] = {
        "SET NAMES 'utf8mb4' COLLATE 'utf8mb4_general_ci'",
        "SET CHARACTER SET 'utf8mb4'",
        // Texts put between quotes escape their quotes with a backslash;
        // a server default of NO_BACKSLASH_ESCAPES would let them end the
        // literal, so this session never runs with it. (One statement over
        // two lines: the parentheses say the literals are joined on purpose.)
        ("SET SESSION sql_mode = TRIM(BOTH ',' FROM REPLACE(CONCAT(',', @@SESSION.sql_mode, ','), "
         "',NO_BACKSLASH_ESCAPES,', ','))"),
        // The list's attachment names and texts are not cut. 1 GiB is the
        // largest value MariaDB takes (a strict sql_mode refuses a larger
        // one, the others cut it with a warning); MySQL takes it too, and no
        // result can outgrow a packet of that size anyway.
        "SET SESSION group_concat_max_len = 1073741824",
    };
    for (const char *s : session) {
        if (!ok)
            break;
        ok = dbConnectionBR->exec(QString::fromLatin1(s));
    }
    if (!ok) {
        errMsg = QStringLiteral("MySQL Connection failed: ") + dbConnectionBR->lastError();
        dbConnectionBR->close();
    }
    platform::setWaitCursor(false);
}

void App::MySQLClose()
{
    dbConnectionBR->close();
    // Whatever the tunnel switch says now: the settings window writes "0"
    // there before the test that closes, and a tunnel left open would
    // keep its session and its forward on 127.0.0.1 until the program quits.
    if (!SSHsession)
        return;
    // Taken out of App before the wait: the wait runs the event loop, where
    // a timer tick or a window may close or open the connection again. They
    // then find no session of ours to end, or make one of their own.
    auto tunnel = std::move(SSHtunnel);
    auto session = std::move(SSHsession);
    if (tunnel) {
        // Bounded: at most about five seconds, then the forward is stopped
        // regardless.
        int passes = 0;
        do {
            tunnel->setCancel();
            pause(100);
        } while (tunnel->isRunning() && tunnel->isConnected() && ++passes < 50);
        tunnel->stop(2000);
        tunnel.reset();
    }
    session->disconnect(QString());
}

std::unique_ptr<RowSet> App::execSQL(const QString &statement, const QString &kind)
{
    return execSQL(statement, kind, {});
}

std::unique_ptr<RowSet> App::execSQL(const QString &statement, const QString &kind,
                                     const QList<QVariant> &values)
{
    MySQLOpen();
    if (!errMsg.isEmpty() || !settingsComplete(*this) || !dbConnectionBR->isOpen())
        return nullptr;
    const QString k = kind.toUpper();
    if (k == QLatin1String("A") || k == QLatin1String("D") || k == QLatin1String("U")) {
        if (!dbConnectionBR->exec(statement, values))
            errMsg = dbConnectionBR->lastError() + QStringLiteral(" (W2)");
        return nullptr;
    }
    auto rows = dbConnectionBR->query(statement, values);
    if (!rows)
        errMsg = dbConnectionBR->lastError() + QStringLiteral(" (W2)");
    return rows;
}

void App::deleteEmail(qint64 archiveId)
{
    lastDeleteOk = false;
    if (archiveId <= 0)
        return;
    MySQLOpen();
    if (!errMsg.isEmpty() || !settingsComplete(*this) || !dbConnectionBR->isOpen())
        return;
    const QString id = QString::number(archiveId);
    QStringList statements;
    if (mailStewardLayout(*this))
        statements << QStringLiteral("delete from attachments where `id` = ") + id
                   << QStringLiteral("delete from origemail where `id` = ") + id
                   << QStringLiteral("delete from tags where `id` = ") + id
                   << QStringLiteral("delete from email where `id` = ") + id;
    else
        statements << QStringLiteral("delete from brc_attachments where atemid = ") + id
                   << QStringLiteral("delete from brc_emails where emid = ") + id;
    // One transaction on this very connection: the message row goes only
    // together with its other rows, and a failure removes nothing.
    ArchiveConnection &c = *dbConnectionBR;
    bool ok = c.begin();
    for (const QString &s : statements) {
        if (!ok)
            break;
        ok = c.exec(s);
    }
    if (ok)
        ok = c.commit();
    if (!ok) {
        errMsg = c.lastError() + QStringLiteral(" (W2)");
        c.rollback();
        return;
    }
    lastDeleteOk = true;
}

void App::getStartDateFromDB()
{
    const QString statement = mailStewardLayout(*this) ? dbQueryMSLastDate : dbQueryBRLastDate;
    auto rows = execSQL(statement, QStringLiteral("S"));
    if (!rows)
        return;
    const int col = rows->columnIndex(QStringLiteral("zzdateunix"));
    const int textCol = rows->columnIndex(QStringLiteral("zzdatetext"));
    for (qsizetype r = 0; r < rows->rowCount(); ++r) {
        // The server's unix_timestamp() reads the stored wall-clock time in
        // the server's zone; read it in ours, as the store's dates are.
        const QString text = textCol >= 0 ? rows->text(r, textCol) : QString();
        const QDateTime local = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        ArchDateFrom = local.isValid() ? local.toSecsSinceEpoch() : integerValue(rows->value(r, col));
    }
}

qint64 App::newestArchivedOfSelection()
{
    QStringList urls;
    for (const QString &entry : getSelectedMBoxes(QString()).split(QStringLiteral("(~)"), Qt::SkipEmptyParts))
        urls << entry.section(QStringLiteral("{~}"), 0, 0);
    const bool ms = mailStewardLayout(*this);
    // Each mailbox's newest row up to now through the (mailbox, date) index:
    // a few index look-ups, whatever the archive's size. In our tables that
    // row's received date stands for the mailbox: it is never later than its
    // newest, so the frame can only start earlier. Mail dated in the future
    // would start every later frame after all new mail.
    const QString one = ms ? QStringLiteral("(select date_fld as zzd from email where mailbox = ? "
                                            "and date_fld <= cast(? as datetime) order by date_fld desc limit 1)")
                           : QStringLiteral("(select least(coalesce(emdate_received, emdate_sent), cast(? as datetime)) "
                                            "as zzd from brc_emails where emmailbox = ? and emdate_sent <= cast(? as "
                                            "datetime) order by emdate_sent desc limit 1)");
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    qint64 newest = 0;
    constexpr qsizetype kPerStatement = 100;
    for (qsizetype at = 0; at < urls.size(); at += kPerStatement) {
        QStringList parts;
        QList<QVariant> values;
        for (const QString &url : urls.mid(at, kPerStatement)) {
            parts << one;
            if (!ms)
                values << now;
            values << url << now;
        }
        auto rows = execSQL(QStringLiteral("select date_format(max(zzd), '%Y-%m-%d %H:%i:%s') as zzdatetext from (")
                                + parts.join(QStringLiteral(" union all ")) + QStringLiteral(") zzx"),
                            QStringLiteral("S"), values);
        if (!rows)
            return errMsg.isEmpty() ? 0 : -1;
        // The stored dates are this machine's wall-clock time.
        const QDateTime t = QDateTime::fromString(rows->isEmpty() ? QString() : rows->text(0, 0),
                                                  QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (t.isValid())
            newest = std::max(newest, t.toSecsSinceEpoch());
    }
    return newest;
}

QString App::MySQLCheck()
{
    QString report;
    MySQLClose();
    while (MySQL.size() < 7)
        MySQL << QString();
    const bool tunnel = tunnelMode(*this);
    const QString typedServer = MySQL.value(0);
    if (!tunnel) {
        if (MySQL[0].isEmpty()) {
            report = ltErrorMySQL1() + QStringLiteral(" (M0)");
            MySQLClose();
            return report;
        }
        // "localhost" names the server's socket, not an address.
        if (MySQL[0].trimmed().compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            MySQL[0] = lookUpHost(MySQL[0]);
    } else {
        MySQL[0] = QStringLiteral("127.0.0.1");
    }
    if (MySQL[1].isEmpty() || leadingNumber(MySQL[1]) == 0.0)
        report = ltErrorMySQL2() + QStringLiteral(" (M1)");
    else if (MySQL[2].isEmpty())
        report = ltErrorMySQL3() + QStringLiteral(" (M3)");
    else if (MySQL[3].isEmpty())
        report = ltErrorMySQL4() + QStringLiteral(" (M4)");
    else if (MySQL[4].isEmpty())
        report = ltErrorMySQL5() + QStringLiteral(" (M5)");
    if (!report.isEmpty()) {
        MySQLClose();
        return report;
    }

    MySQLOpen();
    if (!errMsg.isEmpty()) {
        report = errMsg;
        errMsg.clear();
        MySQLClose();
        return report;
    }
    if (!dbConnectionBR->isOpen()) {
        // Only an unresolvable server name leaves no connection and no text.
        report = platform::localized(QStringLiteral("App.ltErrorMySQLHost"),
                                     QStringLiteral("The MySQL server name could not be resolved: "))
                 + typedServer + QStringLiteral(" (M0.a)");
        MySQLClose();
        return report;
    }

    const QString cr(QChar(13));
    if (!dbConnectionBR->query(QStringLiteral("show grants"))) {
        report = dbConnectionBR->lastError() + QStringLiteral(" (M8)") + cr;
        MySQLClose();
        return report;
    }
    // The probe: a first row whose first column is not empty. "_" is
    // escaped so the pattern names the one table only.
    auto probe = [&](const QString &table, bool &exists) {
        QString pattern = table;
        pattern.replace(QLatin1Char('_'), QLatin1String("\\_"));
        auto rows = dbConnectionBR->query(QStringLiteral("show tables like '") + pattern + QLatin1Char('\''));
        if (!rows)
            return false;
        exists = rows->rowCount() > 0 && !rows->text(0, 0).isEmpty();
        return true;
    };
    if (!mailStewardLayout(*this)) {
        const QStringList tables{QStringLiteral("brc_emails"), QStringLiteral("brc_attachments")};
        const QStringList create{dbCreateTable1, dbCreateTable2};
        for (int i = 0; i < tables.size(); ++i) {
            bool exists = false;
            if (!probe(tables[i], exists)) {
                report += dbConnectionBR->lastError() + QStringLiteral(" (M9)") + cr;
                continue;
            }
            if (exists || create[i].isEmpty())
                continue;
            if (dbConnectionBR->exec(create[i]))
                report += QStringLiteral("Brindlecot table '") + tables[i] + QStringLiteral("' created.") + cr;
            else
                report += dbConnectionBR->lastError() + QStringLiteral(" (M9.a)") + cr;
        }
        // Tables of an older version: every text column takes any length.
        QString error;
        const QStringList widen = archivedb::ownColumnsToWiden(*dbConnectionBR, &error);
        if (!error.isEmpty())
            report += error + QStringLiteral(" (M9)") + cr;
        else if (!widen.isEmpty() && archivedb::widenOwnColumns(*dbConnectionBR, widen, &error))
            report += QStringLiteral("Brindlecot tables updated: ") + widen.join(QStringLiteral(", ")) + u'.' + cr;
        else if (!widen.isEmpty())
            report += error + QStringLiteral(" (M9.a)") + cr;
        qint64 marked = -1;
        error.clear();
        if (!archivedb::ensureOwnFingerprint(*dbConnectionBR, &marked, &error))
            report += error + QStringLiteral(" (M9.a)") + cr;
        else if (marked >= 0)
            report += archivedb::copiesMarkedText(marked) + cr;
    } else {
        const QStringList tables{QStringLiteral("email"), QStringLiteral("attachments"), QStringLiteral("origemail"),
                                 QStringLiteral("tags")};
        for (const QString &t : tables) {
            bool exists = false;
            if (!probe(t, exists))
                report += dbConnectionBR->lastError() + QStringLiteral(" (M9)") + cr;
            else if (!exists)
                report += QStringLiteral("Mail Steward Pro table '") + t + QStringLiteral("' not found.") + cr;
        }
    }
    MySQLClose();
    return report;
}
