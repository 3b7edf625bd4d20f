#include <QApplication>

#include "app/startup.h"

int main(int argc, char **argv)
{
    // Qt 6 draws for high-resolution screens and follows the system's dark
    // appearance by itself: nothing to switch on before the application.
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brindlecot"));
    return startup::run();
}
