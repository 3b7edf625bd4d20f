// A whole session with both passwords set (settings saved, connection tests,
// archive and import runs, directly and through the SSH tunnel): neither
// password, nor the encoded forms the program uses, is left in any file of
// the home folder (settings file, log, Qt's settings, known hosts), in the
// process's environment, in Qt's messages, or in the command line or
// environment of a child program (the text extraction programs).
#include <QSettings>

#include "app/preferences.h"
#include "archiver/run_fixture.h"
#include "platform/credential_store.h"
#include "secrets/leak_search.h"

using namespace runtest;

TEST(Secrets, NoPasswordIsLeftAnywhereAfterAWholeSession)
{
    RunFixture f(archivefixture::Layout::Own);
    ASSERT_TRUE(f.db->ok());
    testenv::SshServer ssh;
    ASSERT_TRUE(testenv::sshServer(ssh));
    // The test's own way to the servers is not the program's: out of sight
    // from here on, so what the environment shows later is the program's doing.
    const leaks::ServerPasswordsHidden hidden;
    leaks::MessageCatcher messages;
    auto store = std::make_shared<MemoryCredentialStore>();
    f.app.credentials = store;
    prefs::setUserNotice([](const QString &) {});
    prefs::setPlainMessageBox([](const QString &) {});

    leaks::RecordingPrograms programs(f);
    f.app.SSH = {ssh.host, ssh.port, ssh.user, ssh.password, QStringLiteral("1"), QString()};
    const QString dbPassword = f.app.MySQL.at(3);
    ASSERT_FALSE(dbPassword.isEmpty());
    const QList<QByteArray> forms = leaks::formsOf(dbPassword) + leaks::formsOf(ssh.password);

    // Settings saved; both connection tests, the SSH key trusted as the
    // settings window does it.
    f.app.Preferences(QStringLiteral("S"));
    EXPECT_TRUE(f.app.prefsError.isEmpty()) << f.app.prefsError.toStdString();
    EXPECT_EQ(f.app.MySQLCheck(), QString());
    const QString first = f.app.chkSSH(false, false);
    if (!first.isEmpty()) {
        ASSERT_TRUE(first.endsWith(QStringLiteral(" (S7.a)"))) << first.toStdString();
        EXPECT_EQ(f.app.chkSSHTrust(f.app.sshOfferedFingerprint), QString());
    }

    // An archive run and an import, directly, then through the tunnel.
    const qint64 when = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0)).toSecsSinceEpoch();
    leaks::archiveAndImport(f, kInbox, when, "direct", false, true);
    f.app.MySQLClose();

    f.app.MySQL[6] = QStringLiteral("1");
    f.app.MySQL[1] = f.db->server().port; // as the SSH server sees it
    f.app.sshTunnelLocalPort = testenv::closedPort();
    leaks::archiveAndImport(f, kWork, when + 60, "tunnel", true, false);
    EXPECT_TRUE(f.app.SSHtunnel) << "the run did not go through the tunnel";
    EXPECT_EQ(f.scalar(QStringLiteral("select count(*) from brc_emails")), QStringLiteral("4"));
    f.app.Preferences(QStringLiteral("S"));
    QSettings().sync();
    f.app.MySQLClose();

    leaks::expectNothingLeaked(f, programs, forms);

    // The passwords are kept, in the credential store.
    QString kept;
    EXPECT_EQ(store->get(prefs::credentialService(), prefs::mysqlAccount(), kept), CredentialStore::Status::Ok);
    EXPECT_EQ(kept, dbPassword);
    EXPECT_EQ(store->get(prefs::credentialService(), prefs::sshAccount(), kept), CredentialStore::Status::Ok);
    EXPECT_EQ(kept, ssh.password);
    prefs::setUserNotice(nullptr);
    prefs::setPlainMessageBox(nullptr);
}
