// Shared main() of every test program: a QApplication on the offscreen
// platform (widgets and event loop available, no display needed).
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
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
