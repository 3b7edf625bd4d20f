#include "archiver/selection_count.h"

#include <QThread>

SelectionCounter::SelectionCounter(QObject *parent) : QObject(parent) {}

SelectionCounter::~SelectionCounter()
{
    m_stop = true;
    if (m_thread)
        m_thread->wait();
}

void SelectionCounter::request(const mailstore::SelectionSource &source)
{
    m_next = source;
    m_pending = true;
    if (m_thread) {
        m_stop = true; // its result is dropped; the newest starts when it ends
        return;
    }
    start();
}

void SelectionCounter::start()
{
    m_pending = false;
    m_stop = false;
    auto result = std::make_shared<mailstore::SelectionCount>();
    m_result = result;
    const mailstore::SelectionSource source = m_next;
    std::atomic<bool> *stop = &m_stop; // this object waits for the thread before it goes
    m_thread.reset(QThread::create([source, result, stop] { *result = mailstore::countSelection(source, stop); }));
    connect(m_thread.get(), &QThread::finished, this, &SelectionCounter::finished, Qt::QueuedConnection);
    m_thread->start();
}

void SelectionCounter::finished()
{
    // Emitted just before the thread ends: let it end before it goes.
    m_thread->wait();
    m_thread.reset();
    if (m_pending) {
        start();
        return;
    }
    const mailstore::SelectionCount result = *m_result;
    m_result.reset();
    Q_EMIT counted(result);
}
