// The program as shipped. program/ puts it together: start-up, the menu
// commands that open windows and the test driver; it is the one folder that
// knows every window, so nothing below it includes it.
#include <QApplication>

#include "program/startup.h"
#include "program/test_driver.h"
#include "ui/main/view_engine.h"

int main(int argc, char **argv)
{
    // Qt 6 draws for high-resolution screens and follows the system's dark
    // appearance by itself: nothing to switch on before the application.
    // The message view's engine reads its switches when it first starts.
    viewengine::prepare(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brindlecot"));
    if (testdriver::wanted())
        testdriver::install();
    return startup::run();
}
