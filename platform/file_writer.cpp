/*
 * Writes a byte array to a randomly named temporary file and then renames it to the target. The
 * order matters: all bytes, then the old file's mode, then fsync and close, and the rename last,
 * so that errors surface while the target is still untouched. Each early return leaves the cleanup
 * to the destructor of Part.
 */
#include "platform/file_writer.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Reads errno, so it must be called before anything else can change it. In the returns below it
// runs before Part's destructor closes and unlinks.
QString lastError() { return QString::fromLocal8Bit(strerror(errno)); }

// The temporary file: removed again unless it took its name.
struct Part
{
    QByteArray path;
    int fd = -1;
    bool keep = false;
    ~Part()
    {
        if (fd >= 0)
            ::close(fd);
        if (!keep && !path.isEmpty())
            ::unlink(path.constData());
    }
};

} // namespace

WriteResult writeFile(const QString &path, const QByteArray &bytes, bool replace, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return WriteResult::Failed;
    };
    const QFileInfo target(path);
    // exists() follows links and is false for a dangling one, so the link itself is tested as
    // well.
    if (!replace && (target.exists() || target.isSymLink()))
        return WriteResult::Exists;

    Part part;
    // Using the target's own folder keeps the rename within one directory.
    const QByteArray folder = QFile::encodeName(target.absolutePath());
    for (int attempt = 0; part.fd < 0; ++attempt) {
        const QByteArray name = folder + "/.brindlecot-"
            + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".part";
        // 0666: the kernel takes off what the umask says, as for any new file.
        part.fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // O_EXCL makes a name already taken fail with EEXIST, which leads to another random name;
        // other errors end the loop at once. The path is recorded only after success, so a
        // stranger's file is never unlinked.
        if (part.fd >= 0)
            part.path = name;
        else if (errno != EEXIST || attempt > 100)
            return fail(lastError());
    }
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(part.fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(lastError());
        // A write may take only part: if 4 of 10 bytes go out, the next round offers 6 from offset
        // 4.
        done += n;
    }
    if (struct stat old; replace && ::stat(QFile::encodeName(path).constData(), &old) == 0 && S_ISREG(old.st_mode)
                         && ::fchmod(part.fd, old.st_mode & 0777) != 0)
        return fail(lastError());
    if (::fsync(part.fd) != 0)
        return fail(lastError());
    const int fd = part.fd;
    // Cleared before closing, so the destructor cannot close the same descriptor number twice.
    part.fd = -1;
    if (::close(fd) != 0)
        return fail(lastError());
    // The finished file takes its name in one step: never a half file under it.
    if (replace) {
        if (::rename(part.path.constData(), QFile::encodeName(path).constData()) != 0)
            return fail(lastError());
    } else if (QFile finished(QFile::decodeName(part.path)); !finished.rename(path)) {
        // Renaming never replaces: a file that appeared meanwhile stays.
        if (QFileInfo::exists(path))
            return WriteResult::Exists;
        return fail(finished.errorString());
    }
    part.keep = true;
    return WriteResult::Written;
}

} // namespace platform
