// Reads and parses the message files a run is about to store, in order, on
// one worker thread, a few messages ahead of the run, so the run's own
// thread only talks to the archive.
#pragma once

#include <QString>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "archiver/message_file.h"
#include "mime/mime_message.h"

struct PreparedMessage
{
    MessageFile file;
    mime::MimeMessage msg;
    QString body; // the message's plain text, trimmed
};

// Reads, parses and extracts the body of the file at path (the same as the
// worker does).
PreparedMessage prepareMessage(const QString &path);

class Prefetcher
{
public:
    // The worker holds at most `maxBytes` of read messages not yet taken.
    explicit Prefetcher(qint64 maxBytes = 64 * 1024 * 1024);
    ~Prefetcher();
    Prefetcher(const Prefetcher &) = delete;
    Prefetcher &operator=(const Prefetcher &) = delete;

    // Asks for message `index` (ascending across calls until reset()).
    void request(qsizetype index, const QString &path);
    bool requested(qsizetype index) const;
    // The message at `index`, waiting for it; what was asked for before it
    // is dropped. Only for a requested index.
    PreparedMessage take(qsizetype index);
    // Drops every request and result (a new mailbox).
    void reset();

private:
    void work();

    const qint64 m_maxBytes;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake; // the worker: a request, room, or the end
    std::condition_variable m_done; // the run: a result
    std::deque<std::pair<qsizetype, QString>> m_queue;
    std::map<qsizetype, PreparedMessage> m_results;
    qsizetype m_busy = -1;  // the index being read now
    qsizetype m_last = -1;  // the highest index asked for
    qint64 m_heldBytes = 0;
    quint64 m_generation = 0;
    bool m_stop = false;
    std::thread m_thread;
};
