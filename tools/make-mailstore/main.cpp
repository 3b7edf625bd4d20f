// make-mailstore: writes a MailMaven store (index database, tag library,
// message files) for tests, benchmarks and the demo.
//
//   make-mailstore OUT --eml DIR [--tags FILE]
//       one mailbox per sub-folder of DIR (files directly in DIR go to
//       "INBOX"); every *.eml below it becomes a message. Tags come from
//       FILE, or DIR/tags.tsv when present: lines "relative/path.eml<TAB>{json}".
//   make-mailstore OUT --generate N [--seed S] [--attachments RATIO]
//       [--mailboxes URL,URL...] [--from YYYY-MM-DD] [--to YYYY-MM-DD]
//   make-mailstore --eml-corpus DIR N [--seed S]
//       writes N message files into DIR that reach the archive both ways
//       (senders in every kind of time zone, times near midnight, folded
//       subjects, names that need quotes; see mailstore/eml_corpus.h), for
//       a store made with --eml DIR and an import of the same files.
//
// OUT is the store folder (such as ~/.local/share/MailMaven); a store that
// is already there is never overwritten.
#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>

#include "mailstore/eml_corpus.h"
#include "mailstore/eml_folder.h"
#include "mailstore/store_writer.h"

namespace {

QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

int usage()
{
    err() << "usage: make-mailstore OUT --eml DIR [--tags FILE]\n"
             "       make-mailstore --eml-corpus DIR N [--seed S]\n"
             "       make-mailstore OUT --generate N [--seed S] [--attachments RATIO]\n"
             "                      [--mailboxes URL,URL...] [--from YYYY-MM-DD] [--to YYYY-MM-DD]\n";
    err().flush();
    return 2;
}

qint64 parseDay(const QString &s, bool endOfDay, bool *ok)
{
    const QDate d = QDate::fromString(s, Qt::ISODate);
    *ok = d.isValid();
    const QDateTime t(d, endOfDay ? QTime(23, 59, 59) : QTime(0, 0), Qt::UTC);
    return t.toSecsSinceEpoch();
}

} // namespace

int main(int argc, char **argv)
{
    // Gui for QImage/QPainter in the generator; no window is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() >= 3 && args[0] == QLatin1String("--eml-corpus")) {
        bool ok = false, seedOk = true;
        const int n = args[2].toInt(&ok);
        quint32 seed = 1;
        if (args.size() == 5 && args[3] == QLatin1String("--seed"))
            seed = args[4].toUInt(&seedOk);
        else if (args.size() != 3)
            return usage();
        if (!ok || !seedOk || n < 1)
            return usage();
        const mailstore::EmlCorpusResult r = mailstore::writeEmlCorpus(args[1], n, seed);
        if (!r.ok) {
            err() << r.error << "\n";
            return 1;
        }
        err() << r.written << " message files written\n";
        return 0;
    }
    if (args.size() < 3 || args[0].startsWith(QLatin1String("--")))
        return usage();
    const QString out = args.takeFirst();

    QString emlDir, tagsFile;
    int generate = -1;
    mailstore::GeneratorOptions g;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        bool ok = true;
        if (a == QLatin1String("--eml") && hasValue)
            emlDir = args[++i];
        else if (a == QLatin1String("--tags") && hasValue)
            tagsFile = args[++i];
        else if (a == QLatin1String("--generate") && hasValue)
            generate = args[++i].toInt(&ok);
        else if (a == QLatin1String("--seed") && hasValue)
            g.seed = args[++i].toUInt(&ok);
        else if (a == QLatin1String("--attachments") && hasValue)
            g.attachmentRatio = args[++i].toDouble(&ok);
        else if (a == QLatin1String("--mailboxes") && hasValue)
            g.mailboxes = args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (a == QLatin1String("--from") && hasValue)
            g.firstDate = parseDay(args[++i], false, &ok);
        else if (a == QLatin1String("--to") && hasValue)
            g.lastDate = parseDay(args[++i], true, &ok);
        else
            return usage();
        if (!ok) {
            err() << "bad value for " << a << "\n";
            return usage();
        }
    }
    if (emlDir.isEmpty() == (generate < 0))
        return usage();
    for (const QString &m : std::as_const(g.mailboxes))
        if (m.contains(QLatin1String("{~}")) || m.contains(QLatin1String("(~)")) || m.contains(QLatin1String("|%|"))) {
            err() << "a mailbox URL may not hold {~}, (~) or |%|\n";
            return 2;
        }

    mailstore::StoreWriter w(out);
    if (!w.create()) {
        err() << w.error() << "\n";
        return 1;
    }
    int rc = 0;
    if (!emlDir.isEmpty()) {
        const mailstore::EmlFolderResult r = mailstore::addEmlFolder(w, emlDir, tagsFile);
        for (const QString &warning : r.warnings)
            err() << warning << "\n";
        if (!r.ok) {
            err() << r.error << "\n";
            rc = 1;
        } else {
            err() << r.messages << " messages in " << r.mailboxes << " mailboxes\n";
        }
    } else {
        g.count = generate;
        if (mailstore::generateStore(w, g) < 0) {
            err() << w.error() << "\n";
            rc = 1;
        } else {
            err() << generate << " messages generated\n";
        }
    }
    if (!w.close()) {
        err() << w.error() << "\n";
        rc = 1;
    }
    err().flush();
    return rc;
}
