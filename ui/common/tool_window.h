// In ui/common/: the archive, import and export windows live in three folders.
// What the archive and import windows share: a fixed frame with the
// program icon, Start and Cancel, and a run that writes into the window
// until it returns, so a close asked for during the run waits.
#pragma once

#include <QPixmap>
#include <QPointer>

#include <functional>

#include "ui/common/menu_dialog.h"

class QPushButton;

class ToolWindow : public MenuDialog
{
    Q_OBJECT
public:
    // A control that paints its backdrop picture, enabled or not.
    class Canvas : public QWidget
    {
    public:
        explicit Canvas(QWidget *parent) : QWidget(parent) {}
        void setBackdrop(const QPixmap &p) { m_backdrop = p; update(); }
        QPixmap backdrop() const { return m_backdrop; }

    protected:
        void paintEvent(QPaintEvent *) override;

    private:
        QPixmap m_backdrop;
    };

    // Done asks the main window to search. Tests put their own search in
    // its place; empty restores the main window's.
    using SearchRequest = std::function<void()>;

    Canvas *Canvas1() const;
    QPushButton *PushButton1() const; // Start, later Done
    QPushButton *PushButton2() const; // Cancel

    // Cancel closes the window, but not while the run is under way.
    void PushButton2_Pressed();
    // Escape presses Cancel.
    bool Event_KeyDown(const QString &key);

    bool running() const { return m_running; }
    // The content area that holds the controls, below the menu bar.
    QWidget *content() const { return m_content; }

    void done(int r) override;

protected:
    explicit ToolWindow(const QString &name);

    // The fixed, not resizable frame: close button, the flags given, the
    // content area of width x height and the shared menu bar.
    void setUpFrame(Qt::WindowFlags extra, int width, int height);
    // The program icon at the top left (Canvas1).
    Canvas *addIcon();
    // Start (PushButton1, the default) and Cancel (PushButton2) at y; Start
    // is returned for its handler.
    QPushButton *addStartCancel(const QString &startText, int y);

    // Whether showing w is done already: it closed during its opening, or
    // it shows and comes to the front.
    static bool shownAlready(ToolWindow *w);
    // Shows w modal, staggered from the window the command came from, unless
    // it is shown already.
    static void execStaggered(ToolWindow *w);
    // Start reads Done: the run is over and the next press closes.
    bool runDone() const;
    // Runs work with Start off, the wait cursor on and Cancel hidden; Start
    // then reads Done. Returns what stopped the run, empty when it ended.
    QString runGuarded(const std::function<void()> &work);
    // The main window's search, or the one tests put in its place.
    static void searchMainWindow(const SearchRequest &search);

    // Closes the window now, or, during the run, leaves it to
    // closeDuringRun; true when it closed.
    bool requestClose();
    // A close asked for during the run: by default it is ignored.
    virtual void closeDuringRun() {}
    void closeWindow();

    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

    QWidget *m_content = nullptr;
    bool m_running = false;
};
