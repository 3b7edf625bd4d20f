/*
 * Settles before the web engine starts whether its sandbox can run, and later reports a render
 * process that dies. prepare() collects the facts through conditions(), has decide() turn them
 * into a switch, a note or a problem, and leaves the problem in g_problem for problem() to hand
 * out. decide() depends on its argument alone and changes nothing outside its result. watch() is
 * independent of that path and is attached to a page.
 */
#include "ui/main/view_engine.h"

#include <QByteArray>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>

#include <cerrno>
#include <cstdio>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "app/App.h"

namespace viewengine {

namespace {

// Empty until prepare() or setProblem() fills it, which reads as a view that can start.
QString g_problem;

#ifdef Q_OS_LINUX
bool writeFile(const char *path, const QByteArray &text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel accepts an id map in a single write only, so a short write counts as a failure
    // and is not continued.
    const bool ok = write(fd, text.constData(), size_t(text.size())) == text.size();
    close(fd);
    return ok;
}

// What the engine itself tries before it starts its namespace sandbox: a
// child in a new user namespace, its own ids mapped, all capabilities
// dropped, that can make a further user namespace.
bool namespacesUsable()
{
    // Built before the fork: the child then needs no allocation, and after unshare() getuid()
    // would no longer give the outer id until a map exists. For user 1000 the text is "1000 1000
    // 1", one id mapped onto itself.
    const QByteArray uidMap = QByteArray::number(uint(getuid())) + ' ' + QByteArray::number(uint(getuid())) + " 1\n";
    const QByteArray gidMap = QByteArray::number(uint(getgid())) + ' ' + QByteArray::number(uint(getgid())) + " 1\n";
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (unshare(CLONE_NEWUSER) != 0)
            _exit(1);
        // An unprivileged process may write gid_map only after setgroups is denied. The result is
        // not checked here, because a denial that was needed and failed makes the gid_map write
        // fail next.
        writeFile("/proc/self/setgroups", "deny");
        if (!writeFile("/proc/self/gid_map", gidMap) || !writeFile("/proc/self/uid_map", uidMap))
            _exit(2);
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (syscall(SYS_capset, &header, data) != 0)
            _exit(3);
        // _exit() keeps the child from running the parent's exit handlers or flushing its copied
        // output buffers.
        _exit(unshare(CLONE_NEWUSER) == 0 ? 0 : 4);
    }
    int status = 0;
    // A signal can interrupt the wait, which is then taken up again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

bool sandboxSwitchedOff(int argc, char **argv)
{
    // Being set is enough, whatever the value: "0" counts as switched off too.
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        return true;
    if (qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox"))
        return true;
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--no-sandbox") == 0)
            return true;
    return false;
}

Conditions conditions(int argc, char **argv)
{
    Conditions c;
    c.sandboxOffAlready = sandboxSwitchedOff(argc, argv);
#ifdef Q_OS_LINUX
    c.root = getuid() == 0 || geteuid() == 0;
    // Where the probe is skipped, namespacesUsable keeps its default of true; decide() reads it
    // only after the root and sandbox-off cases have returned.
    if (!c.root && !c.sandboxOffAlready)
        c.namespacesUsable = namespacesUsable();
#endif
    return c;
}

QString terminationText(QWebEnginePage::RenderProcessTerminationStatus status, int code)
{
    switch (status) {
    case QWebEnginePage::CrashedTerminationStatus:
        return QStringLiteral("it crashed (code %1)").arg(code);
    case QWebEnginePage::KilledTerminationStatus:
        return QStringLiteral("it was killed (signal %1)").arg(code);
    default:
        return QStringLiteral("it ended with code %1").arg(code);
    }
}

} // namespace

Decision decide(const Conditions &c)
{
    Decision d;
    // Tested before root, so a root run whose sandbox is already off gets neither a note nor a
    // second switch.
    if (c.sandboxOffAlready)
        return d;
    if (c.root) {
        d.disableSandbox = true;
        d.note = QStringLiteral("Brindlecot runs as root: the message view starts without the web engine's sandbox "
                                "(scripts stay off and nothing remote loads).");
        return d;
    }
    if (!c.namespacesUsable)
        d.problem = QStringLiteral("The message view cannot start: the web engine's sandbox needs user namespaces, "
                                   "which this system does not grant. Messages can still be searched and exported, "
                                   "and their attachments saved.");
    return d;
}

void prepare(int argc, char **argv)
{
    const Decision d = decide(conditions(argc, argv));
    if (d.disableSandbox)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    for (const QString &text : {d.note, d.problem})
        if (!text.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(text));
    g_problem = d.problem;
}

QString problem() { return g_problem; }

void setProblem(const QString &text) { g_problem = text; }

void watch(QWebEnginePage *page)
{
    // The page is also the context object, so the connection ends with it and the captured pointer
    // is not used after its destruction.
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                     [page](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                         // One flag serves all watched pages, not one for each.
                         static bool told = false;
                         // Comes before the status test so that a normal end clears the mark as
                         // well; left in place, it would silence a later crash.
                         if (page->property(kEndedOnPurpose).toBool()) {
                             page->setProperty(kEndedOnPurpose, QVariant());
                             return;
                         }
                         if (status == QWebEnginePage::NormalTerminationStatus || told)
                             return;
                         told = true;
                         const QString text = QStringLiteral("The message view stopped: its web engine process "
                                                             "ended (%1). Selecting a message starts it again.")
                                                  .arg(terminationText(status, code));
                         std::fprintf(stderr, "%s\n", qPrintable(text));
                         // Not inside the engine's own signal.
                         QTimer::singleShot(0, [text] {
                             if (App *app = App::instance())
                                 app->showMessage(text, QString());
                         });
                     });
}

} // namespace viewengine
