// This process's resident memory as Linux reports it, for the benchmarks'
// peak-memory figures.
#pragma once

#include <QByteArray>
#include <QFile>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace bench {

// A line of /proc/self/status ("VmRSS", "VmHWM") in MB; -1 when unknown.
inline double statusMb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &l : f.readAll().split('\n'))
        if (l.startsWith(key))
            return l.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// Resident now, and the peak since the last resetPeak (or the start).
inline double residentMb() { return statusMb("VmRSS"); }
inline double peakMb() { return statusMb("VmHWM"); }

// Starts a new peak from what is resident now. Heap that earlier work left
// free is given back first, so it does not count towards the next peak.
inline void resetPeak()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

} // namespace bench
