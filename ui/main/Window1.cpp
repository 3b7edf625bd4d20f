#include "ui/main/Window1.h"

#include <QCloseEvent>
#include <QIcon>
#include <QWidget>

#include "app/App.h"
#include "ui/notice/icons.h"

QPointer<Window1> Window1::s_instance;

Window1 *Window1::existing() { return s_instance; }

Window1 *Window1::instance()
{
    if (!s_instance) {
        s_instance = new Window1;
        s_instance->Event_Opening();
        s_instance->show();
    }
    return s_instance;
}

Window1::Window1() : QMainWindow(nullptr)
{
    setObjectName(QStringLiteral("Window1"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(App::ltWinTitle());
    setWindowIcon(QIcon(brindlecot128x128()));
    m_bar = MainMenuBar::instance()->install(this);
    setCentralWidget(new QWidget(this));
    resize(1000, 700);
}

void Window1::Event_Opening()
{
    if (App *app = App::instance())
        app->mainWinOpen = true;
}

void Window1::Event_Activated()
{
    App *app = App::instance();
    // During start-up the opening handler connects and searches itself.
    if (!app || app->appStarting || !app->mainWinOpen)
        return;
    app->setFileMenus();
}

void Window1::Event_Deactivated()
{
    if (App *app = App::instance())
        app->prevWin = QStringLiteral("W1");
}

void Window1::Event_Closing()
{
    if (QAction *a = FileOpenFile())
        a->setEnabled(false);
    if (QAction *a = FileOpenFolder())
        a->setEnabled(false);
    if (App *app = App::instance())
        app->mainWinOpen = false;
}

bool Window1::event(QEvent *e)
{
    if (e->type() == QEvent::WindowActivate)
        Event_Activated();
    else if (e->type() == QEvent::WindowDeactivate)
        Event_Deactivated();
    return QMainWindow::event(e);
}

void Window1::closeEvent(QCloseEvent *e)
{
    Event_Closing();
    e->accept();
}

void Window1::openConnection()
{
    App *app = App::instance();
    if (!app || app->MySQL.size() < 5)
        return;
    for (int i = 0; i < 5; ++i)
        if (app->MySQL.at(i).isEmpty())
            return;
    app->MySQLOpen();
    if (!app->errMsg.isEmpty()) {
        app->showMessage(app->errMsg, QString());
        app->errMsg.clear();
    }
    Search();
}

void Window1::Search() {}
