#include "ui/main/html_view.h"

#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QLocale>
#include <QMenu>
#include <QPageLayout>
#include <QPageSize>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <memory>

#include "app/menubar.h"
#include "platform/platform.h"
#include "ui/main/view_limits.h"

namespace {

const QByteArray kScheme = QByteArrayLiteral("brc-page");
// setHtml puts the page into a base64 data: address of at most 2 MB.
constexpr qsizetype kSetHtmlLimit = 1400 * 1024;

class Interceptor : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QString scheme = info.requestUrl().scheme();
        if (scheme == QLatin1String("data") || scheme == QLatin1String(kScheme))
            return;
        info.block(true);
    }
};

// Serves the pages too large for setHtml, each under its own address.
class PageServer : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    QHash<QString, QByteArray> pages;

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const auto it = pages.constFind(job->requestUrl().toString());
        if (it == pages.constEnd()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto *buffer = new QBuffer(job);
        buffer->setData(it.value());
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArrayLiteral("text/html;charset=utf-8"), buffer);
    }
};

PageServer *g_server = nullptr;

bool openableLink(const QUrl &url)
{
    const QString s = url.scheme().toLower();
    return s == QLatin1String("http") || s == QLatin1String("https") || s == QLatin1String("mailto");
}

// Takes only the loads the view starts itself; a link click goes to the
// desktop's browser, and redirects, refreshes, forms and frames go nowhere.
class ViewPage : public QWebEnginePage
{
public:
    ViewPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent) {}
    int expected = 0;

protected:
    // The page's complaints about what it was refused are not ours to log.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &) override {}

    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (type == NavigationTypeLinkClicked) {
            if (isMainFrame && openableLink(url))
                menucmd::openUrl(url.toString());
            return false;
        }
        if (!isMainFrame || expected <= 0)
            return false;
        if (type != NavigationTypeTyped && type != NavigationTypeOther)
            return false;
        const QString scheme = url.scheme();
        if (scheme != QLatin1String("data") && scheme != QLatin1String(kScheme))
            return false;
        --expected;
        return true;
    }

    // A link meant for a new window: its address goes to the browser.
    QWebEnginePage *createWindow(WebWindowType) override
    {
        auto *catcher = new LinkCatcher(profile(), this);
        return catcher;
    }

    class LinkCatcher : public QWebEnginePage
    {
    public:
        using QWebEnginePage::QWebEnginePage;

    protected:
        bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
        {
            if (!m_done && openableLink(url))
                menucmd::openUrl(url.toString());
            m_done = true;
            deleteLater();
            return false;
        }

    private:
        bool m_done = false;
    };
};

} // namespace

void HtmlView::registerScheme()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QWebEngineProfile *HtmlView::profile()
{
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        registerScheme();
        // No storage name: off the record, nothing kept on disk.
        profile = new QWebEngineProfile(qApp);
        profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        profile->setSpellCheckEnabled(false);
        profile->setUrlRequestInterceptor(new Interceptor(profile));
        g_server = new PageServer(profile);
        profile->installUrlSchemeHandler(kScheme, g_server);
        QWebEngineSettings *s = profile->settings();
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
        s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
        s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
        s->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
        s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
        s->setAttribute(QWebEngineSettings::AutoLoadImages, true); // data: pictures
    }
    return profile;
}

HtmlView::HtmlView(QWidget *parent) : QWebEngineView(parent)
{
    setPage(new ViewPage(profile(), this));
    connect(page(), &QWebEnginePage::loadFinished, this, [this](bool ok) {
        m_loading = false;
        Q_EMIT pageLoaded(ok);
    });
}

HtmlView::~HtmlView()
{
    if (g_server && !m_servedUrl.isEmpty())
        g_server->pages.remove(m_servedUrl.toString());
}

QUrl HtmlView::baseLocation()
{
    return QUrl::fromLocalFile(QDir(platform::tempDir()).filePath(QStringLiteral("brindlecot.html")));
}

void HtmlView::LoadPage(const QString &html, const QUrl &base)
{
    m_text = html;
    m_loading = true;
    auto *p = static_cast<ViewPage *>(page());
    if (g_server && !m_servedUrl.isEmpty()) {
        g_server->pages.remove(m_servedUrl.toString());
        m_servedUrl.clear();
    }
    // A page the engine would take minutes over is shown in part, under a notice.
    const QString shown = viewlimits::viewablePage(html);
    QByteArray bytes = shown.toUtf8();
    p->expected++;
    if (bytes.size() <= kSetHtmlLimit) {
        p->setHtml(shown, base);
        return;
    }
    m_servedUrl = QUrl(QStringLiteral("%1:/%2/%3.html")
                           .arg(QLatin1String(kScheme))
                           .arg(quintptr(this), 0, 16)
                           .arg(++m_serial));
    g_server->pages.insert(m_servedUrl.toString(), std::move(bytes));
    p->load(m_servedUrl);
}

bool HtmlView::waitForLoad(int timeoutMs)
{
    if (!m_loading)
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &HtmlView::pageLoaded, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    while (m_loading && timer.isActive())
        loop.exec();
    return !m_loading;
}

QByteArray HtmlView::printToPdfBytes(int timeoutMs, QString *error)
{
    QElapsedTimer clock;
    clock.start();
    if (!waitForLoad(timeoutMs)) {
        if (error)
            *error = QStringLiteral("the page did not finish loading");
        return {};
    }
    const bool letter = QLocale::system().measurementSystem() == QLocale::ImperialUSSystem;
    const QPageLayout layout(QPageSize(letter ? QPageSize::Letter : QPageSize::A4), QPageLayout::Portrait,
                             QMarginsF(28, 28, 28, 28), QPageLayout::Point);
    // The callback may come after a time-out: it writes into shared state.
    struct State { QByteArray pdf; bool finished = false; QPointer<QEventLoop> loop; };
    auto state = std::make_shared<State>();
    QEventLoop loop;
    state->loop = &loop;
    page()->printToPdf(
        [state](const QByteArray &pdf) {
            state->pdf = pdf;
            state->finished = true;
            if (state->loop)
                state->loop->quit();
        },
        layout);
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(int(qMax<qint64>(1000, timeoutMs - clock.elapsed())));
    while (!state->finished && timer.isActive())
        loop.exec();
    if (!state->finished || state->pdf.isEmpty()) {
        if (error)
            *error = state->finished ? QStringLiteral("printing gave no document") : QStringLiteral("printing did not finish in time");
        return {};
    }
    return state->pdf;
}

void HtmlView::contextMenuEvent(QContextMenuEvent *e)
{
    // Copying only: no reload, back, "save page" or "open in new window".
    QMenu menu(this);
    menu.addAction(pageAction(QWebEnginePage::Copy));
    menu.addAction(pageAction(QWebEnginePage::SelectAll));
    menu.exec(e->globalPos());
}
