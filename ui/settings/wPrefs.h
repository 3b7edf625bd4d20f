// The settings window. For now an empty frame with OK that takes its part in
// the hand-over of the File menu items; the controls come with the settings.
#pragma once

#include <QDialog>
#include <QPointer>

#include "app/menubar.h"

class QPushButton;

class wPrefs : public QDialog, public MenuAccessors
{
    Q_OBJECT
public:
    // The open settings window, or a new one (built and opened).
    static wPrefs *instance();
    static wPrefs *existing();
    // Shows the single instance: modal (returns after it closed) or modeless.
    static void showWindow(bool modal);

    QPushButton *btnPrefOk() const { return m_ok; }
    void done(int r) override;

protected:
    QMenuBar *accessorMenuBar() const override { return m_bar; }

private:
    wPrefs();
    void Event_Opening();
    void Event_Closing();

    QMenuBar *m_bar = nullptr;
    QPushButton *m_ok = nullptr;
    bool m_closed = false;
    static QPointer<wPrefs> s_instance;
};
