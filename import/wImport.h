// The import window: project, keywords and note for the files in impeml.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPointer>

#include <functional>

#include "app/menubar.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class wImport : public QDialog, public MenuAccessors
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

    // Shows the single instance modally; returns after it closed.
    static void showModal();
    // The open window, or a new one (built, then its opening run).
    static wImport *instance();
    // The open window, never a new one.
    static wImport *existing();
    // Done asks the main window to search. Tests put their own search in
    // its place; empty restores the main window's.
    using SearchRequest = std::function<void()>;
    static void setMainWindowSearch(SearchRequest search);

    ~wImport() override;

    // Building the window.
    void _Layout();
    void CreateControls();
    void _CreateControls0();

    // Control accessors, in creation order.
    QLabel *StaticText1() const;
    QPushButton *PushButton1() const;
    QPushButton *PushButton2() const;
    QLabel *Label1() const;
    QLabel *Label3() const;
    Canvas *Canvas1() const;
    QComboBox *cbProject() const;
    QLineEdit *tfKeywords() const;
    QPlainTextEdit *taNote() const;
    QLabel *Label4() const;
    QLineEdit *TextField1() const;
    QLabel *Label5() const;
    QLineEdit *TextField2() const;

    // Button handlers.
    void PushButton1_Pressed();
    void PushButton2_Pressed();

    // Window events.
    void Event_Closing();
    bool Event_KeyDown(const QString &key);
    void Event_Opening();

    bool running() const { return m_running; }
    bool closed() const { return m_closed; }
    // The content area that holds the controls (445 x 340, below the menu bar).
    QWidget *content() const { return m_content; }

    void done(int r) override;

protected:
    QMenuBar *accessorMenuBar() const override { return m_menuBar; }
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    wImport();
    void closeWindow();

    QWidget *m_content = nullptr;
    QMenuBar *m_menuBar = nullptr;
    bool m_running = false;
    bool m_closed = false;
    bool m_closeAfterRun = false;

    static QPointer<wImport> s_instance;
    static SearchRequest s_search;
};
