/*
 * Holds the pointer behind App::instance() and finds the shared menu entries by object name. The
 * named accessors search menuActions afresh on each call, so they give nullptr until an entry of
 * that name is in the list, and callers must test for it.
 */
#include "app/App.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

App *App::s_instance = nullptr;

App::App() : dbConnectionBR(ArchiveConnectionDeleter::make())
{
    Q_ASSERT_X(!s_instance, "App", "only one App at a time");
    s_instance = this;
}

App::~App()
{
    // The connection and the tunnel are closed by Event_Closing; dropping
    // them here only releases what a test or an aborted start left behind.
    ArchiveConnectionDeleter::close(dbConnectionBR.get());
    SSHtunnel.reset();
    SSHsession.reset();
    // Q_ASSERT_X vanishes in release builds, where a second App would take over the pointer; this
    // test keeps the first one's destructor from clearing it.
    if (s_instance == this)
        s_instance = nullptr;
}

App *App::instance() { return s_instance; }

QString App::longVersion() const
{
    // With the present constants this gives "Brindlecot 1.7 (1.7.0)".
    return QStringLiteral("Brindlecot %1 (%2.%3.%4)")
        .arg(shortVersion())
        .arg(versionMajor)
        .arg(versionMinor)
        .arg(versionBug);
}

bool App::IsEventImplemented(const QString &name) const
{
    return name == QLatin1String("Opening") || name == QLatin1String("Closing");
}

QAction *App::menuAction(const QString &name) const
{
    for (QAction *a : menuActions)
        if (a && a->objectName() == name)
            return a;
    return nullptr;
}

QAction *App::FileOpenFile() const { return menuAction(QStringLiteral("FileOpenFile")); }
QAction *App::FileOpenFolder() const { return menuAction(QStringLiteral("FileOpenFolder")); }
QAction *App::FileArchiveEmail() const { return menuAction(QStringLiteral("FileArchiveEmail")); }
QAction *App::HelpViewlog() const { return menuAction(QStringLiteral("HelpViewlog")); }
