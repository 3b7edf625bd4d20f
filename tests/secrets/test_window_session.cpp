// The session driven through the settings window as a user does it: both
// passwords typed into their fields (a wrong one first), both connection
// tests (a refused login, the host key question), Save, an archive run and an
// import, the tunnel switched on, "Save and close", the runs again through
// the tunnel, and the window opened again. No password shows in the window
// or a notice, and none is left anywhere (see leak_search.h). Once with the
// credential store in memory, once with a real secret service.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTest>

#include "app/preferences.h"
#include "archiver/run_fixture.h"
#include "platform/credential_store.h"
#include "platform/platform.h"
#include "secrets/leak_search.h"
#include "common/secret_service.h"
#include "ui/notice/wMessage.h"
#include "ui/settings/wPrefs.h"

using namespace runtest;

namespace {

using testenv::flushDeletes;

// Into a field as typed: the window active again (a notice had it), the
// field's text selected, then replaced key by key.
void type(QLineEdit *field, const QString &text)
{
    QWidget *window = field->window();
    if (QApplication::activeWindow() != window) {
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window))
            ADD_FAILURE() << "the window did not become active";
    }
    field->setFocus();
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClicks(field, text);
}

class WindowSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(f.db->ok());
        ASSERT_TRUE(testenv::sshServer(ssh));
        dbPassword = f.app.MySQL.at(3);
        ASSERT_FALSE(dbPassword.isEmpty());
        hidden = std::make_unique<leaks::ServerPasswordsHidden>();
        server = f.db->server();
        // Nothing set yet: the user types it all.
        f.app.MySQL = QStringList(7, QString());
        f.app.SSH = QStringList(6, QString());
        f.app.sshTunnelLocalPort = testenv::closedPort();
        forms = leaks::formsOf(dbPassword) + leaks::formsOf(ssh.password) + leaks::formsOf(kWrongDb)
            + leaks::formsOf(kWrongSsh);
        prefs::setUserNotice([this](const QString &t) { notices << t; });
        prefs::setPlainMessageBox([this](const QString &t) { notices << t; });
        wMessage::driver() = [this](wMessage *m) {
            notices << m->StaticText1()->text();
            shown << leaks::shownTexts(m);
            m->PushButton1()->click(); // OK: the host key is accepted
        };
        wPrefs::setMainWindowSearch([] {});
    }
    void TearDown() override
    {
        if (wPrefs *w = wPrefs::existing())
            w->done(0);
        flushDeletes();
        wMessage::driver() = nullptr;
        wPrefs::setMainWindowSearch(nullptr);
        prefs::setUserNotice(nullptr);
        prefs::setPlainMessageBox(nullptr);
        platform::setWaitCursor(false);
        f.app.MySQLClose();
    }

    wPrefs *open()
    {
        wPrefs::showWindow(false);
        wPrefs *w = wPrefs::existing();
        // Active, so that focus moves (and leaves fields) as for a user.
        if (w && !(QTest::qWaitForWindowExposed(w) && QTest::qWaitForWindowActive(w)))
            ADD_FAILURE() << "the settings window did not show";
        return w;
    }
    void look(const wPrefs *w) { shown << leaks::shownTexts(w); }

    // The whole session; the credential store is the one App has.
    void run();

    const QString kWrongDb = QStringLiteral("Wr0ng-db-pw-4711");
    const QString kWrongSsh = QStringLiteral("Wr0ng-ssh-pw-4712");
    RunFixture f{archivefixture::Layout::Own};
    testenv::SshServer ssh;
    testenv::MySqlServer server;
    QString dbPassword;
    std::unique_ptr<leaks::ServerPasswordsHidden> hidden;
    leaks::MessageCatcher messages;
    QList<QByteArray> forms;
    QStringList notices, shown;
};

void WindowSession::run()
{
    leaks::RecordingPrograms programs(f);
    ASSERT_TRUE(f.writeStore({})); // the mail client's store, still empty
    wPrefs *w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->prefMySQLpass()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w->prefSSHpass()->echoMode(), QLineEdit::Password);
    const QString ok = QStringLiteral("Connection successful!");

    // The database, a wrong password first.
    w->TabPanel1()->setCurrentIndex(3);
    type(w->prefMySQLserver(), server.host);
    type(w->prefMySQLport(), server.port);
    type(w->prefMySQLuser(), server.user);
    type(w->prefMySQLpass(), kWrongDb);
    type(w->prefMySQLdb(), f.db->name());
    w->btnMySQLtest()->click();
    const QString refused = w->infoMySQLerror()->text();
    EXPECT_FALSE(refused.isEmpty() || refused == ok) << refused.toStdString();
    look(w);
    type(w->prefMySQLpass(), dbPassword);
    w->btnMySQLtest()->click();
    EXPECT_EQ(w->infoMySQLerror()->text(), ok);
    look(w);

    // The SSH server: the host key question, then a refused login.
    w->TabPanel1()->setCurrentIndex(2);
    type(w->prefSSHserver(), ssh.host);
    type(w->prefSSHport(), ssh.port);
    type(w->prefSSHuser(), ssh.user);
    type(w->prefSSHpass(), kWrongSsh);
    w->prefSSHsavepw()->click();
    w->btnSSHtest()->click();
    EXPECT_EQ(w->infoSSHerror()->text(), QStringLiteral("Authentication failed! (S9)"));
    ASSERT_EQ(notices.size(), 1) << notices.join(u'|').toStdString();
    EXPECT_TRUE(notices[0].contains(QStringLiteral("fingerprint"))) << notices[0].toStdString();
    look(w);
    type(w->prefSSHpass(), ssh.password);
    w->btnSSHtest()->click();
    EXPECT_EQ(w->infoSSHerror()->text(), ok);
    look(w);

    w->btnPrefOk1()->click();
    look(w);
    EXPECT_EQ(f.app.MySQL.at(3), dbPassword);
    EXPECT_EQ(f.app.SSH.at(3), ssh.password);

    const qint64 when = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0)).toSecsSinceEpoch();
    leaks::archiveAndImport(f, kInbox, when, "direct", true, true);
    EXPECT_FALSE(f.app.SSHtunnel);
    f.app.MySQLClose();

    // Through the tunnel: switching it on tests the connection at once, here
    // with a wrong SSH password (taken from its field when it loses focus).
    w->TabPanel1()->setCurrentIndex(2);
    type(w->prefSSHpass(), kWrongSsh);
    w->TabPanel1()->setCurrentIndex(3);
    w->prefMySQLuser()->setFocus();
    ASSERT_EQ(f.app.SSH.at(3), kWrongSsh);
    w->prefUseSSH()->click();
    const QString tunnelRefused = w->infoMySQLerror()->text();
    EXPECT_FALSE(tunnelRefused.isEmpty() || tunnelRefused == ok) << tunnelRefused.toStdString();
    look(w);
    w->TabPanel1()->setCurrentIndex(2);
    type(w->prefSSHpass(), ssh.password);
    w->TabPanel1()->setCurrentIndex(3);
    w->prefMySQLuser()->setFocus();
    w->btnMySQLtest()->click();
    EXPECT_EQ(w->infoMySQLerror()->text(), ok);
    look(w);
    w->btnPrefOk()->click();
    flushDeletes();
    EXPECT_EQ(wPrefs::existing(), nullptr);
    leaks::archiveAndImport(f, kWork, when + 60, "tunnel", true, false);
    EXPECT_TRUE(f.app.SSHtunnel) << "the run did not go through the tunnel";
    EXPECT_EQ(f.scalar(QStringLiteral("select count(*) from brc_emails")), QStringLiteral("4"));
    f.app.MySQLClose();

    // Opened again: both fields hold the passwords and show only their mask.
    w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->prefMySQLpass()->text(), dbPassword);
    EXPECT_EQ(w->prefSSHpass()->text(), ssh.password);
    look(w);
    w->btnPrefCancel()->click();
    flushDeletes();
    QSettings().sync();

    EXPECT_EQ(notices.size(), 1) << notices.join(u'|').toStdString();
    EXPECT_EQ(leaks::findIn(notices, QStringLiteral("notice"), forms), QStringList());
    EXPECT_EQ(leaks::findIn(shown, QStringLiteral("shown"), forms), QStringList());
    leaks::expectNothingLeaked(f, programs, forms);
}

} // namespace

TEST_F(WindowSession, NoPasswordIsShownOrLeftWithTheStoreInMemory)
{
    auto store = std::make_shared<MemoryCredentialStore>();
    f.app.credentials = store;
    run();
    QString kept;
    EXPECT_EQ(store->get(prefs::credentialService(), prefs::mysqlAccount(), kept), CredentialStore::Status::Ok);
    EXPECT_EQ(kept, dbPassword);
    EXPECT_EQ(store->get(prefs::credentialService(), prefs::sshAccount(), kept), CredentialStore::Status::Ok);
    EXPECT_EQ(kept, ssh.password);
}

// The desktop's secret service over a private bus: the passwords live only
// in its keyring file, encrypted, and the next start reads them back.
TEST_F(WindowSession, NoPasswordIsShownOrLeftWithARealSecretService)
{
    PrivateSecretService service(f.home.path());
    if (!service.failure().isEmpty())
        GTEST_SKIP() << "no private secret service: " << service.failure().toStdString();
    QFile keyring(service.keyringFile());
    ASSERT_TRUE(keyring.open(QIODevice::ReadOnly)) << keyring.errorString().toStdString();
    const QByteArray empty = keyring.readAll();
    keyring.close();

    // The program's own store, as App makes it.
    ASSERT_EQ(f.app.credentials, nullptr);
    const std::shared_ptr<CredentialStore> store = CredentialStore::makeDefault();
    const QString probe = QStringLiteral("brc-probe");
    QString got;
    ASSERT_EQ(store->set(prefs::credentialService(), probe, kWrongDb), CredentialStore::Status::Ok);
    ASSERT_EQ(store->get(prefs::credentialService(), probe, got), CredentialStore::Status::Ok);
    EXPECT_EQ(got, kWrongDb);
    ASSERT_EQ(store->remove(prefs::credentialService(), probe), CredentialStore::Status::Ok);
    EXPECT_EQ(store->get(prefs::credentialService(), probe, got), CredentialStore::Status::NotFound);

    run();
    ASSERT_NE(f.app.credentials, nullptr) << "App made no credential store";

    // What the next start reads: the file holds no password, the store both.
    f.app.MySQL[3].clear();
    f.app.SSH[3].clear();
    f.app.Preferences(QStringLiteral("R"));
    EXPECT_EQ(f.app.MySQL.at(3), dbPassword);
    EXPECT_EQ(f.app.SSH.at(3), ssh.password);
    EXPECT_FALSE(f.app.mysqlSecretUnread || f.app.sshSecretUnread);
    const std::shared_ptr<CredentialStore> fresh = CredentialStore::makeDefault();
    EXPECT_EQ(fresh->get(prefs::credentialService(), prefs::mysqlAccount(), got), CredentialStore::Status::Ok);
    EXPECT_EQ(got, dbPassword);
    EXPECT_EQ(fresh->get(prefs::credentialService(), prefs::sshAccount(), got), CredentialStore::Status::Ok);
    EXPECT_EQ(got, ssh.password);

    // The keyring's file took them (it changed), encrypted: the search of the
    // home above found no form of either password in it either.
    ASSERT_TRUE(keyring.open(QIODevice::ReadOnly));
    const QByteArray stored = keyring.readAll();
    EXPECT_NE(stored, empty);
    EXPECT_GT(stored.size(), empty.size());
    EXPECT_EQ(leaks::findIn(stored, keyring.fileName(), forms), QStringList());
}
