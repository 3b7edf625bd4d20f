// The notice dialog's answers and hand-over, driven through its real
// controls inside its modal wait; and the about window's text and colours.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "app/App.h"
#include "app/icons.h"
#include "app/menubar.h"
#include "platform/platform.h"
#include "ui/notice/wAbout.h"
#include "ui/notice/wMessage.h"

namespace {

// Gives each test its own App, so msgOK, prevWin and the settings do not carry over from one test
// to the next. What does outlive a test is the driver: it is reached without a window object, and
// tests set it to a function that works on a notice once it is open.
struct NoticeFixture : ::testing::Test
{
    App app;
    void SetUp() override
    {
        // Seven empty entries: later code reads the settings by position, so the list has the same
        // length as the one setComplete() fills.
        app.MySQL = QStringList(7, QString());
        MainMenuBar::instance();
    }
    void TearDown() override
    {
        // The driver lambdas capture local variables of the test by reference. Left in place, the
        // next notice would run one whose variables no longer exist.
        wMessage::driver() = nullptr;
        QApplication::processEvents(); // closed windows go
    }
    // The password alone decides between the two states. The last two entries are empty in both,
    // so settings count as complete without them.
    void setComplete(bool complete)
    {
        app.MySQL = {QStringLiteral("127.0.0.1"), QStringLiteral("3306"), QStringLiteral("u"),
                     complete ? QStringLiteral("pw") : QString(), QStringLiteral("db"), QString(), QString()};
    }
};

// The order has to match the name list in PrintTo below, which is indexed by the value.
enum class How { ClickOk, ClickCancel, Return, Escape, CloseWindow };

// One way to answer a notice in one mode. expected is the value left in app.msgOK, 1 for accepted
// and 0 for declined, and cancelShown says whether the mode offers the Cancel button.
struct AnswerCase
{
    const char *mode;
    How how;
    qint64 expected;
    bool cancelShown;
};

// Readable case names in the test listing.
void PrintTo(const AnswerCase &c, std::ostream *os)
{
    // Indexed by the enum value: a new way to answer needs a name at the same position here, or
    // the index runs past the end.
    static const char *hows[] = {"ClickOk", "ClickCancel", "Return", "Escape", "CloseWindow"};
    *os << "mode \"" << c.mode << "\" " << hows[int(c.how)];
}

// NoticeFixture already derives from Test, so only the parameter interface is added. TestWithParam
// would bring in Test a second time and make the base ambiguous.
class NoticeAnswers : public NoticeFixture, public ::testing::WithParamInterface<AnswerCase>
{};

// showMessage() returns only once the notice is closed, so the answer has to come from the driver,
// which is set before the call. The state of the window is copied into locals there, because the
// window is gone by the time the checks run.
TEST_P(NoticeAnswers, LeavesTheAnswerInMsgOK)
{
    const AnswerCase c = GetParam();
    app.msgOK = 7; // neither cleared nor kept: the answer replaces it
    bool cancelVisible = false, cancelEnabled = false;
    QPoint cancelPos, okPos;
    wMessage::driver() = [&](wMessage *w) {
        cancelVisible = w->PushButton2()->isVisible();
        cancelEnabled = w->PushButton2()->isEnabled();
        cancelPos = w->PushButton2()->pos();
        okPos = w->PushButton1()->pos();
        switch (c.how) {
        case How::ClickOk: QTest::mouseClick(w->PushButton1(), Qt::LeftButton); break;
        case How::ClickCancel: QTest::mouseClick(w->PushButton2(), Qt::LeftButton); break;
        // Keys go to the window and not to a button, so this also tests that the window itself
        // maps Return to OK and Escape to its own answer.
        case How::Return: QTest::keyClick(w, Qt::Key_Return); break;
        case How::Escape: QTest::keyClick(w, Qt::Key_Escape); break;
        case How::CloseWindow: w->close(); break;
        }
    };
    app.showMessage(QStringLiteral("Delete?"), QLatin1String(c.mode));
    EXPECT_EQ(app.msgOK, c.expected);
    EXPECT_EQ(cancelVisible, c.cancelShown);
    EXPECT_EQ(cancelEnabled, c.cancelShown);
    EXPECT_EQ(okPos, QPoint(345, 130));
    // With Cancel hidden the button is also at another place, so the position tells whether the
    // mode was applied as a whole and not just the visibility.
    EXPECT_EQ(cancelPos, c.cancelShown ? QPoint(20, 130) : QPoint(243, 130));
    EXPECT_EQ(wMessage::current(), nullptr);
}

// Only a mode that is exactly one letter C, in either case, offers Cancel; " C" and "CD" do not.
// Without Cancel, every way of closing gives 1, as there is nothing to decline. With it, OK and
// Return give 1 and the rest give 0.
INSTANTIATE_TEST_SUITE_P(
    Modes, NoticeAnswers,
    ::testing::Values(AnswerCase{"", How::ClickOk, 1, false}, AnswerCase{"", How::Return, 1, false},
                      AnswerCase{"", How::Escape, 1, false}, AnswerCase{"", How::CloseWindow, 1, false},
                      AnswerCase{"C", How::ClickOk, 1, true}, AnswerCase{"C", How::Return, 1, true},
                      AnswerCase{"C", How::ClickCancel, 0, true}, AnswerCase{"C", How::Escape, 0, true},
                      // closed any other way: a question counts as declined
                      AnswerCase{"C", How::CloseWindow, 0, true}, AnswerCase{"c", How::ClickCancel, 0, true},
                      AnswerCase{" C", How::ClickOk, 1, false}, AnswerCase{"CD", How::Escape, 1, false},
                      AnswerCase{"X", How::CloseWindow, 1, false}));

// Closing does not bring back the earlier state of the items but works it out from the settings.
// The two rounds show both directions: with complete settings Archive email ends on although it
// was off before, and with incomplete ones the two open items end off although they were on.
TEST_F(NoticeFixture, OpenTurnsFileItemsOffAndCloseSetsThemFromTheSettings)
{
    for (bool complete : {true, false}) {
        setComplete(complete);
        // A run had turned Archive email off; the items were on before.
        app.FileOpenFile()->setEnabled(true);
        app.FileOpenFolder()->setEnabled(true);
        app.FileArchiveEmail()->setEnabled(false);
        app.prevWin = QStringLiteral("W1");
        bool offWhileOpen = false;
        QString prevWhileOpen;
        wMessage::driver() = [&](wMessage *w) {
            // The items are read from the App as well as through the window, so the two must not
            // disagree.
            offWhileOpen = !app.FileOpenFile()->isEnabled() && !app.FileOpenFolder()->isEnabled()
                           && !app.FileArchiveEmail()->isEnabled() && !w->FileOpenFile()->isEnabled();
            prevWhileOpen = app.prevWin;
            w->PushButton1()->click();
        };
        app.showMessage(QStringLiteral("x"), QString());
        EXPECT_TRUE(offWhileOpen);
        EXPECT_EQ(prevWhileOpen, QStringLiteral("MSG"));
        EXPECT_EQ(app.FileOpenFile()->isEnabled(), complete);
        EXPECT_EQ(app.FileOpenFolder()->isEnabled(), complete);
        EXPECT_EQ(app.FileArchiveEmail()->isEnabled(), complete);
    }
}

// A notice needs a normal pointer, so it takes away a wait cursor that was set before, and the
// cursor does not return after closing. CR in the text starts a new line, and tags are shown as
// typed instead of being read as markup.
TEST_F(NoticeFixture, ShowsTheTextAsPlainLinesAndRestoresThePointer)
{
    platform::setWaitCursor(true);
    QString shown;
    bool iconShown = false;
    wMessage::driver() = [&](wMessage *w) {
        shown = w->StaticText1()->text();
        iconShown = !w->Canvas1()->pixmap().isNull();
        w->PushButton1()->click();
    };
    app.showMessage(QStringLiteral("Line one\rLine <b>two</b>"), QString());
    EXPECT_EQ(shown, QStringLiteral("Line one\nLine <b>two</b>"));
    // CR and LF together are one line break; changing each by itself would add an empty line.
    EXPECT_EQ(wMessage::shownText(QStringLiteral("a\r\nb")), QStringLiteral("a\nb"));
    EXPECT_TRUE(iconShown);
    EXPECT_FALSE(platform::waitCursorShown());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// The mode of one notice must not carry over: after a question, a notice without a mode has to be
// without Cancel, and this holds for an empty text too.
TEST_F(NoticeFixture, EachNoticeStartsFromTheDesign)
{
    // A question first, then a plain notice: the second has Cancel hidden again.
    QList<bool> cancelShown;
    wMessage::driver() = [&](wMessage *w) {
        cancelShown << w->PushButton2()->isVisible();
        w->PushButton1()->click();
    };
    app.showMessage(QStringLiteral("Question?"), QStringLiteral("C"));
    app.showMessage(QString(), QString());
    EXPECT_EQ(cancelShown, (QList<bool>{true, false}));
}

TEST_F(NoticeFixture, ANoticeAskedDuringTheWaitDoesNotChangeTheOpenQuestion)
{
    // A timer action asks for a plain notice while a delete question waits.
    QStringList texts;
    bool firstStillAsks = false;
    int depth = 0;
    wMessage::driver() = [&](wMessage *w) {
        texts << w->StaticText1()->text();
        // Both notices run this same driver. The counter is raised before the inner showMessage()
        // call, so the inner notice takes the other branch; otherwise it would open notice after
        // notice without end.
        if (depth++ == 0) {
            // Returns only when the inner notice has been closed by its OK button, so the lines
            // after it look at the first notice with the second one already gone.
            app.showMessage(QStringLiteral("Archive run finished."), QString());
            firstStillAsks = w->StaticText1()->text() == QStringLiteral("Delete the messages?")
                             && w->cancelOffered();
            w->PushButton2()->click();
        } else {
            w->PushButton1()->click();
        }
    };
    app.showMessage(QStringLiteral("Delete the messages?"), QStringLiteral("C"));
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Delete the messages?"), QStringLiteral("Archive run finished.")}));
    EXPECT_TRUE(firstStillAsks);
    // The inner notice was accepted, which stands for 1, but the question closes last and its 0 is
    // what remains. A caller therefore gets the answer to its own question.
    EXPECT_EQ(app.msgOK, 0);
}

TEST_F(NoticeFixture, LayoutMatchesTheDesign)
{
    // The checks run while the window is open, as its geometry is needed. They are EXPECT and not
    // ASSERT: a failed ASSERT would return from the driver before the click at its end, and the
    // notice would stay open.
    wMessage::driver() = [&](wMessage *w) {
        EXPECT_EQ(w->Canvas1()->geometry(), QRect(20, 24, 64, 64));
        // The text area ends at x = 107 + 318 = 425, the same as the OK button at 345 + 80, which
        // leaves a margin of 20 in the content width of 445.
        EXPECT_EQ(w->StaticText1Area()->geometry(), QRect(107, 24, 318, 87));
        EXPECT_EQ(w->StaticText1()->size(), QSize(318, 87));
        EXPECT_EQ(w->PushButton1()->pos(), QPoint(345, 130));
        EXPECT_EQ(w->PushButton2()->pos(), QPoint(20, 130));
        EXPECT_EQ(w->content()->size(), QSize(445, 170));
        EXPECT_EQ(w->PushButton1()->size(), QSize(80, 20));
        EXPECT_EQ(w->PushButton2()->size(), QSize(90, 20));
        EXPECT_TRUE(w->PushButton1()->isDefault());
        EXPECT_EQ(w->PushButton2()->text(), App::ltCancel());
        EXPECT_EQ(w->minimumSize(), w->maximumSize()); // not resizable
        EXPECT_TRUE(w->isModal());
        // Pictures are saved only when the variable is set. The folder has to exist, as saving
        // does not create it, and a failed save does not fail the test.
        if (const char *shot = getenv("BRC_SCREENSHOT_DIR"))
            w->grab().save(QString::fromLocal8Bit(shot) + QStringLiteral("/notice.png"));
        w->PushButton1()->click();
    };
    app.showMessage(QStringLiteral("Delete the selected messages from the archive?"), QStringLiteral("C"));
}

// The window grows with its text until it reaches a limit tied to the screen; past that the text
// scrolls vertically, never sideways. Each case goes through the same checks, and only the last
// one expects a scroll bar.
TEST_F(NoticeFixture, LongTextsAreShownWholeAndScrollBeyondAShareOfTheScreen)
{
    // The longest text the program shows in one piece: a changed SSH host
    // key with its fingerprint and both status codes, as MySQLOpen reports it.
    const QString fingerprint = QStringLiteral("SHA256:Wm9XQmWw3KjM0vQ8hYtN5uGfR2pLxE7sZcVbAqDnWoI");
    const QString keyChanged =
        QStringLiteral("SSH: The SSH server's host key has changed, so the connection was refused (someone may be "
                       "intercepting it). Only if the server's key was changed on purpose, test the SSH connection "
                       "in the settings and accept the new fingerprint: ")
        + fingerprint + QStringLiteral(" (S7.b) (M6)");
    // 200 entries joined with CR, one line each, which is far more than a screen can take.
    QStringList many;
    for (int i = 1; i <= 200; ++i)
        many << QStringLiteral("imap://me@example.test/Folder%1 could not be read (M9)").arg(i);
    // The available area leaves out panels and docks, so it can be smaller than the screen itself.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case { QString name, text; bool scrolls; };
    const Case cases[] = {
        {"fingerprint", keyChanged, false},
        {"long", QString("A long line of a report. ").repeated(40), false},
        {"many", many.join(QChar(13)), true},
    };
    for (const Case &c : cases) {
        wMessage::driver() = [&](wMessage *w) {
            QCoreApplication::processEvents(); // the scroll bars follow the shown window's layout
            QLabel *label = w->StaticText1();
            QScrollArea *area = w->StaticText1Area();
            const QFontMetrics fm(label->font());
            if (c.text.contains(fingerprint)) {
                // The fingerprint has no blank where a line could wrap, so the label must be at
                // least as wide as this one word, or its end would be cut off.
                EXPECT_GE(label->contentsRect().width(), fm.horizontalAdvance(fingerprint));
            }
            // heightForWidth() gives the height the wrapped text needs at the present width; a
            // smaller label would hide its last lines.
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << c.name.toStdString();
            EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << c.name.toStdString();
            EXPECT_EQ(area->verticalScrollBar()->isVisible(), c.scrolls) << c.name.toStdString();
            if (!c.scrolls) {
                EXPECT_GE(area->viewport()->height(), label->height()) << c.name.toStdString();
            }
            EXPECT_LE(w->width(), screen.width());
            EXPECT_LE(w->height(), screen.height());
            // The buttons stand below the text, OK at the right edge.
            EXPECT_GE(w->PushButton1()->y(), area->geometry().bottom());
            // right() is the last pixel inside the button, x + width - 1, so adding 21 gives a
            // margin of 20. In the base layout that is 345 + 80 - 1 + 21 = 445.
            EXPECT_EQ(w->PushButton1()->geometry().right() + 21, w->content()->width());
            if (const char *shot = getenv("BRC_SCREENSHOT_DIR"))
                w->grab().save(QString::fromLocal8Bit(shot) + "/notice-" + c.name + ".png");
            w->PushButton1()->click();
        };
        app.showMessage(c.text, QString());
    }
}

// Closing a notice turns the file items on only if no other notice is still open. Here the inner
// one closes first, with complete settings that would allow the items, and they must stay off
// until the outer one is gone.
TEST_F(NoticeFixture, ANoticeClosingOverAnotherLeavesTheFileItemsOff)
{
    setComplete(true);
    bool offUnderFirst = false;
    int depth = 0;
    wMessage::driver() = [&](wMessage *w) {
        if (depth++ == 0) {
            app.showMessage(QStringLiteral("Archive run finished."), QString());
            offUnderFirst = !app.FileOpenFile()->isEnabled() && !app.FileOpenFolder()->isEnabled()
                            && !app.FileArchiveEmail()->isEnabled();
        }
        w->PushButton1()->click();
    };
    app.showMessage(QStringLiteral("First"), QString());
    EXPECT_TRUE(offUnderFirst);
    EXPECT_TRUE(app.FileOpenFile()->isEnabled()); // the last one closed: the settings decide
}

// ---------------------------------------------------------------------------

TEST(Icons, EachSizeLoadsOnceAndIsShared)
{
    // The cache key belongs to the picture data: copies of one pixmap share it, while loading the
    // image again would give a new one. Equal keys from two calls therefore mean that nothing was
    // loaded twice.
    const struct { QPixmap (*get)(); int size; } cases[] = {
        {brindlecot16x16, 16}, {brindlecot64x64, 64}, {brindlecot128x128, 128}};
    for (const auto &c : cases) {
        const QPixmap a = c.get();
        ASSERT_FALSE(a.isNull()) << c.size;
        EXPECT_EQ(a.size(), QSize(c.size, c.size));
        EXPECT_EQ(a.cacheKey(), c.get().cacheKey()) << "one shared picture per size";
    }
}

TEST(AboutText, LinesAndRedBlock)
{
    const QString t = wAbout::aboutText(QStringLiteral("1.7"), QStringLiteral("Debian 12"),
                                        QStringLiteral("/usr/bin/tesseract"), QString());
    const QStringList lines = t.split(QLatin1Char('\r'));
    // Splitting after the last CR yields one more, empty entry, which the final check on lines[16]
    // confirms.
    ASSERT_EQ(lines.size(), 17); // 16 lines, each ending with CR
    EXPECT_EQ(lines[0], QStringLiteral("Brindlecot v1.7"));
    EXPECT_EQ(lines[2], QStringLiteral("macOS version : Debian 12"));
    EXPECT_EQ(lines[4], QStringLiteral("tesseract : /usr/bin/tesseract"));
    EXPECT_EQ(lines[5], QStringLiteral("Apache tika : "));
    EXPECT_EQ(lines[7], QStringLiteral("v1.6"));
    EXPECT_EQ(lines[11], QString(27, QLatin1Char('-')));
    EXPECT_TRUE(lines[16].isEmpty());

    // The red block ends at the first "v1" from position 13 on, wherever it comes from. With a
    // plain system name that is the v1.6 line, but "Build V17" or a path with "/v1/" can end the
    // block at another place, so texts placed before that line influence the colouring.
    const struct { const char *os, *tika; const char *blockEndsBefore; } cases[] = {
        {"Debian 12", "", "v1.6\r"},
        {"Build V17", "", "V17"},            // either case, at or after position 13
        {"12", "/opt/tika/v1/tika.jar", "v1/tika"},
    };
    for (const auto &c : cases) {
        const QString text = wAbout::aboutText(QStringLiteral("1.7"), QLatin1String(c.os), QString(),
                                               QLatin1String(c.tika));
        EXPECT_EQ(wAbout::redBlockEnd(text), text.indexOf(QLatin1String(c.blockEndsBefore))) << c.os;
    }
    // A version starting with 1 in line 1 lies before position 13 and is skipped.
    EXPECT_GT(wAbout::redBlockEnd(t), 13);
}

struct AboutFixture : NoticeFixture
{};

// The hand-over happens when the window is created, not when it is shown: prevWin and the items
// are checked before show(). The settings are complete, so the items must be on again after
// closing.
TEST_F(AboutFixture, OpensWithTheHandOverAndColoursTheBlock)
{
    setComplete(true);
    app.FileOpenFile()->setEnabled(true);
    app.pathToTesseract = QStringLiteral("/usr/bin/tesseract");
    app.osversionText = QStringLiteral("Debian GNU/Linux 12");
    wAbout *w = wAbout::instance();
    EXPECT_EQ(wAbout::instance(), w) << "one window at a time";
    EXPECT_EQ(app.prevWin, QStringLiteral("ABT"));
    EXPECT_FALSE(app.FileOpenFile()->isEnabled());
    EXPECT_FALSE(app.FileArchiveEmail()->isEnabled());
    EXPECT_EQ(w->windowTitle(), App::ltAbout());
    EXPECT_EQ(w->PushButton1()->text(), App::ltClose());
    EXPECT_EQ(w->Label1()->text(), App::ltAboutText());
    EXPECT_EQ(w->Canvas1()->pixmap().size(), QSize(128, 128));

    const QString plain = w->StaticText1()->toPlainText();
    EXPECT_TRUE(plain.contains(QStringLiteral("tesseract : /usr/bin/tesseract")));
    const int end = int(plain.indexOf(QStringLiteral("v1.6")));
    auto colourAt = [&](int pos) {
        QTextCursor c(w->StaticText1()->document());
        // A cursor stands between characters and reports the format of the one before it, so
        // position pos + 1 reads the character at pos.
        c.setPosition(pos + 1);
        return c.charFormat().foreground().color();
    };
    EXPECT_EQ(colourAt(0), QColor(0xF0, 0x40, 0x40));
    EXPECT_EQ(colourAt(end - 2), QColor(0xF0, 0x40, 0x40));
    const QColor rest = wAbout::isDarkMode() ? QColor(0xAA, 0xAA, 0xAA) : QColor(0, 0, 0);
    EXPECT_EQ(colourAt(end), rest);

    // The link opens the product page and leaves the window open.
    static QStringList opened;
    opened.clear();
    menucmd::setUrlOpener([](const QString &url) {
        opened << url;
        return true;
    });
    w->show();
    QTest::mouseClick(w->StaticText2(), Qt::LeftButton);
    // Reset before the ASSERT that follows, because that one leaves the test on failure and the
    // replaced opener would stay active for later tests.
    menucmd::setUrlOpener(nullptr);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].endsWith(QStringLiteral("/products/brindlecot/")));
    EXPECT_TRUE(w->isVisible());
    if (const char *shot = getenv("BRC_SCREENSHOT_DIR"))
        w->grab().save(QString::fromLocal8Bit(shot) + QStringLiteral("/about.png"));

    // A click on the window outside its controls closes it; closing sets the items.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(300, w->height() - 10));
    QApplication::processEvents();
    EXPECT_EQ(wAbout::existing(), nullptr);
    EXPECT_TRUE(app.FileOpenFile()->isEnabled());
    EXPECT_TRUE(app.FileArchiveEmail()->isEnabled());
}

// The colours are chosen when the window is created, so each round needs a new window under the
// new palette. The background colour of the palette alone decides what counts as dark. The red
// block keeps its colour in both.
TEST_F(AboutFixture, ColoursFollowTheAppearanceAtOpening)
{
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    const struct { bool dark; QColor link, text; } cases[] = {
        {false, QColor(0x00, 0x00, 0xFF), QColor(0, 0, 0)},
        {true, QColor(0x00, 0xB2, 0xEE), QColor(0xAA, 0xAA, 0xAA)},
    };
    for (const auto &c : cases) {
        QApplication::setPalette(c.dark ? dark : light);
        ASSERT_EQ(wAbout::isDarkMode(), c.dark);
        wAbout *w = wAbout::instance();
        EXPECT_EQ(w->StaticText2()->palette().color(QPalette::WindowText), c.link) << c.dark;
        QTextCursor cur(w->StaticText1()->document());
        cur.setPosition(int(w->StaticText1()->toPlainText().indexOf(QStringLiteral("v1.6"))) + 1);
        EXPECT_EQ(cur.charFormat().foreground().color(), c.text) << c.dark;
        cur.setPosition(1);
        EXPECT_EQ(cur.charFormat().foreground().color(), QColor(0xF0, 0x40, 0x40)) << c.dark;
        w->show();
        w->PushButton1()->click();
        // Deletion is delivered here by force, as an event of this kind otherwise waits for the
        // event loop. If the closed window still existed, instance() would return it in the next
        // round with the colours of the first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(wAbout::existing(), nullptr);
    }
    // The palette belongs to the whole application, so the dark one would otherwise colour the
    // tests that come after.
    QApplication::setPalette(light);
}

} // namespace
