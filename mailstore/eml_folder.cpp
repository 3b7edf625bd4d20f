/*
 * Copies the .eml files below a folder into a store through a StoreWriter. Tags are read first
 * into a table keyed by relative path; then the sorted files are parsed one by one, and a file's
 * mailbox is added before its message, since the message names the mailbox by URL. Unreadable
 * files and bad tag lines become warnings and the run goes on; a refusal by the writer ends it
 * with an error.
 */
#include "mailstore/eml_folder.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include "mailstore/store_writer.h"
#include "mime/mime_message.h"

namespace mailstore {

// Empty segments and "." are dropped, so both "" and "." lead to INBOX. Blanks stay readable:
// "Work/Q1 100%" ends up as "Work/Q1 100%25".
QString emlMailboxUrl(const QString &relativeDir)
{
    // Each segment percent-encoded: the URL never holds the separators of
    // the program's mailbox entries ("{~}", "(~)", "|%|").
    QStringList segs;
    for (const QString &s : relativeDir.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (s != QLatin1String("."))
            segs << QString::fromLatin1(QUrl::toPercentEncoding(s, " "));
    if (segs.isEmpty())
        segs << QStringLiteral("INBOX");
    return QStringLiteral("local://mailmaven/") + segs.join(QLatin1Char('/'));
}

// The prefix keeps its blanks, so prefix plus rest is again the subject: "Re[2]: Fwd: Lunch" gives
// "Re[2]: Fwd: " and "Lunch". prefix must not point at the subject itself, which is still read
// after prefix is set.
void splitSubjectPrefix(const QString &subject, QString *prefix, QString *rest)
{
    static const QRegularExpression rx(QStringLiteral("^(\\s*(re|fwd?|aw|wg|sv|vs|antw)(\\[\\d+\\])?\\s*:\\s*)+"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = rx.match(subject);
    *prefix = m.hasMatch() ? m.captured(0) : QString();
    *rest = subject.mid(prefix->size());
}

namespace {

QHash<QString, QString> readTags(const QString &file, QStringList &warnings)
{
    QHash<QString, QString> tags;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        warnings << QStringLiteral("cannot read tags file %1").arg(file);
        return tags;
    }
    int lineNo = 0;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        ++lineNo;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        const QString json = tab > 0 ? line.mid(tab + 1).trimmed() : QString();
        QJsonParseError pe;
        const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &pe);
        if (tab <= 0 || pe.error != QJsonParseError::NoError || !doc.isObject()) {
            warnings << QStringLiteral("%1:%2: not \"path<TAB>{json object}\", skipped").arg(file).arg(lineNo);
            continue;
        }
        // The cleaned path is the key that addEmlFolder looks up, so "./a//b.eml" tags a/b.eml. Of
        // two lines for one path the later one counts.
        tags.insert(QDir::cleanPath(line.left(tab).trimmed()), json);
    }
    return tags;
}

QList<StoreAddress> addresses(const QList<mime::Address> &l)
{
    QList<StoreAddress> out;
    for (const auto &a : l)
        if (!a.address.isEmpty() || !a.name.isEmpty())
            out << StoreAddress{a.name, a.address};
    return out;
}

} // namespace

EmlFolderResult addEmlFolder(StoreWriter &w, const QString &folder, const QString &tagsFileIn)
{
    EmlFolderResult r;
    const QDir root(folder);
    if (folder.isEmpty() || !root.exists()) {
        r.error = QStringLiteral("no folder %1").arg(folder);
        return r;
    }
    QString tagsFile = tagsFileIn;
    if (tagsFile.isEmpty() && QFileInfo::exists(root.filePath(QStringLiteral("tags.tsv"))))
        tagsFile = root.filePath(QStringLiteral("tags.tsv"));
    const QHash<QString, QString> tags = tagsFile.isEmpty() ? QHash<QString, QString>() : readTags(tagsFile, r.warnings);

    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Readable | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (p.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive))
            files << p;
    }
    // The iterator promises no order; sorting makes the same files reach the store in the same
    // order on each run.
    files.sort();

    QHash<QString, bool> boxes;
    for (const QString &path : std::as_const(files)) {
        const QString rel = root.relativeFilePath(path);
        const QString dir = QFileInfo(rel).path();
        const QString url = emlMailboxUrl(dir);
        // Added before the file is parsed, so a mailbox is made and counted even if its files are
        // all skipped.
        if (!boxes.contains(url)) {
            if (w.addMailbox(url, dir == QLatin1String(".") ? QStringLiteral("INBOX") : dir) < 0) {
                r.error = w.error();
                return r;
            }
            boxes.insert(url, true);
        }
        bool ok = false;
        QString why;
        const mime::MimeMessage mm = mime::MimeMessage::parseFile(path, &ok, &why);
        if (!ok || mm.source().isEmpty()) {
            r.warnings << QStringLiteral("skipped %1: %2").arg(rel, ok ? QStringLiteral("empty file") : why);
            continue;
        }
        StoreMessage m;
        m.mailboxUrl = url;
        m.raw = mm.source();
        const QList<StoreAddress> from = addresses(mm.from());
        if (!from.isEmpty())
            m.sender = from.first();
        m.to = addresses(mm.to());
        m.cc = addresses(mm.cc());
        m.bcc = addresses(mm.bcc());
        splitSubjectPrefix(mm.subject().trimmed(), &m.subjectPrefix, &m.subject);
        const qint64 fileTime = QFileInfo(path).lastModified().toSecsSinceEpoch();
        // The sent date falls back to Received, then to the file time; the received date falls
        // back to the sent one. With only Date 900 both are 900, with only Received 1000 both are
        // 1000, with neither both are the file time.
        m.dateSent = mm.date().value_or(mm.receivedDate().value_or(fileTime));
        m.dateReceived = mm.receivedDate().value_or(m.dateSent);
        m.snippet = mm.plainText().simplified().left(256);
        m.messageId = mm.header("Message-ID").trimmed();
        m.tagJson = tags.value(QDir::cleanPath(rel));
        // Messages stored before a failure are not taken back here; r.messages tells how many
        // there were, with ok still false.
        if (w.addMessage(m) < 0) {
            r.error = QStringLiteral("cannot store %1: %2").arg(rel, w.error());
            return r;
        }
        ++r.messages;
    }
    r.mailboxes = int(boxes.size());
    r.ok = true;
    return r;
}

} // namespace mailstore
