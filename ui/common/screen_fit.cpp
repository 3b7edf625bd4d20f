/*
 * Sizes and places windows so that they lie within the screen's available area, and wraps content
 * in a scroll area for what is cut off. fit() measures the screen and the frame, lets place() do
 * the arithmetic, hands the result to apply() and moves the window by inside(). It then leaves a
 * Refit on the window, which repeats these steps after the first show if the real frame sticks
 * out. place() and inside() work on plain numbers and touch no window.
 */
#include "ui/common/screen_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace screenfit {

namespace {

QRect availableFor(const QWidget *window)
{
    QScreen *s = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect();
}

QMargins frameOf(const QWidget *window)
{
    // Before the native window exists there is no frame to read, so the first fit may count it as
    // zero.
    return window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
}

void apply(QWidget *window, const Design &design, const Placement &p, bool fixed)
{
    if (fixed) {
        window->setFixedSize(p.size);
        return;
    }
    // Limits go first, because resize() is held to whatever limits are in force.
    window->setMinimumSize(p.minimum);
    if (!design.maximum.isEmpty())
        window->setMaximumSize(design.maximum);
    window->resize(p.size);
}

// The frame is known only once the window shows (a window manager adds it
// then): a frame that reaches past the screen's area is fitted again, once.
class Refit : public QObject
{
public:
    Refit(QWidget *window, const Design &design, bool fixed)
        : QObject(window), m_window(window), m_design(design), m_fixed(fixed)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (watched == m_window && e->type() == QEvent::Show) {
            m_window->removeEventFilter(this);
            // Waits for the event loop, so the show event is over when check() runs; with this as
            // context the call lapses if the window is deleted first.
            QTimer::singleShot(0, this, [this] { check(); });
        }
        return false;
    }

private:
    void check()
    {
        if (!m_window || !m_window->isVisible() || m_window->isMaximized() || m_window->isFullScreen())
            return;
        const QRect avail = availableFor(m_window);
        if (avail.isEmpty() || avail.contains(m_window->frameGeometry()))
            return;
        const QMargins frame = frameOf(m_window);
        const int bar = m_window->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_window);
        const Placement p = place(m_design, frame, avail.size(), bar);
        apply(m_window, m_design, p, m_fixed);
        m_window->move(inside(QRect(m_window->frameGeometry().topLeft(), p.size.grownBy(frame)), avail));
    }

    QPointer<QWidget> m_window;
    Design m_design;
    bool m_fixed;
};

} // namespace

Placement place(const Design &design, QMargins frame, QSize available, int scrollBar)
{
    // At least 1, even where the frame is as large as the screen, so no side becomes zero or
    // negative.
    const QSize room(qMax(1, available.width() - frame.left() - frame.right()),
                     qMax(1, available.height() - frame.top() - frame.bottom()));
    Placement p{design.size, design.minimum, true};
    const bool cutWidth = design.size.width() > room.width();
    const bool cutHeight = design.size.height() > room.height();
    if (!cutWidth && !cutHeight)
        return p;
    p.fits = false;
    // One side: cut to the room, or, beside a cut side, wider by the scroll bar.
    auto side = [scrollBar](int size, int minimum, int maximum, int room, bool cut, bool otherCut, int &outSize,
                            int &outMinimum) {
        // Design 1000 x 800 with minimum 900 x 700, room 1200 x 600, scroll bar 15: the height is
        // cut to 600 and its minimum, 700, becomes 300; the width grows to 1015 and keeps its
        // minimum of 900. With a maximum width of 1000 it would stay 1000.
        outSize = cut ? room : otherCut ? qMin(qMin(size + scrollBar, room), maximum) : size;
        outMinimum = qMin(minimum <= room ? minimum : room / 2, outSize);
    };
    const QSize max = design.maximum.isEmpty() ? QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) : design.maximum;
    int w, h, minW, minH;
    side(design.size.width(), design.minimum.width(), max.width(), room.width(), cutWidth, cutHeight, w, minW);
    side(design.size.height(), design.minimum.height(), max.height(), room.height(), cutHeight, cutWidth, h, minH);
    p.size = QSize(w, h);
    p.minimum = QSize(minW, minH);
    return p;
}

QPoint inside(QRect outer, QRect available)
{
    QPoint at = outer.topLeft();
    // qMax() is outermost so that the left edge wins: a window 1000 wide in an area 800 wide from
    // 0 gets a limit of -200, and goes to 0.
    at.setX(qMax(available.left(), qMin(at.x(), available.left() + available.width() - outer.width())));
    at.setY(qMax(available.top(), qMin(at.y(), available.top() + available.height() - outer.height())));
    return at;
}

QScrollArea *scrolling(QWidget *content, QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setObjectName(content->objectName() + QStringLiteral("Scroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidgetResizable(true);
    area->setWidget(content);
    return area;
}

Placement fit(QWidget *window, const Design &design, bool centre, bool fixed)
{
    const QRect avail = availableFor(window);
    // Without a screen there is nothing to fit to: the design is used as it is, with no move and
    // no Refit.
    if (avail.isEmpty()) {
        const Placement asDesigned{design.size, design.minimum, true};
        apply(window, design, asDesigned, fixed);
        return asDesigned;
    }
    const QMargins frame = frameOf(window);
    const int bar = window->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window);
    const Placement p = place(design, frame, avail.size(), bar);
    apply(window, design, p, fixed);
    if (centre || !p.fits) {
        // Centres the window without its frame; inside() then counts the frame in and pulls the
        // window back from the edges if needed.
        const QPoint centred = avail.center() - QPoint(p.size.width() / 2, p.size.height() / 2);
        window->move(inside(QRect(centred, p.size.grownBy(frame)), avail));
    }
    new Refit(window, design, fixed);
    return p;
}

} // namespace screenfit
