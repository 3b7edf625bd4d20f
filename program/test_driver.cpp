// The driver's commands (see test_driver.h); it finds any window by name.
#include "program/test_driver.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QTableWidget>
#include <QTimer>
#include <QWebEnginePage>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "app/App.h"
#include "program/startup.h"
#include "ui/main/Window1.h"
#include "ui/main/html_view.h"
#include "ui/main/switch_control.h"

namespace testdriver {

namespace {

// Bytes read but not yet run. A command that arrives in two pieces waits here until its line feed
// has come.
QByteArray g_input;

void answer(const QByteArray &line)
{
    // The prefix lets the test pick the answers out of whatever else the program prints on
    // standard output.
    std::fwrite("BRC> ", 1, 5, stdout);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    // Standard output to a pipe is buffered in blocks: without the flush the answer would stay in
    // the process while the test waits for it.
    std::fflush(stdout);
}
void ok() { answer("ok"); }
// Base64 keeps a text with line feeds or tabs on one answer line: "1" goes out as "value MQ==".
void value(const QString &v) { answer("value " + v.toUtf8().toBase64()); }
void error(const QString &why) { answer("error " + why.toUtf8()); }

// The class name stands in for an empty object name, so what "windows" lists can be used as the
// first part of a PATH.
QString nameOf(const QWidget *w)
{
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

// Among windows of the same name a visible one replaces what was found before it, so a hidden one
// is given only when none is visible. Null when some part of the path matches nothing.
QWidget *find(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    QWidget *w = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (nameOf(top) == parts.first() && (!w || top->isVisible()))
            w = top;
    // findChild searches the whole subtree and compares object names, so a path may leave out the
    // layers in between, but a control without a name cannot be reached by its class.
    for (int i = 1; w && i < parts.size(); ++i)
        w = w->findChild<QWidget *>(parts[i]);
    return w;
}

// A press and release in the middle of w, delivered as the platform would.
void clickAt(QWidget *w, QPoint at)
{
    const QPointF local(at);
    const QPointF global(w->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    if (!w)
        return;
    // The second button argument is the state after the event: left held on the press, nothing
    // held on the release.
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// Runs f from the event loop, after the answer: a modal window it opens
// keeps the loop running, and with it this driver.
template<typename F>
void later(F f)
{
    QTimer::singleShot(0, qApp, f);
    // This says that f is queued, not that it has worked; the test has to read the outcome with a
    // later command.
    ok();
}

// The order of the checks decides the error. Verbs that need no control come first, then PATH is
// looked up, then it must be a list. A misspelt verb is therefore reported as such only when PATH
// names a list; otherwise "no control" or "is no list" comes first. Missing arguments read as
// empty through value().
void run(const QList<QByteArray> &cmd)
{
    const QByteArray verb = cmd.value(0);
    const QString path = QString::fromUtf8(cmd.value(1));
    if (verb == "started") {
        value(startup::opened() ? QStringLiteral("1") : QStringLiteral("0"));
        return;
    }
    if (verb == "windows") {
        QStringList names;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible())
                names << nameOf(top);
        value(names.join(QLatin1Char(',')));
        return;
    }
    if (verb == "trigger") {
        App *app = App::instance();
        QAction *a = app ? app->menuAction(path) : nullptr;
        if (!a)
            return error("no menu item " + path);
        // The item may be deleted before the queued call runs; the guarded pointer is then null
        // and nothing happens.
        QPointer<QAction> guarded(a);
        return later([guarded] {
            if (guarded)
                guarded->trigger();
        });
    }
    if (verb == "page" || verb == "viewtext") {
        Window1 *w = Window1::existing();
        HtmlView *view = w ? w->hvEmails() : nullptr;
        if (!view)
            return error("no message view");
        if (verb == "page")
            return value(view->loading() ? QStringLiteral("(loading)") : view->pageText());
        // The page hands over its text asynchronously, so this answer comes from a later callback.
        // The test should wait for it before it sends the next command, whose answer could
        // otherwise overtake it.
        view->page()->toPlainText([](const QString &text) { value(text); });
        return;
    }
    if (verb == "choose") {
        // A command line is split at spaces; base64 brings a folder name with spaces through in
        // one piece.
        const QString folder = QString::fromUtf8(QByteArray::fromBase64(cmd.value(1)));
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QFileDialog *>(top); dialog && dialog->isVisible()) {
                QPointer<QFileDialog> d(dialog);
                return later([d, folder] {
                    if (!d)
                        return;
                    // Into the folder, then the panel's own Choose button.
                    d->setDirectory(folder);
                    // accept is a protected slot of QFileDialog; calling it by name through the
                    // meta-object reaches it from outside the class.
                    QMetaObject::invokeMethod(d, "accept");
                });
            }
        return error("no folder panel open");
    }

    QWidget *w = find(path);
    if (!w)
        return error("no control " + path);
    if (verb == "get") {
        const QByteArray property = cmd.value(2);
        if (auto *s = qobject_cast<SwitchControl *>(w); s && property == "state")
            return value(s->state() ? QStringLiteral("1") : QStringLiteral("0"));
        const QVariant v = w->property(property.constData());
        if (!v.isValid())
            return error("no property " + property);
        // QVariant would write a bool as "true" or "false"; 1 and 0 match what a switch answers.
        return value(v.typeId() == QMetaType::Bool ? (v.toBool() ? QStringLiteral("1") : QStringLiteral("0"))
                                                   : v.toString());
    }
    if (verb == "set") {
        const QString v = QString::fromUtf8(QByteArray::fromBase64(cmd.value(3)));
        // Qt converts the text to the property's own type, so "0" or "false" clears a bool. It
        // returns false for a property the class does not declare, or a text that does not
        // convert.
        if (!w->setProperty(cmd.value(2).constData(), v))
            return error("cannot set " + cmd.value(2));
        return ok();
    }
    if (verb == "activate") {
        // What the desktop does when a window in front of it goes away.
        w->activateWindow();
        return ok();
    }
    if (verb == "click") {
        QPointer<QWidget> guarded(w);
        return later([guarded] {
            if (!guarded)
                return;
            // A button takes the click where its own label or box is.
            if (auto *button = qobject_cast<QAbstractButton *>(guarded.data()))
                button->click();
            else
                clickAt(guarded, guarded->rect().center());
        });
    }
    auto *table = qobject_cast<QTableWidget *>(w);
    if (!table)
        return error(path + " is no list");
    if (verb == "cells") {
        QStringList rows;
        for (int r = 0; r < table->rowCount(); ++r) {
            QStringList cells;
            // A cell that was never filled has no item; an empty text in its place keeps the later
            // columns in position.
            for (int c = 0; c < table->columnCount(); ++c)
                cells << (table->item(r, c) ? table->item(r, c)->text() : QString());
            rows << cells.join(QLatin1Char('\t'));
        }
        return value(rows.join(QLatin1Char('\n')));
    }
    if (verb == "widths") {
        QStringList widths;
        for (int c = 0; c < table->columnCount(); ++c)
            widths << QString::number(table->horizontalHeader()->sectionSize(c));
        return value(widths.join(QLatin1Char(',')));
    }
    if (verb == "select") {
        const int row = cmd.value(2).toInt();
        // Rows count from 0: in a list of three, 0 to 2 pass and 3 is refused.
        if (row < 0 || row >= table->rowCount())
            return error("no row " + cmd.value(2));
        QPointer<QTableWidget> guarded(table);
        return later([guarded, row] {
            if (!guarded)
                return;
            // Scrolled first, because visualRect below gives the cell's place in the viewport as
            // it is scrolled at that moment.
            guarded->scrollToItem(guarded->item(row, 0));
            const QRect cell = guarded->visualRect(guarded->model()->index(row, guarded->columnCount() - 1));
            // An item view takes its mouse events on the viewport, and the rectangle is in the
            // viewport's coordinates.
            clickAt(guarded->viewport(), cell.center());
        });
    }
    error("unknown command " + verb);
}

// False once the input has ended.
bool readInput()
{
    char buf[4096];
    ssize_t n;
    while ((n = read(STDIN_FILENO, buf, sizeof buf)) > 0)
        g_input.append(buf, n);
    // On the non-blocking input, -1 means that nothing more is waiting, while 0 means that the
    // other end has closed.
    const bool open = n < 0;
    qsizetype end;
    // All complete lines run before control goes back to the event loop. A "get" sent together
    // with a "click" is thus answered before the click has taken place.
    while ((end = g_input.indexOf('\n')) >= 0) {
        const QByteArray line = g_input.left(end).trimmed();
        g_input.remove(0, end + 1);
        if (!line.isEmpty())
            run(line.split(' '));
    }
    return open;
}

} // namespace

bool wanted() { return qgetenv("BRC_TEST_DRIVER") == "stdio"; }

void install()
{
    // Non-blocking, so a read never waits for the rest of a line.
    const int flags = fcntl(STDIN_FILENO, F_GETFL);
    // The flags already set are kept. If the input cannot be made non-blocking, no command is read
    // and the program runs as usual.
    if (flags < 0 || fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK) < 0)
        return;
    auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        // An input at its end stays readable, so the notifier would fire without pause if it were
        // left on.
        if (!readInput())
            notifier->setEnabled(false); // the test went away: nothing more comes
    });
}

} // namespace testdriver
