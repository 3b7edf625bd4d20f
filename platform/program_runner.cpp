#include "platform/program_runner.h"

#include <QProcess>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace platform {

ProgramResult runProgram(const QString &program, const QStringList &arguments, int timeoutMs, Output output)
{
    ProgramResult r;
    if (program.isEmpty()) {
        r.error = QStringLiteral("no program given");
        return r;
    }
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    if (output == Output::Merged)
        p.setProcessChannelMode(QProcess::MergedChannels);
    else
        p.setStandardErrorFile(QProcess::nullDevice());
    p.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_UNIX
    // Own process group, so a launcher script and the program it started
    // (java behind a tika wrapper) are killed together at the time-out.
    // None of our descriptors reaches the program: a Tika that outlives a
    // killed run would otherwise hold its archive session and row locks.
    p.setChildProcessModifier([] {
        ::setpgid(0, 0);
#ifdef CLOSE_RANGE_CLOEXEC
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
            return;
#endif
        for (int fd = 3; fd < 4096; ++fd) {
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0)
                ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    });
#endif
    p.start(QIODevice::ReadOnly);
    if (!p.waitForStarted(10000)) {
        r.error = p.errorString();
        return r;
    }
    r.started = true;
    if (!p.waitForFinished(timeoutMs > 0 ? timeoutMs : -1)) {
        if (p.state() != QProcess::NotRunning) {
            r.timedOut = true;
            r.error = QStringLiteral("timed out after %1 ms").arg(timeoutMs);
#ifdef Q_OS_UNIX
            if (p.processId() > 0)
                ::kill(-pid_t(p.processId()), SIGKILL);
#endif
            p.kill();
            p.waitForFinished(5000);
        }
    }
    r.output = p.readAll();
    if (!r.timedOut) {
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        if (p.exitStatus() != QProcess::NormalExit)
            r.error = QStringLiteral("the program crashed");
    }
    return r;
}

} // namespace platform
