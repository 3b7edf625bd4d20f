// The log of one archive run: opened once, each line written as it arises,
// trimmed to its newest lines after the run.
#pragma once

#include <QFile>
#include <QString>

class RunLog
{
public:
    // Creates the file (nothing else written) or opens it for appending and
    // writes the separator block. False and error() when it cannot.
    bool open(const QString &path);
    // "yyyy-MM-dd HH:mm:ss" (local) followed by text, then a line feed.
    void write(const QString &text);
    void close();
    bool isOpen() const { return m_file.isOpen(); }
    QString error() const { return m_error; }

private:
    QFile m_file;
    QString m_error;
};

// Keeps the newest pieces between line feeds (the text after the last line
// feed counts as one). The file is rewritten only when pieces were dropped.
// False when it could not be read or written. The file is read chunkBytes
// at a time, so a log of any length takes no more memory than that.
bool trimLogFile(const QString &path, qsizetype maxPieces = 10000, qsizetype chunkBytes = 64 * 1024);

struct RunCounts
{
    qint64 newCount = 0, duplicates = 0, updates = 0, tooOld = 0;
    // "5 new / 2 duplicates (1 updates) / 0 too old."
    QString countsText() const;
    // The archive-now window's progress field: "12 / 3 (1) / 0".
    QString progressText() const;
};
