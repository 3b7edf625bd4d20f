// Done's search reaches the main window through app/main_window.h: nothing
// in ui/common/ knows a particular window.
#include "ui/common/tool_window.h"

#include "app/App.h"
#include "app/icons.h"
#include "app/main_window.h"
#include "app/run_guard.h"
#include "platform/platform.h"
#include "ui/common/screen_fit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QPushButton>

#include <exception>

void ToolWindow::Canvas::paintEvent(QPaintEvent *)
{
    if (m_backdrop.isNull())
        return;
    QPainter p(this);
    p.drawPixmap(0, 0, m_backdrop);
}

ToolWindow::ToolWindow(const QString &name) : MenuDialog(name) {}

// ---------------------------------------------------------------------------
// Building

void ToolWindow::setUpFrame(Qt::WindowFlags extra, int width, int height)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | extra);
    setSizeGripEnabled(false);
    m_content = addScrollingContent(width, height);
    // Fixed, so that a smaller window scrolls the content; the area could otherwise shrink it
    // along with itself.
    m_content->setFixedSize(width, height);
    // Comes before the height is taken below: a bar installed later would be missing from the
    // window's size.
    installMenuBar();
    // Not resizable: the design size, or what of it the screen holds.
    const int bar = layout()->menuBar() ? layout()->menuBar()->sizeHint().height() : 0;
    // With 445 x 300 and a bar 22 high, size, minimum and maximum are all 445 x 322.
    const QSize size(width, height + bar);
    screenfit::fit(this, {size, size, size}, false, true);
}

ToolWindow::Canvas *ToolWindow::addIcon()
{
    auto *canvas = new Canvas(m_content);
    canvas->setObjectName(QStringLiteral("Canvas1"));
    canvas->setBackdrop(brindlecot64x64());
    canvas->setGeometry(20, 24, 64, 64);
    canvas->setEnabled(false);
    canvas->setAttribute(Qt::WA_TranslucentBackground);
    canvas->setFocusPolicy(Qt::NoFocus);
    return canvas;
}

QPushButton *ToolWindow::addStartCancel(const QString &startText, int y)
{
    auto *start = new QPushButton(startText, m_content);
    // PushButton1() finds the button by this name, so the two must stay in step; the same holds
    // for PushButton2 and Canvas1.
    start->setObjectName(QStringLiteral("PushButton1"));
    start->setGeometry(225, y, 200, 20);
    start->setAutoDefault(true);
    start->setDefault(true);

    auto *cancel = new QPushButton(App::ltCancel(), m_content);
    cancel->setObjectName(QStringLiteral("PushButton2"));
    cancel->setGeometry(20, y, 90, 20);
    // Otherwise Cancel would become the default button while it has the focus, and Enter would
    // press it instead of Start.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { PushButton2_Pressed(); });
    return start;
}

ToolWindow::Canvas *ToolWindow::Canvas1() const { return findChild<Canvas *>(QStringLiteral("Canvas1")); }
QPushButton *ToolWindow::PushButton1() const { return findChild<QPushButton *>(QStringLiteral("PushButton1")); }
QPushButton *ToolWindow::PushButton2() const { return findChild<QPushButton *>(QStringLiteral("PushButton2")); }

// ---------------------------------------------------------------------------
// Showing and the run

void ToolWindow::execStaggered(ToolWindow *w)
{
    // A window that closed while opening, or is already up, must not enter exec() again.
    if (shownAlready(w))
        return;
    QWidget *over = QApplication::activeWindow();
    if (over && over != w)
        w->move(over->frameGeometry().topLeft() + QPoint(22, 22));
    w->setWindowModality(Qt::ApplicationModal);
    // Returns once the window is closed; by then deleteLater() has been called on w.
    w->exec();
}

bool ToolWindow::shownAlready(ToolWindow *w)
{
    if (!w || w->closed())
        return true; // the opening could not go on and closed the window
    if (!w->isVisible())
        return false;
    w->raise();
    w->activateWindow();
    return true;
}

bool ToolWindow::runDone() const
{
    // The label itself is the state: runGuarded() writes this text at its end, so setting the
    // label elsewhere changes the answer.
    return PushButton1()->text().compare(App::ltArchFinish(), Qt::CaseInsensitive) == 0;
}

QString ToolWindow::runGuarded(const std::function<void()> &work)
{
    PushButton1()->setEnabled(false);
    PushButton2()->setVisible(false);

    QString failure;
    {
        // The inner block ends the guard before the button reads Done and can be pressed. An
        // exception is turned into text here and does not travel on into Qt's event handling.
        RunGuard guard(m_running, {}, true);
        try {
            work();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("unknown error");
        }
    }

    // A failed run ends here as well: Start reads Done and Cancel stays hidden, so the caller has
    // to look at the returned text.
    PushButton1()->setText(App::ltArchFinish());
    PushButton1()->setEnabled(true);
    return failure;
}

void ToolWindow::searchMainWindow(const SearchRequest &search)
{
    if (search)
        search();
    else
        mainwindow::search();
}

// ---------------------------------------------------------------------------
// Closing, by any way

void ToolWindow::PushButton2_Pressed() { requestClose(); }

bool ToolWindow::Event_KeyDown(const QString &key)
{
    if (!key.isEmpty() && key.at(0).unicode() == 27)
        PushButton2_Pressed();
    return false;
}

bool ToolWindow::requestClose()
{
    if (m_running) {
        closeDuringRun(); // the run writes into this window until it returns
        return false;
    }
    closeWindow();
    return true;
}

void ToolWindow::closeWindow()
{
    if (!beginClosing())
        return;
    Event_Closing();
    // Named with QDialog::, because the virtual done() would lead through requestClose() back
    // here, where beginClosing() now says no, and the window would stay open.
    QDialog::done(QDialog::Rejected);
    deleteLater();
}

// accept() and reject() come here too, so a run holds them off as well; the code is dropped and
// the dialog ends as Rejected.
void ToolWindow::done(int) { requestClose(); }

void ToolWindow::closeEvent(QCloseEvent *e)
{
    if (requestClose())
        e->accept();
    else
        e->ignore();
}

void ToolWindow::keyPressEvent(QKeyEvent *e)
{
    // Not passed on to QDialog, which would answer Escape with reject() and so ask for the close a
    // second time.
    if (e->key() == Qt::Key_Escape) {
        Event_KeyDown(QString(QChar(27)));
        e->accept();
        return;
    }
    // Other keys go on to QDialog, so that Enter still reaches the default button.
    Event_KeyDown(e->text());
    QDialog::keyPressEvent(e);
}
