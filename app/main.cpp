#include <QApplication>
#include <QTimer>

#include "app/App.h"

int main(int argc, char **argv)
{
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brindlecot"));
    QApplication::setApplicationVersion(QStringLiteral("1.7"));
    App app;
    QTimer::singleShot(0, &app, [&app] { app.Event_Opening(); });
    QObject::connect(&qapp, &QCoreApplication::aboutToQuit, &app, [&app] { app.Event_Closing(); });
    return qapp.exec();
}
