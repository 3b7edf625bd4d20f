#include "archiver/run_log.h"

#include <QDateTime>
#include <QSaveFile>

#include "platform/platform.h"

bool RunLog::open(const QString &path)
{
    m_file.setFileName(path);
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

bool trimLogFile(const QString &path, qsizetype maxPieces)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = f.readAll();
    f.close();
    // Pieces = line feeds + 1; find where the kept pieces start.
    const qsizetype pieces = text.count('\n') + 1;
    if (pieces <= maxPieces)
        return true;
    qsizetype drop = pieces - maxPieces;
    qsizetype pos = 0;
    while (drop-- > 0)
        pos = text.indexOf('\n', pos) + 1;
    // Written whole to a side file first: a crash mid-way keeps the old log.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(text.constData() + pos, text.size() - pos);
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
