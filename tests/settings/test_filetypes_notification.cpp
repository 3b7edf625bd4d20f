/*
 * Checks how file names map to the registered type, how an archive run's counts become a desktop
 * notification, and what happens to a password when no secret service answers. The two bus tests
 * start a dbus-daemon of their own and read its address from the first line it prints, so the
 * desktop's real bus stays out of it. In the notification test, sender and fake service share one
 * thread, and the message arrives when the test turns the event loop. The password test points the
 * session bus variable at its daemon and puts the old state back at the end.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "app/App.h"
#include "app/filetypes.h"
#include "app/notification.h"
#include "app/preferences.h"
#include "common/testenv.h"
#include "platform/credential_store.h"
#include "platform/notifier.h"

namespace {

TEST(FileTypesTest, OneTypeForMessageFiles)
{
    // Asked before the types are registered, so the answer must not depend on _InitFileTypes.
    EXPECT_EQ(FileTypes::All(), QString("application/text"));
    _InitFileTypes();
    FileTypes::_Initialize(); // a second call registers nothing more
    ASSERT_EQ(FileTypes::allFileTypes().size(), 1);
    const FileType *t = FileTypes::ApplicationText();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Name, QString("application/text"));
    EXPECT_EQ(t->Extensions, QString(".eml"));
    EXPECT_EQ(t->MacType, QString("TEXT"));
    EXPECT_TRUE(t->MIMEType.isEmpty());
    EXPECT_TRUE(t->Imported);
    EXPECT_EQ(t->ConformsTo, QString(", public.data"));
    EXPECT_EQ(FileTypes::dialogFilter(FileTypes::All()), QString("application/text (*.eml)"));

    // Case does not matter, but the last suffix must be exactly .eml: "c.emlx" and "f.eml.txt"
    // fail, "eml" has no dot, and in "/m/dir.eml/x" the suffix belongs to the folder.
    const struct { const char *file, *type; } cases[] = {
        {"/m/a.eml", "application/text"}, {"b.EML", "application/text"}, {"c.emlx", ""},
        {"d.txt", ""}, {"eml", ""}, {"/m/dir.eml/x", ""}, {"f.eml.txt", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FileTypes::typeNameOf(c.file), QString(c.type)) << c.file;
        // The first character of an empty type is the terminating 0, so one column serves both
        // checks.
        EXPECT_EQ(FileTypes::hasRegisteredType(c.file), *c.type != 0) << c.file;
    }
}

TEST(Notification, CountsTextAndScriptPlace)
{
    // Four different numbers, so that two swapped arguments would change the text.
    EXPECT_EQ(archiveCountsText(3, 2, 1, 0), QString("3 new / 2 duplicates (1 updates) / 0 too old."));
    EXPECT_EQ(App::ltArchProcessed(), QString("Number of processed emails"));

    QTemporaryDir bundle;
    ASSERT_TRUE(QDir().mkpath(bundle.path() + "/Contents/MacOS"));
    ASSERT_TRUE(QDir().mkpath(bundle.path() + "/Contents/Resources"));
    // Opening for writing creates the empty file; the temporary QFile closes it at the end of the
    // statement.
    QFile(bundle.path() + "/Contents/Resources/notification.scpt").open(QIODevice::WriteOnly);
    // The program's folder goes in, and the script is found in its sibling Resources. The expected
    // path is canonical because the temporary folder may be reached through a link.
    EXPECT_EQ(platform::notificationScriptPath(bundle.path() + "/Contents/MacOS"),
              QDir(bundle.path()).canonicalPath() + "/Contents/Resources/notification.scpt");
}

// Plays the desktop's notification service on a private bus.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Three entries per call: application, summary and body.
    QStringList received;
public Q_SLOTS:
    // Qt picks the slot by the types of the D-Bus call, so the unnamed parameters have to stay
    // although they are unused.
    uint Notify(const QString &app, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        received << app << summary << body;
        return 7;
    }
};

TEST(Notification, PostsToTheFreedesktopServiceAndNeverWaits)
{
    QProcess daemon;
    // With --nofork the daemon remains this process's child, so kill() below reaches it;
    // --print-address=1 writes the address to standard output.
    daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    ASSERT_TRUE(daemon.waitForStarted(5000)) << "dbus-daemon is needed for this test";
    ASSERT_TRUE(daemon.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
    {
        QDBusConnection server = QDBusConnection::connectToBus(address, "brc-test-server");
        QDBusConnection client = QDBusConnection::connectToBus(address, "brc-test-client");
        ASSERT_TRUE(server.isConnected());
        FakeNotifications fake;
        ASSERT_TRUE(server.registerService("org.freedesktop.Notifications"));
        ASSERT_TRUE(server.registerObject("/org/freedesktop/Notifications", &fake, QDBusConnection::ExportAllSlots));

        // Must return without a reply: the fake is served by this same thread and cannot answer
        // before the loop below runs.
        EXPECT_TRUE(platform::postNotification(client, {App::ltArchProcessed(), archiveCountsText(3, 2, 1, 0)}));
        // The loop ends at the first message or after 5 seconds, when the comparison fails on an
        // empty list instead of hanging.
        QDeadlineTimer deadline(5000);
        while (fake.received.isEmpty() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(fake.received, QStringList({"Brindlecot", "Number of processed emails",
                                              "3 new / 2 duplicates (1 updates) / 0 too old."}));
        // Taken off the bus while fake still exists; it is destroyed at the end of this block.
        server.unregisterObject("/org/freedesktop/Notifications");
    }
    QDBusConnection::disconnectFromBus("brc-test-server");
    QDBusConnection::disconnectFromBus("brc-test-client");
    daemon.kill();
    daemon.waitForFinished(5000);

    // No bus: nothing is handed over, nothing raised.
    QDBusConnection none = QDBusConnection::connectToBus("unix:path=/nonexistent/brc-bus", "brc-test-none");
    EXPECT_FALSE(platform::postNotification(none, {"t", "x"}));
    QDBusConnection::disconnectFromBus("brc-test-none");
}

// A session bus of our own that offers no secret service, as on a server:
// it has no service directories, so an installed keyring is not started.
TEST(SecretService, MissingServiceKeepsThePasswordForTheSessionOnly)
{
    QTemporaryDir busDir;
    QFile config(busDir.filePath("bus.conf"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // dbus-daemon refuses what no rule allows, so the policy opens sending and owning names. A
    // failure further down then comes from the missing service and not from a denial.
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:dir=" + busDir.path().toUtf8() + "</listen>"
                 "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    config.close();
    QProcess daemon;
    daemon.start("dbus-daemon", {"--config-file=" + config.fileName(), "--nofork", "--nopidfile", "--print-address=1"});
    ASSERT_TRUE(daemon.waitForStarted(5000));
    ASSERT_TRUE(daemon.waitForReadyRead(5000));
    const QByteArray address = daemon.readLine().trimmed();
    const QByteArray oldBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // Kept apart from the value, since a variable set to nothing and one not set both read as
    // empty.
    const bool hadBus = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    // D-Bus clients look here for the session bus, so it is set before the keychain and the App
    // need one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    {
        KeychainCredentialStore keychain(3000);
        QString secret;
        // Unavailable, not NotFound: with no service to ask, nothing can be said about the
        // account.
        EXPECT_EQ(keychain.get("BrindlecotTest", "none", secret), CredentialStore::Status::Unavailable);
        EXPECT_EQ(keychain.set("BrindlecotTest", "none", "x"), CredentialStore::Status::Unavailable);

        testenv::PrivateHome home;
        QStringList notices;
        prefs::setUserNotice([&](const QString &t) { notices << t; });
        App app; // no store given: the default one is made on first use
        app.Preferences("R");
        ASSERT_NE(app.credentials, nullptr);
        app.MySQL[2] = "u";
        app.MySQL[3] = "session-only";
        app.Preferences("S");
        // Saved a second time to show that the user is told once: notices must hold a single
        // entry.
        app.Preferences("S");
        // The callback refers to the local notices, so it is removed before that list goes out of
        // scope.
        prefs::setUserNotice(nullptr);
        EXPECT_EQ(notices, QStringList({App::ltNoCredentialStore()}));
        EXPECT_EQ(app.MySQL.at(3), QString("session-only"));
        QFile f(prefs::filePath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Looks for the encoded form, the way a password would be written into the settings file.
        EXPECT_FALSE(f.readAll().contains(prefs::encode("session-only").toLatin1()));
    }
    if (hadBus)
        qputenv("DBUS_SESSION_BUS_ADDRESS", oldBus);
    else
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    daemon.kill();
    daemon.waitForFinished(5000);
}

} // namespace

#include "test_filetypes_notification.moc"
