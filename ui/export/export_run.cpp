/*
 * Writes the selected messages into a folder as .eml, .html and, for a single message, .pdf files.
 * run() goes through the ids in order, fetches the rows of each, settles a name not yet used in
 * this run and hands the bytes to Writer. Writer and run() share one Outcome: the names of written
 * files gather in it, and a text in its failure ends the run. Files written before a failure stay,
 * and failureText() lists them for the user.
 */
#include "ui/export/export_run.h"

#include <QDir>
#include <QSet>

#include "app/App.h"
#include "platform/rowset.h"
#include "platform/platform.h"
#include "platform/file_writer.h"
#include "ui/export/export_files.h"
#include "ui/main/message_page.h"

namespace exportrun {

namespace {

class Writer
{
public:
    Writer(App &app, const QString &folder, Outcome &out) : m_app(app), m_folder(folder), m_out(out) {}

    // False when the run must stop (m_out.failure says why).
    bool write(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(m_folder).filePath(name);
        QString error;
        // The first try does not replace a file; the second, with true, follows only when the user
        // has answered 1.
        platform::WriteResult r = platform::writeFile(path, bytes, false, &error);
        if (r == platform::WriteResult::Exists) {
            m_app.showMessage(platform::replaceFirst(App::ltFileExistsReplace(), QStringLiteral("%1"), name),
                              QStringLiteral("C"));
            if (m_app.msgOK != 1)
                return true; // kept as it is; the run goes on
            r = platform::writeFile(path, bytes, true, &error);
        }
        if (r != platform::WriteResult::Written)
            return stop(name, error);
        // Reached only after a real write, so a file the user chose to keep is not in the list.
        m_out.written.append(name);
        return true;
    }

    bool stop(const QString &name, const QString &why)
    {
        m_out.failure = platform::replaceFirst(
            platform::replaceFirst(App::ltExportStopped(), QStringLiteral("%1"), name), QStringLiteral("%2"), why);
        return false;
    }

private:
    App &m_app;
    QString m_folder;
    Outcome &m_out;
};

// The names of one run are told apart as the folder tells file names apart.
QString nameKey(const QString &name)
{
#ifdef Q_OS_MACOS
    // On macOS "Hello" and "hello" count as one name, elsewhere as two.
    return name.toCaseFolded();
#else
    return name;
#endif
}

} // namespace

Outcome run(App &app, Source &source, const QString &folder, const std::function<Formats()> &formats)
{
    Outcome out;
    Writer writer(app, folder, out);
    const QList<qint64> ids = source.selectedIds();
    // Counts the selected messages, not rows. printPdf() takes no id, so a PDF is made only when a
    // single message is selected.
    const bool single = ids.size() == 1;
    // The names given so far: a later message of the same date and subject
    // gets a numbered name of its own instead of meeting the earlier file.
    QSet<QString> names;
    for (qsizetype n = 0; n < ids.size(); ++n) {
        const qint64 id = ids[n];
        // A statement that fails (not one that finds nothing) ends the run:
        // the archive stopped answering, and the user is told what is missing.
        auto unread = [&] {
            // n is captured by reference and counts from 0, so a failure at n = 2 of 5 ids is
            // reported as 3 and 5.
            const QString why = app.errMsg.isEmpty() ? App::ltNoArchiveConnection() : app.errMsg;
            out.failure = platform::fillFirst(App::ltExportUnread(), {{QStringLiteral("%1"), QString::number(n + 1)},
                                                                       {QStringLiteral("%2"), QString::number(ids.size())},
                                                                       {QStringLiteral("%3"), why}});
            return out;
        };
        app.errMsg.clear();
        std::unique_ptr<RowSet> rows = app.execSQL(page::listStatement(app, id), QStringLiteral("S"));
        if (!rows)
            return unread();
        for (qsizetype r = 0; r < rows->rowCount(); ++r) {
            // Asked anew for each row, so a format changed during the run counts from the next row
            // on, while one row keeps its set throughout.
            const Formats f = formats();
            const QString date = rows->text(r, QStringLiteral("date_fld"));
            const QString subject = rows->text(r, QStringLiteral("subj_fld"));
            int copy = 1;
            // Tried without the extension, so the .eml, .html and .pdf of a message share one
            // number. A second "Hello" of the same date finds copy 1 taken and gets 2, and its
            // file name ends in "Hello (2).eml".
            while (names.contains(nameKey(exportfiles::exportName(date, subject, QString(), copy))))
                ++copy;
            names.insert(nameKey(exportfiles::exportName(date, subject, QString(), copy)));
            if (f.eml) {
                const QString name = exportfiles::exportName(date, subject, QStringLiteral(".eml"), copy);
                app.errMsg.clear();
                std::unique_ptr<RowSet> orig = app.execSQL(page::sourceStatement(app, id), QStringLiteral("S"));
                if (!orig)
                    return unread();
                for (qsizetype o = 0; o < orig->rowCount(); ++o) {
                    const page::StoredSource stored = page::StoredSource::fromRowSet(*orig, o);
                    if (!writer.write(name, stored.fileBytes(page::mailStewardLayout(app))))
                        return out;
                }
            }
            if (f.html) {
                app.errMsg.clear();
                const QString pageText = source.page(id);
                // An empty page is a failure only with an error beside it; without one the message
                // just gets no .html file. An errMsg left from earlier would blur the two, so it
                // is cleared first.
                if (pageText.isEmpty() && !app.errMsg.isEmpty())
                    return unread();
                if (!pageText.isEmpty()) {
                    const QString name = exportfiles::exportName(date, subject, QStringLiteral(".html"), copy);
                    if (!writer.write(name, exportfiles::htmlDocument(subject, pageText).toUtf8()))
                        return out;
                }
            }
            if (f.pdf && single) {
                const QString name = exportfiles::exportName(date, subject, QStringLiteral(".pdf"), copy);
                QString error;
                const QByteArray pdf = source.printPdf(&error);
                // No bytes count as a failure, and stop() words it like a failed write.
                if (pdf.isEmpty()) {
                    writer.stop(name, error);
                    return out;
                }
                if (!writer.write(name, pdf))
                    return out;
            }
        }
    }
    return out;
}

QString failureText(const Outcome &o)
{
    if (o.failure.isEmpty())
        return QString();
    const QString written = o.written.isEmpty()
        ? App::ltExportNothingWritten()
        : platform::replaceFirst(App::ltExportWrittenBefore(), QStringLiteral("%1"), o.written.join(QStringLiteral(", ")));
    // After a carriage return comes the sentence for files written, with names such as "a.eml,
    // b.eml" set into it, or the one for none.
    return o.failure + QChar(13) + written;
}

} // namespace exportrun
