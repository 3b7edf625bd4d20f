// A two-state switch without caption. Code reads and sets its state
// silently; action() is raised only when the user flips it (click or Space).
#pragma once

#include <QWidget>

class SwitchControl : public QWidget
{
    Q_OBJECT
public:
    explicit SwitchControl(QWidget *parent = nullptr);

    bool state() const { return m_on; }
    void setState(bool on); // raises nothing

    QSize sizeHint() const override { return {40, 25}; }

Q_SIGNALS:
    void action();

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    void flipByUser();
    bool m_on = false;
    bool m_pressed = false;
};
