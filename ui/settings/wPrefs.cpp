#include "ui/settings/wPrefs.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPushButton>

#include "app/App.h"
#include "platform/platform.h"

QPointer<wPrefs> wPrefs::s_instance;

wPrefs *wPrefs::existing() { return s_instance; }

wPrefs *wPrefs::instance()
{
    if (!s_instance) {
        s_instance = new wPrefs;
        s_instance->Event_Opening();
    }
    return s_instance;
}

void wPrefs::showWindow(bool modal)
{
    wPrefs *w = instance();
    if (modal && !w->isVisible()) {
        w->exec();
        return;
    }
    w->show();
    w->raise();
    w->activateWindow();
}

wPrefs::wPrefs() : MenuDialog(QStringLiteral("wPrefs"))
{
    setWindowTitle(App::ltMenuPrefs());
    installMenuBar();
    auto *content = new QWidget(this);
    content->setMinimumSize(400, 120);
    auto *row = new QHBoxLayout(content);
    row->addStretch();
    m_ok = new QPushButton(QStringLiteral("OK"), content);
    m_ok->setObjectName(QStringLiteral("btnPrefOk"));
    m_ok->setDefault(true);
    row->addWidget(m_ok, 0, Qt::AlignBottom);
    layout()->addWidget(content);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}

void wPrefs::Event_Opening()
{
    fileItemsOff();
    if (App *app = App::instance())
        app->prevWin = QStringLiteral("PRF");
}

void wPrefs::Event_Closing()
{
    // The settings window's closing saves under the wait cursor; this frame
    // has nothing to save, so the pointer comes back right after.
    platform::setWaitCursor(true);
    MenuDialog::Event_Closing();
    platform::setWaitCursor(false);
}
