// The notice dialog: a text with OK, or a question with OK and Cancel.
// App::showMessage fills it, runs it modally and leaves the answer in
// App::msgOK (1 OK, 0 Cancel).
#pragma once

#include <QPointer>

#include <functional>

#include "ui/common/menu_dialog.h"

class QLabel;
class QPushButton;
class QScrollArea;

class wMessage : public MenuDialog
{
    Q_OBJECT
public:
    // The open notice that is not yet waiting for an answer, or a new one.
    static wMessage *instance();
    // The notice most recently shown and still open, or nullptr.
    static wMessage *current();

    QLabel *Canvas1() const { return m_canvas; }
    QLabel *StaticText1() const { return m_text; }
    // What shows StaticText1: the design's 318 x 87 for a short text; it
    // grows with a longer one up to a share of the screen, then scrolls.
    QScrollArea *StaticText1Area() const { return m_area; }
    QWidget *content() const { return m_content; }
    QPushButton *PushButton1() const { return m_ok; }
    QPushButton *PushButton2() const { return m_cancel; }

    // Fills the text and the buttons for mode, then waits modally for the answer.
    void ask(const QString &message, const QString &mode);
    bool cancelOffered() const;

    // Tests: called with each notice once it is shown and waiting; it answers
    // through the window's controls (clicks, keys, close). Empty: none.
    static std::function<void(wMessage *)> &driver();

    void done(int r) override;

    // A text shown in the label: carriage returns become line breaks.
    static QString shownText(const QString &message);

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    wMessage();
    void PushButton1_Pressed();
    void PushButton2_Pressed();
    void Event_Opening();
    // Sizes the text area, the buttons and the window for the text shown.
    void fitText(bool question);

    QWidget *m_content = nullptr;
    QLabel *m_canvas = nullptr;
    QScrollArea *m_area = nullptr;
    QLabel *m_text = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
    bool m_answered = false;
    bool m_waiting = false;
};
