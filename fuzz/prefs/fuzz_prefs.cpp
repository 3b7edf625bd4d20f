// Any bytes as the settings file: reading never fails hard, and what was read
// comes back unchanged after writing it and reading it again.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/App.h"
#include "app/preferences.h"
#include "platform/credential_store.h"

namespace {

// Set once before the first input and not deleted, because the environment variables point into
// this folder for the whole run.
QTemporaryDir *g_home = nullptr;

// The settings that must survive a save and a read. The defaulted comparison takes in each member,
// so a field added here also has to be filled in valuesOf.
struct Values
{
    qint64 n[10];
    QStringList mysql, ssh, mbxMM, mbxBRC, cols;
    QString tesseract, tika;
    bool operator==(const Values &) const = default;
};

Values valuesOf(const App &a)
{
    Values v{{a.autoAddNewMbx, a.maxCharsImport, a.skipAttachments, a.skipInlineAttachments,
              a.archiveEvery, a.archiveEveryUnit, a.archiveBetween1, a.archiveBetween2,
              a.keepPeriod, a.keepPeriodUnit},
             a.MySQL.mid(0, 7), a.SSH.mid(0, 6), a.mailBoxesMM, a.mailBoxesBRC, a.showCols,
             a.pathToTesseract, a.pathToTika};
    // The SSH password is kept only when the user asked for it.
    if (v.ssh.value(4) != QLatin1String("1") && v.ssh.size() > 3)
        v.ssh[3].clear();
    return v;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    g_home = new QTemporaryDir;
    const QByteArray h = g_home->path().toLocal8Bit();
    // Set before the application object exists and before a prefs path is asked for, so the test
    // works on files in the temporary home, not on the user's own settings.
    setenv("HOME", h.constData(), 1);
    setenv("XDG_DATA_HOME", (h + "/share").constData(), 1);
    setenv("XDG_STATE_HOME", (h + "/state").constData(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/config").constData(), 1);
    new QCoreApplication(*argc, *argv);
    // Empty handlers, so a damaged settings file cannot hold up the run with a message.
    prefs::setPlainMessageBox([](const QString &) {});
    prefs::setUserNotice([](const QString &) {});
    QDir().mkpath(prefs::folderPath());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        // The block closes the file, so all bytes are on disk before App reads them.
        QFile f(prefs::filePath());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            __builtin_trap();
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    // Shared by both App objects, so a secret saved by the first can be read by the second; new
    // for each input, so nothing carries over.
    auto store = std::make_shared<MemoryCredentialStore>();
    Values first;
    {
        App app;
        app.credentials = store;
        app.Preferences(QStringLiteral("R"));
        if (app.MySQL.size() < 7 || app.SSH.size() < 6 || app.showCols.isEmpty())
            __builtin_trap();
        // Taken before the save, so a value that saving itself changes shows up as a difference.
        first = valuesOf(app);
        app.Preferences(QStringLiteral("S"));
        if (!app.prefsError.isEmpty())
            __builtin_trap();
    }
    // A fresh object, so its values can come only from defaults, the file and the shared store.
    App back;
    back.credentials = store;
    back.Preferences(QStringLiteral("R"));
    if (!(valuesOf(back) == first))
        __builtin_trap();
    return 0;
}
