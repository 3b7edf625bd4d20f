/*
 * Keeps one about window at a time and builds it on first request. The constructor lays out the
 * controls at fixed positions; instance() then runs the two opening steps, which need those
 * controls: one writes and colours the text, the other adapts the link colour and records the
 * window in App::prevWin. Clicks arrive by three routes: the button's signal, an event filter on
 * the link label, and the window's own mouse handler for presses beside the controls.
 */
#include "ui/notice/wAbout.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/App.h"
#include "app/icons.h"

// Becomes null by itself when the window is destroyed, so the next instance() call builds a new
// one instead of returning a dangling pointer.
QPointer<wAbout> wAbout::s_instance;

namespace {
void setTextColour(QWidget *w, const QColor &c)
{
    // Starts from the widget's own palette so that its other colours stay; WindowText is the role
    // a QLabel draws plain text in.
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    w->setPalette(p);
}
} // namespace

wAbout *wAbout::existing() { return s_instance; }

wAbout *wAbout::instance()
{
    if (!s_instance) {
        s_instance = new wAbout;
        s_instance->StaticText1_Opening();
        s_instance->Event_Opening();
    }
    return s_instance;
}

wAbout::wAbout() : MenuDialog(QStringLiteral("wAbout"))
{
    // Window settings: movable modal frame with a close button only, fixed size.
    setWindowTitle(App::ltAbout());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    installMenuBar();
    QWidget *content = addContent(614, 427);

    m_close = new QPushButton(App::ltClose(), content);
    m_close->setObjectName(QStringLiteral("PushButton1"));
    m_close->setGeometry(504, 385, 90, 20);
    // Push buttons in a dialog are auto-default unless told otherwise, and Return would then press
    // Close.
    m_close->setAutoDefault(false);
    m_close->setDefault(false);

    m_link = new QLabel(QStringLiteral("Brindlecot Website"), content);
    m_link->setObjectName(QStringLiteral("StaticText2"));
    m_link->setGeometry(466, 160, 130, 21);
    m_link->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_link->setTextFormat(Qt::PlainText);
    QFont lf = m_link->font();
    lf.setUnderline(true);
    m_link->setFont(lf);
    setTextColour(m_link, QColor(0x00, 0x00, 0xFF));
    m_link->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so its presses are caught in eventFilter.
    m_link->installEventFilter(this);

    m_canvas = new QLabel(content);
    m_canvas->setObjectName(QStringLiteral("Canvas1"));
    m_canvas->setGeometry(466, 20, 128, 128);
    m_canvas->setPixmap(brindlecot128x128());
    m_canvas->setFocusPolicy(Qt::NoFocus);
    m_canvas->setAttribute(Qt::WA_TranslucentBackground);

    m_label = new QLabel(App::ltAboutText(), content);
    m_label->setObjectName(QStringLiteral("Label1"));
    m_label->setGeometry(466, 193, 128, 114);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_label->setTextFormat(Qt::PlainText);
    setTextColour(m_label, QColor(0, 0, 0));

    m_text = new QTextEdit(content);
    m_text->setObjectName(QStringLiteral("StaticText1"));
    m_text->setGeometry(20, 20, 427, 287);
    m_text->setReadOnly(true);
    m_text->setAcceptRichText(false);
    m_text->setTabChangesFocus(true);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Without wrapping, a long tool path stays on one line and is reached with the horizontal
    // scroll bar.
    m_text->setLineWrapMode(QTextEdit::NoWrap);
    QPalette tp = m_text->palette();
    tp.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xFF));
    tp.setColor(QPalette::Text, QColor(0, 0, 0));
    m_text->setPalette(tp);

    connect(m_close, &QPushButton::clicked, this, &wAbout::PushButton1_Pressed);

    setFixedSize(sizeHint());
}

QString wAbout::aboutText(const QString &version, const QString &osVersion, const QString &tesseract,
                          const QString &tika)
{
    const QStringList lines{
        QStringLiteral("Brindlecot v") + version,
        QString(),
        QStringLiteral("macOS version : ") + osVersion,
        QString(),
        QStringLiteral("tesseract : ") + tesseract,
        QStringLiteral("Apache tika : ") + tika,
        QString(),
        QStringLiteral("v1.6"),
        QStringLiteral("(1 Aug 2026)"),
        QString(),
        QStringLiteral("Initial release."),
        QString(27, QLatin1Char('-')),
        QString(),
        QString(),
        QString(),
        QString(),
    };
    QString out;
    for (const QString &l : lines)
        out += l + QLatin1Char('\r');
    return out;
}

int wAbout::redBlockEnd(const QString &text)
{
    // The title's "v" sits at position 11, so starting at 13 passes over a version such as 1.6
    // there and finds the "v1.6" that heads the release notes. With that version and the other
    // three values empty, the result is 64.
    return int(text.indexOf(QLatin1String("v1"), 13, Qt::CaseInsensitive));
}

bool wAbout::isDarkMode()
{
    // Qt 6.4 has no colour-scheme query: a dark window background is the sign.
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

void wAbout::StaticText1_Opening()
{
    App *app = App::instance();
    const QString text = aboutText(app ? app->shortVersion() : QString(), app ? app->osversionText : QString(),
                                   app ? app->pathToTesseract : QString(), app ? app->pathToTika : QString());
    QString shown = text;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n')); // same positions, one character each
    m_text->setPlainText(shown);

    // Searched in the document's own text, so that the result can serve as a cursor position.
    const int hit = redBlockEnd(m_text->toPlainText());
    const QColor base = isDarkMode() ? QColor(0xAA, 0xAA, 0xAA) : QColor(0, 0, 0);
    // The base colour goes on the whole document first; applied after the red, it would paint over
    // it.
    QTextCursor all(m_text->document());
    all.select(QTextCursor::Document);
    QTextCharFormat f;
    f.setForeground(base);
    all.mergeCharFormat(f);
    // Characters 0 to hit - 1 turn red; with no match hit is -1 and the base colour stays.
    if (hit > 0) {
        QTextCursor red(m_text->document());
        red.setPosition(0);
        red.setPosition(hit, QTextCursor::KeepAnchor);
        QTextCharFormat rf;
        rf.setForeground(QColor(0xF0, 0x40, 0x40));
        red.mergeCharFormat(rf);
    }
}

void wAbout::Event_Opening()
{
    fileItemsOff();
    if (isDarkMode())
        setTextColour(m_link, QColor(0x00, 0xB2, 0xEE));
    if (App *app = App::instance())
        app->prevWin = QStringLiteral("ABT");
}

void wAbout::PushButton1_Pressed() { close(); }

void wAbout::StaticText2_MouseDown() { menucmd::openUrl(menucmd::productPage()); }

bool wAbout::eventFilter(QObject *watched, QEvent *event)
{
    // The mouse button is not checked, so a right click opens the page too. Returning true ends
    // the event before the label sees it.
    if (watched == m_link && event->type() == QEvent::MouseButtonPress) {
        StaticText2_MouseDown();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void wAbout::mousePressEvent(QMouseEvent *e)
{
    // A click on the window itself, outside its controls, closes it.
    QDialog::mousePressEvent(e);
    // Presses that a child ignores travel up to here too, so the spot decides: the icon or the
    // label text keeps the window open, bare content or no child closes it. The content widget is
    // reached as the icon's parent.
    QWidget *hit = childAt(e->position().toPoint());
    if (!hit || hit == m_canvas->parentWidget())
        close();
}
