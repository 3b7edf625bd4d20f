#include "archiver/wArchive.h"

#include "app/App.h"
#include "platform/platform.h"
#include "ui/main/Window1.h"
#include "ui/notice/icons.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <exception>

QPointer<wArchive> wArchive::s_instance;
bool wArchive::s_runUnderway = false;
wArchive::SearchRequest wArchive::s_search;

namespace {

constexpr int kWidth = 445;
constexpr int kHeight = 210;

// A count or a total read as a number: its leading decimal number, cut to
// a whole number; no number gives 0.
qint64 leadingWhole(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    if (i < t.size() && (t.at(i) == QLatin1Char('-') || t.at(i) == QLatin1Char('+')))
        ++i;
    const qsizetype digitsFrom = i;
    while (i < t.size() && t.at(i) >= QLatin1Char('0') && t.at(i) <= QLatin1Char('9'))
        ++i;
    if (i == digitsFrom)
        return 0;
    bool ok = false;
    const qint64 n = t.left(i).toLongLong(&ok);
    return ok ? n : 0;
}

void setTextColour(QWidget *w, QPalette::ColorRole role, const QColor &c)
{
    QPalette p = w->palette();
    p.setColor(role, c);
    w->setPalette(p);
}

// Date and time as the platform shows them, without seconds.
QString pickerFormat()
{
    QString f = QLocale().dateTimeFormat(QLocale::ShortFormat);
    for (const char *sec : {":ss", ".ss", ":s", ".s"})
        f.remove(QLatin1String(sec));
    return f;
}

} // namespace

void wArchive::Canvas::paintEvent(QPaintEvent *)
{
    if (m_backdrop.isNull())
        return;
    QPainter p(this);
    p.drawPixmap(0, 0, m_backdrop);
}

// ---------------------------------------------------------------------------
// The single instance

wArchive::wArchive() : QDialog(nullptr)
{
    setObjectName(QStringLiteral("wArchive"));
    _Layout();
    CreateControls();
    connect(theApp(), &App::archiveProgress, this,
            [this](qint64, qint64, qint64, qint64, const QString &text) { showProgress(text); });
}

wArchive::~wArchive()
{
    if (s_instance == this)
        s_instance = nullptr;
}

wArchive *wArchive::instance()
{
    if (s_instance && !s_instance->m_closed)
        return s_instance;
    auto *w = new wArchive;
    s_instance = w;
    w->Event_Opening();
    return w;
}

wArchive *wArchive::existing()
{
    return (s_instance && !s_instance->m_closed) ? s_instance.data() : nullptr;
}

bool wArchive::runUnderway() { return s_runUnderway; }

void wArchive::setMainWindowSearch(SearchRequest search) { s_search = std::move(search); }

void wArchive::showWindow(bool modal)
{
    QPointer<wArchive> w = instance();
    if (!w || w->m_closed)
        return; // the opening could not connect and closed the window
    if (w->isVisible()) {
        w->raise();
        w->activateWindow();
        return;
    }
    // Centred over the window the command came from, else on the screen.
    QWidget *over = QApplication::activeWindow();
    const QRect area = (over && over != w) ? over->frameGeometry()
                       : (w->screen() ? w->screen()->availableGeometry() : QRect());
    if (area.isValid())
        w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
    if (modal) {
        w->setWindowModality(Qt::ApplicationModal);
        w->exec();
    } else {
        w->setWindowModality(Qt::NonModal);
        w->show();
        w->raise();
        w->activateWindow();
    }
}

// ---------------------------------------------------------------------------
// Building

void wArchive::_Layout()
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);

    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->setSizeConstraint(QLayout::SetFixedSize); // not resizable
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("content"));
    m_content->setFixedSize(kWidth, kHeight);
    l->addWidget(m_content);

    if (MainMenuBar *bar = MainMenuBar::instance())
        m_menuBar = bar->install(this);
}

void wArchive::CreateControls() { _CreateControls0(); }

void wArchive::_CreateControls0()
{
    const QColor black(0x00, 0x00, 0x00);
    const QColor white(0xFF, 0xFF, 0xFF);

    auto label = [&](const char *name, const QString &text, int x, int y, int w, int h, bool multi) {
        auto *l = new QLabel(text, m_content);
        l->setObjectName(QLatin1String(name));
        setTextColour(l, QPalette::WindowText, black);
        l->setGeometry(x, y, w, h);
        l->setAlignment(Qt::AlignRight | Qt::AlignTop);
        l->setWordWrap(multi);
        l->setTextInteractionFlags(Qt::NoTextInteraction);
        l->setFocusPolicy(Qt::NoFocus);
        return l;
    };
    auto field = [&](const char *name, int x, int y, int w, int h) {
        auto *f = new QLineEdit(m_content);
        f->setObjectName(QLatin1String(name));
        QPalette p = f->palette();
        p.setColor(QPalette::Base, white);
        p.setColor(QPalette::Text, black);
        f->setPalette(p);
        f->setGeometry(x, y, w, h);
        f->setReadOnly(true);
        f->setFrame(true);
        f->setAttribute(Qt::WA_MacShowFocusRect, false);
        return f;
    };
    auto picker = [&](const char *name, int x, int y, int w, int h) {
        auto *d = new QDateTimeEdit(m_content);
        d->setObjectName(QLatin1String(name));
        d->setGeometry(x, y, w, h);
        d->setCalendarPopup(false);
        d->setDisplayFormat(pickerFormat());
        d->setAttribute(Qt::WA_MacShowFocusRect, false);
        return d;
    };

    // 1 Canvas1: the program icon.
    auto *canvas = new Canvas(m_content);
    canvas->setObjectName(QStringLiteral("Canvas1"));
    canvas->setBackdrop(brindlecot64x64());
    canvas->setGeometry(20, 24, 64, 64);
    canvas->setEnabled(false);
    canvas->setAttribute(Qt::WA_TranslucentBackground);
    canvas->setFocusPolicy(Qt::NoFocus);

    // 2 StaticText1: caption of the progress field.
    label("StaticText1", App::ltArchProcessed(), 20, 132, 243, 18, true);

    // 3 PushButton1: Start, later Done.
    auto *start = new QPushButton(App::ltArchStart(), m_content);
    start->setObjectName(QStringLiteral("PushButton1"));
    start->setGeometry(225, 170, 200, 20);
    start->setAutoDefault(true);
    start->setDefault(true);
    connect(start, &QPushButton::clicked, this, [this] { PushButton1_Pressed(); });

    // 4 PushButton2: Cancel.
    auto *cancel = new QPushButton(App::ltCancel(), m_content);
    cancel->setObjectName(QStringLiteral("PushButton2"));
    cancel->setGeometry(20, 170, 90, 20);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { PushButton2_Pressed(); });

    // 5, 6 the range.
    auto *from = picker("DateTimePicker1", 275, 24, 150, 22);
    connect(from, &QDateTimeEdit::dateTimeChanged, this,
            [this, from](const QDateTime &v) { DateTimePicker1_DateChanged(from, v); });
    auto *to = picker("DateTimePicker2", 275, 58, 150, 22);
    connect(to, &QDateTimeEdit::dateTimeChanged, this,
            [this, to](const QDateTime &v) { DateTimePicker2_DateChanged(to, v); });

    // 7, 8 their captions.
    label("Label1", App::ltArchFromDate(), 96, 24, 167, 20, false)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label("Label2", App::ltArchToDate(), 96, 58, 167, 20, false)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // 9 TextField1: progress of the run.
    auto *progress = field("TextField1", 275, 130, 132, 22);

    // 10 Label3: caption of the count.
    label("Label3", App::ltArchToProcess(), 20, 97, 243, 18, true);

    // 11 TextField2: messages found.
    auto *found = field("TextField2", 275, 95, 132, 22);

    // Tab order by tab index: pickers, progress, Cancel, Start, count last.
    QWidget::setTabOrder(from, to);
    QWidget::setTabOrder(to, progress);
    QWidget::setTabOrder(progress, cancel);
    QWidget::setTabOrder(cancel, start);
    QWidget::setTabOrder(start, found);
}

// ---------------------------------------------------------------------------
// Accessors

wArchive::Canvas *wArchive::Canvas1() const { return findChild<Canvas *>(QStringLiteral("Canvas1")); }
QLabel *wArchive::StaticText1() const { return findChild<QLabel *>(QStringLiteral("StaticText1")); }
QPushButton *wArchive::PushButton1() const { return findChild<QPushButton *>(QStringLiteral("PushButton1")); }
QPushButton *wArchive::PushButton2() const { return findChild<QPushButton *>(QStringLiteral("PushButton2")); }
QDateTimeEdit *wArchive::DateTimePicker1() const { return findChild<QDateTimeEdit *>(QStringLiteral("DateTimePicker1")); }
QDateTimeEdit *wArchive::DateTimePicker2() const { return findChild<QDateTimeEdit *>(QStringLiteral("DateTimePicker2")); }
QLabel *wArchive::Label1() const { return findChild<QLabel *>(QStringLiteral("Label1")); }
QLabel *wArchive::Label2() const { return findChild<QLabel *>(QStringLiteral("Label2")); }
QLineEdit *wArchive::TextField1() const { return findChild<QLineEdit *>(QStringLiteral("TextField1")); }
QLabel *wArchive::Label3() const { return findChild<QLabel *>(QStringLiteral("Label3")); }
QLineEdit *wArchive::TextField2() const { return findChild<QLineEdit *>(QStringLiteral("TextField2")); }

// ---------------------------------------------------------------------------
// Behaviour

void wArchive::Event_Opening()
{
    App *app = theApp();
    setWindowTitle(App::ltMenuArchive());
    Busy = 1;

    app->MySQLOpen();
    if (!app->errMsg.isEmpty()) {
        app->showMessage(app->errMsg, QString());
        app->errMsg.clear();
        closeWindow();
    } else {
        fileItemsOff();
        DateTimePicker1()->setEnabled(true);
        DateTimePicker2()->setEnabled(true);
        PushButton1()->setText(App::ltArchStart());
        PushButton2()->setVisible(true);

        app->getStartDateFromDB();
        DateTimePicker1()->setDateTime(QDateTime::fromSecsSinceEpoch(app->ArchDateFrom));
        if (app->getLastDateFromMM() == 0)
            DateTimePicker2()->setDateTime(QDateTime::fromSecsSinceEpoch(app->ArchDateTo));
        m_from = app->ArchDateFrom;
        m_to = app->ArchDateTo;
    }

    Busy = 0;
    app->prevWin = QStringLiteral("ARC");
}

void wArchive::count()
{
    App *app = theApp();
    const QStringList found = app->getEmailsFromMM();
    if (!app->errMsg.isEmpty()) {
        TextField2()->setText(QString());
        return;
    }
    TextField2()->setText(QString::number(leadingWhole(found.value(0))));
}

void wArchive::Event_Activated()
{
    // During a run a count would rebuild the list the run works through.
    if (Busy != 0 || m_running)
        return;
    count();
}

void wArchive::DateTimePicker1_DateChanged(QDateTimeEdit *, const QDateTime &value)
{
    if (Busy != 0 || m_running)
        return;
    m_from = theApp()->ArchDateFrom = value.toSecsSinceEpoch();
    count();
}

void wArchive::DateTimePicker2_DateChanged(QDateTimeEdit *, const QDateTime &value)
{
    if (Busy != 0 || m_running)
        return;
    m_to = theApp()->ArchDateTo = value.toSecsSinceEpoch();
    count();
}

void wArchive::showProgress(const QString &text)
{
    if (!m_running)
        return; // only the run this window started writes here
    TextField1()->setText(text);
    TextField1()->repaint();
}

void wArchive::PushButton1_Pressed()
{
    App *app = theApp();
    if (PushButton1()->text().compare(App::ltArchFinish(), Qt::CaseInsensitive) == 0) {
        closeWindow();
        if (app->mainWinOpen) {
            if (s_search)
                s_search();
            else
                Window1::instance()->Search();
        }
        return;
    }
    // A press that arrives while a run yields to the event loop starts nothing.
    if (m_running || s_runUnderway || app->archiveRunning)
        return;

    if (leadingWhole(app->getSelectedMBoxes(QStringLiteral("C"))) <= 0) {
        app->showMessage(App::ltArchNoMbox(), QString());
        app->_Preferences_Action();
        return;
    }

    // A timer tick while the window stood open cleared the range in App;
    // the run archives the range the pickers show.
    app->ArchDateFrom = m_from;
    app->ArchDateTo = m_to;

    PushButton1()->setEnabled(false);
    platform::setWaitCursor(true);
    DateTimePicker1()->setEnabled(false);
    DateTimePicker2()->setEnabled(false);
    PushButton2()->setVisible(false);

    m_running = true;
    s_runUnderway = true;
    QString failure;
    try {
        app->archiveEmails(1);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    m_running = false;
    s_runUnderway = false;

    PushButton1()->setText(App::ltArchFinish());
    PushButton1()->setEnabled(true);
    platform::setWaitCursor(false);

    if (!failure.isEmpty()) {
        // The run did not reach its end: give the archive item back and say so.
        if (QAction *a = app->FileArchiveEmail())
            a->setEnabled(true);
        app->writeLog(QStringLiteral("Archiving failed: ") + failure);
        app->showMessage(QStringLiteral("Archiving failed: ") + failure, QString());
    }
}

void wArchive::PushButton2_Pressed()
{
    if (m_running)
        return; // the run writes into this window until it returns
    closeWindow();
}

bool wArchive::Event_KeyDown(const QString &key)
{
    if (!key.isEmpty() && key.at(0).unicode() == 27)
        PushButton2_Pressed();
    return false;
}

void wArchive::Event_Closing() { theApp()->setFileMenus(); }

// ---------------------------------------------------------------------------
// Closing, by any way

void wArchive::closeWindow()
{
    if (m_closed)
        return;
    m_closed = true;
    if (s_instance == this)
        s_instance = nullptr; // the next use makes a new window
    Event_Closing();
    QDialog::done(QDialog::Rejected);
    deleteLater();
}

void wArchive::done(int)
{
    if (m_running)
        return;
    closeWindow();
}

void wArchive::closeEvent(QCloseEvent *e)
{
    if (m_running) {
        e->ignore();
        return;
    }
    closeWindow();
    e->accept();
}

void wArchive::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape) {
        Event_KeyDown(QString(QChar(27)));
        e->accept();
        return;
    }
    Event_KeyDown(e->text());
    QDialog::keyPressEvent(e);
}

bool wArchive::event(QEvent *e)
{
    const bool r = QDialog::event(e);
    if (e->type() == QEvent::WindowActivate)
        Event_Activated();
    return r;
}
