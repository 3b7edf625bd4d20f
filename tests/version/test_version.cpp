/*
 * Tests the search for a newer release, from cutting up the server's reply to the whole HTTP
 * exchange. The parsing tests hand reply strings straight to version_check. The VersionCheck tests
 * run App::checkForNewVersion() against a small local server, while replaced callbacks record the
 * question and the opened address. Those callbacks are global state, so the fixture sets them
 * before a test and clears them afterwards. The last test covers where the server address comes
 * from.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include "app/App.h"
#include "app/version_check.h"

namespace {

TEST(VersionParsing, CutsVersionAndNotes)
{
    // The rows match on ite(' for the version and ite(" for the notes, so the tail of
    // document.write fits too. The first version wins over the later v9.9. An empty version still
    // counts as found, while a missing end mark gives no value.
    const struct { const char *reply, *version, *notes; bool found; } cases[] = {
        {"document.write('v1.8');", "1.8", "", true},
        {"x ite('v2.0'); ite(\"Faster search\"); ite('v9.9');", "2.0", "Faster search", true},
        {"ite('v1.9", "", "", false},               // no end marker
        {"nothing here", "", "", false},
        {"ite(\"notes without end", "", "", false},
        {"ite('v');", "", "", true},
    };
    for (const auto &c : cases) {
        const auto v = version_check::versionText(c.reply);
        EXPECT_EQ(v.has_value(), c.found) << c.reply;
        if (v) {
            EXPECT_EQ(*v, QString(c.version)) << c.reply;
        }
        EXPECT_EQ(version_check::releaseNotes(c.reply), QString(c.notes)) << c.reply;
    }
}

TEST(VersionParsing, NumbersTimesTen)
{
    // tenfold keeps the hundredths and app cuts them off: "1.71" gives 17.1 and 17, " 1.25 " gives
    // 12.5 and 12. Reading stops at a second dot or a letter, so "1.7.3" is 17 and "beta" is 0.
    const struct { const char *text; double tenfold; qint64 app; } cases[] = {
        {"1.7", 17, 17}, {"1.71", 17.1, 17}, {"1.1", 11, 11}, {"10.0", 100, 100}, {"2", 20, 20},
        {"1.7.3", 17, 17}, {"3beta", 30, 30}, {"beta", 0, 0}, {"", 0, 0}, {".5", 5, 5}, {" 1.25 ", 12.5, 12},
    };
    for (const auto &c : cases) {
        // EXPECT_DOUBLE_EQ tolerates a few units in the last place, so the strict comparison after
        // the loop is needed to catch a result slightly above 11.
        EXPECT_DOUBLE_EQ(version_check::timesTen(c.text), c.tenfold) << c.text;
        EXPECT_EQ(version_check::appVersionOf(c.text), c.app) << c.text;
    }
    // Not one hair above the running version: no offer of itself.
    EXPECT_FALSE(version_check::timesTen("1.1") > 11.0);
}

TEST(VersionParsing, OfferText)
{
    const QString line171 = "A new version (v1.71) is available. Would like to go to the download page?";
    // An offer needs a tenfold version above the running one: 17.1 beats 17, while 17 does not.
    // The notes "12345" are left out and "New: OCR" follows after \r, but not for v10.5 against
    // 100.
    const struct { const char *reply; qint64 running; QString offer; } cases[] = {
        {"ite('v1.7');", 17, ""},
        {"ite('v1.71');", 17, line171},
        {"ite('v1.71'); ite(\"12345\");", 17, line171},
        {"ite('v1.71'); ite(\"New: OCR\");", 17, line171 + "\rNew: OCR"},
        {"ite('v10.5'); ite(\"New: OCR\");", 100, "A new version (v10.5) is available. Would like to go to the download page?"},
        {"ite('vnext');", 17, ""},
        {"ite('v1.9", 17, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(version_check::offerText(c.reply, c.running), c.offer) << c.reply;
}

// A web server on 127.0.0.1 that answers every request with one body, or
// never answers at all.
class LocalServer
{
public:
    explicit LocalServer(QByteArray body, bool answer = true) : m_body(std::move(body)), m_answer(answer)
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        // The server shares the caller's thread, so it can answer just while checkForNewVersion()
        // lets Qt events run.
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    m_request += s->readAll();
                    // A request may arrive in pieces; the blank line marks the end of its headers.
                    // A mute server still records what it got.
                    if (!m_answer || !m_request.contains("\r\n\r\n"))
                        return;
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/javascript\r\nContent-Length: "
                             + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
                    s->disconnectFromHost();
                });
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    QByteArray request() const { return m_request; }

private:
    QTcpServer m_server;
    QByteArray m_body, m_request;
    bool m_answer;
};

class VersionCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The callbacks capture this fixture, so TearDown() must clear them before it is
        // destroyed. answer is read at call time, which lets a test change it midway.
        version_check::setAsk([this](const QString &m) {
            asked << m;
            return answer;
        });
        version_check::setOpenUrl([this](const QUrl &u) { opened << u; });
    }
    void TearDown() override
    {
        version_check::setAsk(nullptr);
        version_check::setOpenUrl(nullptr);
    }
    QStringList asked;
    QList<QUrl> opened;
    bool answer = true;
};

TEST_F(VersionCheck, PostsWithoutBodyAndOffersTheNewerRelease)
{
    LocalServer server("document.write('v1.8'); document.write(\"Search is faster\");");
    App app;
    app.makerServer = server.base();
    app.checkForNewVersion();
    EXPECT_EQ(app.appVersion, 17);
    const QByteArray req = server.request();
    EXPECT_TRUE(req.startsWith("POST /products/brindlecot/files/brc-version.js HTTP/1.1\r\n")) << req.constData();
    EXPECT_TRUE(req.toLower().contains("content-length: 0\r\n")) << req.constData();
    EXPECT_TRUE(req.endsWith("\r\n\r\n"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.at(0), QString("A new version (v1.8) is available. Would like to go to the download page?\r"
                                   "Search is faster"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.at(0), QUrl(server.base() + "/products/brindlecot/"));

    answer = false;
    app.checkForNewVersion();
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(opened.size(), 1); // Cancel opens nothing
}

TEST_F(VersionCheck, SameVersionAndFailuresStaySilent)
{
    {
        LocalServer same("document.write('v1.7');");
        App app;
        app.makerServer = same.base();
        app.checkForNewVersion();
        EXPECT_FALSE(same.request().isEmpty());
    }
    {
        // Nothing listens on this port any more: the connection is refused.
        QString base;
        {
            LocalServer gone("");
            base = gone.base();
        }
        App app;
        app.makerServer = base;
        app.checkForNewVersion();
        EXPECT_EQ(app.appVersion, 17);
    }
    {
        // Accepts the connection and reads the request but sends nothing, so the check has to give
        // up by itself, here within 15 seconds.
        LocalServer mute("", false);
        App app;
        app.makerServer = mute.base();
        QElapsedTimer t;
        t.start();
        app.checkForNewVersion();
        EXPECT_LT(t.elapsed(), 15000);
        EXPECT_FALSE(mute.request().isEmpty());
    }
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(opened.isEmpty());
}

TEST(MakerServer, SettingThenEnvironmentThenBuiltIn)
{
    const QByteArray old = qgetenv("BRC_MAKER_SERVER");
    // qgetenv() gives an empty value for both an unset and an empty variable, so this flag is
    // needed to restore the right state.
    const bool had = qEnvironmentVariableIsSet("BRC_MAKER_SERVER");
    {
        qunsetenv("BRC_MAKER_SERVER");
        App app;
        EXPECT_EQ(app.makerBaseUrl(), QString("https://www.kestrune.com"));
    }
    {
        // The trailing slash must not double up: the page address has one slash before products.
        qputenv("BRC_MAKER_SERVER", "http://127.0.0.1:9/");
        App app;
        EXPECT_EQ(app.productPageUrl(), QString("http://127.0.0.1:9/products/brindlecot/"));
        app.makerServer = "http://127.0.0.1:8";
        EXPECT_EQ(app.makerBaseUrl(), QString("http://127.0.0.1:8"));
    }
    if (had)
        qputenv("BRC_MAKER_SERVER", old);
    else
        qunsetenv("BRC_MAKER_SERVER");
}

} // namespace
