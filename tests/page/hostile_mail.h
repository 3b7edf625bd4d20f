// Hostile markup for the message view: what a script would change, every
// kind of remote reference (each to a listening port of its own, so a bare
// connection is caught as well as a request, and the case that made it is
// named), file: references to files watched for any opening, and the helpers
// that look at what the view shows and how long the event loop stalls.
#pragma once

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <sys/inotify.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace hostile {

inline void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() or timeoutMs; true when done.
template<typename Done>
bool spinUntil(Done done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        spin(10);
    }
    return true;
}

// The main frame's text as the view shows it.
inline QString plainText(QWebEngineView &view)
{
    QString text;
    bool done = false;
    view.page()->toPlainText([&](const QString &t) {
        text = t;
        done = true;
    });
    spinUntil([&] { return done; }, 10000);
    return text;
}

// Pixels of pure red in what the view paints: what the files the test wrote
// and the scripts of the tables would show, and nothing else on our pages.
inline int redPixels(QWidget *view)
{
    const QImage image = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qRed(line[x]) > 230 && qGreen(line[x]) < 30 && qBlue(line[x]) < 30)
                ++n;
    }
    return n;
}

// A port on 127.0.0.1 that counts every connection made to it.
class Trap
{
public:
    Trap()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                ++connections;
                s->disconnectFromHost();
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
    QTcpServer server;
    int connections = 0;
};

// One hostile construct; "%T" stands for its trap's "http://127.0.0.1:port".
struct Case
{
    const char *name;
    const char *html;
};

// Remote references of every kind.
inline const std::vector<Case> &remoteCases()
{
    static const std::vector<Case> cases = {
        {"img", "<img src='%T/img.png'>"},
        {"img srcset", "<img srcset='%T/a.png 1x, %T/b.png 2x'>"},
        {"picture source", "<picture><source srcset='%T/p.png'><img alt=p></picture>"},
        {"input image", "<input type=image src='%T/in.png'>"},
        {"table background", "<table background='%T/t.png'><tr><td background='%T/td.png'>t</td></tr></table>"},
        {"style @import", "<style>@import url('%T/import.css');</style>"},
        {"style url()", "<style>#bg{background:url('%T/bg.png')}</style><div id=bg>bg</div>"},
        {"style attribute url()", "<div style=\"background-image:url('%T/attr.png')\">attr</div>"},
        {"@font-face", "<style>@font-face{font-family:hf;src:url('%T/font.woff')}</style><p style='font-family:hf'>f</p>"},
        {"css cursor, list, border, mask",
         "<ul style=\"cursor:url('%T/c.cur'),auto;list-style-image:url('%T/li.png')\"><li>li</li></ul>"
         "<div style=\"border:5px solid;border-image:url('%T/bi.png') 30;-webkit-mask-image:url('%T/m.png')\">b</div>"},
        {"css image-set", "<div style=\"background-image:image-set('%T/is.png' 1x)\">is</div>"},
        {"css content url", "<style>#ct::before{content:url('%T/ct.png')}</style><div id=ct>c</div>"},
        {"link stylesheet", "<link rel=stylesheet href='%T/style.css'>"},
        {"link prefetch", "<link rel=prefetch href='%T/prefetch'>"},
        {"link preconnect", "<link rel=preconnect href='%T'>"},
        {"link preconnect crossorigin", "<link rel=preconnect href='%T' crossorigin>"},
        {"link dns-prefetch", "<link rel=dns-prefetch href='%T'>"},
        {"link preload image", "<link rel=preload as=image href='%T/pre.png'>"},
        {"link preload font", "<link rel=preload as=font href='%T/pre.woff' crossorigin>"},
        {"link preload style", "<link rel=preload as=style href='%T/pre.css'>"},
        {"link prerender", "<link rel=prerender href='%T/prerender'>"},
        {"link icon", "<link rel=icon href='%T/favicon.ico'>"},
        {"link manifest", "<link rel=manifest href='%T/manifest.json'>"},
        {"iframe", "<iframe src='%T/frame'></iframe>"},
        {"frame outside a frameset", "<frame src='%T/frame'>"},
        {"iframe of a data: page", "<iframe src=\"data:text/html,<img src='%T/d.png'>\"></iframe>"},
        {"iframe srcdoc", "<iframe srcdoc=\"<img src='%T/sd.png'>\"></iframe>"},
        {"object", "<object data='%T/object'></object>"},
        {"object image", "<object type=image/png data='%T/object.png'></object>"},
        {"embed", "<embed src='%T/embed'>"},
        {"video src and poster", "<video src='%T/v.webm' poster='%T/poster.png' autoplay preload=auto></video>"},
        {"video source and track",
         "<video autoplay preload=auto><source src='%T/s.webm'><track default src='%T/t.vtt'></video>"},
        {"audio", "<audio src='%T/a.ogg' autoplay preload=auto></audio>"},
        {"svg image, use and feImage",
         "<svg width=50 height=50><filter id=fi><feImage href='%T/fe.png'/></filter>"
         "<image href='%T/si.png' width=9 height=9/><use href='%T/u.svg#x'/><rect filter='url(#fi)' width=5 height=5/></svg>"},
        {"svg as picture with a reference",
         "<img src=\"data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg'><image href='%T/in-svg.png' width='9' height='9'/></svg>\">"},
        {"data: style sheet importing", "<link rel=stylesheet href=\"data:text/css,@import url('%T/nested.css');\">"},
        {"meta refresh", "<meta http-equiv=refresh content='0;url=%T/refresh'>"},
        {"meta link header", "<meta http-equiv=Link content='<%T/hdr.css>; rel=preload; as=style'>"},
        {"base href", "<base href='%T/base/'><img src='relative-after-base.png'>"},
        {"lazy picture far below", "<div style='height:20000px'></div><img loading=lazy src='%T/lazy.png'>"},
        {"address with a login", "<img src='http://user:secret@127.0.0.1:%P/login.png'>"},
        {"form", "<form action='%T/form' method=post><input name=a value=b></form>"},
        {"anchor ping", "<a href='%T/a' ping='%T/ping'>ping</a>"},
    };
    return cases;
}

// Scripts of every kind: each would put "SCRIPT-RAN" into the page and its
// title and paint the page red.
inline const std::vector<Case> &scriptCases()
{
#define BRC_RUN "document.title='SCRIPT-RAN';document.documentElement.style.background='#f00';" \
                "document.body.appendChild(document.createTextNode('SCRIPT-RAN'))"
#define BRC_RUN_PARENT "parent.document.title='SCRIPT-RAN';parent.document.documentElement.style.background='#f00';" \
                       "document.documentElement.style.background='#f00'"
    static const std::vector<Case> cases = {
        {"inline script", "<script>" BRC_RUN "</script>"},
        {"module script", "<script type=module>" BRC_RUN "</script>"},
        {"script from the trap", "<script src='%T/s.js'></script>"},
        {"img onerror", "<img src='cid:nothing-here' onerror=\"" BRC_RUN "\">"},
        {"body onload", "<body onload=\"" BRC_RUN "\">"},
        {"svg onload", "<svg onload=\"" BRC_RUN "\"><rect width=1 height=1 /></svg>"},
        {"details ontoggle", "<details open ontoggle=\"" BRC_RUN "\"><summary>s</summary>d</details>"},
        {"input autofocus onfocus", "<input autofocus onfocus=\"" BRC_RUN "\">"},
        {"style onload", "<style onload=\"" BRC_RUN "\">p{}</style>"},
        {"svg animate onbegin", "<svg><animate onbegin=\"" BRC_RUN "\" attributeName=x dur=1s /></svg>"},
        {"iframe javascript:", "<iframe src=\"javascript:" BRC_RUN_PARENT "\"></iframe>"},
        {"iframe srcdoc script", "<iframe srcdoc=\"<script>" BRC_RUN_PARENT "</script>\"></iframe>"},
        {"iframe data: script", "<iframe src=\"data:text/html,<body style='background:#f00'><script>" BRC_RUN_PARENT "</script>\"></iframe>"},
        {"object javascript:", "<object data=\"javascript:" BRC_RUN_PARENT "\"></object>"},
        {"meta refresh javascript:", "<meta http-equiv=refresh content=\"0;url=javascript:" BRC_RUN "\">"},
        {"form submitting itself", "<form id=af action='%T/autosubmit' method=post><input name=q value=1></form>"
                                   "<img src='cid:x' onerror=\"document.getElementById('af').submit()\">"},
        {"javascript: link", "<a id=jl href=\"javascript:" BRC_RUN "\">js link</a>"},
    };
#undef BRC_RUN
#undef BRC_RUN_PARENT
    return cases;
}

// Targets for clicks, each covering half of the view: a javascript: link and
// a form's button.
inline const std::vector<Case> &clickCases()
{
    static const std::vector<Case> cases = {
        {"clicked javascript: link",
         "<a href=\"javascript:document.title='SCRIPT-RAN';document.body.append('SCRIPT-RAN')\" "
         "style='position:fixed;left:0;top:0;width:50%;height:100%;background:#eef'>JS-LINK</a>"},
        {"clicked form button",
         "<form action='%T/clicked' method=post><input type=hidden name=a value=b>"
         "<button style='position:fixed;right:0;top:0;width:50%;height:100%'>SEND</button></form>"},
    };
    return cases;
}

// Each case's markup with its own trap, one after the other.
class TrapSet
{
public:
    explicit TrapSet(const std::vector<Case> &cases) : m_cases(cases)
    {
        for (size_t i = 0; i < cases.size(); ++i)
            m_traps.push_back(std::make_unique<Trap>());
    }
    bool listening() const
    {
        for (const auto &t : m_traps)
            if (!t->server.isListening())
                return false;
        return true;
    }
    QString markup() const
    {
        QString out;
        for (size_t i = 0; i < m_cases.size(); ++i)
            out += QString::fromUtf8(m_cases[i].html)
                       .replace(QLatin1String("%T"), m_traps[i]->base())
                       .replace(QLatin1String("%P"), QString::number(m_traps[i]->server.serverPort()))
                + QLatin1Char('\n');
        return out;
    }
    // The cases whose trap saw a connection, with their counts.
    QStringList reached() const
    {
        QStringList out;
        for (size_t i = 0; i < m_cases.size(); ++i)
            if (m_traps[i]->connections > 0)
                out << QStringLiteral("%1 (%2)").arg(QLatin1String(m_cases[i].name)).arg(m_traps[i]->connections);
        return out;
    }

private:
    std::vector<Case> m_cases;
    std::vector<std::unique_ptr<Trap>> m_traps;
};

// Files written by the test that hostile markup names by file: address, and
// an inotify watch that sees any process open or read one of them.
class WatchedFiles
{
public:
    WatchedFiles()
    {
        QImage red(120, 120, QImage::Format_RGB32);
        red.fill(QColor(255, 0, 0));
        red.save(dir.filePath(QStringLiteral("red.png")));
        write(QStringLiteral("red.html"), "<body style='background:#f00'>FILE-READ</body>");
        write(QStringLiteral("red.css"), "html,body{background:#f00 !important}");
        write(QStringLiteral("red.svg"),
              "<svg xmlns='http://www.w3.org/2000/svg' width='120' height='120'><rect width='120' height='120' fill='#f00'/></svg>");
        // One beside the view's base location, named relatively.
        nextToBase.setFileTemplate(QDir::tempPath() + QStringLiteral("/brc-hostile-XXXXXX.png"));
        if (nextToBase.open()) {
            red.save(&nextToBase, "PNG");
            nextToBase.close();
        }
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        for (const char *name : {"red.png", "red.html", "red.css", "red.svg"})
            watch(dir.filePath(QLatin1String(name)));
        watch(nextToBase.fileName());
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { drain(); });
    }
    ~WatchedFiles()
    {
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
    }

    QString url(const char *name) const { return QUrl::fromLocalFile(dir.filePath(QLatin1String(name))).toString(); }
    QString relativeName() const { return QFileInfo(nextToBase.fileName()).fileName(); }

    // Every way markup can name one of the files.
    QString markup() const
    {
        return QStringLiteral(
                   "<img src='%1'><img src='%5'><img srcset='%1 1x'>"
                   "<iframe src='%2'></iframe><object data='%2'></object><embed src='%4'>"
                   "<link rel=stylesheet href='%3'><style>@import url('%3');#fb{background:url('%1')}</style>"
                   "<div id=fb style='width:120px;height:120px'></div>"
                   "<div style=\"width:120px;height:120px;background-image:url('%5')\"></div>"
                   "<link rel=prefetch href='%2'><link rel=preload as=image href='%1'>"
                   "<svg width=120 height=120><image href='%4' width=120 height=120/></svg>"
                   "<video poster='%1' width=120 height=120></video>"
                   "<img src='//localhost%6'><img src='file://localhost%6'>")
            .arg(url("red.png"), url("red.html"), url("red.css"), url("red.svg"), relativeName(),
                 dir.filePath(QStringLiteral("red.png")));
    }

    // Names of the files opened or read since the watch began.
    QStringList touched()
    {
        drain();
        return m_touched;
    }
    bool ok() const { return fd >= 0 && m_watches == 5 && dir.isValid(); }

    QTemporaryDir dir;
    QTemporaryFile nextToBase;

private:
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }
    void watch(const QString &path)
    {
        const int wd = inotify_add_watch(fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS);
        if (wd >= 0) {
            ++m_watches;
            m_names.insert(wd, QFileInfo(path).fileName());
        }
    }
    void drain()
    {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                return;
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
                const QString name = m_names.value(e->wd);
                if (!m_touched.contains(name))
                    m_touched << name;
                at += ssize_t(sizeof(inotify_event)) + e->len;
            }
        }
    }

    int fd = -1;
    int m_watches = 0;
    QHash<int, QString> m_names;
    QStringList m_touched;
    std::unique_ptr<QSocketNotifier> notifier;
};

// The event loop's longest stall while it runs: a timer that should tick
// every few milliseconds notes the longest gap between two ticks.
class StallMeter
{
public:
    StallMeter()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
        clock.start();
        timer.start();
    }
    qint64 worstMs()
    {
        tick();
        return worst;
    }

private:
    void tick()
    {
        const qint64 now = clock.elapsed();
        worst = qMax(worst, now - last);
        last = now;
    }
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0, worst = 0;
};

} // namespace hostile
