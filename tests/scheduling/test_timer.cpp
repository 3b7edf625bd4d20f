// The archive timer's tick and the normalising of typed times of day.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

#include "app/App.h"
#include "common/testenv.h"
#include "ui/notice/wMessage.h"

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

const char *kStamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d";

// Answers every notice with OK and keeps its text.
struct NoticeRecorder
{
    QStringList texts;
    NoticeRecorder()
    {
        wMessage::driver() = [this](wMessage *m) {
            texts << m->StaticText1()->text();
            m->PushButton1()->click();
        };
    }
    ~NoticeRecorder() { wMessage::driver() = nullptr; }
};

} // namespace

TEST(CheckTime, NormalisesTypedTimes)
{
    const struct { const char *typed, *expected; } cases[] = {
        {"", "00:00"},        {"abc", "00:00"},     {"9", "00:09"},
        {"45", "00:45"},      {"75", "00:59"},      {"930", "09:30"},
        {"9:30", "09:30"},    {"09.30 h", "09:30"}, {"800", "08:00"},
        {"0800", "08:00"},    {"2359", "23:59"},    {"2400", "23:59"},
        {"24:00", "23:59"},   {"002400", "23:59"},  {"2401", "23:01"},
        {"2460", "23:59"},    {"1275", "12:59"},    {"7:5", "00:59"},
        {"123456", "23:56"},  {"-9:30", "09:30"},   {"12h 3m 4s", "12:34"},
        // Far beyond 64 bits: no error, hours clamp, the last two digits are minutes.
        {"99999999999999999999999999999999", "23:59"},
        {"10000000000000000000000000000000", "23:00"},
    };
    for (const auto &c : cases) {
        const QString got = App::checkTime(QString::fromUtf8(c.typed));
        EXPECT_EQ(got, QString::fromLatin1(c.expected)) << "typed \"" << c.typed << "\"";
        EXPECT_EQ(App::checkTime(got), got) << "normalising \"" << c.typed << "\" again";
    }
}

TEST(ArchiveTimer, DailyWindow)
{
    const struct { qint64 from, to; int at; bool inside; } cases[] = {
        {0, 0, 0, true},        {0, 0, 1234, true},      {0, 0, 2359, true},
        {800, 1730, 800, true}, {800, 1730, 1730, true}, {800, 1730, 1200, true},
        {800, 1730, 759, false}, {800, 1730, 1731, false},
        // past midnight
        {2200, 600, 2200, true}, {2200, 600, 2359, true}, {2200, 600, 0, true},
        {2200, 600, 600, true},  {2200, 600, 601, false}, {2200, 600, 2159, false},
        {2200, 600, 1200, false},
        // equal bounds (not both 0): no window at all
        {900, 900, 900, true},   {900, 900, 0, true},     {900, 900, 2359, true},
        {0, 600, 0, true},       {0, 600, 600, true},     {0, 600, 601, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(App::inArchiveWindow(c.from, c.to, c.at), c.inside)
            << c.from << ".." << c.to << " at " << c.at;
}

TEST(ArchiveTimer, BoundsAsTheLogShowsThem)
{
    const struct { qint64 from, to; const char *text; } cases[] = {
        {800, 1730, "Archive between 08:00h and 17:30h."},
        {0, 600, "Archive between 00:00h and 06:00h."},
        {2200, 600, "Archive between 22:00h and 06:00h."},
        {0, 0, "Archive between - and -."},
        {12345, 0, "Archive between 23:45h and 00:00h."},
        {-5, 0, "Archive between - and -."},
        {-5, 100, "Archive between 00:-5h and 01:00h."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(App::archiveBetweenText(c.from, c.to), QString::fromLatin1(c.text));
}

// Ticks outside the window: the log gets exactly the tick's lines.
TEST(ArchiveTimer, TickLogLinesByteForByte)
{
    testenv::PrivateHome home;
    App app;
    app.logFile = home.logs() + QStringLiteral("/brindlecot.log");
    app.archiveBetween1 = 800;
    app.archiveBetween2 = 1730;
    const QString line = QString::fromLatin1(kStamp) + QStringLiteral(" : Archive between 08:00h and 17:30h\\.\n");

    // No log yet: it is made, and begins with the line, without a separator.
    app.ArchDateFrom = 11;
    app.ArchDateTo = 22;
    app.archiveTimerTick(1731);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A") + line + QStringLiteral("\\z"))
                    .match(QString::fromUtf8(readAll(app.logFile))).hasMatch())
        << readAll(app.logFile).constData();
    EXPECT_EQ(app.ArchDateFrom, 0);
    EXPECT_EQ(app.ArchDateTo, 0);

    // An existing log: an empty line, 60 "=", an empty line, then the line.
    writeFile(app.logFile, "earlier\n");
    app.archiveTimerTick(759);
    const QString sep = QStringLiteral("\n") + QString(60, QLatin1Char('=')) + QStringLiteral("\n\n");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\Aearlier\n") + sep + line + QStringLiteral("\\z"))
                    .match(QString::fromUtf8(readAll(app.logFile))).hasMatch())
        << readAll(app.logFile).constData();
}

// A tick inside the window hands over to the timed run, after its own lines.
TEST(ArchiveTimer, TickInsideTheWindowStartsTheTimedRun)
{
    testenv::PrivateHome home;
    App app;
    app.loadStatements();
    app.logFile = home.logs() + QStringLiteral("/brindlecot.log");
    app.archiveBetween1 = 2200;
    app.archiveBetween2 = 600;
    NoticeRecorder notices;
    app.archiveTimerTick(30);
    const QString log = QString::fromUtf8(readAll(app.logFile));
    const qsizetype tick = log.indexOf(QStringLiteral(" : Archive between 22:00h and 06:00h."));
    const qsizetype run = log.indexOf(QStringLiteral(" : Begin timed archiving."));
    ASSERT_GE(tick, 0) << log.toStdString();
    EXPECT_GT(run, tick) << log.toStdString();
    EXPECT_TRUE(notices.texts.isEmpty()) << notices.texts.join(" | ").toStdString();
}

// A run that yields, or an import, lets a tick in: it must leave the range,
// the log's block and the run alone.
TEST(ArchiveTimer, TickDuringARunOrImportStartsNothing)
{
    const struct { bool archive, import; const char *reason; } cases[] = {
        {true, false, "an archive run is under way"},
        {false, true, "an import is under way"},
    };
    for (const auto &c : cases) {
        testenv::PrivateHome home;
        App app;
        app.logFile = home.logs() + QStringLiteral("/brindlecot.log");
        writeFile(app.logFile, "run in progress\n");
        app.archiveRunning = c.archive;
        app.importRunning = c.import;
        app.ArchDateFrom = 1700000000;
        app.ArchDateTo = 1710000000;
        app.archiveTimerTick(1200);
        EXPECT_EQ(app.ArchDateFrom, 1700000000);
        EXPECT_EQ(app.ArchDateTo, 1710000000);
        const QString want = QStringLiteral("\\Arun in progress\n") + QString::fromLatin1(kStamp)
                             + QStringLiteral(" : Archive timer: tick skipped, ") + QString::fromLatin1(c.reason)
                             + QStringLiteral("\\.\n\\z");
        EXPECT_TRUE(QRegularExpression(want).match(QString::fromUtf8(readAll(app.logFile))).hasMatch())
            << readAll(app.logFile).constData();
    }
}

// A log that cannot be written ends the tick before a run; the user is told
// once, not on every tick, and again only after it worked in between.
TEST(ArchiveTimer, UnwritableLogStartsNoRunAndIsToldOnce)
{
    testenv::PrivateHome home;
    App app;
    // A plain file where the log folder should be.
    writeFile(home.path() + QStringLiteral("/blocker"), "x");
    app.logFile = home.path() + QStringLiteral("/blocker/brindlecot.log");
    NoticeRecorder notices;
    app.archiveTimerTick(1200);
    app.archiveTimerTick(1201);
    ASSERT_EQ(notices.texts.size(), 1);
    EXPECT_TRUE(notices.texts.first().contains(QStringLiteral("cannot be written"))) << notices.texts.first().toStdString();
    EXPECT_FALSE(app.archiveRunning);

    app.archiveBetween1 = 100;
    app.archiveBetween2 = 200; // outside: no run, only the log lines
    app.logFile = home.logs() + QStringLiteral("/brindlecot.log");
    app.archiveTimerTick(1200);
    EXPECT_TRUE(QFile::exists(app.logFile));
    app.logFile = home.path() + QStringLiteral("/blocker/brindlecot.log");
    app.archiveTimerTick(1200);
    EXPECT_EQ(notices.texts.size(), 2);
}
