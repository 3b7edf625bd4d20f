// The main window. For now the frame the rest of the program relies on:
// the shared menu bar, one instance, the open flag, the hand-over on
// activation and deactivation, and the archive connection at start-up.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include "app/menubar.h"

class Window1 : public QMainWindow, public MenuAccessors
{
    Q_OBJECT
public:
    // The open main window, or a new one, which is visible once created.
    static Window1 *instance();
    static Window1 *existing();

    // Connects to the archive when MySQL 0 to 4 are all set, shows a
    // failure in a notice, and searches. Otherwise does nothing.
    void openConnection();
    // Runs the search of the main window (filled in with the search).
    void Search();

protected:
    QMenuBar *accessorMenuBar() const override { return m_bar; }
    bool event(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    Window1();
    void Event_Opening();
    void Event_Activated();
    void Event_Deactivated();
    void Event_Closing();

    QMenuBar *m_bar = nullptr;
    static QPointer<Window1> s_instance;
};
