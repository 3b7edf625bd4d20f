/*
 * Runs App::Preferences against a real settings file in a private home folder and checks both the
 * bytes on disk and the App fields. Tests put text in the file or set fields, call Preferences
 * with a mode letter, then often read the result into a second App. Both Apps must share the
 * fixture's in-memory credential store, because passwords travel through it and not through the
 * file. Messages to the user land in two lists through hooks, which are process-wide and therefore
 * have to be unset after each test.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "app/App.h"
#include "app/preferences.h"
#include "common/testenv.h"
#include "platform/credential_store.h"

namespace {

// Layout of a new file: a first line whose text is not used, four values split by '|', three comma
// pairs, then bracketed sections. [mysql] and [ssh] hold one empty line each here; reading pads
// them to seven and six entries, and the next save writes them at full length.
const char *const kDefaultFile =
    "\n0|10000|1|0\n0,1|50,3|0,0\n[mmmboxes]\n\n[mysql]\n\n[ssh]\n\n[columssel]\n"
    "1,1,1,0,1,0,1,1,1,0,0,0,0,0,0,0,0\n[tesseract]\n\n[tika]\n\n[brmboxes]\n\n\n";

// Seventeen switches. A shorter stored list is completed from the same index of this one, so {"0"}
// turns into 0,1,1,0,1 and so on.
const QStringList kDefaultCols = QString("1,1,1,0,1,0,1,1,1,0,0,0,0,0,0,0,0").split(',');

class Settings : public ::testing::Test
{
protected:
    // The store is kept in a member as well as in app, so a later App can be given the same one
    // and find the passwords an earlier App saved. Both hooks capture the fixture and must not
    // outlive it.
    void SetUp() override
    {
        store = std::make_shared<MemoryCredentialStore>();
        app.credentials = store;
        prefs::setUserNotice([this](const QString &t) { notices << t; });
        prefs::setPlainMessageBox([this](const QString &t) { boxes << t; });
    }
    // The hooks hold a pointer to this fixture, which is destroyed after each test; left in place,
    // the next message would write into a dead object.
    void TearDown() override
    {
        prefs::setUserNotice(nullptr);
        prefs::setPlainMessageBox(nullptr);
    }

    QByteArray fileBytes() const
    {
        // The marker text keeps a file that cannot be opened apart from one that is empty, and
        // shows up readably in a failed comparison.
        QFile f(prefs::filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    void putFile(const QByteArray &bytes) const
    {
        // A test may write its file before any Preferences call has created the folder. The ASSERT
        // below leaves just this helper on failure; the calling test carries on.
        QDir().mkpath(prefs::folderPath());
        QFile f(prefs::filePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Reads a file into a fresh App, as start-up does.
    void readInto(App &target, const QByteArray &bytes)
    {
        // putFile's QFile is closed when that helper returns, so the bytes are flushed before
        // Preferences opens the same path.
        putFile(bytes);
        target.credentials = store;
        target.Preferences("R");
    }

    // Declared ahead of app on purpose: members are built in this order and destroyed in reverse,
    // so the private home is there for App's whole life.
    testenv::PrivateHome home;
    std::shared_ptr<MemoryCredentialStore> store;
    QStringList notices, boxes;
    App app;
};

// A read without a file creates the default one and loads it. The save that follows writes a
// longer form, because [mysql] and [ssh] then take a line for each padded entry: 3 leading lines,
// 2 for [mmmboxes], 8, 7, 2, 2, 2 and 3 for [brmboxes] make 29.
TEST_F(Settings, FirstStartWritesDefaultFileAndWritesBack29Lines)
{
    ASSERT_FALSE(QDir(prefs::folderPath()).exists());
    app.errMsg = "old";
    app.Preferences("R");
    EXPECT_TRUE(app.errMsg.isEmpty());
    EXPECT_EQ(fileBytes(), QByteArray(kDefaultFile));
    EXPECT_EQ(prefs::filePath(), home.appSupport() + "/Kestrune/brind-prefs.ini");

    EXPECT_EQ(app.autoAddNewMbx, 0);
    EXPECT_EQ(app.maxCharsImport, 10000);
    EXPECT_EQ(app.skipAttachments, 1);
    EXPECT_EQ(app.skipInlineAttachments, 0);
    EXPECT_EQ(app.archiveEvery, 0);
    EXPECT_EQ(app.archiveEveryUnit, 1);
    EXPECT_EQ(app.keepPeriod, 50);
    EXPECT_EQ(app.keepPeriodUnit, 3);
    EXPECT_EQ(app.archiveBetween1, 0);
    EXPECT_EQ(app.archiveBetween2, 0);
    // One empty line under a header counts as one empty entry, not as an empty list.
    EXPECT_EQ(app.mailBoxesMM, QStringList({""}));
    // Two empty lines follow [brmboxes], yet one entry results: the last line of the file is never
    // taken as a value.
    EXPECT_EQ(app.mailBoxesBRC, QStringList({""}));
    EXPECT_EQ(app.MySQL, QStringList(7, QString()));
    EXPECT_EQ(app.SSH, QStringList(6, QString()));
    EXPECT_EQ(app.showCols, kDefaultCols);
    EXPECT_TRUE(app.pathToTesseract.isEmpty());
    EXPECT_TRUE(app.pathToTika.isEmpty());

    app.Preferences("S");
    const QByteArray written =
        "\n0|10000|1|0\n0,1|50,3|0,0\n[mmmboxes]\n\n[mysql]\n\n\n\n\n\n\n\n[ssh]\n\n\n\n\n\n\n"
        "[columssel]\n1,1,1,0,1,0,1,1,1,0,0,0,0,0,0,0,0\n[tesseract]\n\n[tika]\n\n[brmboxes]\n\n\n";
    EXPECT_EQ(fileBytes(), written);
    EXPECT_EQ(written.count('\n'), 29);

    // The longer form has to load to the same lists as the short default, or each start and quit
    // would change the settings.
    App again;
    readInto(again, written);
    EXPECT_EQ(again.MySQL, app.MySQL);
    EXPECT_EQ(again.SSH, app.SSH);
    EXPECT_EQ(again.mailBoxesMM, app.mailBoxesMM);
    EXPECT_EQ(again.keepPeriod, 50);
}

TEST_F(Settings, RoundTripKeepsEveryValue)
{
    app.MySQL.clear();
    app.SSH.clear();
    app.autoAddNewMbx = 1;
    app.maxCharsImport = -20;
    app.skipAttachments = 0;
    app.skipInlineAttachments = 1;
    app.archiveEvery = 15;
    app.archiveEveryUnit = 0;
    app.keepPeriod = 6;
    app.keepPeriodUnit = 2;
    app.archiveBetween1 = 800;
    app.archiveBetween2 = 1930;
    // Tab, '|', a section header and line breaks inside a mailbox name would wreck a line-based
    // file if written plainly. The empty middle entry must survive too, since dropping it would
    // shift the entries after it.
    app.mailBoxesMM = {"Inbox\t1\t0", "", "Ärger | mit [mysql] \r\n und 😀"};
    app.mailBoxesBRC = {"Arch/Sent\t2Y"};
    app.MySQL = {"db.example", "3306", "arch", "pw", "mail", "1", "0"};
    // Index 3 is the password and index 4 the switch for keeping it; with anything but a "1" shown
    // to work here, the round trip of "sshpw" is not promised.
    app.SSH = {"ssh.example", "22", "me", "sshpw", "1", "x"};
    app.showCols = QString("1,0,1,0,1,0,1,1,1,0,0,0,0,0,0,0,0,0,1").split(',');
    app.pathToTesseract = "/opt/t d/tesseract";
    app.pathToTika = "/usr/bin/tika";
    app.Preferences("S");

    App back;
    // The saved file has empty password lines, so index 3 of both lists can come back just through
    // this shared store.
    back.credentials = store;
    back.Preferences("R");
    EXPECT_EQ(back.autoAddNewMbx, 1);
    EXPECT_EQ(back.maxCharsImport, -20);
    EXPECT_EQ(back.skipInlineAttachments, 1);
    EXPECT_EQ(back.archiveEvery, 15);
    EXPECT_EQ(back.archiveEveryUnit, 0);
    EXPECT_EQ(back.keepPeriod, 6);
    EXPECT_EQ(back.keepPeriodUnit, 2);
    EXPECT_EQ(back.archiveBetween1, 800);
    EXPECT_EQ(back.archiveBetween2, 1930);
    EXPECT_EQ(back.mailBoxesMM, app.mailBoxesMM);
    EXPECT_EQ(back.mailBoxesBRC, app.mailBoxesBRC);
    EXPECT_EQ(back.MySQL, app.MySQL);
    EXPECT_EQ(back.SSH, app.SSH);
    EXPECT_EQ(back.showCols, app.showCols);
    EXPECT_EQ(back.pathToTesseract, app.pathToTesseract);
    EXPECT_EQ(back.pathToTika, app.pathToTika);

    // Reading a second time neither doubles the lists nor shifts their indexes.
    back.Preferences("R");
    EXPECT_EQ(back.MySQL, app.MySQL);
    EXPECT_EQ(back.mailBoxesMM.size(), 3);
}

TEST(SettingsEncoding, Base64ThenHex)
{
    // The text is turned into Base64 and the ASCII codes of that into hex: "abc" gives "YWJj", and
    // Y, W, J, j are 59, 57, 4A, 6A.
    const struct { const char *value, *line; } cases[] = {
        {"abc", "59574A6A"}, {"", ""}, {"a", "59513D3D"}, {"127.0.0.1", "4D5449334C6A41754D433478"}};
    for (const auto &c : cases) {
        EXPECT_EQ(prefs::encode(QString::fromUtf8(c.value)), QString(c.line)) << c.value;
        EXPECT_EQ(prefs::decode(c.line), QString::fromUtf8(c.value)) << c.line;
    }
    const QString odd = QString::fromUtf8("é€😀\n[ssh]");
    const QString line = prefs::encode(odd);
    // With nothing but hex digits in it, an encoded value can neither break its line nor be
    // mistaken for a "[ssh]" header.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]*$").match(line).hasMatch());
    EXPECT_EQ(prefs::decode(line), odd);
    EXPECT_EQ(prefs::decode("59574A6a"), QString("abc")); // lower case hex is read too
}

TEST_F(Settings, LinesTwoAndThreeFilledByPosition)
{
    // Missing fields are filled by appending the defaults that follow the first field, not by
    // matching positions. "1" becomes 1,10000,1,0, but "1|500" becomes 1,500,10000,1, so
    // skipAttachments ends up as 10000. Line three does the same with 50,3,0,0 after its first
    // pair. Surplus fields are dropped, and a unit out of range falls back: 2 or -1 to 1 for
    // everyUnit, 9 or -1 to 3 for keepUnit. " 4x" reads as 4 and "a" as 0.
    struct Case { const char *l2, *l3; qint64 v[10]; };
    // autoAdd, maxChars, skipAtt, skipInline, every, everyUnit, keep, keepUnit, between1, between2
    const Case cases[] = {
        {"1", "30,0", {1, 10000, 1, 0, 30, 0, 50, 3, 0, 0}},
        {"1|500", "30,0|6,2", {1, 500, 10000, 1, 30, 0, 6, 2, 50, 3}},
        {"1|500|0|1|7", "1,2|0,9|5,6|7,7", {1, 500, 0, 1, 1, 1, 0, 3, 5, 6}},
        {"0|1|0|0", "-5,-1|-2,-1|0,0", {0, 1, 0, 0, -5, 1, -2, 3, 0, 0}},
        {"", "", {0, 10000, 1, 0, 0, 0, 50, 3, 0, 0}},
        {" 4x|12 |a|-3", "7|8,1", {4, 12, 0, -3, 7, 0, 8, 1, 50, 3}},
    };
    for (const auto &c : cases) {
        // A new App for each case, so a field the reader failed to set cannot pass with the value
        // of the case before.
        App a;
        readInto(a, QByteArray("\n") + c.l2 + "\n" + c.l3 + "\n");
        const qint64 got[10] = {a.autoAddNewMbx, a.maxCharsImport, a.skipAttachments, a.skipInlineAttachments,
                                a.archiveEvery, a.archiveEveryUnit, a.keepPeriod, a.keepPeriodUnit,
                                a.archiveBetween1, a.archiveBetween2};
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(got[i], c.v[i]) << c.l2 << " / " << c.l3 << " value " << i;
    }
}

TEST_F(Settings, LenientSections)
{
    // The first line holds a word here instead of being empty, which shows that its content has no
    // effect on the read.
    const QByteArray head = "reserved\n0|10000|1|0\n0,1|50,3|0,0\n";
    const QString abc = prefs::encode("abc");
    const QByteArray enc = abc.toLatin1();

    {   // The last line is never a value: a path without the closing empty line is lost.
        App a;
        readInto(a, head + "[tika]\n/usr/bin/tika\n");
        EXPECT_TRUE(a.pathToTika.isEmpty());
        readInto(a, head + "[tika]\n/usr/bin/tika\n\n");
        EXPECT_EQ(a.pathToTika, QString("/usr/bin/tika"));
    }
    {   // Three lines only: lists filled to their lengths, default columns.
        App a;
        readInto(a, head);
        // No header was met, so the list has no entries at all, unlike the single empty entry that
        // an empty line under [mmmboxes] gives.
        EXPECT_TRUE(a.mailBoxesMM.isEmpty());
        EXPECT_EQ(a.MySQL, QStringList(7, QString()));
        EXPECT_EQ(a.SSH, QStringList(6, QString()));
        EXPECT_EQ(a.showCols, kDefaultCols);
    }
    {   // Headers in capitals; a foreign bracketed line is a value; lines before the first header are ignored.
        App a;
        readInto(a, head + "stray\n[MYSQL]\n" + enc + "\n[other]\n[TIKA]\n/t\n\n");
        EXPECT_EQ(a.MySQL.value(0), QString("abc"));
        // "[other]" is no known header, so it stays in [MYSQL] as the second value and goes
        // through decode like any line. The test compares with decode's own result instead of
        // fixing what non-hex text yields.
        EXPECT_EQ(a.MySQL.value(1), prefs::decode("[other]"));
        EXPECT_EQ(a.MySQL.size(), 7);
        EXPECT_EQ(a.pathToTika, QString("/t"));
        EXPECT_TRUE(a.mailBoxesMM.isEmpty());
    }
    {   // Nine MySQL lines stay nine; the next write writes seven.
        App a;
        QByteArray nine = head + "[mysql]\n";
        for (int i = 0; i < 9; ++i)
            nine += prefs::encode(QString::number(i)).toLatin1() + "\n";
        readInto(a, nine + "\n");
        EXPECT_EQ(a.MySQL.size(), 9);
        EXPECT_EQ(a.MySQL.at(8), QString("8"));
        a.Preferences("S");
        // Entry i of [mysql] sits at header + 1 + i: index 3, the password, at +4, index 6 at +7,
        // and the next header at +8. Entries 7 and 8 are left out of the file.
        const QStringList lines = prefs::splitLines(QString::fromUtf8(fileBytes()));
        const qsizetype at = lines.indexOf("[mysql]");
        EXPECT_EQ(lines.at(at + 8), QString("[ssh]"));
        EXPECT_TRUE(lines.at(at + 4).isEmpty()); // the password line
        EXPECT_EQ(prefs::decode(lines.at(at + 7)), QString("6"));
    }
    {   // Column switches: empty line gives the defaults, 19 values stay 19, short lists are filled up.
        App a;
        readInto(a, head + "[columssel]\n\n\n");
        EXPECT_EQ(a.showCols, kDefaultCols);
        readInto(a, head + "[columssel]\n1,0,1,0,1,0,1,1,1,0,0,0,0,0,0,0,0,0,1\n\n");
        EXPECT_EQ(a.showCols.size(), 19);
        EXPECT_EQ(a.showCols.at(18), QString("1"));
        readInto(a, head + "[columssel]\n0,0\n\n");
        EXPECT_EQ(a.showCols.size(), 17);
        // Columns are filled by position: the two stored zeros stay and index 2 comes from index 2
        // of the defaults.
        EXPECT_EQ(a.showCols.mid(0, 3), QStringList({"0", "0", "1"}));
    }
    {   // CR and CR LF line ends read like LF; a header met again goes on growing its list.
        App a;
        readInto(a, "\r\n1|5|0|0\r\n0,1|50,3|0,0\r[mmmboxes]\r\n" + enc + "\r[brmboxes]\n" + enc
                        + "\r\n[MMMBOXES]\n" + enc + "\n\n");
        EXPECT_EQ(a.maxCharsImport, 5);
        EXPECT_EQ(a.mailBoxesMM, QStringList({"abc", "abc"}));
        EXPECT_EQ(a.mailBoxesBRC, QStringList({"abc"}));
    }
}

TEST_F(Settings, PasswordsLiveInTheCredentialStoreOnly)
{
    app.Preferences("R");
    // Indexing is valid because the read above has padded the list to seven entries.
    app.MySQL[3] = "db-Secret!";
    app.SSH = {"ssh.example", "22", "me", "ssh-Secret!", "1", ""};
    app.Preferences("S");
    const QByteArray bytes = fileBytes();
    // Each password is looked for in three forms: as typed, in the file's own Base64-then-hex
    // encoding, and as plain Base64.
    for (const QString &pw : {QString("db-Secret!"), QString("ssh-Secret!")}) {
        EXPECT_FALSE(bytes.contains(pw.toUtf8()));
        EXPECT_FALSE(bytes.contains(prefs::encode(pw).toLatin1()));
        EXPECT_FALSE(bytes.contains(pw.toUtf8().toBase64()));
    }
    App back;
    back.credentials = store;
    back.Preferences("R");
    EXPECT_EQ(back.MySQL.at(3), QString("db-Secret!"));
    EXPECT_EQ(back.SSH.at(3), QString("ssh-Secret!"));

    // Not keeping the SSH password removes it from the store.
    back.SSH[4] = "0";
    back.Preferences("S");
    // Switching off index 4 has to delete the stored SSH secret, while the MySQL one, under its
    // own account name, remains.
    EXPECT_FALSE(store->contains(prefs::credentialService(), prefs::sshAccount()));
    App third;
    third.credentials = store;
    third.Preferences("R");
    EXPECT_TRUE(third.SSH.at(3).isEmpty());
    EXPECT_EQ(third.MySQL.at(3), QString("db-Secret!"));
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(Settings, PasswordLeftInAnOldFileIsCleanedOnTheNextWrite)
{
    // Both sections carry a password on their fourth line, as index 3. The "1" after the SSH
    // password asks for it to be kept; without it the save would not carry "ssh-old" into the
    // store.
    const QByteArray old = "\n0|10000|1|0\n0,1|50,3|0,0\n[mysql]\n" + prefs::encode("h").toLatin1() + "\n\n"
                           + prefs::encode("u").toLatin1() + "\n" + prefs::encode("old-pw").toLatin1()
                           + "\n\n\n\n[ssh]\n\n\n\n" + prefs::encode("ssh-old").toLatin1() + "\n"
                           + prefs::encode("1").toLatin1() + "\n\n\n";
    readInto(app, old);
    EXPECT_EQ(app.MySQL.at(3), QString("old-pw"));
    EXPECT_EQ(app.SSH.at(3), QString("ssh-old"));
    // Reading takes the password from the file but moves nothing; the transfer to the store
    // happens on the save.
    EXPECT_FALSE(store->contains(prefs::credentialService(), prefs::mysqlAccount()));

    app.Preferences("S");
    const QByteArray bytes = fileBytes();
    EXPECT_FALSE(bytes.contains(prefs::encode("old-pw").toLatin1()));
    EXPECT_FALSE(bytes.contains(prefs::encode("ssh-old").toLatin1()));
    App back;
    back.credentials = store;
    back.Preferences("R");
    EXPECT_EQ(back.MySQL.at(3), QString("old-pw"));
    EXPECT_EQ(back.SSH.at(3), QString("ssh-old"));
}

TEST_F(Settings, WithoutSecretServiceThePasswordStaysForTheSessionAndTheUserIsToldOnce)
{
    // The store now refuses its service. With no password set, that must stay silent, so a user
    // who needs no database is not bothered at start.
    store->unavailable = true;
    app.Preferences("R");
    EXPECT_TRUE(notices.isEmpty()); // nothing configured yet, nothing to lose
    app.MySQL = {"h", "3306", "u", "pw-now", "db", "", ""};
    app.Preferences("S");
    // The second save repeats the failure to show that the notice comes once, and that the
    // password is not put into the file instead.
    app.Preferences("S");
    EXPECT_EQ(notices.size(), 1);
    EXPECT_EQ(app.MySQL.at(3), QString("pw-now"));
    EXPECT_FALSE(fileBytes().contains(prefs::encode("pw-now").toLatin1()));
}

TEST_F(Settings, ShortListsArePaddedBeforeWriting)
{
    app.MySQL = {"h", "1"};
    app.SSH.clear();
    app.showCols = {"0"};
    app.Preferences("S");
    // Saving pads the App's own lists as well as the written text, so code that indexes them
    // afterwards finds full lengths.
    EXPECT_EQ(app.MySQL.size(), 7);
    EXPECT_EQ(app.SSH.size(), 6);
    EXPECT_EQ(app.showCols.size(), 17);
    const QStringList lines = prefs::splitLines(QString::fromUtf8(fileBytes()));
    // The distance between headers is the header line plus its values: 1 + 7 here and 1 + 6 below.
    EXPECT_EQ(lines.indexOf("[ssh]") - lines.indexOf("[mysql]"), 8);
    EXPECT_EQ(lines.indexOf("[columssel]") - lines.indexOf("[ssh]"), 7);
    EXPECT_EQ(lines.at(lines.indexOf("[columssel]") + 1), QString("0,1,1,0,1,0,1,1,1,0,0,0,0,0,0,0,0"));
}

TEST_F(Settings, ModesAndFolderFailure)
{
    app.errMsg = "old";
    // An unknown mode still creates the folder and clears errMsg, but neither reads nor writes the
    // file.
    app.Preferences("x");
    EXPECT_TRUE(QDir(prefs::folderPath()).exists());
    EXPECT_FALSE(QFile::exists(prefs::filePath()));
    EXPECT_TRUE(app.errMsg.isEmpty());

    // Mode letters work in lower case too.
    app.Preferences("r");
    EXPECT_EQ(fileBytes(), QByteArray(kDefaultFile));
    EXPECT_EQ(app.keepPeriod, 50);
    app.keepPeriod = 9;
    app.Preferences("s");
    App back;
    back.credentials = store;
    back.Preferences("R");
    EXPECT_EQ(back.keepPeriod, 9);

    // A file where the folder should be: the plain box tells it, nothing else changes.
    QDir(prefs::folderPath()).removeRecursively();
    QFile blocker(prefs::folderPath());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    App blocked;
    blocked.credentials = store;
    blocked.errMsg = "kept";
    blocked.Preferences("R");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.at(0).startsWith("Could not create folder: ")) << boxes.at(0).toStdString();
    EXPECT_GT(boxes.at(0).size(), QString("Could not create folder: ").size());
    // The call stops at the folder failure before it gets to clearing errMsg, unlike the "x" call
    // above.
    EXPECT_EQ(blocked.errMsg, QString("kept"));
    // No defaults were loaded either: a read of the default file would have given 50.
    EXPECT_EQ(blocked.keepPeriod, 0);
    // ... but the lists read by index are never short.
    EXPECT_EQ(blocked.MySQL.size(), 7);
    EXPECT_EQ(blocked.SSH.size(), 6);
    EXPECT_EQ(blocked.showCols.size(), 17);
}

TEST_F(Settings, FailedReadAndWriteAreShownWithPathAndReason)
{
    QDir().mkpath(prefs::filePath()); // a folder in the file's place can be neither read nor replaced
    const QString path = QDir::toNativeSeparators(prefs::filePath());
    App reader;
    reader.credentials = store;
    reader.Preferences("R");
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith("Could not read the settings file " + path + ": ")) << notices[0].toStdString();
    // A longer text than the fixed part shows that a reason follows; its wording depends on the
    // system and is not compared.
    EXPECT_GT(notices[0].size(), ("Could not read the settings file " + path + ": ").size());
    EXPECT_EQ(reader.MySQL.size(), 7);
    EXPECT_EQ(reader.SSH.size(), 6);
    EXPECT_EQ(reader.showCols.size(), 17);

    // Emptied so that the count below is about the write alone.
    notices.clear();
    app.Preferences("S");
    EXPECT_FALSE(app.prefsError.isEmpty());
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith("Could not write the settings file " + path + ": ")) << notices[0].toStdString();
    EXPECT_TRUE(app.errMsg.isEmpty());
    EXPECT_TRUE(QFileInfo(prefs::filePath()).isDir());
}

TEST_F(Settings, AStoreThatDidNotAnswerAtStartLosesNoSecret)
{
    app.MySQL = {"h", "3306", "u", "db-pw", "db", "0", "0"};
    app.SSH = {"s", "22", "me", "ssh-pw", "1", ""};
    app.Preferences("S");
    // A locked keyring at start-up, open again by the time the program quits.
    store->unavailable = true;
    App next;
    next.credentials = store;
    next.Preferences("R");
    EXPECT_TRUE(next.MySQL.at(3).isEmpty());
    EXPECT_TRUE(next.SSH.at(3).isEmpty());
    store->unavailable = false;
    // Both password fields are empty because the store did not answer, not because the user
    // cleared them. The save has to tell these apart and leave the stored secrets alone.
    next.Preferences("S");
    EXPECT_TRUE(store->contains(prefs::credentialService(), prefs::mysqlAccount()));
    EXPECT_TRUE(store->contains(prefs::credentialService(), prefs::sshAccount()));
    App back;
    back.credentials = store;
    back.Preferences("R");
    EXPECT_EQ(back.MySQL.at(3), QString("db-pw"));
    EXPECT_EQ(back.SSH.at(3), QString("ssh-pw"));
    // A field the user cleared does remove its secret.
    back.MySQL[3].clear();
    // This App did read its passwords, so an empty field now means a deliberate removal, and it
    // affects the MySQL account alone.
    back.Preferences("S");
    EXPECT_FALSE(store->contains(prefs::credentialService(), prefs::mysqlAccount()));
    EXPECT_TRUE(store->contains(prefs::credentialService(), prefs::sshAccount()));
}

} // namespace
