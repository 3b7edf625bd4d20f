// What a run holds while it goes: its in-progress flag, the menu items it
// turns off and the wait cursor. The destructor gives all of them back, so
// an early return or an exception cannot leave the program "busy", its
// menus off or the wait cursor up.
#pragma once

#include <QList>
#include <QPointer>

class QAction;

class RunGuard
{
public:
    // Takes busy unless it is already set (then the guard holds nothing,
    // see held()); turns items off and, with waitCursor, shows the wait
    // cursor. On release busy is cleared, the items are turned on and the
    // pointer is restored.
    RunGuard(bool &busy, const QList<QAction *> &items, bool waitCursor = false);
    ~RunGuard();
    RunGuard(const RunGuard &) = delete;
    RunGuard &operator=(const RunGuard &) = delete;

    bool held() const { return m_busy != nullptr; }

private:
    bool *m_busy = nullptr;
    QList<QPointer<QAction>> m_items;
};
