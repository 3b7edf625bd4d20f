/*
 * Appends time-stamped lines to a log file, cuts such a file down to its newest lines, and formats
 * the run counters as text. write() has an effect only after a successful open(), and flushes so
 * that each line leaves the buffer at once. trimLogFile works from a path alone: one pass counts
 * line feeds, a second finds where the kept part starts, a third copies it.
 */
#include "archiver/run_log.h"

#include <QDateTime>
#include <QSaveFile>

#include <algorithm>

#include "platform/platform.h"

bool RunLog::open(const QString &path)
{
    m_file.setFileName(path);
    // Asked before opening, because opening creates the file and a new log would then get a
    // separator too.
    const bool existed = m_file.exists();
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        m_error = m_file.errorString();
        return false;
    }
    if (existed)
        m_file.write("\n" + QByteArray(80, '-') + "\n\n");
    m_file.flush();
    return true;
}

void RunLog::write(const QString &text)
{
    if (!m_file.isOpen())
        return;
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + platform::singleLine(text) + u'\n';
    m_file.write(line.toUtf8());
    m_file.flush();
}

void RunLog::close()
{
    m_file.close();
}

bool trimLogFile(const QString &path, qsizetype maxPieces, qsizetype chunkBytes)
{
    // Read in pieces of chunkBytes, never whole: after a long run the log
    // holds a line per message, and the memory would grow with the run.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    chunkBytes = std::max<qsizetype>(1, chunkBytes);
    QByteArray chunk(chunkBytes, Qt::Uninitialized);
    // Pieces = line feeds + 1.
    qsizetype feeds = 0;
    for (qint64 got; (got = f.read(chunk.data(), chunkBytes)) > 0;)
        feeds += QByteArrayView(chunk.constData(), got).count('\n');
    if (f.error() != QFileDevice::NoError)
        return false;
    if (feeds + 1 <= maxPieces)
        return true;
    // The kept pieces start after line feed number (pieces - maxPieces).
    qsizetype drop = feeds + 1 - maxPieces;
    // With "a\nb\nc\n" and maxPieces 2 there are 3 feeds, so 4 pieces and drop 2: start lands on
    // "c", and the empty piece after the last feed is the second one kept.
    qint64 start = -1;
    if (!f.seek(0))
        return false;
    for (qint64 at = 0, got; start < 0 && (got = f.read(chunk.data(), chunkBytes)) > 0; at += got) {
        for (qint64 i = 0; i < got; ++i) {
            if (chunk[i] == '\n' && --drop == 0) {
                start = at + i + 1;
                break;
            }
        }
    }
    if (start < 0 || !f.seek(start))
        return false;
    // Written whole to a side file first: a crash mid-way keeps the old log.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    // A short write returns without commit(), and the QSaveFile destructor then discards the side
    // file.
    for (qint64 got; (got = f.read(chunk.data(), chunkBytes)) > 0;)
        if (out.write(chunk.constData(), got) != got)
            return false;
    // A read error ends the loop just as the end of the file does; unchecked, a shortened copy
    // would replace the log.
    if (f.error() != QFileDevice::NoError) {
        out.cancelWriting();
        return false;
    }
    f.close();
    return out.commit();
}

QString RunCounts::countsText() const
{
    return QString::number(newCount) + QStringLiteral(" new / ") + QString::number(duplicates)
        + QStringLiteral(" duplicates (") + QString::number(updates) + QStringLiteral(" updates) / ")
        + QString::number(tooOld) + QStringLiteral(" too old.");
}

QString RunCounts::progressText() const
{
    return QString::number(newCount) + QStringLiteral(" / ") + QString::number(duplicates)
        + QStringLiteral(" (") + QString::number(updates) + QStringLiteral(") / ")
        + QString::number(tooOld);
}
