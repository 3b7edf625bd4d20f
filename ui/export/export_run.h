// The export run without its window: for each selected message, in list
// order, the .eml, .html and (for a single message) .pdf file in one folder.
// A file that exists is replaced only when the user says so; messages of
// the same date and subject get numbered names. A file that cannot be
// written, or an archive that stops answering, stops the run with a text
// that says where it stopped and lists what was written before.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class App;

namespace exportrun {

struct Formats
{
    bool eml = false, html = false, pdf = false;
};

// What the run needs of the main window.
class Source
{
public:
    virtual ~Source() = default;
    // The archive ids of the selected result rows, in list order.
    virtual QList<qint64> selectedIds() const = 0;
    // The message page of id with the current view switches ("" when none).
    virtual QString page(qint64 id) = 0;
    // What the message view shows, as PDF bytes; empty and error on failure.
    virtual QByteArray printPdf(QString *error) = 0;
};

struct Outcome
{
    QStringList written; // file names, in the order written
    QString failure;     // empty when the run went through
};

// The run over the selection. formats is read anew for each message. The
// archive connection is expected open.
Outcome run(App &app, Source &source, const QString &folder, const std::function<Formats()> &formats);

// The notice for a failed run: what stopped it and what was written.
QString failureText(const Outcome &outcome);

} // namespace exportrun
