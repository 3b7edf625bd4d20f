/*
 * Measures what a user waits for once messages are in the archive: building and showing pages,
 * exporting, searching and clicking in the main window, and rendering messages that are heavy to
 * lay out. The archive timings first find the lowest and highest message id or drive the real
 * window, then run the application's own page, attachment and export code rather than copies of
 * it. Samples collect in Stats as milliseconds and are printed as medians and maxima, one table
 * per entry point, with a non-zero return when a step fails. Views load and print through Qt
 * events, so a QApplication must exist before any of these run, and the App passed in must already
 * hold the settings of the archive.
 */
#include "bench/search_bench/page_bench.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QItemSelectionModel>
#include <QTableWidget>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>

#include "app/App.h"
#include "platform/rowset.h"
#include "bench/common/process_memory.h"
#include "ui/export/export_run.h"
#include "ui/main/attachment_list.h"
#include "ui/main/html_view.h"
#include "ui/main/message_page.h"
#include "ui/main/search_query.h"
#include "ui/main/Window1.h"
#include "mime/mime_message.h"

namespace sbench {

namespace {

// Samples of one measurement in milliseconds. Both figures are 0 when nothing was recorded, so an
// empty group still prints a row.
struct Stats
{
    QList<double> v;
    // Sorts a copy, so v stays in the order of measuring. With an even count it takes the upper of
    // the two middle values: 1, 2, 3, 4 gives index 2, hence 3.
    double median() const
    {
        QList<double> s = v;
        std::sort(s.begin(), s.end());
        return s.isEmpty() ? 0 : s[s.size() / 2];
    }
    double max() const { return v.isEmpty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

// Reads the timer without stopping or restarting it, so two calls after one start() give
// cumulative times. Dividing nanoseconds keeps the fractions of a millisecond that elapsed() would
// drop.
double msSince(const QElapsedTimer &t) { return t.nsecsElapsed() / 1e6; }

// The first cell of the result as a number, or -1 when the statement fails or returns no row.
// Callers treat a negative value as "nothing there", which relies on message ids not being
// negative.
qint64 scalar(App &app, const QString &sql, const QList<QVariant> &values = {})
{
    auto rs = values.isEmpty() ? app.execSQL(sql, QStringLiteral("S")) : app.execSQL(sql, QStringLiteral("S"), values);
    return rs && !rs->isEmpty() ? rs->value(0, 0).toLongLong() : -1;
}

// One group of message ids, timed together and printed as one row under its name.
struct Picks
{
    const char *name;
    QList<qint64> ids;
};

// Messages across the archive: the newest and oldest few, random ones, and
// random ones that have attachments (the first message at or after a random
// place in the attachment table).
QList<Picks> pick(App &app, bool ms, int count)
{
    const QString table = ms ? QStringLiteral("email") : QStringLiteral("brc_emails");
    const QString key = ms ? QStringLiteral("`id`") : QStringLiteral("emid");
    const qint64 lo = scalar(app, QStringLiteral("select min(%1) from %2").arg(key, table));
    const qint64 hi = scalar(app, QStringLiteral("select max(%1) from %2").arg(key, table));
    QList<Picks> out{{"newest", {}}, {"oldest", {}}, {"random", {}}, {"with attachment", {}}};
    // Catches the -1 of a failed lookup before it can become the bounds of the random range, where
    // the lower bound must not exceed the upper one.
    if (lo < 0 || hi < lo)
        return {};
    // The seed is fixed, so the same id range gives the same picks on every run and the timings of
    // two runs can be compared.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<qint64> any(lo, hi);
    // Only some messages have attachments, so a random id would mostly miss. Taking the next id at
    // or after a random place always lands on a message that has one, if any follows.
    const QString attNext = ms ? QStringLiteral("select `id` from attachments where `id` >= ? order by `id` limit 1")
                               : QStringLiteral("select atemid from brc_attachments where atemid >= ? "
                                                "order by atemid limit 1");
    for (int i = 0; i < count; ++i) {
        // Counts ids down from the top and up from the bottom without asking the archive: with hi
        // = 100,000 and three picks, 100,000, 99,999 and 99,998. This expects ids without gaps, as
        // the fill writes them, because timePages stops at the first id that has no page.
        out[0].ids << hi - i;
        out[1].ids << lo + i;
        out[2].ids << any(rng);
        const qint64 a = scalar(app, attNext, {any(rng)});
        // Past the last attachment the lookup gives -1 and the pick is dropped, so this group can
        // hold fewer ids than the others.
        if (a > 0)
            out[3].ids << a;
    }
    return out;
}

} // namespace

// Reads and builds each picked page twice, shows it once and fetches its first attachment once,
// for the text version and then the HTML version. The first message without a page, or page that
// does not load, ends the run with 1.
int timePages(App &app, bool ms, int count)
{
    const QList<Picks> picks = pick(app, ms, count);
    if (picks.isEmpty()) {
        std::fprintf(stderr, "search_bench: no messages to show\n");
        return 1;
    }
    HtmlView view;
    view.resize(900, 700);
    view.show();
    // A blank page is loaded before any timing, so the cost of starting the view does not fall on
    // the first message shown.
    view.LoadPage(QString());
    view.waitForLoad(30000);

    std::printf("\nmessage page (%d picks each; read+build = the page's archive reads and building plus the "
                "attachment list, as the window waits on after a click; show = the view until loaded)\n",
                count);
    std::printf("%-16s %-5s %22s %12s %18s %12s %9s\n", "messages", "ver.", "read+build cold med/max", "warm med",
                "show med/max", "preview med", "page KB");
    for (const bool html : {false, true}) {
        page::Switches sw;
        sw.html = html;
        sw.headers = html;    // the HTML version with every switch on:
        sw.attachText = html; // the most the page can read and build
        for (const Picks &p : picks) {
            Stats cold, warm, show, preview;
            double kb = 0;
            for (qint64 id : p.ids) {
                // Pass 0 is the cold sample and pass 1 the warm one. Cold means only the first of
                // the two reads: nothing here empties the server's caches.
                for (int pass = 0; pass < 2; ++pass) {
                    QElapsedTimer t;
                    t.start();
                    bool found = false;
                    const QString text = page::pageFromArchive(app, id, sw, &found);
                    const auto entries = attachments::list(app, id);
                    (pass == 0 ? cold : warm).v << msSince(t);
                    if (!found) {
                        std::fprintf(stderr, "search_bench: message %lld has no page: %s\n", qint64(id),
                                     qPrintable(app.errMsg));
                        return 1;
                    }
                    // The warm pass adds nothing but its read and build time. Showing and preview
                    // are measured once per message, after the cold read.
                    if (pass > 0)
                        continue;
                    // Summed over the group as UTF-8 bytes and divided by the number of ids when
                    // the row is printed.
                    kb += text.toUtf8().size() / 1024.0;
                    t.start();
                    view.LoadPage(text);
                    if (!view.waitForLoad(30000)) {
                        std::fprintf(stderr, "search_bench: the page of %lld did not load\n", qint64(id));
                        return 1;
                    }
                    show.v << msSince(t);
                    // A click on the first attachment reads its whole contents.
                    if (entries && !entries->isEmpty()) {
                        t.start();
                        const attachments::Contents c = attachments::fetchContents(app, entries->first(), id);
                        if (c.ran && !c.rows.isEmpty())
                            preview.v << msSince(t);
                    }
                }
            }
            // Median and maximum are joined into one string first, so that printf can pad the pair
            // as a single column.
            char coldText[64], showText[64], previewText[32];
            std::snprintf(coldText, sizeof coldText, "%.1f / %.1f", cold.median(), cold.max());
            std::snprintf(showText, sizeof showText, "%.1f / %.1f", show.median(), show.max());
            std::snprintf(previewText, sizeof previewText, "%s",
                          preview.v.isEmpty() ? "-" : QByteArray::number(preview.median(), 'f', 1).constData());
            std::printf("%-16s %-5s %22s %12.1f %18s %12s %9.1f\n", p.name, html ? "html" : "text", coldText,
                        warm.median(), showText, previewText, p.ids.isEmpty() ? 0.0 : kb / p.ids.size());
            std::fflush(stdout);
        }
    }
    view.LoadPage(QString());
    view.waitForLoad(30000);
    return 0;
}

namespace {

// The export's view of a selection, as the main window gives it: the pages
// come from the archive with the window's switches (text version here), the
// PDF from what the view shows.
class Selection : public exportrun::Source
{
public:
    // The view may be null as long as no .pdf is asked for, since only printPdf uses it. It is not
    // owned and must outlive the export run.
    Selection(App &app, QList<qint64> ids, HtmlView *view) : m_app(app), m_ids(std::move(ids)), m_view(view) {}
    QList<qint64> selectedIds() const override { return m_ids; }
    QString page(qint64 id) override
    {
        bool found = false;
        return page::pageFromArchive(m_app, id, {}, &found);
    }
    QByteArray printPdf(QString *error) override { return m_view->printToPdfBytes(60000, error); }

private:
    App &m_app;
    QList<qint64> m_ids;
    HtmlView *m_view;
};

// Adds up the files directly in the folder; the iterator is not told to enter subfolders.
qint64 folderBytes(const QString &folder)
{
    qint64 n = 0;
    QDirIterator it(folder, QDir::Files);
    while (it.hasNext()) {
        it.next();
        n += it.fileInfo().size();
    }
    return n;
}

} // namespace

int timeExport(App &app, bool ms, int count)
{
    const QString table = ms ? QStringLiteral("email") : QStringLiteral("brc_emails");
    const QString key = ms ? QStringLiteral("`id`") : QStringLiteral("emid");
    const qint64 lo = scalar(app, QStringLiteral("select min(%1) from %2").arg(key, table));
    const qint64 hi = scalar(app, QStringLiteral("select max(%1) from %2").arg(key, table));
    if (lo < 0 || hi < lo)
        return 1;
    // Spreads the picks evenly: 100,000 ids and a count of 300 give a step of 333, so the ids run
    // 100,000, 99,667 and so on down to 433. With more messages asked for than there are ids the
    // division gives 0, and the minimum of 1 keeps the loop below moving. The count must be above
    // zero, which benchLayout checks before the call.
    const qint64 step = std::max<qint64>(1, (hi - lo + 1) / count);
    QList<qint64> ids;
    for (qint64 id = hi; id >= lo && ids.size() < count; id -= step)
        ids << id;

    std::printf("\nexport of %lld messages, one every %lld ids from the newest (peak = this process's peak "
                "resident memory during the run; it was %.0f MB resident before)\n",
                qint64(ids.size()), qint64(step), bench::residentMb());
    std::printf("%-22s %7s %10s %10s %10s %10s %10s\n", "formats", "files", "MB written", "ms", "ms/message",
                "peak MB", "after MB");
    struct Variant
    {
        const char *name;
        exportrun::Formats f;
    };
    // The order matters: the first run meets the messages before the others have read them, and
    // the last repeats its formats afterwards. The difference between those two rows shows what
    // the earlier reads saved.
    const Variant variants[] = {{".eml + .html (cold)", {true, true, false}},
                                {".eml", {true, false, false}},
                                {".html", {false, true, false}},
                                {".eml + .html", {true, true, false}}};
    for (const Variant &v : variants) {
        // A new folder for each variant, deleted at the end of the turn, so the file sizes added
        // up below belong to this run alone.
        QTemporaryDir folder;
        Selection sel(app, ids, nullptr);
        // Must come right before the run, or the peak would still include that of the variant
        // before.
        bench::resetPeak();
        QElapsedTimer t;
        t.start();
        const exportrun::Outcome o = exportrun::run(app, sel, folder.path(), [&] { return v.f; });
        const double ms_ = msSince(t);
        const double peak = bench::peakMb();
        if (!o.failure.isEmpty()) {
            std::fprintf(stderr, "search_bench: export: %s\n", qPrintable(exportrun::failureText(o)));
            return 1;
        }
        std::printf("%-22s %7lld %10.1f %10.0f %10.2f %10.0f %10.0f\n", v.name, qint64(o.written.size()),
                    folderBytes(folder.path()) / 1e6, ms_, ms_ / ids.size(), peak, bench::residentMb());
        std::fflush(stdout);
    }

    // One message: its .pdf too, printed from the view that shows its page.
    HtmlView view;
    view.resize(900, 700);
    view.show();
    const qint64 one = ids.value(ids.size() / 2);
    bool found = false;
    QElapsedTimer t;
    // Started before the page is read, so the printed time covers reading and building the page as
    // well as the three files.
    t.start();
    view.LoadPage(page::pageFromArchive(app, one, {}, &found));
    QTemporaryDir folder;
    Selection sel(app, {one}, &view);
    const exportrun::Outcome o =
        exportrun::run(app, sel, folder.path(), [] { return exportrun::Formats{true, true, true}; });
    if (!o.failure.isEmpty()) {
        std::fprintf(stderr, "search_bench: export: %s\n", qPrintable(exportrun::failureText(o)));
        return 1;
    }
    std::printf("%-22s %7lld %10.3f %10.0f   (message %lld: page shown, then .eml, .html, .pdf)\n",
                "one with .pdf", qint64(o.written.size()), folderBytes(folder.path()) / 1e6, msSince(t), qint64(one));
    return 0;
}

// Drives the real window in two parts: searches without and with a body word, each beside its bare
// statements, then selections in the list that the last search left.
int timeWindow(App &app, int runs)
{
    app.importedIDs.clear();
    app.prevWin.clear();
    Window1 *w = Window1::instance();
    QCoreApplication::processEvents(); // the activation's own connection and search
    std::printf("\nmain window (median of %d after a warm-up; ms)\n", runs);
    std::printf("%-30s %10s %10s   %s\n", "", "median", "max", "found label");
    for (const QString &word : {QString(), QStringLiteral("meeting")}) {
        // Sets every field, not just the body, so no text from an earlier state narrows the
        // search.
        for (int i = 0; i < search::FieldCount; ++i)
            w->searchField(search::Field(i))->setText(i == search::FieldBody ? word : QString());
        Stats t;
        // Turn 0 is the warm-up and is not recorded, so the search runs once more than runs says.
        for (int r = 0; r <= runs; ++r) {
            app.prevWin.clear();
            QElapsedTimer e;
            e.start();
            w->Search();
            if (r > 0)
                t.v << msSince(e);
        }
        std::printf("%-30s %10.1f %10.1f   %s\n", word.isEmpty() ? "Search, no criteria" : "Search, body \"meeting\"",
                    t.median(), t.max(), qPrintable(w->lblFound()->text()));
        // Its two statements alone, for what the rest of the search costs.
        const bool ms = page::mailStewardLayout(app);
        // Rebuilds the list statement from the same word and the window's own row limit, so these
        // times can be set against those of Search().
        search::SearchForm form;
        form.text[search::FieldBody] = word;
        const search::Statement st = search::assemble(ms ? app.dbQueryMSList : app.dbQueryBRList, ms,
                                                      search::buildCriteria(form, ms), w->maxResults);
        Stats list, count;
        for (int r = 0; r <= runs; ++r) {
            QElapsedTimer e;
            e.start();
            app.execSQL(st.text, QStringLiteral("S"), st.values);
            if (r > 0)
                list.v << msSince(e);
            // Restarted, so the count statement is not charged with the list statement before it.
            e.start();
            app.execSQL(ms ? app.dbQueryMSCount : app.dbQueryBRCount, QStringLiteral("S"));
            if (r > 0)
                count.v << msSince(e);
        }
        std::printf("%-30s %10.1f %10.1f\n", "  its list statement alone", list.median(), list.max());
        std::printf("%-30s %10.1f %10.1f\n", "  its count statement alone", count.median(), count.max());
        std::fflush(stdout);
    }
    // Clicks on rows of the list: first, middle, last.
    QTableWidget *list = w->lbEmails();
    Stats click, shown;
    // For 500 rows this selects 0, 250, 499, 1 and 166. In a short list some of these fall
    // together or outside the range; the check below skips the latter, and with an empty list it
    // skips all five.
    for (int r : {0, list->rowCount() / 2, list->rowCount() - 1, 1, list->rowCount() / 3}) {
        if (r < 0 || r >= list->rowCount())
            continue;
        QElapsedTimer e;
        e.start();
        // As a click does: the selection handler reads, builds and shows the page.
        list->selectionModel()->select(list->model()->index(r, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Taken as soon as the selection call returns, which is when the handler is through. The
        // timer runs on, so the "page shown" figure below includes this one.
        click.v << msSince(e);
        if (!w->hvEmails()->waitForLoad(30000)) {
            std::fprintf(stderr, "search_bench: the window's page did not load\n");
            return 1;
        }
        shown.v << msSince(e);
    }
    std::printf("%-30s %10.1f %10.1f\n", "row click: handler", click.median(), click.max());
    std::printf("%-30s %10.1f %10.1f\n", "row click: page shown", shown.median(), shown.max());
    w->close();
    // Objects queued with deleteLater() normally go when an event loop runs, but main never enters
    // exec(). Sending these events by hand destroys what close() queued before benchLayout closes
    // the connection.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}

namespace {

// Builds a complete message with CRLF line ends. The 8bit encoding lets the body's UTF-8 bytes
// stand as they are, without a base64 or quoted-printable step.
QByteArray craftedMessage(const QByteArray &subject, const QByteArray &type, const QByteArray &body)
{
    return "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: " + subject
        + "\r\nDate: Wed, 01 May 2024 12:34:56 +0200\r\nMIME-Version: 1.0\r\nContent-Type: " + type
        + "; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + body + "\r\n";
}

struct Crafted
{
    const char *name;
    QByteArray eml;
};

QList<Crafted> craftedMessages()
{
    // One letter followed by 200,000 marks that all attach to it, so the text engine faces a
    // single huge character cluster of 400,001 bytes.
    QByteArray accents = "a";
    for (int i = 0; i < 200000; ++i)
        accents += "\xcc\x81"; // U+0301
    // No element has the class nomatch, so the rule never applies, yet for each div the engine may
    // have to look back over all earlier siblings to find that out. For 30,000 divs that can come
    // to about 450 million steps.
    QByteArray siblings = "<style>.nomatch ~ div { color: red }</style>";
    for (int i = 0; i < 30000; ++i)
        siblings += "<div>x</div>";
    // Each row is 32 bytes, so the loop stops after 20,480 rows, every one with a cell that spans
    // 1,000 columns.
    QByteArray table = "<table>";
    while (table.size() < 640 * 1024)
        table += "<tr><td colspan=1000>x</td></tr>";
    table += "</table>";
    return {{"200,000 combining accents", craftedMessage("accents", "text/plain", accents)},
            {"30,000 siblings under ~", craftedMessage("siblings", "text/html", siblings)},
            {"640 KB colspan table", craftedMessage("colspan", "text/html", table)}};
}

// Makes the page of a message that is in no archive: the parsed headers and text fill the row, and
// the whole source goes along as raw so the HTML version can be built from it.
QString pageOf(const QByteArray &eml, bool html)
{
    const mime::MimeMessage m = mime::MimeMessage::parse(eml);
    page::MessageRow row;
    row.from = m.addressLine("From");
    row.to = m.addressLine("To");
    row.subject = m.subject();
    row.date = m.dateSql();
    row.body = m.plainText().trimmed();
    page::StoredSource source;
    source.raw = eml;
    source.isRaw = true;
    page::Switches sw;
    sw.html = html;
    return page::messagePage(row, sw, &source, false, page::Labels::current());
}

QString shownText(HtmlView &view)
{
    QString text;
    bool done = false;
    // The web engine hands the text over in a callback that arrives with the events, so the loop
    // below has to process them while it waits.
    view.page()->toPlainText([&](const QString &t) {
        text = t;
        done = true;
    });
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return text;
}

} // namespace

int timeCrafted(int waitSeconds)
{
    const int limit = waitSeconds * 1000;
    const QString plain = pageOf(craftedMessage("plain", "text/plain", "PLAIN-MARKER a short message"), false);
    std::printf("\ncrafted messages in the message view (ms; \">\" = still waiting at the cap of %d s)\n", waitSeconds);
    std::printf("%-28s %-5s %8s %10s %12s %12s  %s\n", "message", "ver.", "page KB", "shown", "next shown", "pdf",
                "pdf outcome");
    // Prints a finished wait in whole milliseconds and an unfinished one as the cap: with 5
    // seconds, ">5000".
    const auto ms = [limit](double v, bool done) {
        return done ? QByteArray::number(v, 'f', 0) : ">" + QByteArray::number(limit);
    };
    for (const Crafted &c : craftedMessages()) {
        for (const bool html : {false, true}) {
            const QString text = pageOf(c.eml, html);
            // The web engine's page process is shared: each case starts once
            // what the one before left it doing is done.
            {
                // This small page can only load once the shared process is free again, so waiting
                // for it drains the work of the case before. It gets three times the cap because
                // that work may go on well past its own limit.
                HtmlView idle;
                idle.resize(200, 200);
                idle.show();
                idle.LoadPage(QStringLiteral("<p>idle</p>"));
                idle.waitForLoad(3 * limit);
            }
            // Each case in a view of its own: what one left busy does not
            // slow the next.
            {
                HtmlView view;
                view.resize(900, 700);
                view.show();
                view.LoadPage(QString());
                view.waitForLoad(limit);
                QElapsedTimer t;
                t.start();
                view.LoadPage(text);
                const bool shown = view.waitForLoad(limit);
                const double shownMs = msSince(t);
                t.start();
                QString error;
                // Printing is tried only when the page was shown; otherwise the pdf column gets a
                // dash and the outcome says why.
                const QByteArray pdf = shown ? view.printToPdfBytes(limit, &error) : QByteArray();
                const double pdfMs = msSince(t);
                const QByteArray outcome = !shown ? QByteArray("not printed: the page was not shown")
                    : pdf.isEmpty()             ? "error: " + error.toUtf8()
                                                : QByteArray::number(pdf.size() / 1024) + " KB";
                // A plain message selected 300 ms after this one.
                HtmlView next;
                next.resize(900, 700);
                next.show();
                next.LoadPage(QString());
                next.waitForLoad(limit);
                // Not waited for on purpose: the next message has to be selected while this one is
                // still being laid out.
                next.LoadPage(text);
                QElapsedTimer settle;
                settle.start();
                // Processes events instead of sleeping, so the slow load really gets under way
                // during the 300 ms.
                while (settle.elapsed() < 300)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                // Until the view shows it (a view may report a load done
                // while it still shows the page before).
                t.start();
                next.LoadPage(plain);
                bool nextShown = false;
                while (!nextShown && t.elapsed() < limit) {
                    // Waits only for what is left of the cap, so repeated turns share one limit
                    // instead of each getting a full one.
                    next.waitForLoad(int(limit - t.elapsed()));
                    nextShown = shownText(next).contains(QLatin1String("PLAIN-MARKER"));
                    if (!nextShown)
                        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                }
                const double nextMs = msSince(t);
                std::printf("%-28s %-5s %8.0f %10s %12s %12s  %s\n", c.name, html ? "html" : "text",
                            text.toUtf8().size() / 1024.0, ms(shownMs, shown).constData(),
                            ms(nextMs, nextShown).constData(), shown ? QByteArray::number(pdfMs, 'f', 0).constData() : "-",
                            outcome.constData());
                std::fflush(stdout);
            }
            // The views of this case are gone by now; this also destroys whatever they queued for
            // later deletion, so it does not pile up over the cases.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Reaching the cap is a result that the table shows, not a failure, so the return value stays
    // 0.
    return 0;
}

} // namespace sbench
