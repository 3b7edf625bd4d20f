// ui/common/ holds what the windows of several folders share; none of it
// knows a particular window.
// What our dialogs share: the shared menu bar, a content area of a fixed
// size below it, and closing once, however the close comes, with the File
// items handed back afterwards.
#pragma once

#include <QDialog>

#include "app/menubar.h"

class MenuDialog : public QDialog, public MenuAccessors
{
    Q_OBJECT
public:
    bool closed() const { return m_closed; }
    // The first close hides the window with r, runs Event_Closing and
    // deletes the window later; any further close does nothing.
    void done(int r) override;
    // The closing handler: the File items follow the settings again.
    virtual void Event_Closing();

protected:
    explicit MenuDialog(const QString &name);
    QMenuBar *accessorMenuBar() const override { return m_bar; }
    // Puts the shared menu bar (when there is one) on the window.
    void installMenuBar();
    // A content area of width x height, added to the window's layout.
    QWidget *addContent(int width, int height);
    // The same in a scroll area, for a window that may be larger than the
    // screen (screen_fit.h); the content's own size limits are the caller's.
    QWidget *addScrollingContent(int width, int height);
    // Marks the window closed; false when it already was.
    bool beginClosing();

    QMenuBar *m_bar = nullptr;
    bool m_closed = false;
};
