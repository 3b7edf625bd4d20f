#include "archiver/wArchive.h"
#include "archive_db/run_record.h"
#include "archiver/selection_count.h"

#include "app/App.h"
#include "app/run_guard.h"

#include <QAction>
#include <QApplication>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

QPointer<wArchive> wArchive::s_instance;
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

// ---------------------------------------------------------------------------
// The single instance

wArchive::wArchive() : ToolWindow(QStringLiteral("wArchive"))
{
    _Layout();
    CreateControls();
    connect(theApp(), &App::archiveProgress, this,
            [this](qint64, qint64, qint64, qint64, const QString &text) { showProgress(text); });
    m_counter = new SelectionCounter(this);
    connect(m_counter, &SelectionCounter::counted, this, [this](const mailstore::SelectionCount &c) {
        // Shown as getEmailsFromMM's result would be: empty after a failure,
        // whose text is left in errMsg unless a run has begun since.
        TextField2()->setText(c.error.isEmpty() ? QString::number(c.total) : QString());
        if (!c.error.isEmpty() && !m_running)
            theApp()->errMsg = c.error;
    });
}

// A closed window stays in s_instance until it is deleted; it no longer counts.
wArchive *wArchive::existing() { return (s_instance && !s_instance->closed()) ? s_instance.data() : nullptr; }

wArchive *wArchive::instance()
{
    if (wArchive *w = existing())
        return w;
    auto *w = new wArchive;
    s_instance = w;
    w->Event_Opening();
    return w;
}

bool wArchive::runUnderway()
{
    const App *app = App::instance();
    return app && app->archiveNowRunning;
}

void wArchive::setMainWindowSearch(SearchRequest search) { s_search = std::move(search); }

void wArchive::showWindow(bool modal)
{
    QPointer<wArchive> w = instance();
    if (shownAlready(w))
        return;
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

void wArchive::_Layout() { setUpFrame({}, kWidth, kHeight); }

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
    addIcon();

    // 2 StaticText1: caption of the progress field.
    label("StaticText1", App::ltArchProcessed(), 20, 132, 243, 18, true);

    // 3 PushButton1: Start, later Done; 4 PushButton2: Cancel.
    QPushButton *start = addStartCancel(App::ltArchStart(), 170);
    QPushButton *cancel = PushButton2();
    connect(start, &QPushButton::clicked, this, [this] { PushButton1_Pressed(); });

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

QLabel *wArchive::StaticText1() const { return findChild<QLabel *>(QStringLiteral("StaticText1")); }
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

        // Where a timed run would start: earlier when a run was cut short or
        // could not store everything, or when other clients stored the newest.
        const qint64 newest = app->newestArchivedOfSelection();
        app->errMsg.clear();
        app->ArchDateFrom = runrecord::proposedStart(std::max<qint64>(0, newest));
        DateTimePicker1()->setDateTime(QDateTime::fromSecsSinceEpoch(app->ArchDateFrom));
        if (app->getLastDateFromMM() == 0)
            DateTimePicker2()->setDateTime(QDateTime::fromSecsSinceEpoch(app->ArchDateTo));
        m_from = app->ArchDateFrom;
        m_to = app->ArchDateTo;
    }

    Busy = 0;
    app->prevWin = QStringLiteral("ARC");
}

bool wArchive::counting() const { return m_counter->busy(); }

void wArchive::count()
{
    // A count only: the run reads its selection itself, a page at a time.
    App *app = theApp();
    app->errMsg.clear();
    m_counter->request(mailstore::SelectionSource::of(*app));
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
    if (runDone()) {
        closeWindow();
        if (app->mainWinOpen)
            searchMainWindow(s_search);
        return;
    }
    // A press that arrives while a run yields to the event loop starts nothing.
    if (m_running || app->archiveNowRunning || app->archiveRunning)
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

    DateTimePicker1()->setEnabled(false);
    DateTimePicker2()->setEnabled(false);
    QString failure;
    {
        RunGuard underway(app->archiveNowRunning, {});
        failure = runGuarded([app] { app->archiveEmails(1); });
    }

    if (!failure.isEmpty()) {
        // The run did not reach its end (its guard gave the menu back): say so.
        app->writeLog(QStringLiteral("Archiving failed: ") + failure);
        app->showMessage(QStringLiteral("Archiving failed: ") + failure, QString());
    }
}

bool wArchive::event(QEvent *e)
{
    const bool r = ToolWindow::event(e);
    if (e->type() == QEvent::WindowActivate)
        Event_Activated();
    return r;
}
