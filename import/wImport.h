// The import window: project, keywords and note for the files in impeml.
#pragma once

#include <QPointer>

#include "ui/common/tool_window.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

class wImport : public ToolWindow
{
    Q_OBJECT
public:
    // Shows the single instance modally; returns after it closed.
    static void showModal();
    // The open window, or a new one (built, then its opening run).
    static wImport *instance();
    // The open window, never a new one.
    static wImport *existing();
    // Done asks the main window to search; tests put their own search in
    // its place, empty restores the main window's.
    static void setMainWindowSearch(SearchRequest search);

    // Building the window.
    void _Layout();
    void CreateControls();
    void _CreateControls0();

    // Control accessors, in creation order (PushButton1, PushButton2 and
    // Canvas1 are the frame's).
    QLabel *StaticText1() const;
    QLabel *Label1() const;
    QLabel *Label3() const;
    QComboBox *cbProject() const;
    QLineEdit *tfKeywords() const;
    QPlainTextEdit *taNote() const;
    QLabel *Label4() const;
    QLineEdit *TextField1() const;
    QLabel *Label5() const;
    QLineEdit *TextField2() const;

    // Button handlers.
    void PushButton1_Pressed();

    // Window events.
    void Event_Opening();

protected:
    // Asked during the run, the window closes once the run returns.
    void closeDuringRun() override { m_closeAfterRun = true; }

private:
    wImport();

    bool m_closeAfterRun = false;

    static QPointer<wImport> s_instance;
    static SearchRequest s_search;
};
