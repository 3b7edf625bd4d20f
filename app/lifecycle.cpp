/*
 * Brings the application up in numbered steps and takes it down again, with helpers for the
 * archive timer's period and for quitting. The opening reads the settings and statements first,
 * since the later steps use them: the store's path comes from dbMessageIndex and the timer from
 * archiveEvery and archiveEveryUnit. Quit requests pass through requestQuit, where an installed
 * hook takes the place of the real exit. The closing relies on archiveTimer being null when no
 * timer was made.
 */
#include "app/lifecycle.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <limits>

#include "app/App.h"
#include "app/main_window.h"
#include "app/menubar.h"
#include "mailstore/store_db.h"
#include "platform/platform.h"

namespace {
startup::QuitHook g_quitHook = nullptr;
} // namespace

namespace startup {

qint64 archiveTimerPeriod(qint64 every, qint64 unit)
{
    if (every <= 0)
        return 0;
    const qint64 perUnit = unit > 0 ? qint64(3600) * 1000 : qint64(60) * 1000;
    // For hours the limit is 2147483647 / 3600000 = 596: 596 hours gives 2145600000 ms, while 597
    // is cut to the limit.
    const qint64 limit = std::numeric_limits<int>::max();
    // Compare before multiplying, so a huge setting cannot overflow either.
    if (every > limit / perUnit)
        return limit;
    return every * perUnit;
}

void setQuitHook(QuitHook hook) { g_quitHook = hook; }

void requestQuit(int code)
{
    if (g_quitHook) {
        g_quitHook(code);
        return;
    }
    QCoreApplication::exit(code);
}

} // namespace startup

// ---------------------------------------------------------------------------
// The opening and closing handlers.

void App::Event_Opening()
{
    // 1.
    appStarting = true;
    // 2.
    homeFolder = platform::applicationSupportDir() + QStringLiteral("/MailMaven/");
    // 3.
    errMsg.clear();
    Preferences(QStringLiteral("R"));
    // 4.
    loadStatements();
    // 5.
    mainwindow::show();
    // 6.
    osversionText = platform::osVersionText();
    // 7. A text they leave in errMsg is neither shown nor cleared here.
    getPathTesseract();
    getPathApacheTika();
    // 8.
    checkForNewVersion();
    // 9. The mail client's store.
    const QString index = homeFolder + dbMessageIndex;
    const QFileInfo indexInfo(index); // exists() follows links
    // An empty dbMessageIndex would leave the path of homeFolder itself, and a folder cannot be
    // opened as the store.
    if (dbMessageIndex.isEmpty() || !indexInfo.exists() || indexInfo.isDir()) {
        showMessage(QStringLiteral("No MailMaven data found on this Mac."), QString());
        startup::requestQuit(0);
        // Leaves before steps 10 to 14, so no timer is made and the archive is not connected.
        return;
    }
    {
        mailstore::StoreDb store; // released at the end of this block
        if (!store.openReadOnly(indexInfo.absoluteFilePath())) {
            // A store that exists but does not open is only reported; the opening goes on without
            // loading the mailboxes.
            showMessage(QStringLiteral("DB Connection Error: ") + store.error(), QString());
        } else {
            const QString msg = loadMBoxes();
            if (!msg.isEmpty()) {
                showMessage(msg, QString());
                startup::requestQuit(0);
            }
        }
    }
    // 10.
    if (QAction *log = HelpViewlog())
        log->setEnabled(false);
    logFile = brindlecotLogFile();
    if (QFileInfo::exists(logFile))
        if (QAction *log = HelpViewlog())
            log->setEnabled(true);
    // 11.
    archiveTimer = nullptr;
    const qint64 period = startup::archiveTimerPeriod(archiveEvery, archiveEveryUnit);
    if (period > 0) {
        auto *t = new QTimer(this);
        t->setObjectName(QStringLiteral("archiveTimer"));
        t->setSingleShot(false);
        // The cast loses nothing, as archiveTimerPeriod clamps to the largest int.
        t->setInterval(int(period));
        connect(t, &QTimer::timeout, this, [this, t] { archiveTimerAction(t); });
        t->start();
        archiveTimer = t;
    }
    // 12.
    appStarting = false;
    // 13.
    mainwindow::openConnection();
    // 14.
    setFileMenus();
}

void App::Event_Closing()
{
    // 1.
    Preferences(QStringLiteral("S"));
    // 2.
    if (archiveTimer) {
        // The ticks end before MySQLClose, so none can start archiving on a connection that is
        // being closed.
        archiveTimer->stop();
        disconnect(archiveTimer, &QTimer::timeout, this, nullptr);
    }
    // 3.
    MySQLClose();
}
