#include "ui/notice/wMessage.h"

#include <QKeyEvent>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/App.h"
#include "platform/platform.h"
#include "ui/notice/icons.h"

namespace {
// Open notices, oldest first. A notice that waits for its answer is never
// reused: a notice asked for meanwhile (by a timer during the modal wait)
// gets a window of its own on top, so neither text nor answer of the first
// can change under the user.
QList<QPointer<wMessage>> &openNotices()
{
    static QList<QPointer<wMessage>> list;
    list.removeAll(nullptr);
    return list;
}
} // namespace

std::function<void(wMessage *)> &wMessage::driver()
{
    static std::function<void(wMessage *)> d;
    return d;
}

wMessage *wMessage::current()
{
    auto &list = openNotices();
    return list.isEmpty() ? nullptr : list.last().data();
}

wMessage *wMessage::instance()
{
    wMessage *top = current();
    if (top && !top->m_waiting)
        return top;
    auto *w = new wMessage;
    openNotices().append(w);
    w->Event_Opening();
    return w;
}

wMessage::wMessage() : MenuDialog(QStringLiteral("wMessage"))
{
    // Window settings: title of the design, menu bar, fixed frame without
    // window controls of its own.
    setWindowTitle(QStringLiteral("Quorvanta Pro"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowModality(Qt::ApplicationModal);
    installMenuBar();
    QWidget *content = addContent(445, 170);

    m_canvas = new QLabel(content);
    m_canvas->setObjectName(QStringLiteral("Canvas1"));
    m_canvas->setPixmap(brindlecot64x64());
    m_canvas->setGeometry(20, 24, 64, 64);
    // Takes no input; not setEnabled(false), which would grey the icon.
    m_canvas->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_canvas->setFocusPolicy(Qt::NoFocus);
    m_canvas->setAttribute(Qt::WA_TranslucentBackground);

    m_text = new QLabel(content);
    m_text->setObjectName(QStringLiteral("StaticText1"));
    m_text->setGeometry(107, 24, 318, 87);
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText); // a message is never read as markup
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setTextInteractionFlags(Qt::NoTextInteraction);

    m_ok = new QPushButton(QStringLiteral("OK"), content);
    m_ok->setObjectName(QStringLiteral("PushButton1"));
    m_ok->setGeometry(345, 130, 80, 20);
    m_ok->setDefault(true);
    m_ok->setAutoDefault(true);

    m_cancel = new QPushButton(App::ltCancel(), content);
    m_cancel->setObjectName(QStringLiteral("PushButton2"));
    m_cancel->setGeometry(243, 130, 90, 20);
    m_cancel->setAutoDefault(false);
    m_cancel->setVisible(false);
    m_cancel->setEnabled(false);

    connect(m_ok, &QPushButton::clicked, this, &wMessage::PushButton1_Pressed);
    connect(m_cancel, &QPushButton::clicked, this, &wMessage::PushButton2_Pressed);

    setFixedSize(sizeHint());
}

void wMessage::Event_Opening()
{
    fileItemsOff();
    if (App *app = App::instance())
        app->prevWin = QStringLiteral("MSG");
}

bool wMessage::cancelOffered() const { return m_cancel->isVisible() && m_cancel->isEnabled(); }

QString wMessage::shownText(const QString &message)
{
    QString t = message;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

void wMessage::ask(const QString &message, const QString &mode)
{
    m_text->setText(shownText(message));
    const bool question = mode.compare(QLatin1String("C"), Qt::CaseInsensitive) == 0;
    m_cancel->setVisible(question);
    m_cancel->setEnabled(question);
    if (question)
        m_cancel->move(20, 130);
    m_ok->setDefault(true);
    m_ok->setFocus();

    m_answered = false;
    m_waiting = true;
    if (driver()) {
        QPointer<wMessage> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && driver())
                driver()(self);
        });
    }
    exec();
}

void wMessage::PushButton1_Pressed()
{
    if (App *app = App::instance())
        app->msgOK = 1;
    m_answered = true;
    accept();
}

void wMessage::PushButton2_Pressed()
{
    if (App *app = App::instance())
        app->msgOK = 0;
    m_answered = true;
    reject();
}

void wMessage::keyPressEvent(QKeyEvent *e)
{
    // Esc answers Cancel when it is offered; a plain notice it just dismisses.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        if (cancelOffered())
            m_cancel->click();
        else
            m_ok->click();
        return;
    }
    QDialog::keyPressEvent(e);
}

void wMessage::done(int r)
{
    if (!beginClosing())
        return;
    // Closed other than by a button (window manager, Alt+F4): a question
    // counts as declined, so a closed delete confirmation never deletes.
    if (!m_answered) {
        if (App *app = App::instance())
            app->msgOK = cancelOffered() ? 0 : 1;
    }
    m_waiting = false;
    QDialog::done(r);
    openNotices().removeAll(this);
    Event_Closing();
    deleteLater();
}

// ---------------------------------------------------------------------------

void App::showMessage(const QString &message, const QString &mode)
{
    platform::setWaitCursor(false);
    wMessage *w = wMessage::instance();
    w->ask(message, mode);
}
