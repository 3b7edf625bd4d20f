// The message view with the real web engine: a hostile page loads nothing
// and runs nothing (checked at a local test server), large pages show, links
// go to the browser, and the view prints to PDF.
#include <QDesktopServices>
#include <QWebEnginePage>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineScript>

#include <gtest/gtest.h>

#include "app/menubar.h"
#include "hostile_mail.h"
#include "ui/main/html_view.h"
#include "ui/main/message_page.h"
#include "ui/main/view_limits.h"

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

// What a poppler tool (pdftotext, pdfinfo) says of PDF bytes; "%f" in the
// arguments stands for the file that holds them.
QString popplerSays(const char *tool, QStringList arguments, const QByteArray &pdf)
{
    const QString program = QStandardPaths::findExecutable(QLatin1String(tool));
    EXPECT_FALSE(program.isEmpty()) << tool << " (poppler-utils) is missing: run scripts/install-deps";
    QTemporaryDir dir;
    QFile f(dir.filePath("out.pdf"));
    if (program.isEmpty() || !f.open(QIODevice::WriteOnly))
        return QString();
    f.write(pdf);
    f.close();
    QProcess p;
    arguments.replaceInStrings("%f", f.fileName());
    p.start(program, arguments);
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput());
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
    // The page stays as it is: the same document, not one loaded again.
    auto mark = [&](const char *script) {
        QString value;
        bool done = false;
        view.page()->runJavaScript(QLatin1String(script), QWebEngineScript::ApplicationWorld, [&](const QVariant &v) {
            value = v.toString();
            done = true;
        });
        for (int i = 0; i < 100 && !done; ++i)
            spin(20);
        return value;
    };
    EXPECT_EQ(mark("window.brcMark = 'same'"), "same");
    QWidget *target = view.focusProxy() ? view.focusProxy() : &view;
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(100, 100));
    for (int i = 0; i < 40 && opened.isEmpty(); ++i)
        spin(50);
    spin(500);
    menucmd::setUrlOpener(nullptr);
    EXPECT_EQ(opened, QStringList{trap.url("clicked")});
    EXPECT_EQ(trap.connections, 0);
    EXPECT_EQ(mark("window.brcMark || 'loaded again'"), "same");
    EXPECT_FALSE(view.loading());
    EXPECT_TRUE(plainText(view).contains("LINK"));
}

TEST(HtmlView, PrintsWhatItShowsToPdf)
{
    HtmlView view;
    view.resize(800, 600);
    view.LoadPage("<table><tr><td><b>Subject</b></td><td>Quarterly zebra census</td></tr></table><hr>Body");
    QString error;
    // Printing waits for the page itself.
    const QByteArray pdf = view.printToPdfBytes(20000, &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    EXPECT_TRUE(pdf.startsWith("%PDF"));
    EXPECT_TRUE(popplerSays("pdftotext", {"%f", "-"}, pdf).contains("Quarterly zebra census"));
}

namespace {

// Catches what would reach the desktop: our own hand-over and, for the
// schemes a click could open, the desktop services directly.
class DesktopCatcher : public QObject
{
    Q_OBJECT
public:
    DesktopCatcher()
    {
        opened.clear();
        menucmd::setUrlOpener([](const QString &url) {
            opened << url;
            return true;
        });
        for (const char *scheme : {"http", "https", "mailto", "file"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "directOpen");
    }
    ~DesktopCatcher() override
    {
        menucmd::setUrlOpener(nullptr);
        for (const char *scheme : {"http", "https", "mailto", "file"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    static inline QStringList opened;
    QStringList direct;

public Q_SLOTS:
    void directOpen(const QUrl &url) { direct << url.toString(); }
};

// A view that shows markup and clicks the middle of it when asked.
struct ClickView
{
    HtmlView view;
    explicit ClickView(const QString &markup, bool click)
    {
        view.resize(600, 400);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.LoadPage(markup);
        EXPECT_TRUE(view.waitForLoad(60000));
        spin(click ? 300 : 1200);
        if (click) {
            QWidget *target = view.focusProxy() ? view.focusProxy() : &view;
            QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(300, 200));
            spin(1200);
        }
        view.waitForLoad(60000);
    }
    bool shownAsGiven() const { return view.url() == HtmlView::baseLocation(); }
};

const char *const kCover = "style='position:fixed;left:0;top:0;width:100%;height:100%;font-size:40px'";

} // namespace

// A page moves the view nowhere: not by a refresh, not by a click on a link
// or a form, not to an address the engine itself turns into a blank page.
TEST(HtmlView, ShowsOnlyThePageItWasGiven)
{
    TrapServer trap;
    DesktopCatcher desktop;
    const QStringList targets = {"about:blank", "//127.0.0.1:1/x", "http://[zz/x", "file://h:99/x", trap.url("r")};
    for (const QString &to : targets) {
        const QString cases[] = {
            QStringLiteral("<meta http-equiv=refresh content='0;url=%1'><p>KEPT-TEXT</p>"),
            QStringLiteral("<META HTTP-EQUIV='Refresh' CONTENT=\"1; URL=%1\"><p>KEPT-TEXT</p>"),
            QStringLiteral("<a href='%1' %2>KEPT-TEXT</a>"),
            QStringLiteral("<form action='%1'><input type=hidden name=q value=v><button %2>KEPT-TEXT</button></form>"),
            QStringLiteral("<form action='%1' method=post><button %2>KEPT-TEXT</button></form>"),
        };
        for (int c = 0; c < 5; ++c) {
            ClickView v(QString(cases[c]).replace("%1", to).replace("%2", QLatin1String(kCover)), c >= 2);
            EXPECT_TRUE(v.shownAsGiven()) << to.toStdString() << " case " << c << ": "
                                          << v.view.url().toString().toStdString();
            EXPECT_TRUE(plainText(v.view).contains("KEPT-TEXT")) << to.toStdString() << " case " << c;
        }
    }
    EXPECT_EQ(trap.connections, 0);
    EXPECT_EQ(desktop.opened, QStringList{trap.url("r")}); // the one web link clicked
    EXPECT_TRUE(desktop.direct.isEmpty()) << desktop.direct.join(", ").toStdString();

    // A refresh, meant for its own text, does not move the printed page either.
    HtmlView view;
    view.resize(800, 600);
    view.LoadPage("<meta http-equiv=refresh content='0;url=about:blank'><p>Quarterly zebra census</p>");
    spin(1000);
    QString error;
    const QByteArray pdf = view.printToPdfBytes(20000, &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    EXPECT_TRUE(popplerSays("pdftotext", {"%f", "-"}, pdf).contains("Quarterly zebra census"));
}

// Only a click on a link leaves the view; a form's fields go nowhere, and a
// mail link takes no files along.
TEST(HtmlView, FormsGoNowhereAndMailLinksTakeNoFiles)
{
    TrapServer trap;
    DesktopCatcher desktop;
    struct Case
    {
        QString markup;
        QStringList handedOver;
    };
    const QString web = trap.url("f");
    const Case cases[] = {
        {QStringLiteral("<form action='%1' target=_blank><input name=secret value=v><button %2>B</button></form>"), {}},
        {QStringLiteral("<form action='%1' method=post target=_blank><input name=s value=v><button %2>B</button></form>"), {}},
        {QStringLiteral("<form action='mailto:x@example.test'><input name=body value=v><button %2>B</button></form>"), {}},
        {QStringLiteral("<form action='mailto:x@example.test' target=_blank><input name=body value=v>"
                        "<button %2>B</button></form>"), {}},
        {QStringLiteral("<a href='%1?a=1' target=_blank %2>L</a>"), {web + "?a=1"}},
        {QStringLiteral("<a href='mailto:x@example.test?subject=Hi&attach=/etc/passwd&Attachment=~/.ssh/id_rsa"
                        "&body=b' %2>L</a>"), {"mailto:x@example.test?subject=Hi&body=b"}},
        {QStringLiteral("<a href='MAILTO:x@example.test?ATTACH=/etc/passwd' target=_blank %2>L</a>"),
         {"mailto:x@example.test"}},
    };
    for (const Case &c : cases) {
        DesktopCatcher::opened.clear();
        ClickView v(QString(c.markup).replace("%1", web).replace("%2", QLatin1String(kCover)), true);
        EXPECT_EQ(DesktopCatcher::opened, c.handedOver) << c.markup.toStdString();
        EXPECT_TRUE(v.shownAsGiven()) << c.markup.toStdString();
    }
    EXPECT_EQ(trap.connections, 0);
    EXPECT_TRUE(desktop.direct.isEmpty()) << desktop.direct.join(", ").toStdString();
}

// What is printed keeps only the links the view would hand to the desktop,
// and the view keeps its links as they were.
TEST(HtmlView, PrintedPagesCarryOnlyWebAndMailLinks)
{
    HtmlView view;
    view.resize(800, 600);
    view.LoadPage("<p><a href='javascript:alert(1)'>script link</a> <a href='file:///etc/passwd'>file link</a> "
                  "<a href='relative.html'>relative link</a> <a href='//127.0.0.1:1/x'>host link</a> "
                  "<a href='https://example.test/a?b=1'>web link</a> <a href='http://example.test/'>plain web link</a> "
                  "<a href='mailto:x@example.test?subject=Hi&amp;attach=/etc/passwd'>mail link</a> "
                  "<a name=anchor>no link</a></p>"
                  "<img usemap='#m' width=40 height=40 src='data:image/gif;base64,R0lGODlhAQABAAAAACw='>"
                  "<map name=m><area shape=rect coords='0,0,40,40' href='file:///etc/shadow'></map>"
                  "<svg width=200 height=40><a href='file:///etc/group'><text y=20>svg link</text></a>"
                  "<a xlink:href='javascript:1'><text x=80 y=20>old svg link</text></a></svg>"
                  // Names that shadow the document's own properties.
                  "<form name=querySelectorAll></form><img name=baseURI alt=''><img name=brcLinks alt=''>"
                  // Links the main document's own elements do not show: in
                  // frames, shadow trees, and addresses set by animation.
                  "<iframe srcdoc=\"<a href='file:///etc/passwd'>frame link</a>\"></iframe>"
                  "<iframe sandbox srcdoc=\"<a href='javascript:alert(5)'>sandboxed frame link</a>\"></iframe>"
                  "<div><template shadowroot=open><a href='file:///etc/shadow'>open shadow link</a></template></div>"
                  "<div><template shadowroot=closed><a href='javascript:alert(2)'>closed shadow link</a></template></div>"
                  "<div><template shadowrootmode=open><a href='javascript:alert(6)'>new shadow link</a></template></div>"
                  "<svg width=400 height=40><a href='https://example.test/svg'><set attributeName=href "
                  "to='javascript:alert(3)'/><text y=20>set link</text></a><a href='https://example.test/svg2'>"
                  "<animate attributeName=href values='javascript:alert(4)' dur=1s fill=freeze/>"
                  "<text x=200 y=20>animated link</text></a></svg>"
                  "<p><a href='#here'>jump</a> <a id=here href='mailto:y@example.test'>mail two</a></p>");
    QString error;
    const QByteArray pdf = view.printToPdfBytes(20000, &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    QStringList urls;
    for (const QString &line : popplerSays("pdfinfo", {"-url", "%f"}, pdf).split('\n').mid(1))
        if (!line.trimmed().isEmpty())
            urls << line.section(' ', -1);
    EXPECT_EQ(urls, (QStringList{"https://example.test/a?b=1", "http://example.test/", "mailto:x@example.test?subject=Hi",
                                 "mailto:y@example.test"}));
    EXPECT_TRUE(popplerSays("pdftotext", {"%f", "-"}, pdf).contains("script link file link relative link"));

    // The view's own page is as it was.
    QString hrefs;
    bool done = false;
    view.page()->runJavaScript("Array.prototype.map.call(document.querySelectorAll('a, area'), function (e) {"
                               " return e.getAttribute('href') || e.getAttribute('xlink:href'); }).join(' ')",
                               QWebEngineScript::ApplicationWorld, [&](const QVariant &v) {
                                   hrefs = v.toString();
                                   done = true;
                               });
    for (int i = 0; i < 100 && !done; ++i)
        spin(50);
    EXPECT_EQ(hrefs, "javascript:alert(1) file:///etc/passwd relative.html //127.0.0.1:1/x https://example.test/a?b=1 "
                     "http://example.test/ mailto:x@example.test?subject=Hi&attach=/etc/passwd  file:///etc/shadow "
                     "file:///etc/group javascript:1 https://example.test/svg https://example.test/svg2 #here "
                     "mailto:y@example.test");
}

namespace {

// Text of about `bytes` bytes in UTF-8 in lines of one script, its end marked.
QString textOf(const QString &line, qsizetype bytes)
{
    QString text;
    const qsizetype lineBytes = line.toUtf8().size() + 1;
    for (qsizetype n = 0; n + lineBytes < bytes; n += lineBytes)
        text += line + u'\n';
    return text + QStringLiteral("TEXT-END");
}

} // namespace

// Pages in scripts whose characters the engine's address writes as many
// bytes show whole and print, however near the direct load's limit they
// come, in both versions of the message.
class LargePages : public ::testing::TestWithParam<std::tuple<int, int>>
{
};

TEST_P(LargePages, ShowAndPrintWhole)
{
    const QString lines[] = {
        QString::fromUtf8("中文邮件的正文内容一行又一行地写下去直到很长为止这是测试用的文字"),
        QString::fromUtf8("Текст письма на русском языке строка за строкой до самого конца"),
        QStringLiteral("Plain text of a message written line after line to the very end."),
    };
    const QString &line = lines[std::get<0>(GetParam())];
    const QString body = textOf(line, std::get<1>(GetParam()) * qsizetype(1024));
    // The text version from the stored text, the HTML version from the
    // message's HTML part: a paragraph a line.
    const QByteArray source = "Subject: big\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n"
                              "Content-Transfer-Encoding: 8bit\r\n\r\n<p>"
        + QString(body).replace("\n", "</p>\n<p>").toUtf8() + "</p>";
    HtmlView view;
    view.resize(800, 600);
    for (const bool html : {false, true}) {
        SCOPED_TRACE(html ? "html version" : "text version");
        view.LoadPage(html ? page::htmlVersionBody(QString::fromUtf8(source), {}) : page::textVersionBody(body, {}));
        ASSERT_TRUE(view.waitForLoad(60000));
        EXPECT_FALSE(view.failedToShow());
        EXPECT_TRUE(plainText(view).endsWith("TEXT-END"));
        QString error;
        const QByteArray pdf = view.printToPdfBytes(120000, &error);
        ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
        const QString printed = popplerSays("pdftotext", {"%f", "-"}, pdf);
        EXPECT_TRUE(printed.startsWith(line.left(8))) << printed.left(100).toStdString();
        EXPECT_TRUE(printed.contains("TEXT-END")) << printed.right(100).toStdString();
    }
}

std::string largePageName(const ::testing::TestParamInfo<std::tuple<int, int>> &info)
{
    static const char *const names[] = {"CJK", "Cyrillic", "ASCII"};
    return std::string(names[std::get<0>(info.param)]) + "_" + std::to_string(std::get<1>(info.param)) + "KB";
}

INSTANTIATE_TEST_SUITE_P(ScriptsAndKilobytes, LargePages,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(512, 820, 1230, 1840)),
                         largePageName);

// A page the engine does not take is never taken for one shown: the view
// says so, and printing it refuses rather than print a blank page.
TEST(HtmlView, APageThatFailsToLoadIsSaidAndNotPrinted)
{
    const QString large = QStringLiteral("<p>%1</p>").arg(QString(1200 * 1024, QChar(0x4e2d)));
    struct Case
    {
        const char *what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"served page that fails", [] { HtmlView::setServedPagesFail(true); }},
        {"direct load past the engine's limit", [] { HtmlView::setDirectLoadLimit(1 << 30); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HtmlView view;
        view.resize(800, 600);
        view.LoadPage("<p>BEFORE</p>");
        ASSERT_TRUE(view.waitForLoad(30000));
        c.arrange();
        view.LoadPage(large);
        const bool loaded = view.waitForLoad(30000);
        HtmlView::setServedPagesFail(false);
        HtmlView::setDirectLoadLimit(-1);
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(view.failedToShow());
        spin(500);
        const QString shown = plainText(view);
        EXPECT_TRUE(shown.startsWith("This message could not be shown")) << shown.left(200).toStdString();
        QString error;
        EXPECT_TRUE(view.printToPdfBytes(20000, &error).isEmpty());
        EXPECT_TRUE(error.startsWith("the message view could not show the page")) << error.toStdString();
        // The next page shows as any other.
        view.LoadPage("<p>AFTER</p>");
        ASSERT_TRUE(view.waitForLoad(30000));
        EXPECT_FALSE(view.failedToShow());
        EXPECT_EQ(plainText(view), "AFTER");
    }
}

// A page the engine still lays out when the next one is asked for does not
// hold that one up: the engine's process for it is ended.
TEST(HtmlView, APageStillBusyDoesNotHoldUpTheNext)
{
    // Within every limit, but seconds of matching siblings.
    QString slow = "<style>.nomatch ~ div { color: red }</style>";
    for (int parent = 0; parent < 10; ++parent)
        slow += "<section>" + QString("<div>x</div>").repeated(4800) + "</section>";
    slow += "<p>SLOW-END</p>";
    ASSERT_EQ(viewlimits::cutPosition(slow), -1);
    HtmlView view;
    view.resize(800, 600);
    view.show();
    view.LoadPage("<p>FIRST</p>");
    ASSERT_TRUE(view.waitForLoad(30000));
    const qint64 process = view.page()->renderProcessPid();
    view.LoadPage(slow);
    spin(300);
    view.LoadPage("<p>NEXT-MARKER</p>");
    ASSERT_TRUE(view.waitForLoad(60000));
    EXPECT_EQ(plainText(view), "NEXT-MARKER");
    EXPECT_FALSE(view.failedToShow());
    EXPECT_NE(view.page()->renderProcessPid(), process);
    // Given time, the slow page shows too.
    view.LoadPage(slow);
    ASSERT_TRUE(view.waitForLoad(120000));
    EXPECT_FALSE(view.failedToShow());
    EXPECT_TRUE(plainText(view).endsWith("SLOW-END"));
}

#include "test_html_view.moc"
