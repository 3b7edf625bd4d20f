// The main window's widgets under the offscreen platform, without a server:
// places and locked edges, switches that fire on a click only, the limit
// field, the splitter grips and the status row.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "app/App.h"
#include "common/testenv.h"
#include "ui/common/screen_fit.h"
#include "ui/main/Window1.h"
#include "ui/main/switch_control.h"
#include "ui/notice/wMessage.h"

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

class MainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app.loadStatements();
        app.MySQL = QStringList(7, QString()); // incomplete: a search runs but reaches no server
        app.showCols = QStringLiteral("1,1,1,0,1,0,1,1,1,0,0,0,0,0,0,0,0").split(',');
        w = Window1::instance();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        if (w) {
            w->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Each search rewrites showCols with 19 entries.
    bool searched()
    {
        const bool ran = app.showCols.size() == 19;
        app.showCols.clear();
        return ran;
    }
    void drag(QWidget *grip, QPoint from, QPoint to)
    {
        QMouseEvent press(QEvent::MouseButtonPress, from, grip->mapToGlobal(from), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grip, &press);
        QMouseEvent move(QEvent::MouseMove, to, grip->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(grip, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, grip->mapToGlobal(to), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(grip, &release);
    }

    testenv::PrivateHome home;
    App app;
    QPointer<Window1> w;
};

TEST_F(MainWindow, OpensAtTheDesignPlacesWithTheStoredSwitches)
{
    EXPECT_EQ(Window1::instance(), w.data());
    EXPECT_EQ(w->centralWidget()->size(), QSize(1501, 1000));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Email Archive"));
    EXPECT_EQ(w->GroupBox1()->geometry(), QRect(20, 20, 297, 960));
    EXPECT_EQ(w->tfCcAddress()->mapTo(w->centralWidget(), QPoint(0, 0)), QPoint(38, 226));
    EXPECT_EQ(w->btnSearch()->mapTo(w->centralWidget(), QPoint(0, 0)), QPoint(70, 935));
    EXPECT_EQ(w->lbEmails()->geometry(), QRect(329, 38, 1152, 472));
    EXPECT_EQ(w->hvEmailsArea()->geometry(), QRect(673, 522, 808, 401));
    EXPECT_EQ(w->lblFound()->text(), QStringLiteral("%d found."));
    EXPECT_EQ(w->tfMaxResults()->text(), QStringLiteral("500"));
    EXPECT_EQ(w->tfMaxResults()->maxLength(), 6);
    EXPECT_EQ(w->tfID()->maxLength(), 10);
    EXPECT_EQ(w->tfMailbox()->maxLength(), 300);
    EXPECT_EQ(w->Oval1()->FillColor(), QColor(255, 255, 255));
    EXPECT_EQ(w->Oval1()->BorderColor(), QColor(0, 0, 0));
    EXPECT_FALSE(w->btnDownloadEmail()->isEnabled());
    EXPECT_FALSE(w->btnDownloadAttachment()->isEnabled());
    EXPECT_TRUE(app.mainWinOpen);
    QStringList on;
    for (int p : search::kSwitchPositions)
        on << (w->columnSwitch(p)->state() ? "1" : "0");
    EXPECT_EQ(on.join(""), QStringLiteral("111011110000000"));
    // The status row is centred right of the form and the attachment column.
    EXPECT_EQ(w->Label12()->x(), 825);
    EXPECT_EQ(w->tfMaxResults()->x(), 1073);
    EXPECT_EQ(w->lblFound()->x(), 1170);
}

TEST_F(MainWindow, LockedEdgesFollowTheWindow)
{
    w->resize(w->width() + 100, w->height() + 50);
    QCoreApplication::processEvents();
    ASSERT_EQ(w->centralWidget()->size(), QSize(1601, 1050));
    EXPECT_EQ(w->GroupBox1()->geometry(), QRect(20, 20, 297, 1010));
    EXPECT_EQ(w->btnSearch()->mapTo(w->centralWidget(), QPoint(0, 0)), QPoint(70, 985));
    EXPECT_EQ(w->btnSearch()->width(), 200);
    EXPECT_EQ(w->tfHeaders()->mapTo(w->centralWidget(), QPoint(0, 0)), QPoint(40, 804));
    EXPECT_EQ(w->lbEmails()->geometry(), QRect(329, 38, 1252, 472));
    EXPECT_EQ(w->hvEmailsArea()->geometry(), QRect(673, 522, 908, 451));
    EXPECT_EQ(w->Oval1()->pos(), QPoint(1576, 15));
    EXPECT_EQ(w->lblVersion()->pos(), QPoint(1545, 1015));
    EXPECT_EQ(w->lbAttachments()->geometry(), QRect(327, 641, 334, 140));
    EXPECT_EQ(w->ImageViewer1()->geometry(), QRect(324, 783, 340, 190));
    EXPECT_EQ(w->Label12()->pos(), QPoint(875, 1017));
    w->resize(10, 10);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->centralWidget()->size(), QSize(1500, 1000)) << "no smaller than the minimum";
}

// On a screen smaller than the design the window opens inside the screen's
// area, with a minimum no larger than it and its menu bar on the screen, and
// every control is reached by scrolling; where the design fits, it keeps its
// design size and minimum. Each screen is the offscreen platform's own, in a
// run of this test of its own.
TEST_F(MainWindow, OpensWithinTheScreenAndScrollsToEveryControl)
{
    if (!testenv::onScreens({"1366x768", "1440x900", "1600x1000", "1024x600", "1920x1200"}))
        return;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::qWait(50); // the fit once the frame is known
    const QRect avail = w->screen()->availableGeometry();
    EXPECT_EQ(testenv::pastTheScreen(w), QString());
    const QRect menu(w->menuBar()->mapToGlobal(QPoint(0, 0)), w->menuBar()->size());
    EXPECT_TRUE(avail.contains(menu)) << "the menu bar is cut off";
    const int bar = w->menuBar()->height();
    auto *area = qobject_cast<QScrollArea *>(w->centralWidget());
    ASSERT_NE(area, nullptr);
    if (avail.width() >= 1501 + 4 && avail.height() >= 1000 + bar + 4) {
        // The design fits (with the platform's frame of 2 a side).
        EXPECT_EQ(area->size(), QSize(1501, 1000));
        EXPECT_EQ(w->minimumSize(), QSize(1500, 1000 + bar));
        EXPECT_FALSE(area->horizontalScrollBar()->isVisible() || area->verticalScrollBar()->isVisible());
    }
    const int scrollBar = w->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, w);
    if (avail.width() >= 1501 + scrollBar + 4) {
        EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << "the width makes room for the vertical scroll bar";
    }
    EXPECT_GE(area->widget()->width(), 1500);
    EXPECT_GE(area->widget()->height(), 1000);
    int reached = 0;
    const QStringList missed = testenv::unreachable(area, {area->widget(), w->GroupBox1()}, &reached);
    EXPECT_TRUE(missed.isEmpty()) << missed.join(QStringLiteral("; ")).toStdString();
    EXPECT_GE(reached, 60);
}

// The sizes a window takes on a screen, with a window manager's frame too
// (the offscreen platform's is 2 a side): the main window's design.
TEST(ScreenFit, ASideThatDoesNotFitIsCutAndTheOtherMakesRoomForItsScrollBar)
{
    const screenfit::Design main{QSize(1501, 1022), QSize(1500, 1022), QSize()};
    const struct { const char *name; QMargins frame; QSize available; QSize size, minimum; bool fits; } cases[] = {
        {"fits", QMargins(2, 2, 2, 2), QSize(1920, 1200), QSize(1501, 1022), QSize(1500, 1022), true},
        {"too low, room beside", QMargins(), QSize(1600, 1000), QSize(1516, 1000), QSize(1500, 500), false},
        {"a title bar of 30", QMargins(1, 30, 1, 1), QSize(1600, 1000), QSize(1516, 969), QSize(1500, 484), false},
        {"both cut", QMargins(2, 2, 2, 2), QSize(1366, 768), QSize(1362, 764), QSize(681, 382), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const screenfit::Placement p = screenfit::place(main, c.frame, c.available, 15);
        EXPECT_EQ(p.size, c.size);
        EXPECT_EQ(p.minimum, c.minimum);
        EXPECT_EQ(p.fits, c.fits);
    }
    // A maximum of its own is kept when the scroll bar's room is added.
    const screenfit::Placement p = screenfit::place({QSize(820, 722), QSize(820, 522), QSize(830, 1022)}, QMargins(),
                                                    QSize(1024, 600), 15);
    EXPECT_EQ(p.size, QSize(830, 600));
    EXPECT_EQ(p.minimum, QSize(820, 522));
}

TEST_F(MainWindow, SwitchesAndTheCheckBoxSearchOnAUserActionOnly)
{
    searched();
    w->scSubject()->setState(false);
    w->scBccAddress()->setChecked(false);
    w->tfBody()->setText(QStringLiteral("typed"));
    EXPECT_FALSE(searched());
    QTest::mouseClick(w->scSubject(), Qt::LeftButton);
    EXPECT_TRUE(w->scSubject()->state());
    EXPECT_TRUE(searched());
    EXPECT_EQ(w->lblFound()->text(), QStringLiteral("Archive not searched."));
    QTest::mouseClick(w->scBccAddress(), Qt::LeftButton);
    EXPECT_TRUE(searched());
    w->scNote()->setFocus();
    QTest::keyClick(w->scNote(), Qt::Key_Space);
    EXPECT_TRUE(w->scNote()->state());
    EXPECT_TRUE(searched());
    // The new column set is the one the search used.
    QTest::mouseClick(w->scID(), Qt::LeftButton);
    EXPECT_FALSE(w->scID()->state());
    EXPECT_EQ(w->lbEmails()->columnCount(), 8);
    EXPECT_EQ(w->lbEmails()->horizontalHeader()->sectionSize(0), 0);
    EXPECT_EQ(w->lbEmails()->horizontalHeaderItem(7)->text(), QStringLiteral("Note"));
}

TEST_F(MainWindow, TheLimitField)
{
    QLineEdit *f = w->tfMaxResults();
    f->setText(QStringLiteral("500"));
    w->tfMaxResults_FocusLost();
    EXPECT_TRUE(searched()) << "before any search the limit is 0";
    EXPECT_EQ(w->maxResults, 500);
    w->tfMaxResults_FocusLost();
    EXPECT_FALSE(searched());
    f->setText(QStringLiteral("abc"));
    w->tfMaxResults_FocusLost();
    EXPECT_EQ(f->text(), QStringLiteral("500"));
    EXPECT_FALSE(searched());
    f->setText(QStringLiteral("12.5"));
    w->tfMaxResults_FocusLost();
    EXPECT_TRUE(searched());
    EXPECT_EQ(w->maxResults, 12);
    w->tfMaxResults_FocusLost();
    EXPECT_TRUE(searched()) << "a fraction never equals the whole limit";
    f->setText(QStringLiteral("12x"));
    w->Search();
    EXPECT_EQ(f->text(), QStringLiteral("12x"));
    EXPECT_EQ(w->maxResults, 12);
    searched();

    // Return with -1: the default, and the search through the button.
    f->setText(QStringLiteral("-1"));
    f->setFocus();
    QTest::keyClick(f, Qt::Key_Return);
    EXPECT_EQ(f->text(), QStringLiteral("500"));
    EXPECT_TRUE(searched());
    EXPECT_EQ(w->maxResults, 500);
    EXPECT_TRUE(w->btnSearch()->isEnabled());
    QTest::keyClick(f, Qt::Key_Return);
    EXPECT_TRUE(searched()) << "Return searches without comparing";
    f->setText(QStringLiteral("1234567"));
    EXPECT_EQ(f->text(), QStringLiteral("123456"));
}

TEST_F(MainWindow, SplittersTradeSpaceWithinTheirLimits)
{
    drag(w->lblResizer(), QPoint(500, 6), QPoint(500, 56));
    EXPECT_EQ(w->lbEmails()->height(), 522);
    EXPECT_EQ(w->lblResizer()->y(), 558);
    EXPECT_EQ(w->hvEmailsArea()->geometry(), QRect(673, 572, 808, 351));
    EXPECT_EQ(w->lbAttachments()->geometry(), QRect(327, 691, 334, 140));
    EXPECT_EQ(w->ImageViewer1()->geometry(), QRect(324, 833, 340, 90));
    EXPECT_EQ(w->scEmailVersion()->y(), 572);
    EXPECT_EQ(w->lblResizer1()->geometry(), QRect(660, 522, 14, 419));
    // The view is at most 400 high now: it cannot shrink further, but grow.
    drag(w->lblResizer(), QPoint(500, 6), QPoint(500, 26));
    EXPECT_EQ(w->lbEmails()->height(), 522);
    drag(w->lblResizer(), QPoint(500, 6), QPoint(500, -194));
    EXPECT_EQ(w->lbEmails()->height(), 322);
    drag(w->lblResizer(), QPoint(500, 6), QPoint(500, -4));
    EXPECT_EQ(w->lbEmails()->height(), 322) << "the list is at most 400 high";
    EXPECT_EQ(w->cursor().shape(), Qt::SizeVerCursor);

    drag(w->lblResizer1(), QPoint(7, 100), QPoint(-43, 100));
    EXPECT_EQ(w->lbAttachments()->width(), 284);
    EXPECT_EQ(w->ImageViewer1()->width(), 290);
    EXPECT_EQ(w->lblResizer1()->x(), 610);
    EXPECT_EQ(w->hvEmailsArea()->x(), 623);
    EXPECT_EQ(w->hvEmailsArea()->width(), 858);
    EXPECT_EQ(w->btnDownloadEmail()->x(), 623);
    EXPECT_EQ(w->Label12()->x(), 825) << "the status row waits for the next resize";
    drag(w->lblResizer1(), QPoint(7, 100), QPoint(0, 100));
    EXPECT_EQ(w->lbAttachments()->width(), 284);
    drag(w->lblResizer1(), QPoint(7, 100), QPoint(300, 100));
    EXPECT_EQ(w->hvEmailsArea()->width(), 565);
    drag(w->lblResizer1(), QPoint(7, 100), QPoint(17, 100));
    EXPECT_EQ(w->hvEmailsArea()->width(), 565) << "the view is at most 600 wide";
    EXPECT_EQ(w->cursor().shape(), Qt::SizeHorCursor);
}

TEST_F(MainWindow, AFailedConnectionIsReportedOnceNotInALoop)
{
    app.MySQL = {"127.0.0.1", "9", "u", "p", "d", "0", "0"}; // nothing listens there
    app.mainWinOpen = true;
    int notices = 0;
    wMessage::driver() = [&](wMessage *m) {
        ++notices;
        m->PushButton1()->click();
    };
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(w, &activate);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(w->Oval1()->FillColor(), QColor(255, 0, 0));
    EXPECT_TRUE(app.errMsg.isEmpty());
    // The notice's closing activates the window again: no second attempt.
    QApplication::sendEvent(w, &activate);
    EXPECT_EQ(notices, 1);
    // The user's next search still reports what is wrong.
    w->btnSearch()->click();
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(w->lblFound()->text(), QStringLiteral("Archive not searched."));
    // The window was deactivated in front of that notice ("W1"), and its
    // closing activates the window: no new attempt, and the code does not
    // stay to swallow the user's next search.
    app.prevWin = QStringLiteral("W1");
    QApplication::sendEvent(w, &activate);
    EXPECT_EQ(notices, 2);
    EXPECT_TRUE(app.prevWin.isEmpty());
    w->btnSearch()->click();
    EXPECT_EQ(notices, 3) << "the user's search after the notice ran";
    wMessage::driver() = nullptr;
}

TEST_F(MainWindow, LeavingTheLimitFieldSearchesUnlessTheWindowWasLeft)
{
    QLineEdit *f = w->tfMaxResults();
    w->Search();
    searched();
    const struct
    {
        Qt::FocusReason reason;
        bool searches;
    } cases[] = {
        {Qt::ActiveWindowFocusReason, false}, // another window came to the front
        {Qt::TabFocusReason, true},
        {Qt::MouseFocusReason, true},
    };
    for (const auto &c : cases) {
        // A limit other than the last search's each time.
        f->setText(QString::number(w->maxResults + 1));
        QFocusEvent out(QEvent::FocusOut, c.reason);
        QApplication::sendEvent(f, &out);
        EXPECT_EQ(searched(), c.searches) << "focus reason " << int(c.reason);
    }
}

} // namespace
