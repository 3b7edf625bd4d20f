// The about window: version, system and tool paths, release notes, the
// program icon and a link to the product page.
#pragma once

#include <QPointer>

#include "ui/common/menu_dialog.h"

class QLabel;
class QPushButton;
class QTextEdit;

class wAbout : public MenuDialog
{
    Q_OBJECT
public:
    // The open about window, or a new one (built and opened).
    static wAbout *instance();
    static wAbout *existing();

    QPushButton *PushButton1() const { return m_close; }
    QLabel *StaticText2() const { return m_link; }
    QLabel *Canvas1() const { return m_canvas; }
    QLabel *Label1() const { return m_label; }
    QTextEdit *StaticText1() const { return m_text; }

    // The about text for these values; lines end with a carriage return.
    static QString aboutText(const QString &version, const QString &osVersion, const QString &tesseract,
                             const QString &tika);
    // Where the red block of the about text ends: the first "v1" (any case)
    // at or after position 13; -1 when there is none (nothing is red then).
    static int redBlockEnd(const QString &text);
    // Whether the system shows the dark appearance.
    static bool isDarkMode();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    wAbout();
    void PushButton1_Pressed();
    void StaticText2_MouseDown();
    void StaticText1_Opening();
    void Event_Opening();

    QPushButton *m_close = nullptr;
    QLabel *m_link = nullptr;
    QLabel *m_canvas = nullptr;
    QLabel *m_label = nullptr;
    QTextEdit *m_text = nullptr;
    static QPointer<wAbout> s_instance;
};
