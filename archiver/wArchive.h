// The archive-now window: archives a chosen date range and shows progress.
#pragma once

#include <QPointer>

#include "ui/common/tool_window.h"

class QDateTime;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class SelectionCounter;

class wArchive : public ToolWindow
{
    Q_OBJECT
public:
    // Shows the single instance: modal (returns after it closed) or modeless.
    static void showWindow(bool modal);
    // The open window, or a new one (built, then its opening run). A window
    // that closed during its opening is returned closed; instance() then
    // makes a new one.
    static wArchive *instance();
    // The open window, never a new one.
    static wArchive *existing();
    // True while a run started from this window is under way
    // (App::archiveNowRunning).
    static bool runUnderway();
    // Done asks the main window to search while it is open; tests put
    // their own search in its place, empty restores the main window's.
    static void setMainWindowSearch(SearchRequest search);

    qint64 Busy = 0;       // 1 while the opening runs: no counting
    // A count of the range is under way (it runs beside the window).
    bool counting() const;

    // Building the window.
    void _Layout();
    void CreateControls();
    void _CreateControls0();

    // Control accessors, in creation order (Canvas1, PushButton1 and
    // PushButton2 are the frame's).
    QLabel *StaticText1() const;
    QDateTimeEdit *DateTimePicker1() const;
    QDateTimeEdit *DateTimePicker2() const;
    QLabel *Label1() const;
    QLabel *Label2() const;
    QLineEdit *TextField1() const;
    QLabel *Label3() const;
    QLineEdit *TextField2() const;

    // Control handlers.
    void PushButton1_Pressed();
    void DateTimePicker1_DateChanged(QDateTimeEdit *picker, const QDateTime &value);
    void DateTimePicker2_DateChanged(QDateTimeEdit *picker, const QDateTime &value);

    // Window events.
    void Event_Activated();
    void Event_Opening();

protected:
    bool event(QEvent *e) override;

private:
    wArchive();
    void count();
    void showProgress(const QString &text);

    qint64 m_from = 0, m_to = 0; // the range the pickers show
    SelectionCounter *m_counter = nullptr;

    static QPointer<wArchive> s_instance;
    static SearchRequest s_search;
};
