/*
 * Ties a caller's busy flag and a list of actions to the guard's lifetime; m_busy stays null when
 * the flag was already set, so the destructor then touches nothing.
 */
#include "app/run_guard.h"

#include <QAction>

#include "platform/platform.h"

RunGuard::RunGuard(bool &busy, const QList<QAction *> &items, bool waitCursor)
{
    if (busy)
        return;
    busy = true;
    m_busy = &busy;
    for (QAction *a : items) {
        if (!a)
            continue;
        a->setEnabled(false);
        m_items.append(a);
    }
    if (waitCursor)
        platform::setWaitCursor(true);
}

RunGuard::~RunGuard()
{
    if (!m_busy)
        return;
    *m_busy = false;
    for (const QPointer<QAction> &a : std::as_const(m_items))
        if (a)
            a->setEnabled(true);
    platform::setWaitCursor(false);
}
