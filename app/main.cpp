#include <QApplication>
#include <QTimer>

#include "app/App.h"
#include "app/startup.h"

int main(int argc, char **argv)
{
    // Qt 6 draws for high-resolution screens and follows the system's dark
    // appearance by itself: nothing to switch on before the application.
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brindlecot"));
    QApplication::setOrganizationName(QStringLiteral("Kestrune"));

    _EarlyStartup();
    // The framework's own order: the default window, then the opening event.
    QTimer::singleShot(0, &qapp, [] { _LateStartup(); });
    QTimer::singleShot(0, App::instance(), [] { App::instance()->Event_Opening(); });
    QObject::connect(&qapp, &QCoreApplication::aboutToQuit, App::instance(),
                     [] { App::instance()->Event_Closing(); });
    const int rc = qapp.exec();
    _ReleaseAppInstance();
    return rc;
}
