// In ui/common/: the main window, the settings window and the tool windows
// use it. A window on a screen smaller than its design opens within the
// screen's available area, with a minimum no larger than that area, and its
// content scrolls so that every control can be reached. Where the design
// fits, the window keeps its design size and minimum.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QScrollArea;
class QWidget;

namespace screenfit {

// A window's own sizes as designed (menu bar included, frame not).
struct Design
{
    QSize size;
    QSize minimum;
    QSize maximum; // empty: no maximum of its own
};

struct Placement
{
    QSize size;
    QSize minimum;
    bool fits = true; // the design fits as it is
};

// The sizes for a screen whose area for windows is available, with frame
// the platform's decoration around the window (as far as it is known) and
// scrollBar the width of a scroll bar. A side that does not fit is cut to
// the screen, and its minimum to half of it when the designed one would not
// fit; the other side gains room for the scroll bar the cut side brings.
Placement place(const Design &design, QMargins frame, QSize available, int scrollBar);

// Where a window whose frame is outer goes to lie inside available: its own
// place, moved as little as it takes (to the top left where it is larger).
QPoint inside(QRect outer, QRect available);

// Content in a frameless scroll area: the area grows it with the window,
// never below its minimum, and scrolls it when the window is smaller. The
// area itself takes no focus; a control that gets it is scrolled into view.
QScrollArea *scrolling(QWidget *content, QWidget *parent);

// Sizes window for the screen it opens on (fixed: that size only), centred
// in the screen's area when centre is set or when the design does not fit;
// once it has shown, and the platform knows its frame, it is fitted again
// should its frame reach past the screen's area. Gives the placement.
Placement fit(QWidget *window, const Design &design, bool centre, bool fixed);

} // namespace screenfit
