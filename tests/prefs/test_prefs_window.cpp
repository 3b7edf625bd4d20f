// The settings window on the offscreen platform: loading, saving, Cancel,
// the grids' editing, and the connection tests against the private
// MariaDB and sshd.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QStandardPaths>
#include <QTableView>
#include <QTcpSocket>
#include <QTest>

#include "app/App.h"
#include "app/preferences.h"
#include "archive_db/archive_connection.h"
#include "archive_db/ssh_tunnel.h"
#include "common/archive_fixture.h"
#include "common/testenv.h"
#include "mailstore/store_writer.h"
#include "platform/credential_store.h"
#include "platform/platform.h"
#include "ui/notice/wMessage.h"
#include "ui/settings/mailbox_grid.h"
#include "ui/settings/prefs_values.h"
#include "ui/settings/retention_grid.h"
#include "ui/settings/rule_grid.h"
#include "ui/settings/wPrefs.h"

namespace {

// Stored mailbox entries use these URLs as they stand, percent-encoding included: kWork keeps its
// %20 in every expected list, while the grids show the same mailbox as "My Work".
const QString kInbox = QStringLiteral("imap://me@example.test/INBOX");
const QString kWork = QStringLiteral("imap://me@example.test/My%20Work");

using testenv::flushDeletes;

// Every test runs the real wPrefs window against an App of its own, with nothing modal. The user's
// side is replaced by hooks: message boxes are answered from `answers`, their texts and the plain
// notices land in `notices`, and passwords go to a store in memory. googletest builds a new
// fixture object for each test, but the hooks and the open window are reached through static
// functions, so they outlive the object unless TearDown clears them.
class PrefsWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test and App share this one object, so a test can plant a secret before the window
        // opens and read back what a Save left there.
        store = std::make_shared<MemoryCredentialStore>();
        app.credentials = store;
        app.loadStatements();
        app.homeFolder = home.appSupport() + QStringLiteral("/MailMaven/");
        // Both lists get their full length up front, because tests and App index into them. As the
        // tests use them, MySQL holds server, port, user, password, database, table layout and
        // tunnel switch. SSH starts with host, port, user and password.
        app.MySQL = QStringList(7, QString());
        app.SSH = QStringList(6, QString());
        // Attachments are skipped globally in every test unless it says otherwise;
        // MailboxGridClicksReachTheEntriesAtSave relies on it when a click turns the override to
        // "1".
        app.skipAttachments = 1;
        app.keepPeriodUnit = 3;
        app.pathToTesseract = QStringLiteral("/bin/sh"); // an existing file: no look-up
        // Plain notices and message box texts go into the same list, so an empty `notices` proves
        // that neither kind appeared, and its size counts both together.
        prefs::setUserNotice([this](const QString &t) { notices << t; });
        wMessage::driver() = [this](wMessage *m) {
            notices << m->StaticText1()->text();
            // Answers are used up from the front, one per box, and a box with no answer queued is
            // accepted. A false answer presses the second button only if the box shows one;
            // otherwise the first is pressed, so a box with a single button still closes.
            const bool ok = answers.isEmpty() ? true : answers.takeFirst();
            (ok || !m->PushButton2()->isVisible() ? m->PushButton1() : m->PushButton2())->click();
        };
        wPrefs::setMainWindowSearch([this] { ++searches; });
    }
    // The order matters. The window closes and its deferred deletion runs while the hooks still
    // work; only then are the hooks cleared, since their lambdas hold a pointer to this fixture,
    // which is about to be destroyed.
    void TearDown() override
    {
        // A failed ASSERT returns from the test with the window still open. Closing it here keeps
        // the next test from finding it through existing().
        if (wPrefs *w = wPrefs::existing())
            w->done(0);
        flushDeletes();
        wMessage::driver() = nullptr;
        wPrefs::setMainWindowSearch(nullptr);
        prefs::setUserNotice(nullptr);
        platform::setWaitCursor(false);
    }
    // Returns the window, or null if none was created, which is why callers check the result with
    // ASSERT_NE. A window that is not exposed is reported with ADD_FAILURE because the fatal
    // ASSERT macros can only be used in functions returning void.
    wPrefs *open()
    {
        wPrefs::showWindow(false);
        wPrefs *w = wPrefs::existing();
        if (w && !QTest::qWaitForWindowExposed(w))
            ADD_FAILURE() << "the window did not show";
        return w;
    }
    // Writes a mail store with the given mailboxes below App's home folder, so that a refresh has
    // something to find. A failed ASSERT in here ends only this helper, not the calling test.
    void makeStore(const QStringList &boxes)
    {
        mailstore::StoreWriter w(app.homeFolder);
        ASSERT_TRUE(w.create()) << w.error().toStdString();
        for (const QString &b : boxes)
            w.addMailbox(b);
        ASSERT_TRUE(w.close()) << w.error().toStdString();
    }
    // A missing or unreadable file gives the same empty result as an empty one. Tests use that to
    // show that no settings were written.
    QByteArray settingsFile() const
    {
        QFile f(prefs::filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool saveEnabled(wPrefs *w) const { return w->btnPrefOk()->isEnabled() && w->btnPrefOk1()->isEnabled(); }
    // The archive holds a message of the mailbox Import, whose override keeps it a year.
    void holdImport(archivefixture::ArchiveDb &db)
    {
        // These assertions leave only this helper when they fail, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(db.ok());
        ASSERT_FALSE(db.sql(QStringLiteral("insert into brc_emails (emmailbox, emdate_sent, emdate_received, "
                                           "emsubject) values ('Import', now(), now(), 's')"))
                         .startsWith(QStringLiteral("ERROR:")));
        app.mailBoxesBRC = {"Import{~}1Y"};
    }

    // Declared first and therefore destroyed last: the private home is still there while App and
    // everything else in the fixture goes away.
    testenv::PrivateHome home;
    std::shared_ptr<MemoryCredentialStore> store;
    App app;
    QStringList notices;
    // One entry for each message box to come, first one first; false means the second button.
    QList<bool> answers;
    int searches = 0;
};

} // namespace

TEST_F(PrefsWindow, OpensFilledWithSaveOffUntilAnEdit)
{
    app.archiveEvery = 2;
    app.archiveEveryUnit = 0;
    // Times are stored as hours times 100 plus minutes: 930 must appear as 09:30. The second time
    // is not set here and appears as 00:00.
    app.archiveBetween1 = 930;
    app.keepPeriod = 6;
    // The unit is stored as the index in its combo box, where 2 is Months.
    app.keepPeriodUnit = 2;
    app.MySQL = {"db.example.test", "3306", "me", "secret", "arc", "", "1"};
    // An entry is the mailbox URL, the archive flag, the attachment choice, the inline choice and
    // optionally the rules, joined by {~}.
    app.mailBoxesMM = {kInbox + QStringLiteral("{~}1{~}1{~}7"), kWork + QStringLiteral("{~}0{~}1{~}1")};
    wPrefs *w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Preferences..."));
    EXPECT_EQ(w->TabPanel1()->currentIndex(), 0);
    EXPECT_EQ(w->TabPanel1()->tabText(2), QStringLiteral("SSH Connection"));
    // Filling the fields at opening also changes their text, and that must not count as an edit.
    EXPECT_FALSE(saveEnabled(w));
    EXPECT_TRUE(w->btnPrefCancel()->isEnabled());
    EXPECT_TRUE(w->btnPrefOk1()->isDefault());
    EXPECT_FALSE(w->btnPrefOk()->isDefault() || w->btnPrefOk()->autoDefault());
    EXPECT_EQ(w->tfArchiveEvery()->text(), QStringLiteral("2"));
    EXPECT_EQ(w->tfArchiveBetween1()->text(), QStringLiteral("09:30"));
    EXPECT_EQ(w->tfArchiveBetween2()->text(), QStringLiteral("00:00"));
    EXPECT_EQ(w->pmKeepUnit()->currentText(), QStringLiteral("Months"));
    EXPECT_EQ(w->lblMCIl()->text(), QStringLiteral("After OCR, import a maximum of"));
    EXPECT_EQ(w->lblMCIr()->text(), QStringLiteral("characters"));
    // Tunnel mode: the server field shows the tunnel's address, as App does now.
    EXPECT_EQ(w->prefMySQLserver()->text(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(w->prefMySQLserver()->isEnabled());
    EXPECT_EQ(app.MySQL[0], QStringLiteral("127.0.0.1"));
    EXPECT_EQ(w->prefMySQLpass()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w->prefSSHpass()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w->infoMySQLerror()->text(), QStringLiteral("Error getting column names"));
    EXPECT_EQ(w->infoMySQLerror5()->text(), QStringLiteral("Error getting data"));
    EXPECT_FALSE(w->ListBoxMMrules()->isEnabled());
    EXPECT_EQ(w->mailboxModel()->rowCount(), 2);
    EXPECT_EQ(w->mailboxModel()->data(w->mailboxModel()->index(1, 1), Qt::DisplayRole).toString(),
              QStringLiteral("imap://me@example.test/My Work"));
    EXPECT_EQ(app.prevWin, QStringLiteral("PRF"));

    // Places as designed, and the edges they follow.
    const struct { const char *name; QRect at; } places[] = {
        {"TabPanel1", {20, 11, 780, 633}}, {"btnPrefCancel", {20, 661, 90, 20}},
        {"btnPrefOk", {518, 661, 190, 20}}, {"btnPrefOk1", {720, 661, 80, 20}},
        {"tfArchiveEvery", {322, 90, 36, 22}}, {"tfMaxCharsImport", {322, 240, 190, 22}},
        {"ListBoxMMmboxes", {40, 90, 742, 359}}, {"ListBoxMMrules", {40, 487, 740, 137}},
        {"ListBoxBRrules", {40, 90, 742, 493}}, {"infoSSHerror", {322, 300, 335, 120}},
    };
    // The loop uses EXPECT and prints the control's name, so one run reports each control that is
    // out of place.
    for (const auto &p : places)
        EXPECT_EQ(w->control(QLatin1String(p.name))->geometry(), p.at) << p.name;
    // The height asked for is beyond the window's maximum and gets cut. The content grows from 820
    // x 700 to 1500 x 1000, that is by 680 and 300. The tab panel takes both (780 + 680 = 1460,
    // 633 + 300 = 933), the Save button moves by both, and the rules grid moves down by 300 and
    // widens by 680 but keeps its height of 137. Fields at the top left stay put.
    w->resize(1500, 2000);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->TabPanel1()->size(), QSize(1460, 933));
    EXPECT_EQ(w->btnPrefOk()->pos(), QPoint(518 + 680, 661 + 300));
    EXPECT_EQ(w->ListBoxMMrules()->geometry(), QRect(40, 787, 1420, 137));
    EXPECT_EQ(w->tfArchiveEvery()->pos(), QPoint(322, 90));

    // A single typed character has to be enough to turn both Save buttons on.
    QTest::keyClicks(w->tfArchiveEvery(), QStringLiteral("0"));
    EXPECT_TRUE(saveEnabled(w));
}

// On a screen smaller than the window it opens inside the screen's area and
// every control of every tab is reached by scrolling; where it fits, it
// keeps its design size and limits. Each screen in a run of its own.
TEST_F(PrefsWindow, OpensWithinTheScreenAndScrollsToEveryControl)
{
    if (!testenv::onScreens({"1024x600", "800x480", "1366x768"}))
        return;
    wPrefs *w = open();
    ASSERT_NE(w, nullptr);
    QTest::qWait(50); // the fit once the frame is known
    const QRect avail = w->screen()->availableGeometry();
    EXPECT_EQ(testenv::pastTheScreen(w), QString());
    auto *area = w->findChild<QScrollArea *>(QStringLiteral("contentScroll"));
    ASSERT_NE(area, nullptr);
    // The part of the window's height outside the scroll area. The limits below are those of the
    // content plus this strip.
    const int bar = w->height() - area->height();
    // Only a screen with room for the whole 820 x 700 content and 4 pixels to spare must show the
    // design size. Screens 600 or 480 high cannot reach 704, so for them only the scrolling checks
    // apply.
    if (avail.width() >= 820 + 4 && avail.height() >= 700 + bar + 4) {
        EXPECT_EQ(area->size(), QSize(820, 700));
        EXPECT_EQ(w->minimumSize(), QSize(820, 500 + bar));
        EXPECT_EQ(w->maximumSize(), QSize(1500, 1000 + bar));
    }
    for (int tab = 0; tab < 5; ++tab) {
        SCOPED_TRACE(tab);
        w->TabPanel1()->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        int reached = 0;
        const QStringList missed = testenv::unreachable(area, {area->widget()}, &reached);
        EXPECT_TRUE(missed.isEmpty()) << missed.join(QStringLiteral("; ")).toStdString();
        // Guards against an empty sweep: if no control had been visited, the list of missed ones
        // would be empty too and the check above would pass.
        EXPECT_GE(reached, 5);
    }
}

TEST_F(PrefsWindow, SaveStoresEverythingAndThePasswordOnlyInTheCredentialStore)
{
    // The entry is untidy on purpose, to show what Save cleans up. Its rule has seven cells: a,
    // or, empty, empty, s, and, b. The "or" has nothing to its right and is dropped; the "and"
    // stands between s and b and stays. The inline choice 7 becomes 0, and the empty field before
    // the rule disappears.
    app.mailBoxesMM = {kInbox + QStringLiteral("{~}1{~}1{~}7{~}{~}a|%|or|%||%||%|s|%|and|%|b")};
    wPrefs *w = open();
    ASSERT_NE(w, nullptr);
    w->tfArchiveEvery()->setText(QStringLiteral("12"));
    w->pmArchiveEvery()->setCurrentIndex(1);
    // Typed without the leading zero, the time must still be stored as 830.
    w->tfArchiveBetween1()->setText(QStringLiteral("8:30"));
    w->tfKeepPeriod()->setText(QStringLiteral("3"));
    w->pmKeepUnit()->setCurrentIndex(1);
    w->cbSkipAttachments()->setChecked(false);
    // Spaces around the server name are trimmed on saving, whereas those around the password below
    // belong to it and must survive both in App and in the credential store.
    w->prefMySQLserver()->setText(QStringLiteral("  db.example.test "));
    w->prefMySQLport()->setText(QStringLiteral("3306"));
    w->prefMySQLuser()->setText(QStringLiteral("me"));
    w->prefMySQLpass()->setText(QStringLiteral(" pass word "));
    w->prefMySQLdb()->setText(QStringLiteral("arc"));
    // This button saves and closes the window; btnPrefOk1, used in most other tests, saves and
    // leaves it open.
    w->btnPrefOk()->click();
    flushDeletes();
    EXPECT_EQ(wPrefs::existing(), nullptr);
    EXPECT_EQ(searches, 1);
    EXPECT_TRUE(notices.isEmpty()) << notices.join('|').toStdString();
    EXPECT_EQ(app.archiveEvery, 12);
    EXPECT_EQ(app.archiveEveryUnit, 1);
    EXPECT_EQ(app.archiveBetween1, 830);
    EXPECT_EQ(app.keepPeriod, 3);
    EXPECT_EQ(app.keepPeriodUnit, 1);
    EXPECT_EQ(app.skipAttachments, 0);
    EXPECT_EQ(app.MySQL, (QStringList{"db.example.test", "3306", "me", " pass word ", "arc", "0", "0"}));
    // Inline 7 was shown indeterminate; the empty field goes; the second connector stays.
    EXPECT_EQ(app.mailBoxesMM, (QStringList{kInbox + QStringLiteral("{~}1{~}1{~}0{~}a|%||%||%||%|s|%|and|%|b")}));
    const QByteArray file = settingsFile();
    EXPECT_FALSE(file.isEmpty());
    EXPECT_FALSE(file.contains("pass word"));
    // Values are written to the file in encoded form, so looking for the plain text alone would
    // not show that the password is absent.
    EXPECT_FALSE(file.contains(prefs::encode(QStringLiteral(" pass word ")).toLatin1()));
    QString kept;
    ASSERT_EQ(store->get(prefs::credentialService(), prefs::mysqlAccount(), kept), CredentialStore::Status::Ok);
    EXPECT_EQ(kept, QStringLiteral(" pass word "));
}

TEST_F(PrefsWindow, RefusedSaveStoresNothing)
{
    // A valid value that differs from the refused one: had the Save stored anything before it was
    // refused, 30 would have become 4.
    app.archiveEvery = 30;
    wPrefs *w = open();
    ASSERT_NE(w, nullptr);
    w->tfArchiveEvery()->setText(QStringLiteral("4"));
    // Index 0 is minutes, whose allowed range is 5 to 1440, so 4 is just below the lower end.
    w->pmArchiveEvery()->setCurrentIndex(0);
    w->tfArchiveBetween2()->setText(QString());
    w->btnPrefOk1()->click();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].trimmed(), QStringLiteral("Incorrect number of minutes : 4. Use 5 ... 1440."));
    EXPECT_EQ(app.archiveEvery, 30);
    EXPECT_TRUE(settingsFile().isEmpty());
    // The refused Save still tidied the emptied time field in the window, although nothing reached
    // App or the file.
    EXPECT_EQ(w->tfArchiveBetween2()->text(), QStringLiteral("00:00"));
    EXPECT_EQ(wPrefs::existing(), w);
}

TEST_F(PrefsWindow, CancelGivesBackTheListsOfTheOpening)
{
    makeStore({kInbox, kWork, QStringLiteral("imap://me@example.test/New")});
    // Both lists are out of alphabetical order, and the unticked mailbox still carries a rule.
    // Sorting, adding and cutting rules would each leave a visible difference if Cancel failed to
    // undo it.
    const QStringList mm{kWork + QStringLiteral("{~}0{~}0{~}0{~}keep|%||%||%||%||%||%|"),
                         kInbox + QStringLiteral("{~}1{~}0{~}0{~}x|%||%||%||%||%||%|")};
    app.mailBoxesMM = mm;
    app.mailBoxesBRC = {"Z{~}1Y", "A{~}2W"};
    wPrefs *w = open();
    ASSERT_NE(w, nullptr);
    // A refresh adds and sorts; showing the unticked row cuts its rules.
    w->cbAutoAddNewMBoxes()->setChecked(true);
    EXPECT_EQ(app.mailBoxesMM.size(), 3);
    w->ListBoxMMmboxes()->selectRow(0);
    // Shows that the window really changed App's list while it was open; without this, the
    // comparison after Cancel would prove nothing.
    EXPECT_NE(app.mailBoxesMM, mm);
    w->btnPrefCancel()->click();
    flushDeletes();
    EXPECT_EQ(app.mailBoxesMM, mm);
    EXPECT_EQ(app.mailBoxesBRC, (QStringList{"Z{~}1Y", "A{~}2W"}));
    EXPECT_EQ(searches, 0);
    EXPECT_TRUE(settingsFile().isEmpty());
}

TEST_F(PrefsWindow, RuleCellsWriteAtOnceAndReturnNeverSaves)
{
    app.mailBoxesMM = {kInbox + QStringLiteral("{~}1{~}0{~}0"), kWork + QStringLiteral("{~}1{~}0{~}0")};
    wPrefs *w = open();
    ASSERT_NE(w, nullptr);
    // Only an active window has a focus widget, and the test finds the cell editors through
    // QApplication::focusWidget().
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    // The second row: rows and entries are paired after the grid opens.
    w->ListBoxMMmboxes()->selectRow(1);
    ASSERT_TRUE(w->ListBoxMMrules()->isEnabled());
    ASSERT_EQ(w->ruleModel()->rowCount(), RuleGridModel::kBlankRows);
    QTableView *rules = w->ListBoxMMrules();
    rules->setFocus();
    const QModelIndex first = w->ruleModel()->index(0, 0);
    rules->setCurrentIndex(first);
    // The view creates the editor itself and gives it the focus, so it has to be looked up again
    // after each move to another cell.
    rules->edit(first);
    QWidget *editor = QApplication::focusWidget();
    ASSERT_TRUE(qobject_cast<QLineEdit *>(editor));
    // {~} separates the fields of a stored entry. If it could be typed into a rule, the entry
    // would split in the wrong place when read, so only "alice" may arrive.
    QTest::keyClicks(editor, QStringLiteral("alice{~}"));
    // The editor is still open here: Save must come on while typing, not only once the cell is
    // committed.
    EXPECT_TRUE(saveEnabled(w));
    QTest::keyClick(editor, Qt::Key_Tab);
    // Leaving the first cell fills the connector beside it with "or". It reaches App's list at
    // once even though the next cell is still empty; a connector left without a partner is dropped
    // only at Save.
    EXPECT_EQ(w->ruleModel()->cell(0, 1), QStringLiteral("or"));
    EXPECT_EQ(app.mailBoxesMM[1], kWork + QStringLiteral("{~}1{~}0{~}0{~}alice|%|or|%||%||%||%||%|"));
    editor = QApplication::focusWidget();
    QTest::keyClick(editor, Qt::Key_Tab); // to the recipient
    editor = QApplication::focusWidget();
    QTest::keyClicks(editor, QStringLiteral("bob"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(app.mailBoxesMM[1], kWork + QStringLiteral("{~}1{~}0{~}0{~}alice|%|or|%|bob|%||%||%||%|"));
    // The edit must have gone to the entry of the selected mailbox alone, which would fail if grid
    // rows and list entries were paired wrongly.
    EXPECT_EQ(app.mailBoxesMM[0], kInbox + QStringLiteral("{~}1{~}0{~}0"));
    // Return ended the edit and left Save alone; another Return in the grid too.
    QTest::keyClick(rules, Qt::Key_Return);
    EXPECT_TRUE(settingsFile().isEmpty());
    EXPECT_EQ(wPrefs::existing(), w);
    // Delete removes the selected rule at once.
    rules->selectRow(0);
    QTest::keyClick(rules, Qt::Key_Delete);
    // With its last rule gone the entry loses the rules field together with its separator, and the
    // grid is back to its blank rows only.
    EXPECT_EQ(app.mailBoxesMM[1], kWork + QStringLiteral("{~}1{~}0{~}0"));
    EXPECT_EQ(w->ruleModel()->rowCount(), RuleGridModel::kBlankRows);
}

TEST_F(PrefsWindow, TimeFieldsFilterKeysAndNormaliseOnFocusLoss)
{
    wPrefs *w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QLineEdit *f = w->tfArchiveBetween1();
    f->setFocus();
    f->clear();
    // Real key events, because the filter works on what is typed: the letters, the spaces and the
    // minus sign are refused, leaving 9, the colon, 3 and 0.
    QTest::keyClicks(f, QStringLiteral("9a: -3x0"));
    EXPECT_EQ(f->text(), QStringLiteral("9:30"));
    w->tfArchiveBetween2()->setFocus();
    EXPECT_EQ(f->text(), QStringLiteral("09:30"));
    f->setFocus();
    // setText does not pass through the keyboard, so an impossible time gets in. Losing the focus
    // then limits each part on its own: hour 99 becomes 23 and minute 99 becomes 59.
    f->setText(QStringLiteral("99:99"));
    w->tfArchiveBetween2()->setFocus();
    EXPECT_EQ(f->text(), QStringLiteral("23:59"));
}

TEST_F(PrefsWindow, LayoutChangeCanBeSaved)
{
    wPrefs *w = open();
    ASSERT_NE(w, nullptr);
    // Ticking the box runs the connection test by itself, without the test button.
    w->prefMySQLtables()->setChecked(true);
    // The test ran on the empty settings and reported the first problem.
    EXPECT_EQ(w->infoMySQLerror()->text(), QStringLiteral("Please enter a MySQL server IP or domain name. (M0)"));
    // A failed connection test must not block Save; the choice of layout is stored regardless.
    EXPECT_TRUE(saveEnabled(w));
    w->btnPrefOk1()->click();
    EXPECT_EQ(app.MySQL[5], QStringLiteral("1"));
}

// ---------------------------------------------------------------------------
// Against the private servers

TEST_F(PrefsWindow, MySqlTestInBothLayouts)
{
    // The cases pair the tables a database has with the layout chosen in the settings. With the
    // program's own layout, missing tables are created and reported; with the Mail Steward layout
    // they are only reported as not found.
    const struct { archivefixture::Layout layout; bool ms; QString report; } cases[] = {
        {archivefixture::Layout::Own, false, QStringLiteral("Connection successful!")},
        {archivefixture::Layout::Empty, false,
         QStringLiteral("Brindlecot table 'brc_emails' created.\nBrindlecot table 'brc_attachments' created.")},
        {archivefixture::Layout::MailSteward, true, QStringLiteral("Connection successful!")},
        {archivefixture::Layout::Empty, true,
         QStringLiteral("Mail Steward Pro table 'email' not found.\nMail Steward Pro table 'attachments' not "
                        "found.\nMail Steward Pro table 'origemail' not found.\nMail Steward Pro table 'tags' not "
                        "found.")},
    };
    for (const auto &c : cases) {
        archivefixture::ArchiveDb db(app, c.layout);
        ASSERT_TRUE(db.ok());
        // A name instead of an address, so that the test has something to resolve. The comparison
        // with `before` then shows that the settings got the name back.
        app.MySQL[0] = QStringLiteral("localhost");
        app.MySQL[5] = c.ms ? QStringLiteral("1") : QStringLiteral("0");
        const QStringList before = app.MySQL;
        wPrefs *w = open();
        ASSERT_NE(w, nullptr);
        w->btnMySQLtest()->click();
        EXPECT_EQ(w->infoMySQLerror()->text(), c.report) << db.name().toStdString();
        EXPECT_EQ(app.MySQL, before); // the resolved address did not stay
        const bool failed = c.report != QStringLiteral("Connection successful!");
        // A passed test leaves the Archive tab's text of the opening.
        EXPECT_EQ(w->infoMySQLerror5()->text(), failed ? c.report : QStringLiteral("Error getting data"));
        // The window has to be gone before the next round, so that open() creates a new one filled
        // from the new settings.
        w->done(0);
        flushDeletes();
    }
}

TEST_F(PrefsWindow, TestNeverClosesTheConnectionOfARun)
{
    archivefixture::ArchiveDb db(app, archivefixture::Layout::Own);
    ASSERT_TRUE(db.ok());
    app.MySQLOpen();
    ASSERT_TRUE(app.dbConnectionBR->isOpen());
    wPrefs *w = open();
    ASSERT_NE(w, nullptr);
    // Acts as a run in progress on the open connection. The test must then refuse with a message
    // instead of closing the connection under that run.
    app.archiveRunning = true;
    w->btnMySQLtest()->click();
    app.archiveRunning = false;
    EXPECT_TRUE(app.dbConnectionBR->isOpen());
    EXPECT_TRUE(w->infoMySQLerror()->text().startsWith(QStringLiteral("An archive run or an import")));
    // A failing SSH test leaves the session that carries a tunnel alone.
    app.SSHsession.reset(new SshSession);
    // The plain pointer is kept only for comparison: a session replaced by a new one would show up
    // as a different address.
    const auto *session = app.SSHsession.get();
    w->btnSSHtest()->click();
    EXPECT_TRUE(w->infoSSHerror()->text().endsWith(QStringLiteral("(S0)")));
    EXPECT_EQ(app.SSHsession.get(), session);
    // The planted session was never connected, so it is removed before the window is closed in
    // TearDown.
    app.SSHsession.reset();
}

TEST_F(PrefsWindow, SshTestAcceptsAHostKeyOnlyWhenTheUserDoes)
{
    testenv::SshServer ssh;
    ASSERT_TRUE(testenv::sshServer(ssh));
    wPrefs *w = open();
    ASSERT_NE(w, nullptr);
    // The leading blank must be gone from the host that a passed test puts into App.SSH further
    // down.
    w->prefSSHserver()->setText(QStringLiteral(" ") + ssh.host);
    w->prefSSHport()->setText(ssh.port);
    w->prefSSHuser()->setText(ssh.user);
    w->prefSSHpass()->setText(QStringLiteral("wrong"));

    // Unknown key, not accepted: nothing stored, App.SSH as before.
    answers = {false};
    w->btnSSHtest()->click();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(app.sshOfferedFingerprint)) << notices[0].toStdString();
    EXPECT_TRUE(w->infoSSHerror()->text().endsWith(QStringLiteral("(S7.a)")));
    EXPECT_FALSE(QFile::exists(App::sshKnownHostsFile()));
    // A test that fails must leave App.SSH untouched, even though the typed values are still in
    // the fields.
    EXPECT_EQ(app.SSH, QStringList(6, QString()));

    // Accepted: the key is stored, then the password is refused.
    answers = {true};
    w->btnSSHtest()->click();
    EXPECT_EQ(w->infoSSHerror()->text(), QStringLiteral("Authentication failed! (S9)"));
    EXPECT_TRUE(QFile::exists(App::sshKnownHostsFile()));
    EXPECT_EQ(app.SSH, QStringList(6, QString()));

    // The key is known by now, so this test asks nothing: the count stays at 2, one question for
    // the refused key and one for the accepted one.
    w->prefSSHpass()->setText(ssh.password);
    w->btnSSHtest()->click();
    EXPECT_EQ(w->infoSSHerror()->text(), QStringLiteral("Connection successful!"));
    EXPECT_EQ(app.SSH, (QStringList{ssh.host, ssh.port, ssh.user, ssh.password, "0", ""}));
    EXPECT_EQ(notices.size(), 2);

    // A server that shows another key for a known host:port is asked about as changed.
    QFile f(App::sshKnownHostsFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(f.readAll());
    f.close();
    // Entries in the known hosts file begin with [host]:port. Changing the port files the first
    // server's key under the second server's port, so when that server shows its own key it no
    // longer matches the stored one.
    text.replace(QStringLiteral("]:") + ssh.port + QLatin1Char(' '),
                 QStringLiteral("]:") + ssh.portOtherKey + QLatin1Char(' '));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
    f.close();
    w->prefSSHport()->setText(ssh.portOtherKey);
    answers = {true};
    w->btnSSHtest()->click();
    ASSERT_EQ(notices.size(), 3);
    EXPECT_TRUE(notices[2].contains(QStringLiteral("CHANGED")));
    EXPECT_EQ(w->infoSSHerror()->text(), QStringLiteral("Connection successful!"));
}

TEST_F(PrefsWindow, RetentionGridListsAndSavesValidKeepCodes)
{
    archivefixture::ArchiveDb db(app, archivefixture::Layout::Own);
    ASSERT_TRUE(db.ok());
    ASSERT_FALSE(db.sql(QStringLiteral("insert into brc_emails (emmailbox, emdate_sent, emdate_received, emsubject) "
                                       "values ('Import', now(), now(), 's'), ('inbox-old', now(), now(), 's')"))
                     .startsWith(QStringLiteral("ERROR:")));
    app.mailBoxesMM = {kWork + QStringLiteral("{~}1{~}0{~}0")};
    // "Gone" is neither in the archive nor among the ticked mailboxes, so it gets no row and its
    // override disappears at Save.
    app.mailBoxesBRC = {"Import{~}1Y", "Gone{~}2W"};
    // The grid lists the archive as the window opens, so the connection has to be open before
    // that.
    app.MySQLOpen();
    ASSERT_TRUE(app.dbConnectionBR->isOpen());
    wPrefs *w = open();
    ASSERT_NE(w, nullptr);
    RetentionGridModel *m = w->retentionModel();
    ASSERT_EQ(m->rowCount(), 3);
    EXPECT_EQ(m->data(m->index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("Import"));
    EXPECT_EQ(m->data(m->index(0, 1), Qt::ToolTipRole).toString(), QStringLiteral("1 Years"));
    EXPECT_EQ(m->data(m->index(1, 0), Qt::DisplayRole).toString(), QStringLiteral("imap://me@example.test/My Work"));
    // One entry for each row in grid order, with the stored keep code or with nothing after the
    // separator.
    EXPECT_EQ(w->orgMboxesBR, (QStringList{"Import{~}1Y", kWork + QStringLiteral("{~}"), "inbox-old{~}"}));
    // "5x" is not a valid keep code and is left out at Save, while "06m" is put into its normal
    // form, 6M.
    m->setData(m->index(1, 1), QStringLiteral("5x"), Qt::EditRole);
    m->setData(m->index(2, 1), QStringLiteral("06m"), Qt::EditRole);
    w->tfKeepPeriod()->setText(QStringLiteral("9"));
    w->btnPrefOk1()->click();
    EXPECT_EQ(app.mailBoxesBRC, (QStringList{"Import{~}1Y", "inbox-old{~}6M"}));
}

// The Archive tab lists the archive whenever it is chosen, connecting as
// every reader does: after a passed test (which closes the connection) and
// when the window opened without one.
TEST_F(PrefsWindow, TheArchiveTabConnectsToListTheArchive)
{
    const struct { const char *name; bool connectedAtOpening; } cases[] = {
        {"after a passed test", true},
        {"opened without a connection", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        archivefixture::ArchiveDb db(app, archivefixture::Layout::Own);
        // The wrapper is needed because a failed ASSERT inside the helper would otherwise let the
        // loop go on without the archived message.
        ASSERT_NO_FATAL_FAILURE(holdImport(db));
        if (c.connectedAtOpening)
            app.MySQLOpen();
        ASSERT_EQ(app.dbConnectionBR->isOpen(), c.connectedAtOpening) << app.errMsg.toStdString();
        notices.clear();
        wPrefs *w = open();
        ASSERT_NE(w, nullptr);
        if (c.connectedAtOpening) {
            ASSERT_EQ(w->retentionModel()->rowCount(), 1);
            w->TabPanel1()->setCurrentIndex(3);
            w->btnMySQLtest()->click();
            ASSERT_EQ(w->infoMySQLerror()->text(), QStringLiteral("Connection successful!"));
            // The starting point for this case: choosing the Archive tab below has to open the
            // connection again by itself.
            ASSERT_FALSE(app.dbConnectionBR->isOpen()) << "the test closes the connection";
        }
        w->TabPanel1()->setCurrentIndex(4);
        EXPECT_TRUE(app.dbConnectionBR->isOpen());
        EXPECT_TRUE(w->infoMySQLerror5()->text().isEmpty())
            << "no error over the listed rows: " << w->infoMySQLerror5()->text().toStdString();
        ASSERT_EQ(w->retentionModel()->rowCount(), 1);
        EXPECT_EQ(w->orgMboxesBR, QStringList{"Import{~}1Y"});
        EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();
        w->done(0);
        flushDeletes();
        // App lives through both rounds, and the second one begins by requiring a closed
        // connection.
        app.MySQLClose();
    }
}

TEST_F(PrefsWindow, UnlistedRetentionGridKeepsTheStoredOverrides)
{
    app.mailBoxesBRC = {"Import{~}1Y"};
    wPrefs *w = open();
    ASSERT_NE(w, nullptr);
    // Save is off until something is edited, and click() on a disabled button does nothing, so an
    // unrelated field is changed first. Without a connection the grid was never listed, and its
    // emptiness must not be taken for a wish to delete the overrides.
    w->tfKeepPeriod()->setText(QStringLiteral("9"));
    w->btnPrefOk1()->click();
    EXPECT_EQ(app.keepPeriod, 9);
    EXPECT_EQ(app.mailBoxesBRC, (QStringList{"Import{~}1Y"}));
}

TEST_F(PrefsWindow, MailboxGridClicksReachTheEntriesAtSave)
{
    // The second entry stops after the archive flag; such a short entry must load and be completed
    // at Save.
    app.mailBoxesMM = {kInbox + QStringLiteral("{~}1{~}1{~}0{~}r|%||%||%||%||%||%|"), kWork + QStringLiteral("{~}0")};
    wPrefs *w = open();
    ASSERT_NE(w, nullptr);
    QTableView *grid = w->ListBoxMMmboxes();
    auto click = [&](int row, int col) {
        // The cells are painted on the viewport, and visualRect gives its coordinates, so the
        // click has to go there rather than to the table widget.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(w->mailboxModel()->index(row, col)).center());
    };
    click(1, 0); // ticks the second mailbox: both choices follow the global setting
    EXPECT_TRUE(w->mailboxModel()->row(1).archive);
    EXPECT_EQ(w->mailboxModel()->row(1).attachTag, QStringLiteral("0"));
    EXPECT_TRUE(w->ListBoxMMrules()->isEnabled());
    click(1, 2); // skipped globally: the override archives them
    EXPECT_EQ(w->mailboxModel()->row(1).attachTag, QStringLiteral("1"));
    click(0, 0); // unticking drops the first mailbox's rules at once
    // Only the rules go at once. The flags in the list are still 1, 1 and 0 here; Save then writes
    // 0 for the mailbox and -1 for both choices.
    EXPECT_EQ(app.mailBoxesMM[0], kInbox + QStringLiteral("{~}1{~}1{~}0"));
    EXPECT_FALSE(w->ListBoxMMrules()->isEnabled());
    EXPECT_TRUE(saveEnabled(w));
    w->btnPrefOk1()->click();
    EXPECT_EQ(app.mailBoxesMM, (QStringList{kInbox + QStringLiteral("{~}0{~}-1{~}-1"),
                                            kWork + QStringLiteral("{~}1{~}1{~}0")}));
}

TEST_F(PrefsWindow, AStoredPasswordGoesOnlyWhenTheUserEmptiesTheField)
{
    ASSERT_EQ(store->set(prefs::credentialService(), prefs::mysqlAccount(), QStringLiteral("kept")),
              CredentialStore::Status::Ok);
    app.MySQL = {"db", "3306", "me", "", "arc", "0", "0"};
    // The field opens empty although a password exists. A Save after an unrelated edit must
    // therefore not read the empty field as an order to delete the secret.
    app.mysqlSecretUnread = true; // the store did not answer at start-up
    wPrefs *w = open();
    ASSERT_NE(w, nullptr);
    w->prefMySQLdb()->setText(QStringLiteral("arc2"));
    w->btnPrefOk1()->click();
    QString secret;
    EXPECT_EQ(store->get(prefs::credentialService(), prefs::mysqlAccount(), secret), CredentialStore::Status::Ok);
    EXPECT_EQ(secret, QStringLiteral("kept"));
    // The field ends up as empty as it was, but now the user has edited it. That alone makes the
    // next Save remove the stored password.
    QTest::keyClicks(w->prefMySQLpass(), QStringLiteral("x"));
    QTest::keyClick(w->prefMySQLpass(), Qt::Key_Backspace);
    w->btnPrefOk1()->click();
    EXPECT_NE(store->get(prefs::credentialService(), prefs::mysqlAccount(), secret), CredentialStore::Status::Ok);
}

TEST_F(PrefsWindow, EscapeInAKeepCellCancelsTheEdit)
{
    app.mailBoxesBRC = {"Import{~}1Y"};
    wPrefs *w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    w->TabPanel1()->setCurrentIndex(4);
    RetentionGridModel *m = w->retentionModel();
    // Loaded straight into the model, which needs no database. It has to come after choosing the
    // tab, because that lists the archive anew and would replace the rows.
    m->load(prefsui::retentionRows({}, {"Import"}, app.mailBoxesBRC));
    QTableView *grid = w->ListBoxBRrules();
    const QModelIndex keep = m->index(0, 1);
    grid->setCurrentIndex(keep);
    grid->edit(keep);
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_TRUE(editor);
    // The editor opens with the old value; selecting it makes the typed text replace it, so a
    // wrongly committed edit would read 6m.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("6m"));
    QTest::keyClick(editor, Qt::Key_Escape);
    // The editor is deleted later through the event loop; the cell is checked once that has
    // happened.
    flushDeletes();
    EXPECT_EQ(m->keepCells(), QStringList{"1Y"});
    EXPECT_EQ(wPrefs::existing(), w); // Escape in a cell is no Cancel
}

TEST_F(PrefsWindow, AFailedRelistingKeepsTheStoredOverrides)
{
    // Two ways a listing that once worked fails later: the other layout,
    // whose tables this archive lacks, and a wrong port typed and tested.
    // Each is saved on the Archive tab, so the grid is listed again and
    // comes back empty; the next Save must not rebuild the overrides from it.
    const struct { const char *name; std::function<void(wPrefs *)> breakIt; const char *notice; } cases[] = {
        {"layout", [](wPrefs *w) { w->prefMySQLtables()->setChecked(true); }, "(W2)"},
        {"port",
         [](wPrefs *w) {
             // Nothing listens on this port, so the typed settings are valid in form and fail only
             // on connecting.
             w->prefMySQLport()->setText(QString::number(testenv::closedPort()));
             w->btnMySQLtest()->click();
         },
         "MySQL Connection failed: "},
    };
    for (const auto &c : cases) {
        archivefixture::ArchiveDb db(app, archivefixture::Layout::Own);
        ASSERT_NO_FATAL_FAILURE(holdImport(db));
        app.MySQLOpen();
        ASSERT_TRUE(app.dbConnectionBR->isOpen()) << app.errMsg.toStdString();
        notices.clear();
        wPrefs *w = open();
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(w->retentionModel()->rowCount(), 1) << c.name;
        // (Choosing the tab lists it again, reconnecting with what is saved.)
        w->TabPanel1()->setCurrentIndex(4);
        c.breakIt(w);
        // This button keeps the window open, so the listing after the save happens in the same
        // window and the second Save meets the emptied grid.
        w->btnPrefOk1()->click();
        EXPECT_EQ(w->retentionModel()->rowCount(), 0) << c.name;
        ASSERT_EQ(notices.size(), 1) << c.name;
        EXPECT_TRUE(notices[0].contains(QLatin1String(c.notice))) << notices[0].toStdString();
        EXPECT_EQ(app.mailBoxesBRC, QStringList{"Import{~}1Y"}) << c.name;

        // The critical step: a second Save with no rows in the grid. The override has to survive
        // in App and, in encoded form, in the settings file.
        w->tfKeepPeriod()->setText(QStringLiteral("9"));
        w->btnPrefOk1()->click();
        EXPECT_EQ(app.keepPeriod, 9) << c.name;
        EXPECT_EQ(app.mailBoxesBRC, QStringList{"Import{~}1Y"}) << c.name;
        EXPECT_TRUE(settingsFile().contains(prefs::encode(QStringLiteral("Import{~}1Y")).toLatin1())) << c.name;
        w->done(0);
        flushDeletes();
    }
}

TEST_F(PrefsWindow, AStalePathToTesseractGivesWayToTheInstalledOne)
{
    const QString installed = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
    ASSERT_FALSE(installed.isEmpty()) << "tesseract is not installed";
    // The folder moved-away is never created, so the stored path points to no file.
    const QString stale = home.appSupport() + QStringLiteral("/moved-away/tesseract");
    app.pathToTesseract = stale;
    wPrefs *w = open();
    ASSERT_NE(w, nullptr);
    // Opening the window shows the stored path unchanged; the search for the installed program
    // takes place at Save.
    EXPECT_EQ(w->tfPathToTess()->text(), stale);
    w->tfKeepPeriod()->setText(QStringLiteral("9"));
    w->btnPrefOk1()->click();
    EXPECT_TRUE(notices.isEmpty()) << notices.join('|').toStdString();
    EXPECT_EQ(app.keepPeriod, 9);
    EXPECT_EQ(app.pathToTesseract, installed);
    EXPECT_EQ(w->tfPathToTess()->text(), installed);
    EXPECT_FALSE(settingsFile().isEmpty());

    // Emptying the field over a stale stored path: found, and nothing to say.
    app.pathToTesseract = stale;
    w->tfPathToTess()->clear();
    EXPECT_TRUE(notices.isEmpty()) << notices.join('|').toStdString();
    // No Save was clicked after the field was cleared: emptying it is enough to put the found path
    // into App.
    EXPECT_EQ(app.pathToTesseract, installed);
}

TEST_F(PrefsWindow, UseSshTickedDuringARunLeavesTheConnectionSettings)
{
    app.MySQL = {"db.example.test", "3306", "me", "pw", "arc", "0", "0"};
    const QStringList before = app.MySQL;
    wPrefs *w = open();
    ASSERT_NE(w, nullptr);
    app.archiveRunning = true;
    // Ticking the box switches the server field to the tunnel's address and starts a test, which
    // is refused during the run. Only the window may change; App's settings stay as they are for
    // the run that uses them.
    w->prefUseSSH()->click();
    app.archiveRunning = false;
    EXPECT_TRUE(w->infoMySQLerror()->text().startsWith(QStringLiteral("An archive run or an import")));
    EXPECT_EQ(w->prefMySQLserver()->text(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(w->prefMySQLserver()->isEnabled());
    EXPECT_EQ(app.MySQL, before);
    // Once the run is over, the next test takes the choice as a whole.
    w->btnMySQLtest()->click();
    EXPECT_TRUE(w->infoMySQLerror()->text().endsWith(QStringLiteral("(S0) (M6)")));
    // The local address and the tunnel switch arrive together, even though the test failed. Taking
    // only one of them would leave settings that point to the wrong server.
    EXPECT_EQ(app.MySQL, (QStringList{"127.0.0.1", "3306", "me", "pw", "arc", "0", "1"}));
}

TEST_F(PrefsWindow, UntickingUseSshEndsTheTunnel)
{
    testenv::SshServer ssh;
    ASSERT_TRUE(testenv::sshServer(ssh));
    app.SSH = {ssh.host, ssh.port, ssh.user, ssh.password, QString(), QString()};
    app.sshOfferedFingerprint.clear();
    // A result that is not empty is taken as the server's key being unknown as yet. The attempt
    // has recorded the offered fingerprint, which is then trusted so that the tunnel can open
    // without a question.
    if (!app.chkSSH(false, false).isEmpty()) {
        ASSERT_EQ(app.chkSSHTrust(app.sshOfferedFingerprint), QString());
    }
    archivefixture::ArchiveDb db(app, archivefixture::Layout::Own);
    ASSERT_TRUE(db.ok());
    app.MySQL[6] = QStringLiteral("1");
    // A port that was just found free, for the tunnel to listen on at this end.
    app.sshTunnelLocalPort = testenv::closedPort();
    app.MySQLOpen();
    ASSERT_EQ(app.errMsg, QString());
    ASSERT_TRUE(app.SSHtunnel);
    // Noted now because unticking the box destroys the tunnel object, and the port is needed for
    // the last check.
    const quint16 forward = app.SSHtunnel->port();
    wPrefs *w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->prefUseSSH()->isChecked());
    w->prefUseSSH()->click();
    // The test then went straight to the database.
    EXPECT_EQ(w->infoMySQLerror()->text(), QStringLiteral("Connection successful!"));
    EXPECT_EQ(app.MySQL.value(6), QStringLiteral("0"));
    EXPECT_FALSE(app.SSHtunnel);
    EXPECT_FALSE(app.SSHsession);
    // Empty pointers alone would not prove that the listener is gone, so a real connection to the
    // old port is tried and has to fail.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, forward);
    EXPECT_FALSE(s.waitForConnected(1000)) << "the forward still accepts";
}
