// archive-once: one archive run or one import without any window, in the
// home folder the environment gives (HOME, XDG_*): the mail client's store
// and the program's own folder there, the log in the usual place. Tests
// run it as a child process to cut it short.
//
//   archive-once timed [options]
//   archive-once interactive FROM TO [options]   (seconds since 1970)
//   archive-once import FILE|FOLDER... [options]  (a folder: its .eml files,
//                                                  as File > Open Folder)
//
// options: --archive HOST:PORT:USER:DATABASE  the archive (password from
//                                             BRC_ARCHIVE_PASSWORD)
//          --mailsteward                      the MailSteward tables
//          --tika PATH                        Apache Tika (tesseract is
//                                             /usr/bin/tesseract)
//          --keep ENTRY                       a retention override
//          --trace FILE                       appends "first ID" when a
//                                             message's first row is
//                                             written, "stored ID" when all
//                                             of its rows are (each written
//                                             at once, so a kill loses none)
// Exit code 0 when the run or import reached its end without an error and
// archived every message it selected; 1 otherwise (what was left is on
// standard error and in the log).
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include "app/App.h"
#include "archive_db/archive_writer.h"
#include "import/import_commands.h"
#include "import/import_run.h"
#include "platform/platform.h"

namespace {

int usage()
{
    QTextStream(stderr) << "usage: archive-once timed|interactive FROM TO|import FILE|FOLDER... "
                           "--archive HOST:PORT:USER:DATABASE [--mailsteward] [--tika PATH] [--keep ENTRY] "
                           "[--trace FILE]\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brindlecot"));
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString what = args.takeFirst();
    QStringList positional;
    QStringList archive;
    bool mailSteward = false;
    QFile trace;
    App app;
    app.loadStatements();
    app.homeFolder = platform::applicationSupportDir() + QStringLiteral("/MailMaven/");
    app.logFile = platform::logsDir() + QStringLiteral("/brindlecot.log");
    app.autoAddNewMbx = 1;
    app.keepPeriod = 0;
    app.keepPeriodUnit = 3;
    app.maxCharsImport = 10000;
    app.pathToTesseract = QStringLiteral("/usr/bin/tesseract");
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == u"--archive" && hasValue)
            archive = args[++i].split(u':');
        else if (a == u"--mailsteward")
            mailSteward = true;
        else if (a == u"--tika" && hasValue)
            app.pathToTika = args[++i];
        else if (a == u"--keep" && hasValue)
            app.mailBoxesBRC.append(args[++i]);
        else if (a == u"--trace" && hasValue)
            trace.setFileName(args[++i]);
        else if (a.startsWith(u"--"))
            return usage();
        else
            positional.append(a);
    }
    if (archive.size() != 4)
        return usage();
    app.MySQL = {archive[0], archive[1], archive[2], qEnvironmentVariable("BRC_ARCHIVE_PASSWORD"), archive[3],
                 mailSteward ? QStringLiteral("1") : QStringLiteral("0"), QStringLiteral("0")};
    app.SSH = QStringList(6, QString());
    if (!trace.fileName().isEmpty()) {
        if (!trace.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return usage();
        auto line = [&trace](const char *what) {
            return [&trace, what](qint64 id) { trace.write(what + QByteArray::number(id) + '\n'); };
        };
        auto observer = std::make_shared<archivedb::WriterObserver>();
        observer->firstRow = line("first ");
        observer->stored = line("stored ");
        app.writerObserver = observer;
    }

    // A notice would wait for a user who is not there: close it at once.
    QTimer dismiss;
    QObject::connect(&dismiss, &QTimer::timeout, [] {
        if (QWidget *w = QApplication::activeModalWidget())
            w->close();
    });
    dismiss.start(50);

    int rc = 0;
    if (what == u"timed" || what == u"interactive") {
        if (what == u"interactive") {
            if (positional.size() != 2)
                return usage();
            app.ArchDateFrom = positional[0].toLongLong();
            app.ArchDateTo = positional[1].toLongLong();
        }
        app.archiveEmails(what == u"timed" ? 0 : 1);
        if (!app.archiveError.isEmpty()) {
            QTextStream(stderr) << app.archiveError << '\n';
            rc = 1;
        } else if (app.archiveMissed > 0) {
            QTextStream(stderr) << app.archiveMissed << " emails could not be archived; the log says why.\n";
            rc = 1;
        }
    } else if (what == u"import") {
        app.MySQLOpen();
        if (!app.errMsg.isEmpty()) {
            QTextStream(stderr) << app.errMsg << '\n';
            return 1;
        }
        QStringList files;
        for (const QString &p : std::as_const(positional))
            files << (QFileInfo(p).isDir() ? importer::messageFilesIn({p}) : QStringList{p});
        importer::ImportRun run(app);
        const importer::Summary s = run.run(files, {});
        const QString failures = importer::failureText(s);
        if (!failures.isEmpty()) {
            QTextStream(stderr) << failures << '\n';
            rc = 1;
        }
    } else {
        return usage();
    }
    app.MySQLClose();
    return rc;
}
