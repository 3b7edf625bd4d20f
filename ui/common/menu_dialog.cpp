// The frame of every dialog: notices, about, settings and the tool windows.
#include "ui/common/menu_dialog.h"

#include <QApplication>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/App.h"
#include "ui/common/screen_fit.h"

MenuDialog::MenuDialog(const QString &name) : QDialog(nullptr) { setObjectName(name); }

void MenuDialog::installMenuBar()
{
    if (MainMenuBar *bar = MainMenuBar::instance())
        m_bar = bar->install(this);
}

namespace {
QLayout *frameLayout(QDialog *d)
{
    QLayout *l = d->layout();
    // A second content area joins the layout already there, as a widget takes just one. Zero
    // margins and spacing let the window be exactly as large as its content and menu bar.
    if (!l) {
        auto *v = new QVBoxLayout(d);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        l = v;
    }
    return l;
}
} // namespace

QWidget *MenuDialog::addContent(int width, int height)
{
    QLayout *l = frameLayout(this);
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("content"));
    content->setFixedSize(width, height);
    l->addWidget(content);
    return content;
}

QWidget *MenuDialog::addScrollingContent(int width, int height)
{
    QLayout *l = frameLayout(this);
    // No parent here: the scroll area takes ownership in screenfit::scrolling().
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("content"));
    // Not a fixed size, because the area stretches its content with the window.
    content->resize(width, height);
    l->addWidget(screenfit::scrolling(content, this));
    return content;
}

bool MenuDialog::beginClosing()
{
    if (m_closed)
        return false;
    // Set before the closing work starts, so a close that this work sets off is turned away.
    m_closed = true;
    return true;
}

void MenuDialog::done(int r)
{
    if (!beginClosing())
        return;
    QDialog::done(r);
    Event_Closing();
    // Not a plain delete: exec() or a signal of this window may still be running further up the
    // stack.
    deleteLater();
}

void MenuDialog::Event_Closing()
{
    // A window of ours still open under this one keeps the File items off.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        const auto *d = qobject_cast<MenuDialog *>(w);
        // A closed window exists until its deferred deletion, so closed() is asked as well.
        if (d && d != this && !d->closed() && d->isVisible())
            return;
    }
    if (App *app = App::instance())
        app->setFileMenus();
}
