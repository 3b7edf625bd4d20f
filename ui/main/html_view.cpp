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
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <memory>

#include <csignal>
#include <sys/types.h>

#include "app/menubar.h"
#include "platform/platform.h"
#include "ui/main/pdf_links.h"
#include "ui/main/view_engine.h"
#include "ui/main/view_limits.h"

namespace {

const QByteArray kScheme = QByteArrayLiteral("brc-page");
// setHtml hands the engine a data: address of the page's UTF-8 bytes, each
// but the letters, digits and "-._~" written as three characters, and the
// engine takes no address over 2 MB. Pages whose address would come near
// that are served instead.
constexpr qsizetype kDataAddressLimit = 2 * 1024 * 1024 - 64 * 1024;
qsizetype g_directLimit = kDataAddressLimit;
bool g_failServedPages = false;
// A page still loading this long after the next one was asked for holds the
// engine's page process: it is ended, and the next page shown in a new one.
constexpr int kStuckMs = 500;

qsizetype dataAddressLength(const QByteArray &utf8)
{
    qsizetype n = qsizetype(sizeof("data:text/html;charset=UTF-8,") - 1);
    for (const char c : utf8) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~';
        n += plain ? 1 : 3;
    }
    return n;
}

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
        if (it == pages.constEnd() || g_failServedPages) {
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

// Takes only the loads the view starts itself; a click on a link goes to
// the desktop, and redirects, refreshes, forms and frames go nowhere.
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
            if (isMainFrame)
                handOver(url);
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

    // A link meant for a new window: its address goes to the desktop; a
    // form sent there goes nowhere.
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
        bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool) override
        {
            if (!m_done && type == NavigationTypeLinkClicked)
                handOver(url);
            m_done = true;
            deleteLater();
            return false;
        }

    private:
        bool m_done = false;
    };

private:
    static void handOver(const QUrl &url)
    {
        const QString address = HtmlView::desktopAddress(url);
        if (!address.isEmpty())
            menucmd::openUrl(address);
    }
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

void HtmlView::setDirectLoadLimit(qsizetype addressLength)
{
    g_directLimit = addressLength < 0 ? kDataAddressLimit : addressLength;
}

void HtmlView::setServedPagesFail(bool fail) { g_failServedPages = fail; }

QString HtmlView::failureNotice(const QString &why)
{
    return QStringLiteral("<div style='background:#fff8d0;border:1px solid #d8c060;padding:6px 10px;"
                          "font-family:sans-serif;font-size:13px'>This message could not be shown: the message view "
                          "did not take its page (%1). Export it as E-Mail (.eml) or HTML (.html) to read it.</div>")
        .arg(why.toHtmlEscaped());
}

HtmlView::HtmlView(QWidget *parent) : QWebEngineView(parent), m_base(baseLocation())
{
    setPage(new ViewPage(profile(), this));
    // A page that fails to load is no page shown: the view says so instead.
    // The engine also reports loads it gave up for a newer one; those end
    // nothing. A load it refuses outright ends before it starts.
    connect(page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (!ownAddress(info.url()) || m_strayed || m_restarting)
            return;
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
            m_sawStart = true;
            return;
        }
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || m_failed || !m_loading)
            return;
        constexpr int kAborted = -3;
        const bool served = !m_servedUrl.isEmpty();
        const bool ours = served ? info.url().adjusted(QUrl::RemoveFragment) == m_servedUrl
                                 : (info.errorCode() != kAborted || !m_sawStart);
        if (ours)
            failed(info.errorString().isEmpty() ? QStringLiteral("error %1").arg(info.errorCode()) : info.errorString());
    });
    connect(page(), &QWebEnginePage::renderProcessTerminated, this, [this] {
        if (m_restarting)
            QTimer::singleShot(0, this, &HtmlView::restarted); // after the engine's signal
    });
    // Some moves never come to acceptNavigationRequest: to about:blank, and
    // to addresses the engine itself turns into "about:blank#blocked". When
    // one has taken the view elsewhere and the engine is done with it, the
    // view shows its own page again. A move refused before it took the view
    // (a link handed to the desktop) leaves the page as it is, scrolled
    // where it was.
    connect(page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (ownAddress(info.url()))
            return;
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
            m_loading = true;
        else if (m_strayed)
            restoreLater();
        else
            m_loading = !m_shown;
    });
    connect(page(), &QWebEnginePage::urlChanged, this, [this](const QUrl &url) {
        if (!ownAddress(url))
            strayed();
    });
    connect(page(), &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (m_strayed || m_restarting || !ownAddress(page()->url()))
            return;
        if (m_failed) {
            m_loading = false; // the notice that says so
            return;
        }
        // A load given up for a newer one ends nothing; one that failed
        // was taken care of above.
        if (!ok)
            return;
        m_shown = true;
        m_loading = false;
        Q_EMIT pageLoaded(true);
    });
}

void HtmlView::failed(const QString &why)
{
    m_failed = true;
    m_failure = why;
    m_loading = false;
    Q_EMIT pageLoaded(false);
    // After the engine's signal returns, not inside it.
    QTimer::singleShot(0, this, [this] {
        if (!m_failed)
            return;
        static_cast<ViewPage *>(page())->expected++;
        page()->setHtml(failureNotice(m_failure), m_base);
    });
}

void HtmlView::endPageProcess()
{
    const qint64 pid = page()->renderProcessPid();
    if (pid <= 0)
        return;
    // Not the crash the user is told about (view_engine.h).
    page()->setProperty(viewengine::kEndedOnPurpose, true);
    if (::kill(pid_t(pid), SIGKILL) != 0) {
        page()->setProperty(viewengine::kEndedOnPurpose, QVariant());
        return;
    }
    m_restarting = true;
    const quint64 display = m_displays;
    // Should the engine never report the end, the view does not wait for it.
    QTimer::singleShot(5000, this, [this, display] {
        if (m_restarting && display == m_displays)
            restarted();
    });
}

void HtmlView::restarted()
{
    if (!m_restarting)
        return;
    // The process that held the last page is gone: the page asked for goes
    // into a new one, as a first page (nothing before it is loading).
    m_restarting = false;
    m_loading = false;
    display(m_shownText);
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

QString HtmlView::desktopAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return url.toString();
    if (scheme != QLatin1String("mailto"))
        return QString();
    // Some mail programs attach the files these name, unasked.
    QUrl clean = url;
    if (url.hasQuery()) {
        QStringList kept;
        for (const QString &item : url.query(QUrl::FullyEncoded).split(u'&')) {
            const QString key = QUrl::fromPercentEncoding(item.section(u'=', 0, 0).toUtf8()).trimmed();
            if (key.compare(QLatin1String("attach"), Qt::CaseInsensitive) != 0
                && key.compare(QLatin1String("attachment"), Qt::CaseInsensitive) != 0)
                kept << item;
        }
        clean.setQuery(kept.isEmpty() ? QString() : kept.join(u'&'));
    }
    return clean.toString();
}

bool HtmlView::ownAddress(const QUrl &url) const
{
    // The page setHtml makes starts as a data: address (the engine lets no
    // page move the view to one), then takes the base location.
    if (url.isEmpty() || url.scheme() == QLatin1String("data"))
        return true;
    const QUrl at = url.adjusted(QUrl::RemoveFragment);
    return at == m_base.adjusted(QUrl::RemoveFragment) || (!m_servedUrl.isEmpty() && at == m_servedUrl);
}

void HtmlView::strayed()
{
    if (!m_started)
        return;
    m_strayed = true;
    m_loading = true;
}

void HtmlView::restoreLater()
{
    if (!m_strayed || m_restorePending)
        return;
    m_restorePending = true;
    // After the engine's signal returns, not inside it.
    QTimer::singleShot(0, this, [this] {
        m_restorePending = false;
        m_strayed = false;
        // A page that keeps moving the view (nothing known does) is not
        // chased for ever: the view is left empty instead.
        display(++m_restores <= kMaxRestores ? m_text : QString());
    });
}

void HtmlView::LoadPage(const QString &html, const QUrl &base)
{
    m_text = html;
    m_base = base;
    m_restores = 0;
    m_started = true;
    m_strayed = false;
    display(html);
}

void HtmlView::display(const QString &html)
{
    if (m_restarting) {
        m_shownText = html; // shown once the new process is there
        return;
    }
    // The page before still loading: when the next one has not come within
    // a moment, the engine's process is busy with that page and is ended.
    const bool superseding = m_loading && m_started && !m_failed;
    m_loading = true;
    m_shown = false;
    m_failed = false;
    m_failure.clear();
    m_sawStart = false;
    m_shownText = html;
    const quint64 display = ++m_displays;
    if (superseding)
        QTimer::singleShot(kStuckMs, this, [this, display] {
            if (display == m_displays && m_loading && !m_failed && !m_restarting)
                endPageProcess();
        });
    auto *p = static_cast<ViewPage *>(page());
    if (g_server && !m_servedUrl.isEmpty()) {
        g_server->pages.remove(m_servedUrl.toString());
        m_servedUrl.clear();
    }
    // A page the engine would take minutes over is shown in part, under a notice.
    const QString shown = viewlimits::viewablePage(viewlimits::voidHttpEquiv(html));
    QByteArray bytes = shown.toUtf8();
    p->expected++;
    if (dataAddressLength(bytes) <= g_directLimit) {
        p->setHtml(shown, m_base);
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
    if (m_failed) {
        if (error)
            *error = QStringLiteral("the message view could not show the page (%1)").arg(m_failure);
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
    // A page process that ends while printing (out of memory) never answers.
    bool ended = false;
    const QMetaObject::Connection end = connect(page(), &QWebEnginePage::renderProcessTerminated, &loop, [&] {
        ended = true;
        loop.quit();
    });
    timer.start(int(qMax<qint64>(1000, timeoutMs - clock.elapsed())));
    while (!state->finished && !ended && timer.isActive())
        loop.exec();
    disconnect(end);
    if (ended && !state->finished) {
        if (error)
            *error = QStringLiteral("the message view's page process ended while printing");
        return {};
    }
    if (!state->finished || state->pdf.isEmpty()) {
        if (error)
            *error = state->finished ? QStringLiteral("printing gave no document") : QStringLiteral("printing did not finish in time");
        return {};
    }
    // A PDF reader may act on any link in the file: it keeps only those a
    // click in the view would hand to the desktop, mail links without what
    // they would attach.
    QByteArray pdf = std::move(state->pdf);
    const pdflinks::Outcome links = pdflinks::filter(pdf, [](const QString &address) {
        const QUrl url(address);
        const QString kept = desktopAddress(url);
        if (kept.isEmpty() || kept == url.toString())
            return kept.isEmpty() ? QString() : address;
        return QUrl(kept).toString(QUrl::FullyEncoded);
    });
    if (!links.ok) {
        if (error)
            *error = QStringLiteral("the printed page's links could not be checked (%1)").arg(links.error);
        return {};
    }
    return pdf;
}

void HtmlView::contextMenuEvent(QContextMenuEvent *e)
{
    // Copying only: no reload, back, "save page" or "open in new window".
    QMenu menu(this);
    menu.addAction(pageAction(QWebEnginePage::Copy));
    menu.addAction(pageAction(QWebEnginePage::SelectAll));
    menu.exec(e->globalPos());
}
