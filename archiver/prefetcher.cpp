/*
 * Reads and parses message files on one worker thread while the run's thread asks for them by
 * index and takes them in ascending order. Requests wait in a queue, finished messages in a map,
 * both under one mutex. The worker pauses when the finished ones hold too many bytes, and take()
 * frees that room again.
 */
#include "archiver/prefetcher.h"

PreparedMessage prepareMessage(const QString &path)
{
    PreparedMessage p;
    p.file = readMessageFile(path);
    if (notArchivableReason(p.file, path).isEmpty()) {
        p.msg = mime::MimeMessage::parse(p.file.raw);
        p.body = p.msg.plainText().trimmed();
    }
    return p;
}

Prefetcher::Prefetcher(qint64 maxBytes) : m_maxBytes(maxBytes), m_thread([this] { work(); }) {}

Prefetcher::~Prefetcher()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // Waits for a file being read to be finished; requests still queued are not read.
    m_thread.join();
}

void Prefetcher::request(qsizetype index, const QString &path)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An index at or below the highest one asked for is ignored, so asking twice does not read
        // a file twice.
        if (index <= m_last)
            return;
        m_last = index;
        m_queue.emplace_back(index, path);
    }
    m_wake.notify_all();
}

bool Prefetcher::requested(qsizetype index) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return index <= m_last && (m_busy == index || m_results.count(index) > 0
                               || std::any_of(m_queue.begin(), m_queue.end(),
                                              [index](const auto &q) { return q.first == index; }));
}

PreparedMessage Prefetcher::take(qsizetype index)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Skipped messages' requests go unread; their results are let go.
    while (!m_queue.empty() && m_queue.front().first < index)
        m_queue.pop_front();
    for (auto it = m_results.begin(); it != m_results.end() && it->first < index;) {
        m_heldBytes -= it->second.file.raw.size();
        it = m_results.erase(it);
    }
    m_wake.notify_all();
    // For an index never requested no result would arrive and this wait would not end.
    m_done.wait(lock, [&] { return m_results.count(index) > 0; });
    auto node = m_results.extract(index);
    m_heldBytes -= node.mapped().file.raw.size();
    lock.unlock();
    m_wake.notify_all();
    return std::move(node.mapped());
}

void Prefetcher::reset()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_queue.clear();
    // The worker reads without the lock, so it compares this number afterwards to see that its
    // result belongs to the requests before the reset.
    ++m_generation;
    // A file being read now is dropped when it comes back.
    m_results.clear();
    m_heldBytes = 0;
    // Lets the next mailbox count its indexes from 0 again.
    m_last = -1;
}

void Prefetcher::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // The limit is tested before a file is read, so one message can carry the total past it.
        // With no results held the worker goes on whatever the limit, or a very small limit would
        // stop it for good.
        m_wake.wait(lock, [&] { return m_stop || (!m_queue.empty() && (m_heldBytes < m_maxBytes || m_results.empty())); });
        if (m_stop)
            return;
        auto [index, path] = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = index;
        const quint64 generation = m_generation;
        lock.unlock();
        PreparedMessage p = prepareMessage(path);
        lock.lock();
        m_busy = -1;
        if (generation == m_generation) {
            m_heldBytes += p.file.raw.size();
            m_results.emplace(index, std::move(p));
        }
        m_done.notify_all();
    }
}
