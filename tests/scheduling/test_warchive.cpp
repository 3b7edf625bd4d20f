// The archive-now window, driven on the offscreen platform against a store
// made by our writer and a private archive database.
#include <gtest/gtest.h>

#include <QAction>

#include <stdexcept>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/App.h"
#include "archiver/wArchive.h"
#include "common/archive_fixture.h"
#include "common/testenv.h"
#include "mailstore/store_writer.h"
#include "platform/platform.h"
#include "ui/notice/wMessage.h"
#include "ui/settings/wPrefs.h"

namespace {

const QString kBox = QStringLiteral("imap://me@example.test/INBOX");
constexpr qint64 kFeb = 1675209600;  // 2023-02-01 00:00 UTC
constexpr qint64 kApr = 1680307200;  // 2023-04-01
constexpr qint64 kMay = 1682899200;  // 2023-05-01

using testenv::flushDeletes;

class ArchiveWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app.logFile = home.logs() + QStringLiteral("/brindlecot.log");
        app.homeFolder = home.appSupport() + QStringLiteral("/MailMaven/");
        db = std::make_unique<archivefixture::ArchiveDb>(app, archivefixture::Layout::Own);
        ASSERT_TRUE(db->ok());

        mailstore::StoreWriter w(app.homeFolder);
        ASSERT_TRUE(w.create()) << w.error().toStdString();
        w.addMailbox(kBox);
        mailstore::GeneratorOptions o;
        int i = 0;
        for (qint64 when : {kFeb, kApr, kMay}) {
            mailstore::StoreMessage m = mailstore::generateMessage(3, i++, o, kBox);
            m.dateSent = m.dateReceived = when;
            ASSERT_GE(w.addMessage(m), 0) << w.error().toStdString();
        }
        ASSERT_TRUE(w.close()) << w.error().toStdString();
        app.mailBoxesMM = {kBox + QStringLiteral("{~}1{~}0{~}0")};

        // The newest archived message of the selected mailbox: 2023-03-01.
        ASSERT_FALSE(db->sql(QStringLiteral("insert into brc_emails (emmailbox, emdate_sent, emdate_received, "
                                            "emsubject) values ('%1', '2023-03-01 00:00:37', "
                                            "'2023-03-01 00:00:37', 'marker')")
                                 .arg(kBox))
                         .startsWith(QStringLiteral("ERROR:")));
        newestArchived = db->scalar(QStringLiteral("select unix_timestamp(max(emdate_received)) from brc_emails"))
                             .toLongLong();

        wMessage::driver() = [this](wMessage *m) {
            notices << m->StaticText1()->text();
            m->PushButton1()->click();
        };
        wArchive::setMainWindowSearch([this] { ++searches; });
    }

    void TearDown() override
    {
        if (wArchive *w = wArchive::existing())
            w->PushButton2_Pressed();
        flushDeletes();
        wMessage::driver() = nullptr;
        wArchive::setMainWindowSearch(nullptr);
        platform::setWaitCursor(false);
    }

    // Opens the window modeless, as the menu command does without the main window.
    wArchive *open()
    {
        wArchive::showWindow(false);
        wArchive *w = wArchive::existing();
        if (w && !QTest::qWaitForWindowActive(w))
            ADD_FAILURE() << "the window did not become active";
        return w;
    }

    // The count field once the count under way (if any) has come in.
    static QString countShown(wArchive *w)
    {
        if (!QTest::qWaitFor([w] { return !w->counting(); }, 20000))
            ADD_FAILURE() << "the count did not end";
        QCoreApplication::processEvents();
        return w->TextField2()->text();
    }

    qint64 archivedCount() const { return db->scalar(QStringLiteral("select count(*) from brc_emails")).toLongLong(); }

    testenv::PrivateHome home;
    App app;
    std::unique_ptr<archivefixture::ArchiveDb> db;
    qint64 newestArchived = 0;
    QStringList notices;
    int searches = 0;
};

} // namespace

TEST_F(ArchiveWindow, ControlsStandAsBuilt)
{
    wArchive *w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Archive email..."));
    EXPECT_EQ(w->content()->size(), QSize(445, 210));
    EXPECT_EQ(w->minimumSize(), w->maximumSize()); // not resizable
    EXPECT_FALSE(w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    const struct { QWidget *control; QRect place; QString text; } table[] = {
        {w->Canvas1(), {20, 24, 64, 64}, {}},
        {w->StaticText1(), {20, 132, 243, 18}, QStringLiteral("Number of processed emails")},
        {w->PushButton1(), {225, 170, 200, 20}, QStringLiteral("Begin archiving")},
        {w->PushButton2(), {20, 170, 90, 20}, QStringLiteral("Cancel")},
        {w->DateTimePicker1(), {275, 24, 150, 22}, {}},
        {w->DateTimePicker2(), {275, 58, 150, 22}, {}},
        {w->Label1(), {96, 24, 167, 20}, QStringLiteral("From date")},
        {w->Label2(), {96, 58, 167, 20}, QStringLiteral("To date")},
        {w->TextField1(), {275, 130, 132, 22}, {}},
        {w->Label3(), {20, 97, 243, 18}, QStringLiteral("Number of emails found")},
        {w->TextField2(), {275, 95, 132, 22}, {}},
    };
    for (const auto &row : table) {
        ASSERT_NE(row.control, nullptr);
        EXPECT_EQ(row.control->geometry(), row.place) << row.control->objectName().toStdString();
        if (auto *l = qobject_cast<QLabel *>(row.control)) {
            EXPECT_EQ(l->text(), row.text);
        } else if (auto *b = qobject_cast<QPushButton *>(row.control)) {
            EXPECT_EQ(b->text(), row.text);
        }
    }
    EXPECT_FALSE(w->Canvas1()->isEnabled());
    EXPECT_FALSE(w->Canvas1()->backdrop().isNull());
    EXPECT_TRUE(w->PushButton1()->isDefault());
    EXPECT_TRUE(w->TextField1()->isReadOnly());
    EXPECT_TRUE(w->TextField2()->isReadOnly());
    EXPECT_EQ(w->TextField2()->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(w->Label3()->palette().color(QPalette::WindowText), QColor(Qt::black));
    EXPECT_NE(w->FileArchiveEmail(), nullptr);

    // The focus walks the pickers, the progress field, Cancel, Start, and the count last.
    QStringList walk;
    QWidget *at = w->DateTimePicker1();
    for (int guard = 0; guard < 100 && walk.size() < 6; ++guard, at = at->nextInFocusChain()) {
        QWidget *control = at;
        while (control && control->parentWidget() != w->content())
            control = control->parentWidget();
        if (control && (control->focusPolicy() & Qt::TabFocus) && !walk.contains(control->objectName()))
            walk << control->objectName();
    }
    EXPECT_EQ(walk, QStringList({"DateTimePicker1", "DateTimePicker2", "TextField1", "PushButton2",
                                 "PushButton1", "TextField2"}));

    const QByteArray shotDir = qgetenv("BRC_SCREENSHOT_DIR");
    if (!shotDir.isEmpty())
        w->grab().save(QString::fromLocal8Bit(shotDir) + QStringLiteral("/wArchive.png"));
}

// The range runs from the newest archived message to the newest of the
// store; activation counts, and every change of a date counts again.
TEST_F(ArchiveWindow, ProposesTheRangeAndCountsItsMessages)
{
    wArchive *w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(notices.isEmpty()) << notices.join(" | ").toStdString();
    EXPECT_EQ(app.prevWin, QStringLiteral("ARC"));
    EXPECT_EQ(app.ArchDateFrom, newestArchived);
    EXPECT_EQ(app.ArchDateTo, kMay);
    EXPECT_EQ(w->DateTimePicker1()->dateTime().toSecsSinceEpoch(), newestArchived);
    EXPECT_EQ(w->DateTimePicker2()->dateTime().toSecsSinceEpoch(), kMay);
    EXPECT_EQ(countShown(w), QStringLiteral("2")); // April and May
    for (QAction *a : {w->FileOpenFile(), w->FileOpenFolder(), w->FileArchiveEmail()})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();

    const struct { QDateTimeEdit *picker; qint64 to; qint64 App::*field; const char *count; } steps[] = {
        {w->DateTimePicker1(), kFeb - 60, &App::ArchDateFrom, "3"},
        {w->DateTimePicker2(), kApr + 59, &App::ArchDateTo, "2"},
        {w->DateTimePicker1(), kMay, &App::ArchDateFrom, "0"},
    };
    for (const auto &s : steps) {
        s.picker->setDateTime(QDateTime::fromSecsSinceEpoch(s.to));
        EXPECT_EQ(app.*(s.field), s.to);
        EXPECT_EQ(countShown(w), QString::fromLatin1(s.count));
    }

    // No mailbox selected: the count is left empty, nothing is shown.
    app.mailBoxesMM = {kBox + QStringLiteral("{~}0{~}0{~}0")};
    w->DateTimePicker1()->setDateTime(QDateTime::fromSecsSinceEpoch(kFeb - 120));
    EXPECT_EQ(countShown(w), QString());
    EXPECT_EQ(app.errMsg, App::ltArchNoMbox());
    EXPECT_TRUE(notices.isEmpty());
}

// The count keeps nothing of the selection (the run reads its own), and
// dates changed while a count runs are counted once it ends: the field
// shows the range last chosen. A window closed during a count goes.
TEST_F(ArchiveWindow, CountsTheRangeLastChosenAndKeepsNoSelection)
{
    wArchive *w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(countShown(w), QStringLiteral("2"));
    EXPECT_TRUE(app.emailsFromMM.isEmpty()) << "the count kept the selection";

    for (qint64 from : {kFeb - 60, kMay, kApr - 60, kFeb - 120})
        w->DateTimePicker1()->setDateTime(QDateTime::fromSecsSinceEpoch(from));
    EXPECT_EQ(countShown(w), QStringLiteral("3"));
    EXPECT_TRUE(app.emailsFromMM.isEmpty());

    w->DateTimePicker1()->setDateTime(QDateTime::fromSecsSinceEpoch(kApr - 60));
    w->PushButton2_Pressed();
    flushDeletes();
    EXPECT_EQ(wArchive::existing(), nullptr);
}

// While the run gives the event loop time, nothing may disturb it: no second
// run, no recount, no closing, no timer run; afterwards only Done remains.
TEST_F(ArchiveWindow, RunCannotBeNestedOrDisturbed)
{
    wArchive *w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(countShown(w), QStringLiteral("2"));

    int progressCalls = 0;
    bool probed = false;
    QStringList midRun;
    QObject::connect(&app, &App::archiveProgress, w, [&] {
        if (progressCalls++ > 0)
            return;
        // Runs inside the run's pause for the event loop.
        QTimer::singleShot(0, w, [&, w] {
            probed = true;
            const RowSet *list = app.emailsFromMM.value(0).get();
            w->PushButton1_Pressed();                         // a second start
            QTest::keyClick(w, Qt::Key_Return);               // the default button
            w->Event_Activated();                             // a recount
            QTest::keyClick(w, Qt::Key_Escape);               // Cancel
            w->close();                                       // the close button
            app.archiveTimerTick(1200);                       // the archive timer
            midRun << (app.emailsFromMM.value(0).get() == list ? "same list" : "list rebuilt")
                   << (wArchive::existing() == w ? "open" : "closed")
                   << (platform::waitCursorShown() ? "wait" : "pointer")
                   << (w->PushButton1()->isEnabled() ? "start on" : "start off")
                   << (w->PushButton2()->isVisible() ? "cancel shown" : "cancel hidden");
        });
    });

    QTest::mouseClick(w->PushButton1(), Qt::LeftButton);
    ASSERT_TRUE(probed) << "the run never yielded";
    EXPECT_EQ(midRun, QStringList({"same list", "open", "wait", "start off", "cancel hidden"}));

    const QString log = [&] {
        QFile f(app.logFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }();
    EXPECT_EQ(log.count(QStringLiteral(" : Begin interactive archiving.")), 1) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Begin timed archiving.")), 0) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Archive timer: tick skipped, an archive run is under way.")), 1);

    EXPECT_EQ(archivedCount(), 3); // the marker and the two new messages
    EXPECT_EQ(w->TextField1()->text(), QStringLiteral("2 / 0 (0) / 0"));
    EXPECT_EQ(w->PushButton1()->text(), QStringLiteral("Done!"));
    EXPECT_TRUE(w->PushButton1()->isEnabled());
    EXPECT_FALSE(w->PushButton2()->isVisible());
    EXPECT_FALSE(w->DateTimePicker1()->isEnabled());
    EXPECT_FALSE(w->DateTimePicker2()->isEnabled());
    EXPECT_FALSE(platform::waitCursorShown());
    EXPECT_FALSE(app.archiveRunning);
    EXPECT_FALSE(wArchive::runUnderway());
    EXPECT_TRUE(notices.isEmpty()) << notices.join(" | ").toStdString();

    // Done closes and, with the main window open, asks it to search.
    app.mainWinOpen = true;
    QTest::mouseClick(w->PushButton1(), Qt::LeftButton);
    EXPECT_EQ(wArchive::existing(), nullptr);
    EXPECT_EQ(searches, 1);
    EXPECT_TRUE(app.FileArchiveEmail()->isEnabled());
}

TEST_F(ArchiveWindow, EmptyRangeRunsToNothingToDoAndDoneOnlyCloses)
{
    wArchive *w = open();
    ASSERT_NE(w, nullptr);
    w->DateTimePicker1()->setDateTime(QDateTime::fromSecsSinceEpoch(kMay + 3600));
    w->DateTimePicker2()->setDateTime(QDateTime::fromSecsSinceEpoch(kMay + 7200));
    EXPECT_EQ(countShown(w), QStringLiteral("0"));
    // A tick in between clears the range in App; the run still takes the pickers'.
    app.archiveBetween1 = 100;
    app.archiveBetween2 = 200;
    app.archiveTimerTick(1200);
    ASSERT_EQ(app.ArchDateFrom, 0);
    QTest::mouseClick(w->PushButton1(), Qt::LeftButton);
    EXPECT_EQ(w->TextField1()->text(), QStringLiteral("Nothing to do."));
    EXPECT_EQ(app.ArchDateFrom, kMay + 3600);
    EXPECT_EQ(w->PushButton1()->text(), QStringLiteral("Done!"));
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_EQ(wArchive::existing(), nullptr);
    EXPECT_EQ(searches, 0); // the main window is not open
    EXPECT_EQ(archivedCount(), 1);
}

TEST_F(ArchiveWindow, EscapeBeforeTheRunClosesWithoutArchiving)
{
    wArchive *w = open();
    ASSERT_NE(w, nullptr);
    app.mainWinOpen = true;
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_EQ(wArchive::existing(), nullptr);
    EXPECT_EQ(searches, 0);
    EXPECT_EQ(archivedCount(), 1);
    EXPECT_TRUE(app.FileArchiveEmail()->isEnabled());

    // The next use is a new window with a new opening.
    flushDeletes();
    app.ArchDateFrom = 0;
    wArchive *again = open();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(app.ArchDateFrom, newestArchived);
}

TEST_F(ArchiveWindow, ConnectionErrorIsShownAndTheWindowCloses)
{
    app.MySQL[1] = QStringLiteral("1"); // nothing listens there
    wArchive::showWindow(false);
    EXPECT_EQ(wArchive::existing(), nullptr);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().startsWith(QStringLiteral("MySQL Connection failed: "))) << notices.first().toStdString();
    EXPECT_TRUE(app.errMsg.isEmpty());
    EXPECT_EQ(app.prevWin, QStringLiteral("ARC"));
    EXPECT_TRUE(app.FileArchiveEmail()->isEnabled()); // set by the connection settings
}

TEST_F(ArchiveWindow, StartWithoutMailboxesShowsTheNoticeAndStartsNoRun)
{
    wArchive *w = open();
    ASSERT_NE(w, nullptr);
    app.mailBoxesMM = {kBox + QStringLiteral("{~}0{~}0{~}0")};
    QTest::mouseClick(w->PushButton1(), Qt::LeftButton);
    ASSERT_GE(notices.size(), 1);
    EXPECT_EQ(notices.first(), App::ltArchNoMbox());
    // Then the settings window opens, and this window stays as it was.
    wPrefs *prefs = wPrefs::existing();
    ASSERT_NE(prefs, nullptr);
    prefs->done(0);
    EXPECT_EQ(wArchive::existing(), w);
    EXPECT_EQ(w->PushButton1()->text(), QStringLiteral("Begin archiving"));
    EXPECT_TRUE(w->PushButton2()->isVisible());
    EXPECT_EQ(archivedCount(), 1);
}

// With the main window open the command shows the window modally and
// returns only once it has closed.
TEST_F(ArchiveWindow, OpensModallyWhileTheMainWindowIsOpen)
{
    app.mainWinOpen = true;
    bool wasModal = false;
    QTimer::singleShot(0, [&] {
        wArchive *w = wArchive::existing();
        ASSERT_NE(w, nullptr);
        wasModal = w->isModal() && w->isVisible();
        QTest::keyClick(w, Qt::Key_Escape);
    });
    EXPECT_TRUE(app._FileArchiveEmail_Action());
    EXPECT_TRUE(wasModal);
    EXPECT_EQ(wArchive::existing(), nullptr);
    EXPECT_EQ(searches, 0);
}

TEST_F(ArchiveWindow, ARunEndedByAnExceptionGivesBackMenuCursorAndFlags)
{
    wArchive *w = open();
    ASSERT_NE(w, nullptr);
    bool menuOffInRun = false;
    QObject::connect(&app, &App::archiveProgress, w, [&] {
        menuOffInRun = !app.FileArchiveEmail()->isEnabled();
        throw std::runtime_error("disk on fire");
    });
    QTest::mouseClick(w->PushButton1(), Qt::LeftButton);
    EXPECT_TRUE(menuOffInRun);
    EXPECT_FALSE(app.archiveRunning);
    EXPECT_FALSE(wArchive::runUnderway());
    EXPECT_FALSE(w->running());
    EXPECT_FALSE(platform::waitCursorShown());
    EXPECT_EQ(w->PushButton1()->text(), QStringLiteral("Done!"));
    EXPECT_EQ(notices, QStringList{QStringLiteral("Archiving failed: disk on fire")});
    // The notice closed over the open window: the File items stay off under it.
    EXPECT_FALSE(app.FileArchiveEmail()->isEnabled());
    // Nothing is left that would refuse the next run.
    app.ArchDateFrom = app.ArchDateTo = 0;
    app.archiveTimerTick(1200);
    const QString log = [&] {
        QFile f(app.logFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }();
    EXPECT_EQ(log.count(QStringLiteral(" : Begin timed archiving.")), 1) << log.toStdString();
    EXPECT_TRUE(app.FileArchiveEmail()->isEnabled()); // that run gave its item back
}
