// Runs an outside program synchronously with an argument list (never a
// shell string) and a time-out after which it is killed.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {

struct ProgramResult
{
    QByteArray output;      // what the program wrote (see Output)
    bool started = false;   // false: the program could not be started
    bool timedOut = false;  // killed at the time-out
    int exitCode = -1;
    QString error;          // why it did not start or finish
};

enum class Output {
    Merged,      // standard output and standard error as one text
    StdoutOnly,  // standard error thrown away
};

// timeoutMs <= 0 waits without limit.
ProgramResult runProgram(const QString &program, const QStringList &arguments, int timeoutMs,
                         Output output = Output::Merged);

} // namespace platform
