#include "ui/notice/wMessage.h"

#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QList>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

#include "app/App.h"
#include "app/icons.h"
#include "platform/platform.h"

namespace {
// The design's text area, which a short text keeps.
constexpr int kTextLeft = 107, kTextTop = 24, kTextWidth = 318, kTextHeight = 87;
constexpr int kRightMargin = 20;   // right of the text and of OK
constexpr int kBelowText = 59;     // from the text's bottom to the window's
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
    QWidget *content = m_content = addContent(445, 170);

    m_canvas = new QLabel(content);
    m_canvas->setObjectName(QStringLiteral("Canvas1"));
    m_canvas->setPixmap(brindlecot64x64());
    m_canvas->setGeometry(20, 24, 64, 64);
    // Takes no input; not setEnabled(false), which would grey the icon.
    m_canvas->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_canvas->setFocusPolicy(Qt::NoFocus);
    m_canvas->setAttribute(Qt::WA_TranslucentBackground);

    m_area = new QScrollArea(content);
    m_area->setObjectName(QStringLiteral("StaticText1Area"));
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setFocusPolicy(Qt::NoFocus);
    m_area->setGeometry(kTextLeft, kTextTop, kTextWidth, kTextHeight);
    m_area->viewport()->setAutoFillBackground(false);
    m_text = new QLabel;
    m_text->setObjectName(QStringLiteral("StaticText1"));
    m_text->setGeometry(0, 0, kTextWidth, kTextHeight);
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText); // a message is never read as markup
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setTextInteractionFlags(Qt::NoTextInteraction);
    m_text->setAutoFillBackground(false);
    m_area->setWidget(m_text);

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
    fitText(question);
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

void wMessage::fitText(bool question)
{
    // A share of the screen the notice may take; beyond it the text scrolls.
    const QScreen *sc = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect avail = sc ? sc->availableGeometry() : QRect(0, 0, 1024, 768);
    const int maxWidth = qMax(kTextWidth, avail.width() * 4 / 5 - (kTextLeft + kRightMargin));
    const int maxHeight = qMax(kTextHeight, avail.height() * 7 / 10 - (kTextTop + kBelowText));

    // No word is cut: the label is at least as wide as its widest word
    // (a host-key fingerprint is one), as far as the share allows.
    const QFontMetrics fm(m_text->font());
    int widest = 0;
    for (const QString &line : m_text->text().split(QLatin1Char('\n')))
        for (const QString &word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            widest = qMax(widest, fm.horizontalAdvance(word) + 2 * m_text->margin() + 2);
    int width = qBound(kTextWidth, widest, maxWidth);
    // A long text reads better in a wider column than the design's, up to a point.
    const int comfortable = qMin(maxWidth, 520);
    while (width < comfortable && m_text->heightForWidth(width) > width * 3 / 4)
        width = qMin(comfortable, width + 20);
    // A word wider still scrolls sideways rather than being cut.
    const int labelWidth = qMax(width, widest);
    const int labelHeight = qMax(kTextHeight, m_text->heightForWidth(labelWidth));
    m_text->resize(labelWidth, labelHeight);

    int areaWidth = width;
    int areaHeight = qMin(labelHeight, maxHeight);
    if (labelHeight > maxHeight)
        areaWidth += m_area->verticalScrollBar()->sizeHint().width();
    if (labelWidth > width)
        areaHeight += m_area->horizontalScrollBar()->sizeHint().height();
    m_area->setGeometry(kTextLeft, kTextTop, areaWidth, areaHeight);

    const int contentWidth = kTextLeft + areaWidth + kRightMargin;
    const int buttonTop = kTextTop + areaHeight + 19;
    m_content->setFixedSize(contentWidth, buttonTop + 40);
    m_ok->move(contentWidth - 100, buttonTop);
    m_cancel->move(question ? 20 : contentWidth - 202, buttonTop);
    if (layout())
        layout()->invalidate();
    setFixedSize(sizeHint());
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
    if (quitting) {
        // Nobody is left to answer: the text goes to the terminal, and a
        // question counts as Cancel.
        std::fprintf(stderr, "Brindlecot: %s\n", qPrintable(message));
        msgOK = 0;
        return;
    }
    wMessage *w = wMessage::instance();
    w->ask(message, mode);
}
