// Shared main() of every test program: a QApplication on the offscreen
// platform (widgets and event loop available, no display needed), whose one
// screen is a desktop's of 1920 x 1200, or the size BRC_TEST_SCREEN gives
// ("1366x768"; see testenv::onScreens).
#include <QApplication>
#include <QTemporaryFile>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryFile screens;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        const QByteArray wanted = qgetenv("BRC_TEST_SCREEN");
        const QList<QByteArray> size = (wanted.isEmpty() ? QByteArray("1920x1200") : wanted).split('x');
        if (size.size() == 2 && screens.open()) {
            screens.write("{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": " + size[0]
                          + ", \"height\": " + size[1] + ", \"logicalDpi\": 96, \"logicalBpi\": 96, \"dpr\": 1}]}");
            screens.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.fileName().toLocal8Bit());
        }
    }
    // The web engine's sandbox refuses to start under root, as CI runs us.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The version check and the product page never leave this machine in tests.
    if (qEnvironmentVariableIsEmpty("BRC_MAKER_SERVER"))
        qputenv("BRC_MAKER_SERVER", "http://127.0.0.1:9");
    // "localhost" is the server's socket, as for every MySQL client: the
    // test server's, where the client library looks for it.
    if (qEnvironmentVariableIsEmpty("MYSQL_UNIX_PORT") && !qEnvironmentVariableIsEmpty("BRC_TEST_MYSQL_SOCKET"))
        qputenv("MYSQL_UNIX_PORT", qgetenv("BRC_TEST_MYSQL_SOCKET"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brindlecot"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
