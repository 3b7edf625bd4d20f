// A whole session with both passwords set (settings saved, connection tests,
// archive and import runs, directly and through the SSH tunnel): neither
// password, nor the encoded forms the program uses, is left in any file of
// the home folder (settings file, log, Qt's settings, known hosts), in the
// process's environment, or in the command line or environment of a child
// program (the text extraction programs).
#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include "app/preferences.h"
#include "archiver/run_fixture.h"
#include "import/import_run.h"
#include "platform/credential_store.h"

using namespace runtest;

namespace {

// Every form in which a password could leak: as itself, Base64, hex and the
// settings file's own encoding.
QList<QByteArray> formsOf(const QString &secret)
{
    const QByteArray u = secret.toUtf8();
    return {u, u.toBase64(), u.toHex(), u.toHex().toUpper(), prefs::encode(secret).toUtf8()};
}

// "path: form" for every place a form occurs.
QStringList findIn(const QByteArray &bytes, const QString &where, const QList<QByteArray> &forms)
{
    QStringList hits;
    for (const QByteArray &f : forms)
        if (bytes.contains(f))
            hits << where + QStringLiteral(": ") + QString::fromUtf8(f);
    return hits;
}

QStringList findInFiles(const QString &folder, const QList<QByteArray> &forms)
{
    QStringList hits;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            hits << findIn(f.readAll(), path, forms);
    }
    return hits;
}

QByteArray png()
{
    QImage img(200, 60, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.drawText(img.rect(), Qt::AlignCenter, QStringLiteral("SCAN"));
    p.end();
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out;
}

QByteArray withParts(const QByteArray &subject)
{
    return "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: " + subject
        + "\r\nDate: Mon, 02 Mar 2020 09:15:30 +0100\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=\"P\"\r\n\r\n--P\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
          "--P\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n"
          "--P\r\nContent-Type: image/png\r\nContent-Disposition: attachment; filename=\"s.png\"\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\n"
        + png().toBase64() + "\r\n--P--\r\n";
}

// A stand-in for each extraction program: it appends its arguments and its
// whole environment to a file of the test, then prints some text.
QString recordingProgram(const QString &dir, const QString &name, const QString &record)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\n{ echo \"ARGS: $*\"; env; } >> '" + record.toUtf8() + "'\necho extracted text\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

quint16 closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 p = s.serverPort();
    s.close();
    return p;
}

} // namespace

TEST(Secrets, NoPasswordIsLeftAnywhereAfterAWholeSession)
{
    RunFixture f(archivefixture::Layout::Own);
    ASSERT_TRUE(f.db->ok());
    testenv::SshServer ssh;
    ASSERT_TRUE(testenv::sshServer(ssh));
    // The test's own way to the servers is not the program's: out of sight
    // from here on, so what the environment shows later is the program's doing.
    qunsetenv("BRC_TEST_MYSQL_PASSWORD");
    qunsetenv("BRC_TEST_SSH_PASSWORD");
    auto store = std::make_shared<MemoryCredentialStore>();
    f.app.credentials = store;
    prefs::setUserNotice([](const QString &) {});
    prefs::setPlainMessageBox([](const QString &) {});

    QTemporaryDir bin;
    const QString record = bin.filePath(QStringLiteral("children.txt"));
    f.app.pathToTika = recordingProgram(bin.path(), QStringLiteral("tika"), record);
    f.app.pathToTesseract = recordingProgram(bin.path(), QStringLiteral("tesseract"), record);
    f.app.SSH = {ssh.host, ssh.port, ssh.user, ssh.password, QStringLiteral("1"), QString()};
    const QString dbPassword = f.app.MySQL.at(3);
    ASSERT_FALSE(dbPassword.isEmpty());
    QList<QByteArray> forms = formsOf(dbPassword) + formsOf(ssh.password);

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
    ASSERT_TRUE(f.writeStore({message(kInbox, when, QStringLiteral("direct"), withParts("direct"))}));
    QTemporaryDir emls;
    auto importOne = [&](const QByteArray &subject) {
        const QString path = emls.filePath(QString::fromUtf8(subject) + QStringLiteral(".eml"));
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(withParts(subject));
        out.close();
        f.app.MySQLOpen();
        ASSERT_TRUE(f.app.errMsg.isEmpty()) << f.app.errMsg.toStdString();
        importer::ImportRun run(f.app);
        const importer::Summary s = run.run({path}, {});
        EXPECT_EQ(s.imported, 1) << importer::failureText(s).toStdString();
    };
    f.timedRun();
    EXPECT_TRUE(f.app.archiveError.isEmpty()) << f.app.archiveError.toStdString();
    importOne("imported directly");
    f.app.MySQLClose();

    f.app.MySQL[6] = QStringLiteral("1");
    f.app.MySQL[1] = f.db->server().port; // as the SSH server sees it
    f.app.sshTunnelLocalPort = closedPort();
    ASSERT_TRUE(f.writeStore({message(kWork, when + 60, QStringLiteral("tunnel"), withParts("tunnel"))}, true));
    f.app.ArchDateFrom = 1;
    f.app.ArchDateTo = 0;
    f.app.archiveEmails(0);
    EXPECT_TRUE(f.app.archiveError.isEmpty()) << f.app.archiveError.toStdString();
    EXPECT_TRUE(f.app.SSHtunnel) << "the run did not go through the tunnel";
    importOne("imported through the tunnel");
    EXPECT_EQ(f.scalar(QStringLiteral("select count(*) from brc_emails")), QStringLiteral("4"));
    f.app.Preferences(QStringLiteral("S"));
    QSettings().sync();
    f.app.MySQLClose();

    // The extraction programs ran, and saw neither password.
    QFile children(record);
    ASSERT_TRUE(children.open(QIODevice::ReadOnly));
    const QByteArray seen = children.readAll();
    EXPECT_TRUE(seen.contains("ARGS: ")) << "no extraction program ran";
    EXPECT_EQ(findIn(seen, QStringLiteral("child programs"), forms), QStringList());

    EXPECT_TRUE(QFile::exists(prefs::filePath()));
    EXPECT_TRUE(QFile::exists(f.app.logFile));
    EXPECT_EQ(findInFiles(f.home.path(), forms), QStringList());

    // The live environment (what a child would get), not the one at start.
    EXPECT_EQ(findIn(QProcessEnvironment::systemEnvironment().toStringList().join(u'\n').toUtf8(),
                     QStringLiteral("environment"), forms),
              QStringList());

    // The passwords are kept, in the credential store.
    QString kept;
    EXPECT_EQ(store->get(prefs::credentialService(), prefs::mysqlAccount(), kept), CredentialStore::Status::Ok);
    EXPECT_EQ(kept, dbPassword);
    EXPECT_EQ(store->get(prefs::credentialService(), prefs::sshAccount(), kept), CredentialStore::Status::Ok);
    EXPECT_EQ(kept, ssh.password);
    prefs::setUserNotice(nullptr);
    prefs::setPlainMessageBox(nullptr);
}
