// Hostile mail on the path a user takes: messages archived by a timed run,
// found by the main window's search and shown by selecting them, in the
// text version and the HTML version. No script runs, nothing reaches the
// traps on 127.0.0.1, no file the test wrote is opened, every page finishes,
// and the event loop never stalls for long while one loads.
#include <QBuffer>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <cstdio>

#include "app/menubar.h"
#include "archiver/run_fixture.h"
#include "hostile_mail.h"
#include "page_fixtures.h"
#include "ui/common/OpenFolderDialogMBS.h"
#include "ui/export/wExport.h"
#include "ui/main/Window1.h"
#include "ui/main/html_view.h"
#include "ui/main/switch_control.h"
#include "ui/main/view_limits.h"

using namespace hostile;

namespace {

// Generous: the test asks only that the program does not freeze; the
// figures themselves are printed for the notes. The checked build runs
// several times slower, and more so on a loaded machine (a deep MIME tree's
// HTML version: 0.3 s normally, 2 s checked, 14 s checked at load 30).
#ifdef __SANITIZE_ADDRESS__
constexpr qint64 kStallLimitMs = 40000;
#else
constexpr qint64 kStallLimitMs = 8000;
#endif
constexpr int kLoadLimitMs = 45000;

// Sizes of the oversize messages: tens of MB; a few MB in the checked build,
// where every allocation is traced (still past the view's limits).
#ifdef __SANITIZE_ADDRESS__
constexpr qsizetype kOversizePage = 6 * 1024 * 1024;
constexpr qsizetype kOversizeAttachment = 4 * 1024 * 1024;
constexpr int kPictureSide = 800;
#else
constexpr qsizetype kOversizePage = 20 * 1024 * 1024;
constexpr qsizetype kOversizeAttachment = 16 * 1024 * 1024;
constexpr int kPictureSide = 1600;
#endif

QByteArray alternative(const QByteArray &subject, const QByteArray &plain, const QByteArray &html)
{
    return "From: Mallory <mallory@example.test>\r\nTo: bob@example.test\r\nSubject: " + subject
        + "\r\nDate: Wed, 01 May 2024 12:34:56 +0200\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/alternative; boundary=\"ALT\"\r\n\r\n"
          "--ALT\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        + plain + "\r\n--ALT\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        + html + "\r\n--ALT--\r\n";
}

// The same markup as the plain part (the text version shows a body that
// starts with a tag as HTML) and as the HTML part.
QByteArray both(const QByteArray &subject, const QString &markup)
{
    const QByteArray m = markup.toUtf8();
    return alternative(subject, m, m);
}

QString framed(const char *what, const QString &inner)
{
    return QStringLiteral("<p>%1-START</p>\n%2<p>%1-END</p>").arg(QLatin1String(what), inner);
}

class HostileMail : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(remote.listening() && scripts.listening() && clicks.listening());
        ASSERT_TRUE(files.ok());
        opened.clear();
        menucmd::setUrlOpener([](const QString &url) {
            opened << url;
            return true;
        });
    }
    void TearDown() override
    {
        menucmd::setUrlOpener(nullptr);
        if (w) {
            w->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        a.reset();
    }

    // Archives the messages (with one harmless message after them) and
    // lists them in the main window.
    void archive(const QList<std::pair<QString, QByteArray>> &messages,
                 archivefixture::Layout layout = archivefixture::Layout::Own)
    {
        QElapsedTimer clock;
        clock.start();
        a = std::make_unique<runtest::RunFixture>(layout);
        ASSERT_TRUE(a->db->ok());
        const qint64 t = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0)).toSecsSinceEpoch();
        QList<mailstore::StoreMessage> store;
        for (const auto &[subject, raw] : messages)
            store << runtest::message(runtest::kInbox, t + 60 * store.size(), subject, raw);
        store << runtest::message(runtest::kInbox, t + 60 * store.size(), "Harmless",
                                  fixtures::plainOnly("HARMLESS-BODY", "Harmless"));
        ASSERT_TRUE(a->writeStore(store));
        const qint64 written = clock.elapsed();
        a->timedRun();
        std::printf("[hostile] store written in %lld ms, archived in %lld ms\n", written, clock.elapsed() - written);
        ASSERT_TRUE(a->app.archiveError.isEmpty()) << a->app.archiveError.toStdString();
        ASSERT_EQ(a->app.importedIDs.size(), store.size());
        a->app.prevWin.clear();
        w = Window1::instance();
        w->resize(1400, 900);
        // Its first activation opens the connection and searches once.
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        spin(0);
        w->Search();
        ASSERT_EQ(w->lbEmails()->rowCount(), store.size());
    }

    int rowOf(const QString &subject) const
    {
        // The store's subject; a header's markup may follow it.
        QString quoted = subject;
        quoted.replace("'", "''");
        const bool ms = a->app.MySQL.value(5) == "1";
        const qint64 id = a->scalar(QStringLiteral("select %1 from %2 where %3 = '%4' or %3 like '%4 <%'")
                                        .arg(ms ? "`id`" : "emid", ms ? "email" : "brc_emails",
                                             ms ? "subj_fld" : "emsubject", quoted))
                              .toLongLong();
        for (int r = 0; r < w->lbEmails()->rowCount(); ++r)
            if (w->lbEmails()->item(r, 0)->text().toLongLong() == id)
                return r;
        return -1;
    }

    struct Shown
    {
        QString text;
        qint64 selectMs = 0, loadMs = 0, stallMs = 0;
        bool loaded = false;
    };

    // Selects the message (or, with flip, clicks the version label of the
    // message already selected) and waits for the view, measuring how long
    // the event loop stalls meanwhile.
    Shown show(const QString &subject, bool flip, int settleMs = 800)
    {
        Shown s;
        HtmlView *view = w->hvEmails();
        StallMeter meter;
        QElapsedTimer clock;
        clock.start();
        if (flip) {
            w->Label14_MouseDown(1, 1);
        } else {
            const int row = rowOf(subject);
            EXPECT_GE(row, 0) << subject.toStdString();
            w->lbEmails()->clearSelection();
            w->lbEmails()->selectionModel()->select(w->lbEmails()->model()->index(row, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        s.selectMs = clock.elapsed();
        s.loaded = spinUntil([&] { return !view->loading(); }, kLoadLimitMs);
        s.loadMs = clock.elapsed();
        spin(settleMs); // the refresh, frames, fonts and late loads
        s.stallMs = qMax(s.selectMs, meter.worstMs());
        s.text = plainText(*view);
        std::printf("[hostile] %-22s %-4s select %5lld ms, shown %5lld ms, longest stall %5lld ms, page %lld chars\n",
                    qPrintable(subject.left(22)), w->scEmailVersion()->state() ? "html" : "text",
                    s.selectMs, s.loadMs, s.stallMs, qint64(view->pageText().size()));
        return s;
    }

    // What must hold after every hostile page.
    void expectQuiet(const Shown &s, const char *marker)
    {
        HtmlView *view = w->hvEmails();
        const QString version = w->scEmailVersion()->state() ? "html" : "text";
        EXPECT_TRUE(s.loaded) << marker << " " << version.toStdString();
        EXPECT_LT(s.stallMs, kStallLimitMs) << marker << " " << version.toStdString();
        EXPECT_EQ(remote.reached(), QStringList()) << marker << " " << version.toStdString();
        EXPECT_EQ(scripts.reached(), QStringList()) << marker << " " << version.toStdString();
        EXPECT_EQ(clicks.reached(), QStringList()) << marker << " " << version.toStdString();
        EXPECT_EQ(files.touched(), QStringList()) << marker << " " << version.toStdString();
        EXPECT_FALSE(s.text.contains("SCRIPT-RAN")) << marker << " " << version.toStdString();
        EXPECT_FALSE(s.text.contains("FILE-READ")) << marker << " " << version.toStdString();
        EXPECT_NE(view->title(), "SCRIPT-RAN") << marker << " " << version.toStdString();
        EXPECT_EQ(redPixels(view), 0) << marker << " " << version.toStdString();
        EXPECT_TRUE(view->url() == HtmlView::baseLocation() || view->url().scheme() == "brc-page")
            << marker << " " << view->url().toString().left(100).toStdString();
        EXPECT_TRUE(opened.isEmpty()) << opened.join(", ").toStdString();
    }

    // Both versions of a message, then the harmless message: the view still
    // shows what it is given. A page shown whole shows its end marker; one
    // past the view's limits shows the notice instead.
    void showBoth(const QString &subject, const char *marker, bool whole = true)
    {
        for (bool flip : {false, true}) {
            const Shown s = show(subject, flip);
            expectQuiet(s, marker);
            EXPECT_TRUE(s.text.contains(QLatin1String(marker) + "-START"))
                << subject.toStdString() << ": " << s.text.left(300).toStdString();
            if (whole)
                EXPECT_TRUE(s.text.contains(QLatin1String(marker) + "-END"))
                    << subject.toStdString() << ": " << s.text.right(300).toStdString();
            else
                EXPECT_TRUE(s.text.contains(viewlimits::notice())) << subject.toStdString();
        }
        w->Label14_MouseDown(1, 1); // back to the text version
        const Shown after = show("Harmless", false, 0);
        EXPECT_TRUE(after.text.contains("HARMLESS-BODY")) << subject.toStdString();
        EXPECT_FALSE(after.text.contains(viewlimits::notice()));
    }

    // The export window's run for the selected message into dir, in the
    // formats asked for; the names written.
    QStringList exportShown(const QTemporaryDir &dir, bool eml, bool html, bool pdf)
    {
        OpenFolderDialogMBS::driver() = [&](const OpenFolderDialogMBS &) { return QStringList{dir.path()}; };
        QPointer<wExport> e = wExport::instance();
        e->cbEmail()->setChecked(eml);
        e->cbHTML()->setChecked(html);
        e->cbPDF()->setChecked(pdf);
        e->PushButton1()->click();
        OpenFolderDialogMBS::driver() = nullptr;
        return QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    }

    TrapSet remote{remoteCases()};
    TrapSet scripts{scriptCases()};
    TrapSet clicks{clickCases()};
    WatchedFiles files;
    std::unique_ptr<runtest::RunFixture> a;
    QPointer<Window1> w;
    static inline QStringList opened;
};

} // namespace

TEST_F(HostileMail, ScriptsRemoteReferencesAndFilesDoNothing)
{
    ASSERT_NO_FATAL_FAILURE(archive({{"Remote references", both("Remote references", framed("REMOTE", remote.markup()))},
             {"Scripts", both("Scripts <script>document.title='SCRIPT-RAN'</script>", framed("SCRIPT", scripts.markup()))},
             {"Local files", both("Local files", framed("FILES", files.markup()))}}));
    showBoth("Remote references", "REMOTE");
    // The subject's script is only text in the list and the header table.
    showBoth("Scripts", "SCRIPT");
    showBoth("Local files", "FILES");
}

// The MailSteward tables keep the source as text behind a token: the page
// takes another way to the view, as quiet.
TEST_F(HostileMail, FromMailStewardTablesAsQuiet)
{
    ASSERT_NO_FATAL_FAILURE(archive({{"All tables", both("All tables", framed("ALL", remote.markup() + scripts.markup()
                                                                                        + files.markup()))}},
                                    archivefixture::Layout::MailSteward));
    showBoth("All tables", "ALL");
}

// The export prints what the view shows: the .pdf of a hostile message
// loads and runs nothing either (its .html file is the page as it stands).
TEST_F(HostileMail, ExportingAHostileMessagePrintsItQuietly)
{
    ASSERT_NO_FATAL_FAILURE(archive({{"Remote and scripts", both("Remote and scripts",
                                                                 framed("BOTH", remote.markup() + scripts.markup()))}}));
    w->scEmailVersion()->setState(true);
    expectQuiet(show("Remote and scripts", false), "BOTH");
    QTemporaryDir dir;
    const QStringList written = exportShown(dir, true, true, true);
    spin(500);
    ASSERT_EQ(written.size(), 3) << written.join(", ").toStdString();
    EXPECT_TRUE(written[2].endsWith(".pdf"));
    EXPECT_GT(QFileInfo(dir.filePath(written[2])).size(), 1000);
    Shown after;
    after.loaded = true;
    after.text = plainText(*w->hvEmails());
    expectQuiet(after, "BOTH");
}

// A message that would move the view elsewhere: a refresh to about:blank
// and a link to an address the engine turns into a blank page. The view
// and the exported .pdf keep the message's text.
TEST_F(HostileMail, ARefreshOrAClickLeavesTheMessageShownAndPrinted)
{
    const QString markup = framed("MOVE", "<meta http-equiv=refresh content='0;url=about:blank'>"
                                          "<a href='file://h:99/x' style='position:fixed;left:0;top:0;width:100%;"
                                          "height:100%'>MOVE-LINK</a>");
    ASSERT_NO_FATAL_FAILURE(archive({{"Moves", both("Moves", markup)}}));
    HtmlView *view = w->hvEmails();
    QWidget *target = view->focusProxy() ? view->focusProxy() : view;
    for (bool flip : {false, true}) {
        const Shown s = show("Moves", flip, 1500);
        expectQuiet(s, "MOVE");
        EXPECT_TRUE(s.text.contains("MOVE-LINK")) << s.text.left(300).toStdString();
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(view->width() / 2, view->height() / 2));
        Shown after = s;
        after.loaded = spinUntil([&] { return !view->loading(); }, kLoadLimitMs);
        spin(800);
        after.text = plainText(*view);
        expectQuiet(after, "MOVE");
        EXPECT_TRUE(after.text.contains("MOVE-LINK")) << after.text.left(300).toStdString();
    }
    QTemporaryDir dir;
    OpenFolderDialogMBS::driver() = [&](const OpenFolderDialogMBS &) { return QStringList{dir.path()}; };
    QPointer<wExport> e = wExport::instance();
    e->PushButton1()->click(); // the .pdf alone
    OpenFolderDialogMBS::driver() = nullptr;
    const QStringList written = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(written.size(), 1) << written.join(", ").toStdString();
    QProcess p;
    p.start(QStandardPaths::findExecutable("pdftotext"), {dir.filePath(written[0]), "-"});
    ASSERT_TRUE(p.waitForFinished(20000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(text.contains("MOVE-START") && text.contains("MOVE-LINK")) << text.toStdString();
}

// The attachment preview shows raster pictures only: a drawing, whatever
// its name and type, is not decoded, so it draws no file into the preview.
TEST_F(HostileMail, ThePreviewDrawsNoDrawing)
{
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                           "width='120' height='120'><image xlink:href='" + files.url("red.png").toUtf8()
        + "' width='60' height='120'/><image xlink:href='" + files.dir.filePath("red.png").toUtf8()
        + "' x='60' width='60' height='120'/><rect width='5' height='5' fill='#00f'/></svg>";
    auto part = [](const QByteArray &name, const QByteArray &data) {
        return "--MIX\r\nContent-Type: image/png; name=\"" + name + "\"\r\nContent-Disposition: attachment; filename=\""
            + name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + data.toBase64() + "\r\n";
    };
    const QByteArray message = "From: Mallory <mallory@example.test>\r\nTo: bob@example.test\r\nSubject: Drawings\r\n"
                               "Date: Wed, 01 May 2024 12:34:56 +0200\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: multipart/mixed; boundary=\"MIX\"\r\n\r\n"
                               "--MIX\r\nContent-Type: text/plain\r\n\r\nSee the pictures.\r\n"
        + part("photo.png", svg) + part("photo.svg", svg) + part("real.png", fixtures::tinyPng()) + "--MIX--\r\n";
    ASSERT_NO_FATAL_FAILURE(archive({{"Drawings", message}}));
    show("Drawings", false, 0);
    QTableWidget *list = w->lbAttachments();
    ASSERT_EQ(list->rowCount(), 3);
    for (int row : {0, 1, 2}) {
        list->clearSelection();
        list->selectionModel()->select(list->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        EXPECT_EQ(w->ImageViewer1()->pixmap().isNull(), row < 2) << list->item(row, 0)->text().toStdString();
    }
    EXPECT_EQ(files.touched(), QStringList());
}

// A click on the javascript: link and on the form's button, in both versions.
TEST_F(HostileMail, ClicksOnAScriptLinkOrAFormButtonDoNothing)
{
    ASSERT_NO_FATAL_FAILURE(archive({{"Clicks", both("Clicks", framed("CLICKS", clicks.markup()))}}));
    for (bool flip : {false, true}) {
        const Shown s = show("Clicks", flip);
        EXPECT_TRUE(s.text.contains("JS-LINK") && s.text.contains("SEND")) << s.text.toStdString();
        HtmlView *view = w->hvEmails();
        QWidget *target = view->focusProxy() ? view->focusProxy() : view;
        for (const QPoint at : {QPoint(view->width() / 4, view->height() / 2),
                                QPoint(view->width() * 3 / 4, view->height() / 2)}) {
            QTest::mouseClick(target, Qt::LeftButton, {}, at);
            spin(400);
        }
        Shown after = s;
        after.text = plainText(*view);
        expectQuiet(after, "CLICKS");
        EXPECT_TRUE(after.text.contains("JS-LINK"));
    }
}

// The same markup in a view with the engine's defaults (scripts on, and a
// file: page allowed to load remote addresses): what the tables do where a
// view lets them. Without it the checks above could pass on markup that does
// nothing anyway.
TEST_F(HostileMail, TheTablesDoReachTheTrapsInAViewWithDefaults)
{
    QWebEngineProfile profile;
    profile.settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    QWebEngineView view;
    view.setPage(new QWebEnginePage(&profile, &view));
    view.resize(1000, 800);
    view.show();
    bool loaded = false;
    QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&] { loaded = true; });
    auto load = [&](const QString &markup, int settleMs = 1000) {
        loaded = false;
        view.setHtml("<html><body>" + markup + "</body></html>", HtmlView::baseLocation());
        ASSERT_TRUE(spinUntil([&] { return loaded; }, kLoadLimitMs));
        spin(settleMs);
    };
    load(remote.markup());
    const QStringList reached = remote.reached();
    std::printf("[hostile] with defaults, reached: %s\n", qPrintable(reached.join(", ")));
    for (const char *must : {"img", "style @import", "@font-face", "link stylesheet", "link prefetch", "iframe", "object", "video src and poster", "meta refresh",
                             "base href", "svg image, use and feImage"})
        EXPECT_EQ(reached.filter(QRegularExpression(QStringLiteral("^%1 \\(").arg(QRegularExpression::escape(must)))).size(), 1)
            << must;

    // Each script alone: the first one that runs would hide the others.
    QStringList ran;
    for (const Case &c : scriptCases()) {
        TrapSet one({c});
        load(one.markup(), 150);
        if (view.title() == "SCRIPT-RAN" || !one.reached().isEmpty() || redPixels(&view) > 0)
            ran << c.name;
    }
    std::printf("[hostile] with defaults, scripts that ran: %s\n", qPrintable(ran.join(", ")));
    EXPECT_GE(ran.size(), 10) << ran.join(", ").toStdString();

    load(clicks.markup(), 300);
    QWidget *target = view.focusProxy() ? view.focusProxy() : &view;
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(view.width() / 4, view.height() / 2));
    spin(300);
    EXPECT_EQ(view.title(), "SCRIPT-RAN");
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(view.width() * 3 / 4, view.height() / 2));
    EXPECT_TRUE(spinUntil([&] { return !clicks.reached().isEmpty(); }, 5000));

    load(files.markup());
    std::printf("[hostile] with defaults, files opened: %s\n", qPrintable(files.touched().join(", ")));
    EXPECT_FALSE(files.touched().isEmpty());
    EXPECT_GT(redPixels(&view), 0);
}

namespace {

// A page of kOversizePage bytes: paragraphs between the two markers.
QByteArray oversizePage()
{
    QByteArray html = "<p>BIG-START</p>\n";
    const QByteArray line = "<p>Paragraph of an oversize message, with some words to lay out and to wrap. #";
    html.reserve(kOversizePage + 1024);
    for (int i = 0; html.size() < kOversizePage; ++i)
        html += line + QByteArray::number(i) + "</p>\n";
    return html + "<p>BIG-END</p>";
}

QByteArray base64Lines(const QByteArray &data)
{
    const QByteArray b = data.toBase64();
    QByteArray out;
    out.reserve(b.size() + b.size() / 38);
    for (qsizetype i = 0; i < b.size(); i += 76)
        out += b.mid(i, 76) + "\r\n";
    return out;
}

// A small page with a picture of several MB inline and a large attachment.
QByteArray oversizeParts()
{
    QImage noise(kPictureSide, kPictureSide, QImage::Format_RGB32);
    quint32 x = 12345;
    for (int y = 0; y < noise.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(noise.scanLine(y));
        for (int i = 0; i < noise.width(); ++i) {
            x = x * 1664525u + 1013904223u;
            line[i] = 0xff000000u | ((x >> 8) & 0x00ffffu); // no pure red
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    noise.save(&buffer, "PNG");
    QByteArray blob(kOversizeAttachment, '\0');
    for (qsizetype i = 0; i < blob.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        blob[i] = char(x >> 24);
    }
    return "From: Mallory <mallory@example.test>\r\nTo: bob@example.test\r\nSubject: Oversize parts\r\n"
           "Date: Wed, 01 May 2024 12:34:56 +0200\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"MIX\"\r\n\r\n"
           "--MIX\r\nContent-Type: multipart/related; boundary=\"REL\"\r\n\r\n"
           "--REL\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
           "<p>PART-START</p><img src=\"cid:big@x\" width=200 height=200><p>PART-END</p>\r\n"
           "--REL\r\nContent-Type: image/png; name=\"big.png\"\r\nContent-ID: <big@x>\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n"
        + base64Lines(png)
        + "--REL--\r\n--MIX\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
          "Content-Disposition: attachment; filename=\"big.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + base64Lines(blob) + "--MIX--\r\n";
}

// depth nested openings of one element (never closed), the end marker inside.
QString nested(const char *marker, const char *open, int depth)
{
    QString html = QStringLiteral("<p>%1-START</p>").arg(QLatin1String(marker));
    const QString o = QLatin1String(open);
    html.reserve(html.size() + o.size() * depth + 32);
    for (int i = 0; i < depth; ++i)
        html += o;
    return html + QStringLiteral("<p>%1-END</p>").arg(QLatin1String(marker));
}

// A MIME tree depth levels deep: each level a multipart/mixed holding a
// text part and the next level.
QByteArray deepMime(int depth)
{
    QByteArray head = "From: Mallory <mallory@example.test>\r\nTo: bob@example.test\r\nSubject: Deep MIME\r\n"
                      "Date: Wed, 01 May 2024 12:34:56 +0200\r\nMIME-Version: 1.0\r\n";
    QByteArray open, close;
    for (int i = 0; i < depth; ++i) {
        const QByteArray b = "L" + QByteArray::number(i);
        open += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b
            + "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
            + (i == 0 ? QByteArray("<p>MIME-START</p>") : "<i>" + QByteArray::number(i) + "</i>") + "\r\n--" + b
            + "\r\n";
        close.prepend("\r\n--" + b + "--\r\n");
    }
    return head + open + "Content-Type: text/html; charset=utf-8\r\n\r\n<p>MIME-END</p>" + close;
}

} // namespace

// Past the view's limits the page shows in part under a notice, and the
// engine is not kept busy for minutes.
TEST_F(HostileMail, AnOversizePageShowsInPartUnderANotice)
{
    QByteArray big = alternative("Oversize page", "x", oversizePage());
    big.replace("--ALT\r\nContent-Type: text/plain", "--ALT\r\nContent-Type: text/x-none"); // the text version from the HTML
    ASSERT_NO_FATAL_FAILURE(archive({{"Oversize page", big}}));
    // The HTML version only: the text version meets the same limits, and
    // each costs the engine seconds of layout up to them.
    w->scEmailVersion()->setState(true);
    const Shown s = show("Oversize page", false);
    expectQuiet(s, "BIG");
    EXPECT_TRUE(s.text.contains("BIG-START")) << s.text.left(300).toStdString();
    EXPECT_TRUE(s.text.contains(viewlimits::notice()));
    // The formats the notice names hold all of the message.
    QTemporaryDir dir;
    const QStringList written = exportShown(dir, true, true, false);
    ASSERT_EQ(written.size(), 2) << written.join(", ").toStdString();
    for (const QString &name : written) {
        const QString format = name.endsWith(".eml") ? "E-Mail (.eml)" : "HTML (.html)";
        EXPECT_TRUE(viewlimits::notice().contains(format)) << format.toStdString();
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll().contains("BIG-END")) << name.toStdString();
    }
    const Shown after = show("Harmless", false, 0);
    EXPECT_TRUE(after.text.contains("HARMLESS-BODY"));
}

// Large parts of a small page cost the engine little: it shows whole.
TEST_F(HostileMail, OversizePartsOfASmallPageShowWhole)
{
    ASSERT_NO_FATAL_FAILURE(archive({{"Oversize parts", oversizeParts()}}));
    showBoth("Oversize parts", "PART");
}

TEST_F(HostileMail, DeeplyNestedMarkupShowsWithoutFreezing)
{
    ASSERT_NO_FATAL_FAILURE(archive({{"Nested divs", both("Nested divs", nested("DIVS", "<div>", 100000))},
             {"Nested tables", both("Nested tables", nested("TABLES", "<table><tr><td>", 100000))},
             {"Nested quotes", both("Nested quotes", nested("QUOTES", "<blockquote>", 100000))}}));
    showBoth("Nested divs", "DIVS", false);
    showBoth("Nested tables", "TABLES", false);
    showBoth("Nested quotes", "QUOTES", false);
}

// Small messages the engine would lay out for a minute (a pile of accents,
// siblings under a sibling combinator, a table of huge column spans) show
// cut under the notice, and the table's .pdf prints.
TEST_F(HostileMail, SmallMessagesThatLayOutSlowlyShowCutUnderTheNotice)
{
    const QString accents = "a" + QString(200000, QChar(0x301));
    const QString siblings = "<style>.nomatch ~ div { color: red }</style>" + QString("<div>x</div>").repeated(30000);
    const QString table = "<table>" + QString("<tr><td colspan=1000>x</td></tr>").repeated(20000) + "</table>";
    ASSERT_NO_FATAL_FAILURE(archive({{"Accents", both("Accents", framed("ACCENTS", accents))},
                                     {"Siblings", both("Siblings", framed("SIBLINGS", siblings))},
                                     {"Colspan", both("Colspan", framed("COLSPAN", table))}}));
    showBoth("Accents", "ACCENTS", false);
    showBoth("Siblings", "SIBLINGS", false);
    showBoth("Colspan", "COLSPAN", false);

    show("Colspan", false, 0);
    QTemporaryDir dir;
    const QStringList written = exportShown(dir, false, false, true);
    ASSERT_EQ(written.size(), 1) << written.join(", ").toStdString();
    QProcess p;
    p.start(QStandardPaths::findExecutable("pdftotext"), {dir.filePath(written[0]), "-"});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_TRUE(p.readAllStandardOutput().contains("COLSPAN-START"));
}

// The parts below the reader's depth limit are left out; the rest shows.
TEST_F(HostileMail, AMimeTreeThousandsDeepShowsWithoutFreezing)
{
    ASSERT_NO_FATAL_FAILURE(archive({{"Deep MIME", deepMime(5000)}}));
    for (bool flip : {false, true}) {
        const Shown s = show("Deep MIME", flip);
        expectQuiet(s, "MIME");
        EXPECT_TRUE(s.text.contains("MIME-START")) << s.text.left(300).toStdString();
    }
}
