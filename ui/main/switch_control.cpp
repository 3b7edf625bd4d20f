/*
 * Draws a switch and turns clicks and Space into state changes. A left press arms it, and a left
 * release inside flips it through flipByUser(), which changes the state before raising action(),
 * so a handler already reads the new value. setState() shares that state and the repaint but skips
 * the signal.
 */
#include "ui/main/switch_control.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

SwitchControl::SwitchControl(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void SwitchControl::setState(bool on)
{
    if (m_on == on)
        return;
    m_on = on;
    update();
}

void SwitchControl::flipByUser()
{
    if (!isEnabled())
        return;
    m_on = !m_on;
    update();
    Q_EMIT action();
}

void SwitchControl::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        m_pressed = true;
    e->accept();
}

void SwitchControl::mouseReleaseEvent(QMouseEvent *e)
{
    // Released outside the control: no flip, as for a button.
    const bool inside = rect().contains(e->position().toPoint());
    if (e->button() == Qt::LeftButton && m_pressed && inside)
        flipByUser();
    // Cleared on each release, flipped or not, so a press that ended outside cannot pair with a
    // later release.
    m_pressed = false;
    e->accept();
}

void SwitchControl::keyPressEvent(QKeyEvent *e)
{
    // Holding Space sends repeated key presses; without the auto-repeat test the switch would
    // flicker between its states.
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
        flipByUser();
        return;
    }
    QWidget::keyPressEvent(e);
}

void SwitchControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A track of 38 x 22 centred in the control, the knob on the side of the state.
    const QRectF track(1, (height() - 22) / 2.0, 38, 22);
    QColor on = palette().color(QPalette::Highlight);
    QColor off(0xD6, 0xD6, 0xD6);
    QColor fill = m_on ? on : off;
    if (!isEnabled())
        fill.setAlpha(110);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, 11, 11);
    const qreal d = 18;
    // The track runs from 1 to 39, so the knob starts at 19 when on and at 3 when off.
    const qreal x = m_on ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(isEnabled() ? QColor(Qt::white) : QColor(0xF4, 0xF4, 0xF4));
    p.setPen(QPen(QColor(0, 0, 0, 40), 0.8));
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(on, 1.5));
        p.drawRoundedRect(track.adjusted(-0.5, -0.5, 0.5, 0.5), 11.5, 11.5);
    }
}
