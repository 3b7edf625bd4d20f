#include "ui/export/export_run.h"

#include <QDir>

#include "app/App.h"
#include "app/rowset.h"
#include "platform/platform.h"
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
        exportfiles::WriteResult r = exportfiles::writeFile(path, bytes, false, &error);
        if (r == exportfiles::WriteResult::Exists) {
            m_app.showMessage(platform::replaceFirst(App::ltFileExistsReplace(), QStringLiteral("%1"), name),
                              QStringLiteral("C"));
            if (m_app.msgOK != 1)
                return true; // kept as it is; the run goes on
            r = exportfiles::writeFile(path, bytes, true, &error);
        }
        if (r != exportfiles::WriteResult::Written)
            return stop(name, error);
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

} // namespace

Outcome run(App &app, Source &source, const QString &folder, const std::function<Formats()> &formats)
{
    Outcome out;
    Writer writer(app, folder, out);
    const QList<qint64> ids = source.selectedIds();
    const bool single = ids.size() == 1;
    for (qint64 id : ids) {
        std::unique_ptr<RowSet> rows = app.execSQL(page::listStatement(app, id), QStringLiteral("S"));
        if (!rows)
            continue;
        for (qsizetype r = 0; r < rows->rowCount(); ++r) {
            const Formats f = formats();
            const QString date = rows->text(r, QStringLiteral("date_fld"));
            const QString subject = rows->text(r, QStringLiteral("subj_fld"));
            if (f.eml) {
                const QString name = exportfiles::exportName(date, subject, QStringLiteral(".eml"));
                std::unique_ptr<RowSet> orig = app.execSQL(page::sourceStatement(app, id), QStringLiteral("S"));
                for (qsizetype o = 0; orig && o < orig->rowCount(); ++o) {
                    const page::StoredSource stored = page::StoredSource::fromRowSet(*orig, o);
                    if (!writer.write(name, stored.bytes(page::mailStewardLayout(app))))
                        return out;
                }
            }
            if (f.html) {
                const QString pageText = source.page(id);
                if (!pageText.isEmpty()) {
                    const QString name = exportfiles::exportName(date, subject, QStringLiteral(".html"));
                    if (!writer.write(name, exportfiles::htmlDocument(subject, pageText).toUtf8()))
                        return out;
                }
            }
            if (f.pdf && single) {
                const QString name = exportfiles::exportName(date, subject, QStringLiteral(".pdf"));
                QString error;
                const QByteArray pdf = source.printPdf(&error);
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
    return o.failure + QChar(13) + written;
}

} // namespace exportrun
