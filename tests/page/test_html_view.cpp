// The message view with the real web engine: a hostile page loads nothing
// and runs nothing (checked at a local test server), large pages show, links
// go to the browser, and the view prints to PDF.
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/menubar.h"
#include "hostile_mail.h"
#include "ui/main/html_view.h"

namespace {

// The hostile-mail tests' connection-counting port, with addresses by path.
struct TrapServer : hostile::Trap
{
    QString url(const char *path) const { return base() + u'/' + QLatin1String(path); }
};

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString plainText(HtmlView &view)
{
    QString text;
    bool done = false;
    view.page()->toPlainText([&](const QString &t) {
        text = t;
        done = true;
    });
    for (int i = 0; i < 100 && !done; ++i)
        spin(50);
    return text;
}

QString hostilePage(const TrapServer &t, const QString &padding)
{
    return QStringLiteral(
               "<html><head><title>quiet</title>"
               "<meta http-equiv='refresh' content='0;url=%1'>"
               "<link rel='stylesheet' href='%2'><link rel='prefetch' href='%3'>"
               "<style>@import url('%4'); @font-face{font-family:f;src:url('%5')} "
               "body{font-family:f;background:url('%6')}</style></head><body>"
               "<script>document.title='script ran';</script><script src='%7'></script>"
               "<img src='%8'><img src='file:///etc/hostname'><img src='relative.png'>"
               "<iframe src='%9'></iframe><iframe src='file:///etc/hostname'></iframe>"
               "<form action='%10' method='post'><input name='a' value='b'></form>"
               "<video src='%11' autoplay></video><object data='%12'></object>"
               "<p id='end'>END-MARKER</p>")
               .arg(t.url("refresh"), t.url("style.css"), t.url("prefetch"), t.url("import.css"),
                    t.url("font.woff"), t.url("bg.png"), t.url("script.js"), t.url("img.png"), t.url("frame"))
               .arg(t.url("form"), t.url("video"), t.url("object"))
        + padding + QStringLiteral("<p>LAST-MARKER</p></body></html>");
}

} // namespace

TEST(HtmlView, HostilePageLoadsNothingAndRunsNothing)
{
    TrapServer trap;
    ASSERT_TRUE(trap.server.isListening());
    // Once through setHtml, once as a page over its 2 MB limit.
    const QString big = QStringLiteral("<p>%1</p>").arg(QString(3 * 1024 * 1024, u'x'));
    for (const QString &padding : {QString(), big}) {
        HtmlView view;
        view.resize(800, 600);
        view.show();
        view.LoadPage(hostilePage(trap, padding));
        ASSERT_TRUE(view.waitForLoad(60000));
        spin(1500); // time for the refresh, frames and late loads
        EXPECT_EQ(trap.connections, 0) << "padding " << padding.size();
        EXPECT_EQ(view.title(), "quiet");
        const QString text = plainText(view);
        EXPECT_TRUE(text.contains("END-MARKER"));
        EXPECT_TRUE(text.contains("LAST-MARKER")) << "page of " << padding.size() << " characters";
        // Still the page given: its base location, or the program's own address.
        EXPECT_TRUE(view.url() == HtmlView::baseLocation() || view.url().scheme() == "brc-page")
            << view.url().toString().left(80).toStdString();
    }
}

TEST(HtmlView, LinksOpenInTheBrowserAndNeverNavigateTheView)
{
    static QStringList opened;
    opened.clear();
    menucmd::setUrlOpener([](const QString &url) {
        opened << url;
        return true;
    });
    TrapServer trap;
    HtmlView view;
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.LoadPage(QStringLiteral("<a href='%1' style='display:block;height:380px;font-size:120px'>LINK</a>")
                      .arg(trap.url("clicked")));
    ASSERT_TRUE(view.waitForLoad(60000));
    spin(300);
    QWidget *target = view.focusProxy() ? view.focusProxy() : &view;
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(100, 100));
    for (int i = 0; i < 40 && opened.isEmpty(); ++i)
        spin(50);
    menucmd::setUrlOpener(nullptr);
    EXPECT_EQ(opened, QStringList{trap.url("clicked")});
    EXPECT_EQ(trap.connections, 0);
    EXPECT_TRUE(plainText(view).contains("LINK"));
}

TEST(HtmlView, PrintsWhatItShowsToPdf)
{
    const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
    ASSERT_FALSE(pdftotext.isEmpty()) << "pdftotext (poppler-utils) is missing: run scripts/install-deps";
    HtmlView view;
    view.resize(800, 600);
    view.LoadPage("<table><tr><td><b>Subject</b></td><td>Quarterly zebra census</td></tr></table><hr>Body");
    QString error;
    // Printing waits for the page itself.
    const QByteArray pdf = view.printToPdfBytes(20000, &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    EXPECT_TRUE(pdf.startsWith("%PDF"));
    QTemporaryDir dir;
    QFile f(dir.filePath("out.pdf"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pdf);
    f.close();
    QProcess p;
    p.start(pdftotext, {f.fileName(), "-"});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput()).contains("Quarterly zebra census"));
}
