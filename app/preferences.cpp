/*
 * Loads App's settings from a line-based text file and saves them back. App::Preferences makes
 * sure the folder exists, then mode "R" runs readPrefs and "S" runs writePrefs. The reader takes
 * the second and third lines by position and the rest by section header, then asks the credential
 * store for passwords the file lacks. The writer builds the text with fileText, passes the
 * passwords to the store and replaces the file in one step. Both use padLists, because the MySQL
 * and SSH lists are read by fixed index. writeFileAlone shares fileText but leaves the store and
 * the user alone.
 */
#include "app/preferences.h"

#include "app/App.h"
#include "platform/credential_store.h"
#include "platform/platform.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

namespace prefs {

namespace {
// An empty sink means the default route; plainMessageBox and tellUser test for it at every call.
Sink g_plainMessageBox;
Sink g_userNotice;

// headerOf turns an index in this table into a Section, so the two must keep the same order:
// "[ssh]" at index 2 is Ssh.
const char *const kHeaders[] = {"[mmmboxes]", "[mysql]", "[ssh]", "[columssel]", "[tesseract]", "[tika]", "[brmboxes]"};
enum Section { None = -1, MmMboxes, MySql, Ssh, ColumsSel, Tesseract, Tika, BrMboxes };

Section headerOf(const QString &line)
{
    // The whole line has to match apart from case. A header with a blank before or after it counts
    // as a value of the section before.
    for (int i = 0; i < int(std::size(kHeaders)); ++i)
        if (line.compare(QLatin1String(kHeaders[i]), Qt::CaseInsensitive) == 0)
            return Section(i);
    return None;
}

// Both the length the lists are padded to and the number of lines fileText writes, so entries
// beyond it are not saved.
constexpr int kMySqlEntries = 7;
constexpr int kSshEntries = 6;
} // namespace

// The store finds a password by service and account together. Changing any of these texts leaves
// passwords saved earlier out of reach.
QString credentialService() { return QStringLiteral("Brindlecot"); }
QString mysqlAccount() { return QStringLiteral("archive database password"); }
QString sshAccount() { return QStringLiteral("SSH password"); }

QString folderPath() { return QDir(platform::applicationSupportDir()).filePath(QStringLiteral("Kestrune")); }
QString filePath() { return QDir(folderPath()).filePath(QStringLiteral("brind-prefs.ini")); }

QString encode(const QString &value)
{
    // "A" becomes "QQ==" and then "51513D3D". The result holds nothing but 0-9 and A-F, so a value
    // with line breaks still fits on one line and cannot pass for a section header.
    return QString::fromLatin1(value.toUtf8().toBase64().toHex().toUpper());
}

QString decode(const QString &line)
{
    return QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromHex(line.toLatin1())));
}

QStringList defaultShowCols()
{
    return QStringLiteral("1,1,1,0,1,0,1,1,1,0,0,0,0,0,0,0,0").split(QLatin1Char(','));
}

QByteArray defaultFile()
{
    // Each header is followed by one value line, and the last empty line closes the file. Reading
    // this back gives mailBoxesMM and mailBoxesBRC one empty entry each.
    const QStringList lines = {
        QString(), QStringLiteral("0|10000|1|0"), QStringLiteral("0,1|50,3|0,0"),
        QStringLiteral("[mmmboxes]"), QString(), QStringLiteral("[mysql]"), QString(),
        QStringLiteral("[ssh]"), QString(), QStringLiteral("[columssel]"), defaultShowCols().join(QLatin1Char(',')),
        QStringLiteral("[tesseract]"), QString(), QStringLiteral("[tika]"), QString(),
        QStringLiteral("[brmboxes]"), QString(), QString()};
    QByteArray out;
    for (const QString &l : lines)
        out += l.toUtf8() + '\n';
    return out;
}

// "a\r\n\nb" gives "a", an empty line and "b". Empty lines are kept because the settings file is
// read by line position.
QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines.append(text.mid(start, i - start));
        // Skips the LF of a CR LF pair; counted separately, it would add an empty line and shift
        // the lines after it.
        if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

// Cuts the text after an optional sign and the digits that follow, then converts that part: "
// 12abc" gives 12 and "-5x" gives -5. A lone sign, no digits or a number too large for qint64
// gives 0.
qint64 toWholeNumber(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    if (i < t.size() && (t.at(i) == QLatin1Char('-') || t.at(i) == QLatin1Char('+')))
        ++i;
    while (i < t.size() && t.at(i) >= QLatin1Char('0') && t.at(i) <= QLatin1Char('9'))
        ++i;
    bool ok = false;
    const qint64 v = t.left(i).toLongLong(&ok);
    return ok ? v : 0;
}

void setPlainMessageBox(Sink sink) { g_plainMessageBox = std::move(sink); }
void setUserNotice(Sink sink) { g_userNotice = std::move(sink); }

} // namespace prefs

namespace {

using prefs::Section;

// Lists that the rest of the program reads by index are never left short.
void padLists(App &app)
{
    while (app.MySQL.size() < prefs::kMySqlEntries)
        app.MySQL.append(QString());
    while (app.SSH.size() < prefs::kSshEntries)
        app.SSH.append(QString());
    const QStringList defaults = prefs::defaultShowCols();
    // Flags already present stay, and just the missing positions take their defaults: a list of 3
    // flags gets entries 3 to 16.
    for (qsizetype i = app.showCols.size(); i < defaults.size(); ++i)
        app.showCols.append(defaults.at(i));
}

void plainMessageBox(const QString &text)
{
    if (prefs::g_plainMessageBox) {
        prefs::g_plainMessageBox(text);
        return;
    }
    // A message box needs a QApplication; under a plain QCoreApplication, or with no application
    // object, the text goes to the warning output.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QMessageBox::critical(nullptr, QStringLiteral("Brindlecot"), text);
    else
        qWarning("%s", qPrintable(text));
}

void tellUser(App &app, const QString &text)
{
    if (prefs::g_userNotice)
        prefs::g_userNotice(text);
    else
        app.showMessage(text, QString());
}

// Once per run the user learns that passwords cannot be kept.
void tellNoStore(App &app)
{
    if (app.credentialNoticeGiven)
        return;
    app.credentialNoticeGiven = true;
    tellUser(app, App::ltNoCredentialStore());
}

CredentialStore &store(App &app)
{
    // Created on first use and then kept in App. A store already set there is used as it is.
    if (!app.credentials)
        app.credentials = CredentialStore::makeDefault();
    return *app.credentials;
}

// An empty password is not kept as a secret: the entry is removed instead,
// unless the store did not answer when it was read (unread): then the empty
// field only means we never learnt it, and the stored one stays.
void storeSecret(App &app, const QString &account, const QString &secret, bool &unread)
{
    if (secret.isEmpty() && unread)
        return;
    CredentialStore &cs = store(app);
    const auto st = secret.isEmpty() ? cs.remove(prefs::credentialService(), account)
                                     : cs.set(prefs::credentialService(), account, secret);
    // Only a password that could not be kept is worth the notice; a removal that found no store
    // passes silently.
    if (st == CredentialStore::Status::Unavailable && !secret.isEmpty())
        tellNoStore(app);
    // The store now agrees with the field, so from here on an empty field again means that the
    // entry is to be removed.
    if (st == CredentialStore::Status::Ok)
        unread = false;
}

void fileError(App &app, const QString &what, const QString &path, const QString &reason)
{
    // The text also stays in prefsError, where it can be read until the next App::Preferences call
    // clears it.
    app.prefsError = what + QStringLiteral(" ") + QDir::toNativeSeparators(path) + QStringLiteral(": ") + reason;
    qWarning("%s", qPrintable(app.prefsError));
    app.writeLog(app.prefsError);
    tellUser(app, app.prefsError);
}

// Replaces the file as a whole: a failure half-way leaves the old one intact.
bool writeWhole(App &app, const QString &path, const QByteArray &data)
{
    QSaveFile f(path);
    // QSaveFile writes to a temporary file, and commit puts it in place of the old one. A short
    // write counts as a failure, so commit is not reached with part of the data.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit()) {
        // Taken before cancelWriting, so that the text describes the step that failed.
        const QString reason = f.errorString();
        f.cancelWriting();
        fileError(app, QStringLiteral("Could not write the settings file"), path, reason);
        return false;
    }
    return true;
}

// A missing file is first written with the defaults and then read like any other, so a first start
// takes the same path as later ones.
void readPrefs(App &app, const QString &path)
{
    // Whatever fails here, the lists read by index are never left short.
    if (!QFileInfo::exists(path) && !writeWhole(app, path, prefs::defaultFile())) {
        padLists(app);
        return;
    }
    QFile f(path);
    QByteArray bytes;
    if (f.open(QIODevice::ReadOnly))
        bytes = f.readAll();
    // Covers a failed open as well as an error part-way through, so an incomplete read is never
    // parsed as settings.
    if (!f.isOpen() || f.error() != QFileDevice::NoError) {
        fileError(app, QStringLiteral("Could not read the settings file"), path, f.errorString());
        padLists(app);
        return;
    }
    f.close();
    const QStringList lines = prefs::splitLines(QString::fromUtf8(bytes));

    // Line 2: missing fields are filled by position.
    QStringList l2 = lines.value(1).split(QLatin1Char('|'));
    l2 << QStringLiteral("10000") << QStringLiteral("1") << QStringLiteral("0");
    app.autoAddNewMbx = prefs::toWholeNumber(l2.at(0));
    app.maxCharsImport = prefs::toWholeNumber(l2.at(1));
    app.skipAttachments = prefs::toWholeNumber(l2.at(2));
    app.skipInlineAttachments = prefs::toWholeNumber(l2.at(3));

    // Line 3: three pairs.
    QStringList l3 = lines.value(2).split(QLatin1Char('|'));
    l3 << QStringLiteral("50,3") << QStringLiteral("0,0");
    const QStringList every = l3.at(0).split(QLatin1Char(','));
    const QStringList keep = l3.at(1).split(QLatin1Char(','));
    const QStringList between = l3.at(2).split(QLatin1Char(','));
    // value() gives an empty text for a missing half of a pair, which toWholeNumber turns into 0.
    app.archiveEvery = prefs::toWholeNumber(every.value(0));
    app.archiveEveryUnit = prefs::toWholeNumber(every.value(1));
    // Units outside the known range fall back to the highest one: "7,4" is read as 7 with unit 1.
    // keepPeriodUnit is treated the same way, with 3 as its highest.
    if (app.archiveEveryUnit > 1 || app.archiveEveryUnit < 0)
        app.archiveEveryUnit = 1;
    app.keepPeriod = prefs::toWholeNumber(keep.value(0));
    app.keepPeriodUnit = prefs::toWholeNumber(keep.value(1));
    if (app.keepPeriodUnit > 3 || app.keepPeriodUnit < 0)
        app.keepPeriodUnit = 3;
    app.archiveBetween1 = prefs::toWholeNumber(between.value(0));
    app.archiveBetween2 = prefs::toWholeNumber(between.value(1));

    // Reading twice must not shift the indexes, so the lists start empty.
    app.mailBoxesMM.clear();
    app.MySQL.clear();
    app.SSH.clear();
    app.mailBoxesBRC.clear();

    // Sections: the file's last line is never a value (the writer's closing empty line).
    Section current = prefs::None;
    // Sections start at the fourth line. Lines before the first header are ignored.
    for (qsizetype i = 3; i + 1 < lines.size(); ++i) {
        const QString &line = lines.at(i);
        const Section h = prefs::headerOf(line);
        if (h != prefs::None) {
            current = h;
            continue;
        }
        switch (current) {
        case prefs::None: break;
        case prefs::MmMboxes: app.mailBoxesMM.append(prefs::decode(line)); break;
        case prefs::MySql: app.MySQL.append(prefs::decode(line)); break;
        case prefs::Ssh: app.SSH.append(prefs::decode(line)); break;
        case prefs::BrMboxes: app.mailBoxesBRC.append(prefs::decode(line)); break;
        case prefs::ColumsSel:
            // Splitting an empty text would give one empty entry, and the isEmpty() test further
            // down would then miss the case and not bring in the defaults.
            app.showCols = line.isEmpty() ? QStringList() : line.split(QLatin1Char(','));
            break;
        // The two paths are stored as plain text, unlike the encoded lists. If a section holds
        // several lines, the last one counts.
        case prefs::Tesseract: app.pathToTesseract = line; break;
        case prefs::Tika: app.pathToTika = line; break;
        }
    }

    // The password checks below read MySQL up to index 3 and SSH up to index 4, so both lists need
    // their full length here even if the file's sections were short.
    while (app.MySQL.size() < prefs::kMySqlEntries)
        app.MySQL.append(QString());
    while (app.SSH.size() < prefs::kSshEntries)
        app.SSH.append(QString());

    // A password still in the file wins; the next write moves it to the store.
    CredentialStore &cs = store(app);
    app.mysqlSecretUnread = false;
    app.sshSecretUnread = false;
    if (app.MySQL.at(3).isEmpty()) {
        QString secret;
        const auto st = cs.get(prefs::credentialService(), prefs::mysqlAccount(), secret);
        if (st == CredentialStore::Status::Ok)
            app.MySQL[3] = secret;
        // Remembers that the field is empty because the store did not answer, so that storeSecret
        // does not take it for a cleared password and remove the entry.
        app.mysqlSecretUnread = st == CredentialStore::Status::Unavailable;
        // The default file leaves entry 2 empty, so a first start without a store shows no notice
        // here.
        if (app.mysqlSecretUnread && !app.MySQL.at(2).isEmpty())
            tellNoStore(app);
    }
    // Entry 4 holds the choice to keep the SSH password; unless it is "1", the store is not asked.
    if (app.SSH.at(4) == QLatin1String("1") && app.SSH.at(3).isEmpty()) {
        QString secret;
        const auto st = cs.get(prefs::credentialService(), prefs::sshAccount(), secret);
        if (st == CredentialStore::Status::Ok)
            app.SSH[3] = secret;
        app.sshSecretUnread = st == CredentialStore::Status::Unavailable;
        if (app.sshSecretUnread)
            tellNoStore(app);
    }

    if (app.showCols.isEmpty())
        app.showCols = prefs::defaultShowCols();
    padLists(app);
}

// The file's text.
QByteArray fileText(App &app)
{
    // The loops below read the MySQL and SSH lists by index up to the fixed counts.
    padLists(app);
    QByteArray out;
    auto line = [&out](const QString &text) { out += text.toUtf8() + '\n'; };

    // The reader skips the first line and expects the numbers on the second and third, so this
    // empty line has to stay.
    line(QString());
    line(QStringLiteral("%1|%2|%3|%4")
             .arg(app.autoAddNewMbx)
             .arg(app.maxCharsImport)
             .arg(app.skipAttachments)
             .arg(app.skipInlineAttachments));
    line(QStringLiteral("%1,%2|%3,%4|%5,%6")
             .arg(app.archiveEvery)
             .arg(app.archiveEveryUnit)
             .arg(app.keepPeriod)
             .arg(app.keepPeriodUnit)
             .arg(app.archiveBetween1)
             .arg(app.archiveBetween2));
    line(QStringLiteral("[mmmboxes]"));
    for (const QString &e : app.mailBoxesMM)
        line(prefs::encode(e));
    // The passwords never go into the file: their lines stay empty.
    line(QStringLiteral("[mysql]"));
    // Entry 3 still takes up a line, so the entries after it keep their indexes when the file is
    // read.
    for (int i = 0; i < prefs::kMySqlEntries; ++i)
        line(i == 3 ? QString() : prefs::encode(app.MySQL.at(i)));
    line(QStringLiteral("[ssh]"));
    for (int i = 0; i < prefs::kSshEntries; ++i)
        line(i == 3 ? QString() : prefs::encode(app.SSH.at(i)));
    line(QStringLiteral("[columssel]"));
    line(app.showCols.join(QLatin1Char(',')));
    line(QStringLiteral("[tesseract]"));
    line(app.pathToTesseract);
    line(QStringLiteral("[tika]"));
    line(app.pathToTika);
    line(QStringLiteral("[brmboxes]"));
    for (const QString &e : app.mailBoxesBRC)
        line(prefs::encode(e));
    // The reader leaves out the last line of the file. Without this one, the last mailBoxesBRC
    // entry would be lost.
    line(QString());
    return out;
}

void writePrefs(App &app, const QString &path)
{
    // Comes first because fileText also pads the lists, which makes the fixed indexes below valid.
    const QByteArray out = fileText(app);

    storeSecret(app, prefs::mysqlAccount(), app.MySQL.at(3), app.mysqlSecretUnread);
    if (app.SSH.at(4) == QLatin1String("1")) {
        storeSecret(app, prefs::sshAccount(), app.SSH.at(3), app.sshSecretUnread);
    } else {
        // The user chose not to keep it.
        store(app).remove(prefs::credentialService(), prefs::sshAccount());
        // With the entry given up, there is no unread password left to protect.
        app.sshSecretUnread = false;
    }

    writeWhole(app, path, out);
}

} // namespace

QString prefs::writeFileAlone(App &app)
{
    QSaveFile f(prefs::filePath());
    const QByteArray out = fileText(app);
    // The same steps as in writeWhole but without fileError, so a failure reaches neither the log
    // nor the user, just the caller.
    if (f.open(QIODevice::WriteOnly) && f.write(out) == out.size() && f.commit())
        return QString();
    const QString reason = f.errorString();
    f.cancelWriting();
    return reason;
}

void App::Preferences(const QString &mode)
{
    const QString folder = prefs::folderPath();
    if (!QFileInfo(folder).isDir()) {
        std::error_code ec;
        // Creates missing parent folders too. The error_code form reports a failure in ec instead
        // of throwing.
        std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), ec);
        if (ec) {
            plainMessageBox(QStringLiteral("Could not create folder: ") + QString::fromLocal8Bit(ec.message().c_str()));
            // Nothing is read, but nothing may read past the end of these lists either.
            padLists(*this);
            return;
        }
    }
    // Clears the texts of an earlier call, so that prefsError, if set afterwards, belongs to this
    // one.
    errMsg.clear();
    prefsError.clear();

    // Upper and lower case are equal here. A mode other than R or S does no more than create the
    // folder and clear the error texts.
    const QString m = mode.toUpper();
    if (m == QLatin1String("R"))
        readPrefs(*this, prefs::filePath());
    else if (m == QLatin1String("S"))
        writePrefs(*this, prefs::filePath());
}
