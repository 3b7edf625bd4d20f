// The frame of every dialog: notices, about, settings and the tool windows.
#include "ui/common/menu_dialog.h"

#include <QApplication>
#include <QVBoxLayout>

#include "app/App.h"

MenuDialog::MenuDialog(const QString &name) : QDialog(nullptr) { setObjectName(name); }

void MenuDialog::installMenuBar()
{
    if (MainMenuBar *bar = MainMenuBar::instance())
        m_bar = bar->install(this);
}

QWidget *MenuDialog::addContent(int width, int height)
{
    QLayout *l = layout();
    if (!l) {
        auto *v = new QVBoxLayout(this);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        l = v;
    }
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("content"));
    content->setFixedSize(width, height);
    l->addWidget(content);
    return content;
}

bool MenuDialog::beginClosing()
{
    if (m_closed)
        return false;
    m_closed = true;
    return true;
}

void MenuDialog::done(int r)
{
    if (!beginClosing())
        return;
    QDialog::done(r);
    Event_Closing();
    deleteLater();
}

void MenuDialog::Event_Closing()
{
    // A window of ours still open under this one keeps the File items off.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        const auto *d = qobject_cast<MenuDialog *>(w);
        if (d && d != this && !d->closed() && d->isVisible())
            return;
    }
    if (App *app = App::instance())
        app->setFileMenus();
}
