/*
 * Builds the byte forms a password can take, runs sessions that might leave one behind, and
 * searches for what they left. The searches end in the findIn over bytes, which gives one line per
 * form found, so an empty list means no hit. RecordingPrograms puts shell scripts in place of the
 * extraction programs, and expectNothingLeaked later reads what they wrote. Caught messages sit in
 * globals behind a mutex, because a Qt message handler is a plain function with no object. The
 * catcher and the hidden server passwords must still be alive when expectNothingLeaked runs.
 */
#include "secrets/leak_search.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPainter>
#include <QProcessEnvironment>
#include <QTabWidget>

#include "app/preferences.h"
#include "archiver/run_fixture.h"
#include "import/import_run.h"

namespace leaks {

// "kz" gives kz, a3o=, 6b7a and 6B7A, then the settings encoding. The secret must not be empty: a
// search for an empty form succeeds in whatever bytes it is given.
QList<QByteArray> formsOf(const QString &secret)
{
    const QByteArray u = secret.toUtf8();
    return {u, u.toBase64(), u.toHex(), u.toHex().toUpper(), prefs::encode(secret).toUtf8()};
}

QStringList findIn(const QByteArray &bytes, const QString &where, const QList<QByteArray> &forms)
{
    QStringList hits;
    // A form counts once per block however often it occurs, but equal forms are listed twice: the
    // hex of "12" is 3132 in both cases.
    for (const QByteArray &f : forms)
        if (bytes.contains(f))
            hits << where + QStringLiteral(": ") + QString::fromUtf8(f);
    return hits;
}

QStringList findIn(const QStringList &texts, const QString &where, const QList<QByteArray> &forms)
{
    QStringList hits;
    for (const QString &t : texts)
        hits << findIn(t.toUtf8(), where + QStringLiteral(" \"") + t + QLatin1Char('"'), forms);
    return hits;
}

QStringList findInFiles(const QString &folder, const QList<QByteArray> &forms)
{
    QStringList hits;
    // Without Hidden, dot files and the contents of dot folders would be left out. Links to
    // folders are not followed, so a link cycle cannot trap the loop.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Read in one piece, so a form cannot be cut in two at a block's edge.
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            hits << findIn(f.readAll(), path, forms);
    }
    return hits;
}

QStringList findInEnvironment(const QList<QByteArray> &forms)
{
    // The line break keeps the end of one variable and the start of the next from joining into a
    // false hit.
    return findIn(QProcessEnvironment::systemEnvironment().toStringList().join(u'\n').toUtf8(),
                  QStringLiteral("environment"), forms);
}

QStringList shownTexts(const QWidget *window)
{
    // findChildren goes down through the whole tree but leaves out the window itself, so its title
    // goes in first.
    QStringList out{window->windowTitle()};
    const QList<QWidget *> all = window->findChildren<QWidget *>();
    for (const QWidget *w : all) {
        out << w->toolTip() << w->statusTip() << w->whatsThis() << w->accessibleName();
        if (const auto *l = qobject_cast<const QLabel *>(w))
            out << l->text();
        else if (const auto *e = qobject_cast<const QLineEdit *>(w))
            out << e->displayText() << e->placeholderText();
        else if (const auto *b = qobject_cast<const QAbstractButton *>(w))
            out << b->text();
        else if (const auto *c = qobject_cast<const QComboBox *>(w))
            for (int i = 0; i < c->count(); ++i)
                out << c->itemText(i);
        else if (const auto *t = qobject_cast<const QTabWidget *>(w))
            for (int i = 0; i < t->count(); ++i)
                out << t->tabText(i);
    }
    // An empty string equals a null one here, so unset tool tips and blank labels both go.
    out.removeAll(QString());
    return out;
}

namespace {
QMutex g_mutex;
QStringList g_messages;
// The handler to pass messages on to. Catchers must not overlap: a second one would store
// catchMessage here, which would then call itself without end.
QtMessageHandler g_previous = nullptr;

void catchMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        // Qt may log from several threads. The lock ends with this block, so a slow previous
        // handler does not hold up the others.
        QMutexLocker lock(&g_mutex);
        g_messages << text;
    }
    if (g_previous)
        g_previous(type, context, text);
}
} // namespace

MessageCatcher::MessageCatcher()
{
    // Held to the end of the constructor: a message arriving from another thread waits in
    // catchMessage until the list is cleared and g_previous is set.
    QMutexLocker lock(&g_mutex);
    g_messages.clear();
    g_previous = qInstallMessageHandler(catchMessage);
}

// The list stays, so messages() still answers until the next catcher clears it.
MessageCatcher::~MessageCatcher() { qInstallMessageHandler(g_previous); }

QStringList MessageCatcher::messages()
{
    QMutexLocker lock(&g_mutex);
    return g_messages;
}

namespace {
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

QString recordingProgram(const QString &dir, const QString &name, const QString &record)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The braces send both outputs to the one record, and >> lets the two programs and repeated
    // calls add to it. The last echo goes to standard output, as the program's result.
    f.write("#!/bin/sh\n{ echo \"ARGS: $*\"; env; } >> '" + record.toUtf8() + "'\necho extracted text\n");
    // Closed before it is run: the script must be fully written, and Linux refuses to execute a
    // file still open for writing.
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}
} // namespace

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

// The scripts live in m_dir, which is deleted with this object, so it has to outlive the runs that
// use these paths.
RecordingPrograms::RecordingPrograms(runtest::RunFixture &f)
{
    const QString record = m_dir.filePath(QStringLiteral("children.txt"));
    m_tika = recordingProgram(m_dir.path(), QStringLiteral("tika"), record);
    m_tesseract = recordingProgram(m_dir.path(), QStringLiteral("tesseract"), record);
    f.app.pathToTika = m_tika;
    f.app.pathToTesseract = m_tesseract;
}

// The scripts create the file, so the record is empty until one of them has run.
QByteArray RecordingPrograms::record() const
{
    QFile f(m_dir.filePath(QStringLiteral("children.txt")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Adds two mails, "direct" and "direct imported" for the subject "direct", hence the callers'
// count of 4 after two calls. The subject also becomes a file name and must be valid as one. A
// failed ASSERT leaves just this function; the caller goes on.
void archiveAndImport(runtest::RunFixture &f, const QString &mailbox, qint64 when, const QByteArray &subject,
                      bool append, bool timed)
{
    const QString name = QString::fromUtf8(subject);
    ASSERT_TRUE(f.writeStore({runtest::message(mailbox, when, name, withParts(subject))}, append));
    if (timed) {
        f.timedRun();
    } else {
        f.app.ArchDateFrom = 1; // all dates
        f.app.ArchDateTo = 0;
        f.app.archiveEmails(0);
    }
    EXPECT_TRUE(f.app.archiveError.isEmpty()) << f.app.archiveError.toStdString();

    QTemporaryDir emls;
    const QString path = emls.filePath(name + QStringLiteral(" imported.eml"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(withParts(subject + " imported"));
    // Flushes the mail to disk before the import reads it by its path.
    out.close();
    f.app.MySQLOpen();
    ASSERT_TRUE(f.app.errMsg.isEmpty()) << f.app.errMsg.toStdString();
    importer::ImportRun run(f.app);
    const importer::Summary s = run.run({path}, {});
    EXPECT_EQ(s.imported, 1) << importer::failureText(s).toStdString();
}

// The initialisers copy both values before the body removes them from the environment.
ServerPasswordsHidden::ServerPasswordsHidden()
    : m_mysql(qgetenv("BRC_TEST_MYSQL_PASSWORD")), m_ssh(qgetenv("BRC_TEST_SSH_PASSWORD"))
{
    qunsetenv("BRC_TEST_MYSQL_PASSWORD");
    qunsetenv("BRC_TEST_SSH_PASSWORD");
}

ServerPasswordsHidden::~ServerPasswordsHidden()
{
    qputenv("BRC_TEST_MYSQL_PASSWORD", m_mysql);
    qputenv("BRC_TEST_SSH_PASSWORD", m_ssh);
}

void expectNothingLeaked(runtest::RunFixture &f, const RecordingPrograms &programs, const QList<QByteArray> &forms)
{
    // The extraction programs ran, and saw neither password.
    const QByteArray seen = programs.record();
    // An empty record would pass the search below, so first make sure there is something to
    // search.
    EXPECT_TRUE(seen.contains("ARGS: ")) << "no extraction program ran";
    EXPECT_EQ(findIn(seen, QStringLiteral("child programs"), forms), QStringList());

    // The same for the files: without settings and log, the search of the home would prove little.
    EXPECT_TRUE(QFile::exists(prefs::filePath()));
    EXPECT_TRUE(QFile::exists(f.app.logFile));
    EXPECT_EQ(findInFiles(f.home.path(), forms), QStringList());
    EXPECT_EQ(findInEnvironment(forms), QStringList());
    EXPECT_EQ(findIn(MessageCatcher::messages(), QStringLiteral("Qt message"), forms), QStringList());
}

} // namespace leaks
