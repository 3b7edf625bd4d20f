/*
 * Asks the maker's server for its version file and, when that names a higher version than the
 * running one, offers to open the product page. App::checkForNewVersion drives it: the running
 * version becomes a whole number of tenths, fetch gets the reply, offerText turns it into a notice
 * or an empty string, and a yes opens the page. Versions are compared as numbers times ten. An
 * empty or missing result at one step ends the check without a message.
 */
#include "app/version_check.h"

#include "app/App.h"
#include "platform/platform.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <cmath>

namespace version_check {

namespace {
// Both hooks are file-wide and stay set until replaced, so a replacement also serves later checks.
std::function<bool(const QString &)> g_ask;
std::function<void(const QUrl &)> g_open;

// The leading decimal number of a text ("1.71abc" -> "1.71"), as written.
QString leadingNumber(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    if (i < t.size() && (t.at(i) == QLatin1Char('+') || t.at(i) == QLatin1Char('-')))
        ++i;
    const qsizetype digitsFrom = i;
    while (i < t.size() && t.at(i).isDigit() && t.at(i).unicode() < 128)
        ++i;
    qsizetype intDigits = i - digitsFrom;
    qsizetype fracDigits = 0;
    if (i < t.size() && t.at(i) == QLatin1Char('.')) {
        qsizetype j = i + 1;
        while (j < t.size() && t.at(j).isDigit() && t.at(j).unicode() < 128)
            ++j;
        fracDigits = j - i - 1;
        // A dot counts only with digits behind it: "1.x" gives "1", while ".5" is kept whole.
        if (fracDigits > 0)
            i = j;
    }
    if (intDigits == 0 && fracDigits == 0)
        return QString();
    return t.left(i);
}
} // namespace

std::optional<QString> versionText(const QString &reply)
{
    static const QString start = QStringLiteral("ite('v");
    const qsizetype p = reply.indexOf(start);
    if (p < 0)
        return std::nullopt;
    const qsizetype from = p + start.size();
    // The search starts behind the first marker, so an earlier "');" in the reply can't end the
    // text before it begins.
    const qsizetype q = reply.indexOf(QStringLiteral("');"), from);
    if (q < 0)
        return std::nullopt;
    return reply.mid(from, q - from);
}

QString releaseNotes(const QString &reply)
{
    static const QString start = QStringLiteral("ite(\"");
    const qsizetype r = reply.indexOf(start);
    if (r < 0)
        return QString();
    const qsizetype from = r + start.size();
    const qsizetype t = reply.indexOf(QStringLiteral("\");"), from);
    if (t < 0)
        return QString();
    return reply.mid(from, t - from);
}

double timesTen(const QString &version)
{
    // Moving the decimal point in the text keeps 1.1 x 10 exactly 11, where
    // binary arithmetic would make it 11.000000000000002 and offer itself.
    QString n = leadingNumber(version);
    if (n.isEmpty())
        return 0.0;
    const qsizetype dot = n.indexOf(QLatin1Char('.'));
    if (dot < 0)
        n += QLatin1Char('0');
    else {
        // For "1.71" dot is 1: removing it leaves "171", and putting it back at index 2 gives
        // "17.1".
        n.remove(dot, 1);
        if (dot + 1 <= n.size())
            n.insert(dot + 1, QLatin1Char('.'));
    }
    bool ok = false;
    const double v = n.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

qint64 appVersionOf(const QString &version)
{
    const double v = std::trunc(timesTen(version));
    // Converting a double outside the range of qint64 is undefined, so such values become 0 before
    // the cast.
    if (v >= 9.2e18 || v <= -9.2e18)
        return 0;
    return qint64(v);
}

QString offerText(const QString &reply, qint64 appVersion)
{
    const auto version = versionText(reply);
    if (!version)
        return QString();
    const double remote = timesTen(*version);
    // Equal values offer nothing: "1.1" gives 11, which is not greater than an appVersion of 11.
    if (!(remote > double(appVersion)))
        return QString();
    QString message = App::newVersionText(*version);
    const QString notes = releaseNotes(reply);
    // Notes of five characters or fewer are left out, and so are all notes once the running
    // version reaches 10.0, held as 100.
    if (notes.size() > 5 && appVersion < 100)
        message += QLatin1Char('\r') + notes;
    return message;
}

std::optional<QByteArray> fetch(const QUrl &url, int timeoutMs)
{
    if (!url.isValid())
        return std::nullopt;
    // A manager of its own: its connections close when it goes.
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Connection", "close");
    request.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = nam.post(request, QByteArray());

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    // The local loop makes the call wait while network and timer events still run; user input is
    // held back until it ends. A reply that has already finished would not signal again, and the
    // loop would then sit until the timer fires.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    std::optional<QByteArray> body;
    if (!reply->isFinished()) {
        // Still unfinished here means the timer ended the wait, so the request is dropped and body
        // stays empty.
        reply->abort();
    } else if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        // The server answered: its body counts whatever the status.
        body = reply->readAll();
    }
    // The reply is a child of nam; deleting it first takes it off nam's list, so it is not deleted
    // twice.
    delete reply;
    return body;
}

void setAsk(std::function<bool(const QString &)> ask) { g_ask = std::move(ask); }
void setOpenUrl(std::function<void(const QUrl &)> open) { g_open = std::move(open); }

} // namespace version_check

QString App::makerBaseUrl()
{
    // The environment is read only while makerServer is empty; the choice is then kept in the
    // member.
    if (makerServer.isEmpty()) {
        const QString env = qEnvironmentVariable("BRC_MAKER_SERVER").trimmed();
        makerServer = env.isEmpty() ? QString::fromLatin1(version_check::kDefaultMakerServer) : env;
    }
    QString base = makerServer;
    // The paths added to this base begin with a slash, so trailing ones would double it.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString App::productPageUrl() { return makerBaseUrl() + QLatin1String(version_check::kProductPagePath); }

void App::checkForNewVersion()
{
    // Set before the request, so appVersion holds the running version even when the fetch fails.
    appVersion = version_check::appVersionOf(shortVersion());
    const auto body = version_check::fetch(QUrl(makerBaseUrl() + QLatin1String(version_check::kVersionFilePath)));
    if (!body)
        return;
    const QString message = version_check::offerText(QString::fromUtf8(*body), appVersion);
    if (message.isEmpty())
        return;
    bool ok;
    if (version_check::g_ask) {
        ok = version_check::g_ask(message);
    } else {
        showMessage(message, QStringLiteral("C"));
        // The dialog leaves its answer in msgOK, which must be read after showMessage; only 1
        // counts as yes.
        ok = msgOK == 1;
    }
    if (!ok)
        return;
    const QUrl page(productPageUrl());
    if (version_check::g_open)
        version_check::g_open(page);
    else
        QDesktopServices::openUrl(page);
}
