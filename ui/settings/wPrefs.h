// The settings window. For now an empty frame with OK that takes its part in
// the hand-over of the File menu items; the controls come with the settings.
#pragma once

#include <QPointer>

#include "ui/notice/menu_dialog.h"

class QPushButton;

class wPrefs : public MenuDialog
{
    Q_OBJECT
public:
    // The open settings window, or a new one (built and opened).
    static wPrefs *instance();
    static wPrefs *existing();
    // Shows the single instance: modal (returns after it closed) or modeless.
    static void showWindow(bool modal);

    QPushButton *btnPrefOk() const { return m_ok; }

private:
    wPrefs();
    void Event_Opening();
    void Event_Closing() override;

    QPushButton *m_ok = nullptr;
    static QPointer<wPrefs> s_instance;
};
