// The program as shipped, as a user meets it: the real binary, started as
// this test's user (root in CI) without the web engine's sandbox variable, in
// a private home with a store made by tools/make-mailstore, settings that
// point at the private MariaDB and the password in a real keyring on a
// private session bus. It is worked through its real controls and menu
// items (see program/test_driver.h): File > Archive email, a search, a message
// shown, an .eml export, a column switched off, Quit; then started again.
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <unistd.h>

#include "app/App.h"
#include "app/preferences.h"
#include "common/secret_service.h"
#include "common/testenv.h"
#include "platform/credential_store.h"

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const QString kInbox = QStringLiteral("INBOX");

// The shipped binary under the test's remote control.
class Program
{
public:
    ~Program()
    {
        if (m_p.state() != QProcess::NotRunning) {
            m_p.kill();
            m_p.waitForFinished(5000);
        }
    }

    // On the offscreen platform, or on the X display given.
    bool start(const QString &display = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // As a user starts it: the engine's sandbox is the program's business.
        env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
        env.insert(QStringLiteral("BRC_TEST_DRIVER"), QStringLiteral("stdio"));
        if (display.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display);
            // Mesa's renderer without its LLVM JIT: the JIT's frames, registered
            // under AddressSanitizer's slow unwinder, deadlock the unwinder.
            env.insert(QStringLiteral("GALLIUM_DRIVER"), QStringLiteral("softpipe"));
        }
        m_p.setProcessEnvironment(env);
        m_p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/brindlecot"), {});
        if (!m_p.waitForStarted(10000))
            return false;
        return waitFor([this] { return ask("started") == QLatin1String("1"); }, 30000);
    }

    // Sends one command and gives its answer: the value, "ok" or "error ...".
    QString ask(const QByteArray &command)
    {
        m_p.write(command + '\n');
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            while (m_p.canReadLine()) {
                const QByteArray line = m_p.readLine().trimmed();
                if (!line.startsWith("BRC> "))
                    continue;
                const QByteArray reply = line.mid(5);
                if (reply.startsWith("value "))
                    return QString::fromUtf8(QByteArray::fromBase64(reply.mid(6)));
                return QString::fromUtf8(reply);
            }
            if (m_p.state() != QProcess::Running)
                return QStringLiteral("error: the program has ended");
            m_p.waitForReadyRead(100);
        }
        return QStringLiteral("error: no answer to ") + QString::fromUtf8(command);
    }
    QString get(const QString &path, const char *property = "text")
    {
        return ask("get " + path.toUtf8() + ' ' + property);
    }
    bool set(const QString &path, const QString &text)
    {
        return ask("set " + path.toUtf8() + " text " + text.toUtf8().toBase64()) == QLatin1String("ok");
    }
    bool click(const QString &path) { return ask("click " + path.toUtf8()) == QLatin1String("ok"); }
    // The main window comes back to the front when a window before it goes,
    // as a desktop's window manager brings it (the offscreen platform has none).
    void front() { ask("activate Window1"); }
    QStringList windows() { return ask("windows").split(QLatin1Char(','), Qt::SkipEmptyParts); }
    QList<QStringList> cells(const QString &path)
    {
        QList<QStringList> rows;
        const QString all = ask("cells " + path.toUtf8());
        if (!all.isEmpty() && !all.startsWith(QLatin1String("error")))
            for (const QString &r : all.split(QLatin1Char('\n')))
                rows << r.split(QLatin1Char('\t'));
        return rows;
    }

    bool waitFor(const std::function<bool()> &condition, int ms = 20000)
    {
        const QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            if (condition())
                return true;
            if (m_p.state() != QProcess::Running)
                return false;
            m_p.waitForReadyRead(50);
        }
        return condition();
    }
    bool running() const { return m_p.state() == QProcess::Running; }
    qint64 pid() const { return m_p.processId(); }
    // Waits for the end; the exit code, or -1 when it did not end normally.
    int finished(int ms = 30000)
    {
        if (!m_p.waitForFinished(ms))
            return -1;
        m_err += m_p.readAllStandardError();
        return m_p.exitStatus() == QProcess::NormalExit ? m_p.exitCode() : -1;
    }
    QString errors()
    {
        m_err += m_p.readAllStandardError();
        return QString::fromLocal8Bit(m_err);
    }

private:
    QProcess m_p;
    QByteArray m_err;
};

QByteArray eml(const QByteArray &subject, const QByteArray &date, const QByteArray &body)
{
    return "From: Ann Example <ann@example.test>\r\nTo: Bob <bob@example.test>\r\nSubject: " + subject
        + "\r\nDate: " + date + "\r\nMessage-ID: <" + subject.toLower().replace(' ', '.')
        + "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

QString settingsText()
{
    QFile f(prefs::filePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString lineAfter(const QString &text, const QString &header)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    const qsizetype at = lines.indexOf(header);
    return at >= 0 ? lines.value(at + 1) : QString();
}

class ProgramAsShipped : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(secrets.failure().isEmpty()) << secrets.failure().toStdString();
        ASSERT_TRUE(testenv::mysqlServer(server));
        database = testenv::createDatabase(server, QStringLiteral("e2e"));
        ASSERT_FALSE(database.isEmpty());
        // A private runtime folder, as a desktop session gives one.
        runtime = home.path() + QStringLiteral("/.runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toUtf8());

        // The mail, as files we write; make-mailstore turns them into a store.
        const QDateTime now = QDateTime::currentDateTime();
        auto date = [&](int daysAgo) { return now.addDays(-daysAgo).toString(Qt::RFC2822Date).toUtf8(); };
        QDir().mkpath(mail.filePath(QStringLiteral("Work")));
        const struct { const char *file, *subject, *body; int daysAgo; } messages[] = {
            {"one.eml", "Harbour schedule", "The ferry leaves at nine.", 6},
            {"two.eml", "Quarterly figures", "Numbers are up.", 5},
            {"Work/three.eml", "Kiln repair", "The kiln needs a new element.", 4},
            {"Work/four.eml", "Lantern order", "Forty lanterns, please.", 3},
        };
        for (const auto &m : messages) {
            QFile f(mail.filePath(QLatin1String(m.file)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            files.insert(QLatin1String(m.subject), eml(m.subject, date(m.daysAgo), m.body));
            f.write(files.value(QLatin1String(m.subject)));
        }
        QProcess make;
        make.start(QCoreApplication::applicationDirPath() + QStringLiteral("/make-mailstore"),
                   {home.appSupport() + QStringLiteral("/MailMaven"), QStringLiteral("--eml"), mail.path()});
        ASSERT_TRUE(make.waitForFinished(30000));
        ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();

        // The settings as the program writes them, the password in the keyring.
        App app;
        app.loadStatements();
        app.Preferences(QStringLiteral("R"));
        app.MySQL = {server.host, server.port, server.user, server.password, database, QStringLiteral("0"),
                     QStringLiteral("0")};
        app.autoAddNewMbx = 1;
        const QStringList saved = app.MySQL;
        app.MySQLCheck(); // makes the program's tables, as its settings window's test does
        app.MySQLClose();
        app.MySQL = saved;
        app.Preferences(QStringLiteral("S"));
        ASSERT_TRUE(app.credentials);
        QString kept;
        ASSERT_EQ(app.credentials->get(prefs::credentialService(), prefs::mysqlAccount(), kept),
                  CredentialStore::Status::Ok);
        ASSERT_EQ(kept, server.password);
        ASSERT_FALSE(settingsText().contains(server.password)) << "no password in the settings file";
    }
    void TearDown() override
    {
        if (!database.isEmpty())
            testenv::dropDatabase(server, database);
    }

    // The path of a control of the main window.
    static QString main(const char *control) { return QStringLiteral("Window1/") + QLatin1String(control); }

    QString switches(Program &p)
    {
        static const char *const names[] = {"scID", "scFromAddress", "scToAddress", "scCcAddress", "scDate",
                                            "scSubject", "scBody", "scProject", "scKeywords", "scNote",
                                            "scAltSubject", "scAttachName", "scAttachContent", "scMailbox",
                                            "scHeaders"};
        QString out;
        for (const char *n : names)
            out += p.get(main(n), "state");
        return out;
    }
    QStringList subjects(Program &p, int column)
    {
        QStringList out;
        for (const QStringList &row : p.cells(main("lbEmails")))
            out << row.value(column);
        out.sort();
        return out;
    }

    testenv::PrivateHome home;
    PrivateSecretService secrets{home.path()};
    testenv::MySqlServer server;
    QString database, runtime;
    QTemporaryDir mail, exports;
    QHash<QString, QByteArray> files; // subject -> the message file's bytes
};

TEST_F(ProgramAsShipped, ArchiveSearchShowExportQuitAndStartAgain)
{
    Program p;
    ASSERT_TRUE(p.start()) << p.errors().toStdString();
    if (geteuid() == 0) {
        EXPECT_TRUE(p.errors().contains(QStringLiteral("runs as root: the message view starts without the web "
                                                       "engine's sandbox")))
            << p.errors().toStdString();
    }
    EXPECT_TRUE(p.windows().contains(QStringLiteral("Window1")));
    EXPECT_EQ(p.get(main("Oval1"), "visible"), QStringLiteral("1"));
    // The default column choice of a new settings file; nothing archived yet.
    EXPECT_EQ(switches(p), QStringLiteral("111011110000000"));
    EXPECT_EQ(p.get(main("lblFound")), QStringLiteral("0 / 0 found."));

    // File > Archive email: the window counts the four messages; Begin, Done!
    ASSERT_EQ(p.ask("trigger FileArchiveEmail"), QStringLiteral("ok"));
    ASSERT_TRUE(p.waitFor([&] { return p.windows().contains(QStringLiteral("wArchive")); }));
    ASSERT_TRUE(p.waitFor([&] { return p.get(QStringLiteral("wArchive/TextField2")) == QLatin1String("4"); }))
        << p.get(QStringLiteral("wArchive/TextField2")).toStdString();
    ASSERT_TRUE(p.click(QStringLiteral("wArchive/PushButton1")));
    ASSERT_TRUE(p.waitFor([&] { return p.get(QStringLiteral("wArchive/PushButton1")) == QLatin1String("Done!"); }, 60000))
        << p.get(QStringLiteral("wArchive/TextField1")).toStdString();
    EXPECT_EQ(p.get(QStringLiteral("wArchive/TextField1")), QStringLiteral("4 / 0 (0) / 0"));
    ASSERT_TRUE(p.click(QStringLiteral("wArchive/PushButton1")));
    ASSERT_TRUE(p.waitFor([&] { return !p.windows().contains(QStringLiteral("wArchive")); }));
    p.front();
    // The main window shows what the run stored.
    ASSERT_TRUE(p.waitFor([&] { return p.get(main("lblFound")) == QLatin1String("4 / 4 found."); }))
        << p.get(main("lblFound")).toStdString();
    // ID, From, To, Date, Subject, Body, Project: Subject is list column 4.
    EXPECT_EQ(subjects(p, 4), (QStringList{"Harbour schedule", "Kiln repair", "Lantern order", "Quarterly figures"}));
    for (const QString &w : p.ask("widths " + main("lbEmails").toUtf8()).split(QLatin1Char(',')))
        EXPECT_GT(w.toInt(), 0) << "every column is shown";

    // A search by subject, and the message it finds shown in the view.
    ASSERT_TRUE(p.set(main("tfSubject"), QStringLiteral("Kiln")));
    ASSERT_TRUE(p.click(main("btnSearch")));
    ASSERT_TRUE(p.waitFor([&] { return p.get(main("lblFound")) == QLatin1String("1 / 4 found."); }))
        << p.get(main("lblFound")).toStdString();
    EXPECT_EQ(subjects(p, 4), QStringList{"Kiln repair"});
    ASSERT_EQ(p.ask("select " + main("lbEmails").toUtf8() + " 0"), QStringLiteral("ok"));
    ASSERT_TRUE(p.waitFor([&] { return p.get(main("btnDownloadEmail"), "enabled") == QLatin1String("1"); }));
    ASSERT_TRUE(p.waitFor([&] { return p.ask("page").contains(QLatin1String("Kiln repair")); }));
    // What the engine shows, so the view really started.
    ASSERT_TRUE(p.waitFor([&] { return p.ask("viewtext").contains(QLatin1String("The kiln needs a new element.")); }))
        << p.ask("viewtext").toStdString();

    // Download: .eml only, into a folder chosen in the folder panel.
    ASSERT_TRUE(p.click(main("btnDownloadEmail")));
    ASSERT_TRUE(p.waitFor([&] { return p.windows().contains(QStringLiteral("wExport")); }));
    for (const char *box : {"cbHTML", "cbPDF"}) {
        if (p.get(QStringLiteral("wExport/") + QLatin1String(box), "checked") == QLatin1String("1"))
            p.click(QStringLiteral("wExport/") + QLatin1String(box));
    }
    if (p.get(QStringLiteral("wExport/cbEmail"), "checked") != QLatin1String("1"))
        p.click(QStringLiteral("wExport/cbEmail"));
    ASSERT_TRUE(p.waitFor([&] {
        return p.get(QStringLiteral("wExport/cbEmail"), "checked") == QLatin1String("1")
            && p.get(QStringLiteral("wExport/cbPDF"), "checked") == QLatin1String("0");
    }));
    ASSERT_TRUE(p.click(QStringLiteral("wExport/PushButton1")));
    ASSERT_TRUE(p.waitFor([&] { return p.windows().contains(QStringLiteral("QFileDialog")); }));
    ASSERT_EQ(p.ask("choose " + exports.path().toUtf8().toBase64()), QStringLiteral("ok"));
    ASSERT_TRUE(p.waitFor([&] { return !p.windows().contains(QStringLiteral("wExport")); }));
    p.front();
    const QStringList written = QDir(exports.path()).entryList(QDir::Files);

    ASSERT_EQ(written.size(), 1) << written.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(written[0].startsWith(QStringLiteral("Email ")) && written[0].endsWith(QStringLiteral(" - Kiln repair.eml")))
        << written[0].toStdString();
    QFile exported(exports.filePath(written[0]));
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    EXPECT_EQ(exported.readAll(), files.value(QStringLiteral("Kiln repair"))) << "the message file, byte for byte";

    // The user switches the Body column off (a search follows), then quits.
    ASSERT_TRUE(p.click(main("scBody")));
    ASSERT_TRUE(p.waitFor([&] { return p.get(main("scBody"), "state") == QLatin1String("0"); }));
    const QString chosen = switches(p);
    EXPECT_EQ(chosen, QStringLiteral("111011010000000"));
    ASSERT_EQ(p.ask("trigger FileQuit"), QStringLiteral("ok"));
    EXPECT_EQ(p.finished(), 0) << p.errors().toStdString();
    const QString afterQuit = settingsText();
    EXPECT_EQ(lineAfter(afterQuit, QStringLiteral("[columssel]")), QStringLiteral("1,1,1,0,1,0,1,0,1,0,0,0,0,0,0,0,0,0,0"));
    EXPECT_FALSE(afterQuit.contains(server.password));

    // Started again: the choice, the table layout and the other settings are
    // as they were; the list shows the chosen columns at once.
    Program again;
    ASSERT_TRUE(again.start()) << again.errors().toStdString();
    EXPECT_EQ(switches(again), chosen);
    EXPECT_EQ(again.get(main("scBccAddress"), "enabled"), QStringLiteral("1")) << "the program's own tables";
    ASSERT_TRUE(again.waitFor([&] { return again.get(main("lblFound")) == QLatin1String("4 / 4 found."); }))
        << again.get(main("lblFound")).toStdString();
    EXPECT_EQ(again.cells(main("lbEmails")).value(0).size(), 6);
    for (const QString &w : again.ask("widths " + main("lbEmails").toUtf8()).split(QLatin1Char(',')))
        EXPECT_GT(w.toInt(), 0);
    EXPECT_EQ(again.get(main("tfMaxResults")), QStringLiteral("500"));
    ASSERT_EQ(again.ask("trigger FileQuit"), QStringLiteral("ok"));
    EXPECT_EQ(again.finished(), 0) << again.errors().toStdString();
    EXPECT_EQ(settingsText(), afterQuit);
}

// A signal quits as File > Quit does, the settings written at the end; a
// hang-up that the starter ignored (nohup) stays ignored.
TEST_F(ProgramAsShipped, ASignalQuitsLikeFileQuit)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP");
        Program p;
        ASSERT_TRUE(p.start()) << p.errors().toStdString();
        // A choice kept only in memory until the program quits.
        const QString before = switches(p);
        ASSERT_TRUE(p.click(main("scNote")));
        ASSERT_TRUE(p.waitFor([&] { return switches(p) != before; }));
        ASSERT_EQ(::kill(pid_t(p.pid()), sig), 0);
        EXPECT_EQ(p.finished(), 0) << p.errors().toStdString();
        EXPECT_EQ(lineAfter(settingsText(), QStringLiteral("[columssel]")).split(QLatin1Char(',')).value(10),
                  before.at(9) == QLatin1Char('1') ? QStringLiteral("0") : QStringLiteral("1"))
            << "the Note switch was written at the end";
    }

    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &before), 0);
    Program p;
    const bool started = p.start(); // inherits the ignored hang-up
    sigaction(SIGHUP, &before, nullptr);
    ASSERT_TRUE(started) << p.errors().toStdString();
    ASSERT_EQ(::kill(pid_t(p.pid()), SIGHUP), 0);
    p.finished(1500);
    ASSERT_TRUE(p.running()) << "ended by an ignored hang-up: " << p.errors().toStdString();
    ASSERT_EQ(p.ask("trigger FileQuit"), QStringLiteral("ok"));
    EXPECT_EQ(p.finished(), 0) << p.errors().toStdString();
}

// The display goes away under the program (its X server ends): no crash,
// a status that says it did not quit normally, and the settings written.
TEST_F(ProgramAsShipped, ALostDisplayEndsWithAnErrorAfterWritingTheSettings)
{
    QProcess xvfb; // a display of this test's own, which it can take away
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("1600x1000x24"),
                                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    ASSERT_TRUE(xvfb.waitForStarted(10000)) << "Xvfb is part of scripts/install-deps";
    QByteArray number;
    for (int i = 0; i < 100 && !number.endsWith('\n'); ++i) {
        xvfb.waitForReadyRead(100);
        number += xvfb.readAllStandardOutput();
    }
    ASSERT_FALSE(number.trimmed().isEmpty()) << xvfb.readAllStandardError().toStdString();

    Program p;
    ASSERT_TRUE(p.start(QStringLiteral(":") + QString::fromLatin1(number.trimmed()))) << p.errors().toStdString();
    const QString before = switches(p);
    ASSERT_TRUE(p.click(main("scNote")));
    ASSERT_TRUE(p.waitFor([&] { return switches(p) != before; }));
    xvfb.terminate();
    ASSERT_TRUE(xvfb.waitForFinished(10000));

    const int rc = p.finished();
    EXPECT_NE(rc, -1) << "ended by a signal: " << p.errors().toStdString();
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(p.errors().contains(QStringLiteral("the display has gone; the settings are written")))
        << p.errors().toStdString();
    EXPECT_EQ(lineAfter(settingsText(), QStringLiteral("[columssel]")).split(QLatin1Char(',')).value(10),
              before.at(9) == QLatin1Char('1') ? QStringLiteral("0") : QStringLiteral("1"))
        << "the Note switch was written";
}

} // namespace
