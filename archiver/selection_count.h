// The archive-now window's count of its selection, on a thread of its own:
// a large store takes a while to count, and the window answers meanwhile.
// One count runs at a time. A request during a count stops it and counts
// again with the newest values, so only the count of the range last asked
// for is reported.
#pragma once

#include <QObject>

#include <atomic>
#include <memory>

#include "mailstore/store_reader.h"

class QThread;

class SelectionCounter : public QObject
{
    Q_OBJECT
public:
    explicit SelectionCounter(QObject *parent = nullptr);
    // Stops a running count and waits for its thread.
    ~SelectionCounter() override;

    void request(const mailstore::SelectionSource &source);
    // A count is running or waiting to run.
    bool busy() const { return m_thread != nullptr; }

Q_SIGNALS:
    // On the thread of this object, for the newest request only.
    void counted(const mailstore::SelectionCount &result);

private:
    void start();
    void finished();

    std::unique_ptr<QThread> m_thread;
    std::shared_ptr<mailstore::SelectionCount> m_result;
    std::atomic<bool> m_stop{false};
    mailstore::SelectionSource m_next;
    bool m_pending = false;
};
