// The archive-now window: archives a chosen date range and shows progress.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPointer>

#include <functional>

#include "app/menubar.h"

class QDateTime;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;

class wArchive : public QDialog, public MenuAccessors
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

    // Shows the single instance: modal (returns after it closed) or modeless.
    static void showWindow(bool modal);
    // The open window, or a new one (built, then its opening run). A window
    // that closed during its opening is returned closed; instance() then
    // makes a new one.
    static wArchive *instance();
    // The open window, never a new one.
    static wArchive *existing();
    // True while a run started from this window is under way.
    static bool runUnderway();
    // Done asks the main window to search while it is open. Tests put their
    // own search in its place; empty restores the main window's.
    using SearchRequest = std::function<void()>;
    static void setMainWindowSearch(SearchRequest search);

    ~wArchive() override;

    qint64 Busy = 0;       // 1 while the opening runs: no counting
    bool closed() const { return m_closed; }

    // Building the window.
    void _Layout();
    void CreateControls();
    void _CreateControls0();

    // Control accessors, in creation order.
    Canvas *Canvas1() const;
    QLabel *StaticText1() const;
    QPushButton *PushButton1() const;
    QPushButton *PushButton2() const;
    QDateTimeEdit *DateTimePicker1() const;
    QDateTimeEdit *DateTimePicker2() const;
    QLabel *Label1() const;
    QLabel *Label2() const;
    QLineEdit *TextField1() const;
    QLabel *Label3() const;
    QLineEdit *TextField2() const;

    // Control handlers.
    void PushButton1_Pressed();
    void PushButton2_Pressed();
    void DateTimePicker1_DateChanged(QDateTimeEdit *picker, const QDateTime &value);
    void DateTimePicker2_DateChanged(QDateTimeEdit *picker, const QDateTime &value);

    // Window events.
    void Event_Activated();
    void Event_Closing();
    bool Event_KeyDown(const QString &key);
    void Event_Opening();

    // The content area that holds the controls (445 x 210, below the menu bar).
    QWidget *content() const { return m_content; }

    void done(int r) override;

protected:
    QMenuBar *accessorMenuBar() const override { return m_menuBar; }
    bool event(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    wArchive();
    void count();
    void closeWindow();
    void showProgress(const QString &text);

    QWidget *m_content = nullptr;
    QMenuBar *m_menuBar = nullptr;
    qint64 m_from = 0, m_to = 0; // the range the pickers show
    bool m_running = false;
    bool m_closed = false;

    static QPointer<wArchive> s_instance;
    static bool s_runUnderway;
    static SearchRequest s_search;
};
