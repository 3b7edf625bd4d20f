// The main window's search against the private MariaDB, in both layouts
// filled by an archive run from a store fixture: what the form finds, the
// hand-over ids, payloads that must match literally, and failures.
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QTest>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <functional>

#include "archive_db/archive_connection.h"
#include "common/archive_fixture.h"
#include "ui/main/search_query.h"
#include "archiver/run_fixture.h"
#include "common/payloads.h"
#include "ui/main/Window1.h"
#include "ui/main/switch_control.h"
#include "ui/notice/wMessage.h"

namespace {

using archivefixture::Layout;

// Builds a two-part message: the body as plain text, then an attachment whose name stands in both
// Content-Type and Content-Disposition. The arguments are pasted in as they are, so none of them
// may hold the boundary line --B1, which would end a part early.
QByteArray withAttachment(const QByteArray &subject, const QByteArray &body, const QByteArray &name,
                          const QByteArray &text)
{
    return "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nCc: cy@example.test\r\nSubject: " + subject
        + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B1\"\r\n\r\n"
          "--B1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n"
          "--B1\r\nContent-Type: text/plain; name=\"" + name + "\"\r\n"
          "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" + text + "\r\n--B1--\r\n";
}

// Subjects that must be found by typing them, and change nothing else.
const QStringList &kPayloads = payloads::list();
// Messages in the archive: one per payload and one with an attachment.
const qsizetype kMessages = payloads::list().size() + 1;

// Every test runs once per layout with its own archive and window, so a test may break settings or
// SQL templates without restoring them for the next. The helpers drive the real window: they fill
// its fields, click its button and read its table.
class SearchDb : public ::testing::TestWithParam<Layout>
{
protected:
    SearchDb() : fx(GetParam()) {}

    // A failed ASSERT here skips the test body but not TearDown, which therefore has to cope with
    // a window that was not yet made.
    void SetUp() override
    {
        ASSERT_TRUE(fx.db->ok());
        // Payload i is sent i hours after 09:00 on 10 May 2024, so the order of the list is also
        // the order of the dates and the last payload is the newest message.
        const qint64 t0 = QDateTime(QDate(2024, 5, 10), QTime(9, 0)).toSecsSinceEpoch();
        QList<mailstore::StoreMessage> messages;
        for (int i = 0; i < kPayloads.size(); ++i) {
            const QByteArray s = kPayloads[i].toUtf8();
            // The number in the body lets a body search pick one message. "payload 3" would also
            // match "payload 30", so the single hit expected below holds only while there are at
            // most 30 payloads.
            messages << runtest::message(runtest::kInbox, t0 + i * 3600, kPayloads[i],
                                         runtest::simpleMime(s, "body of payload " + QByteArray::number(i)));
        }
        // This message differs from the payloads in each thing the field tests look for: it is the
        // one sent in February 2023, and it alone has the attachment. Being the oldest, it is also
        // the first to drop out when the limit cuts the list.
        auto att = runtest::message(runtest::kWork, QDateTime(QDate(2023, 2, 1), QTime(8, 0)).toSecsSinceEpoch(),
                                    QStringLiteral("Quarterly"),
                                    withAttachment("Quarterly", "see the report", "figures.txt", "zebra numbers"));
        att.cc = {{QString(), QStringLiteral("cy@example.test")}};
        messages << att;
        fx.app.pathToTesseract = QStringLiteral("/usr/bin/tesseract");
        ASSERT_TRUE(fx.writeStore(messages));
        fx.timedRun();
        ASSERT_TRUE(fx.app.archiveError.isEmpty()) << fx.app.archiveError.toStdString();
        // Ids left in importedIDs would make the next Search list those messages instead of
        // applying the form, as HandedOverIdsAreShownOnce demonstrates.
        fx.app.importedIDs.clear();
        fx.app.prevWin.clear();
        w = Window1::instance();
        // With only positions 0 and 6 on, the list has the id in column 0 and the subject in
        // column 1. subjects() and the tests that read an id rely on this.
        for (int p : search::kSwitchPositions)
            w->columnSwitch(p)->setState(p == 0 || p == 6);
        // Answers each notice at once by recording its text and pressing its button, so that no
        // test waits for a user. Tests count the entries in notices to learn how many were shown.
        wMessage::driver() = [this](wMessage *m) {
            notices << m->StaticText1()->text();
            m->PushButton1()->click();
        };
    }
    void TearDown() override
    {
        // The installed function captures the fixture, and in one test a local variable too, so it
        // has to go before anything else here can raise a notice.
        wMessage::driver() = nullptr;
        if (w) {
            w->close();
            // No event loop runs between tests, so deletions that close() has deferred are carried
            // out here. Otherwise the old window could still exist when the next SetUp asks for
            // the instance.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Subjects of the listed rows, in list order.
    QStringList subjects() const
    {
        QStringList out;
        for (int r = 0; r < w->lbEmails()->rowCount(); ++r)
            out << w->lbEmails()->item(r, 1)->text();
        return out;
    }
    // Sets one field and empties all the others, so nothing typed for an earlier search narrows
    // this one. The limit, the sort column and the column switches are left as they are. The click
    // runs the whole search before it returns, so the rows can be read straight away.
    QStringList search(search::Field field, const QString &text)
    {
        for (int i = 0; i < search::FieldCount; ++i)
            fieldEdit(search::Field(i))->setText(i == field ? text : QString());
        w->btnSearch()->click();
        return subjects();
    }
    QLineEdit *fieldEdit(search::Field f) const { return w->searchField(f); }

    runtest::RunFixture fx;
    // A QPointer turns null when the window is deleted, so TearDown's check also holds if a test
    // has already closed it.
    QPointer<Window1> w;
    QStringList notices;
};

TEST_P(SearchDb, FieldsFindTheirMessages)
{
    // An empty form sets no condition and must list the whole archive. This fixes the total that
    // the later "found" labels are compared with.
    EXPECT_EQ(search(search::FieldSubject, QString()).size(), kMessages);
    EXPECT_EQ(w->lblFound()->text(), QStringLiteral("%1 / %1 found.").arg(kMessages));
    EXPECT_EQ(search(search::FieldAttachName, QStringLiteral("figures")), QStringList{"Quarterly"});
    EXPECT_EQ(search(search::FieldAttachContent, QStringLiteral("zebra")), QStringList{"Quarterly"})
        << fx.sql(GetParam() == Layout::Own ? "select atfile_name, attext from brc_attachments" : "select attachNames, attachText from email").toStdString();
    EXPECT_EQ(search(search::FieldCc, QStringLiteral("cy@")), QStringList{"Quarterly"});
    // The date matches by prefix, with or without hyphens: 2023-02 and 202302 must find the same
    // message.
    EXPECT_EQ(search(search::FieldDate, QStringLiteral("2023-02")), QStringList{"Quarterly"});
    EXPECT_EQ(search(search::FieldDate, QStringLiteral("202302")), QStringList{"Quarterly"});
    EXPECT_EQ(search(search::FieldMailbox, QStringLiteral("Work")), QStringList{"Quarterly"});
    EXPECT_EQ(search(search::FieldBody, QStringLiteral("payload 3")), QStringList{kPayloads[3]});
    EXPECT_EQ(search(search::FieldFrom, QStringLiteral("ann@")).size(), kMessages);
    EXPECT_EQ(search(search::FieldTo, QStringLiteral("nobody")), QStringList());
    EXPECT_EQ(w->lblFound()->text(), QStringLiteral("0 / %1 found.").arg(kMessages));
    EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();

    // The list walks newest first, the limit cuts it, then the list sorts by id.
    w->tfMaxResults()->setText(QStringLiteral("2"));
    const QStringList newest = search(search::FieldSubject, QString());
    // kMessages is the number of payloads plus one, so these are the last two payloads. With 20
    // payloads kMessages is 21 and the indexes are 18 and 19. They come in ascending order because
    // the list is sorted by id after the limit has chosen them.
    EXPECT_EQ(newest, (QStringList{kPayloads[kMessages - 3], kPayloads[kMessages - 2]}));
    EXPECT_EQ(w->lblFound()->text(), QStringLiteral("2 / %1 found.").arg(kMessages));

    // BRC_SCREENSHOT=file.png: the window at its design size with results.
    const QString shot = qEnvironmentVariable("BRC_SCREENSHOT");
    // Limited to one layout so that the second run of this test does not overwrite the picture.
    if (!shot.isEmpty() && GetParam() == Layout::Own) {
        for (int p : search::kSwitchPositions)
            w->columnSwitch(p)->setState(QList<int>{0, 1, 2, 4, 6, 7, 8}.contains(p));
        // The limit is still 2 from the check above and would leave just two rows in the picture.
        w->tfMaxResults()->setText(QStringLiteral("500"));
        search(search::FieldSubject, QString());
        w->grab().save(shot);
    }
}

TEST_P(SearchDb, PayloadsMatchLiterallyInEitherEscapingMode)
{
    // The first pass uses the session's mode as it is; the second makes the backslash an ordinary
    // character in SQL strings. Escaping that is right for one mode is wrong for the other, so
    // every payload is searched under both.
    for (bool noBackslashEscapes : {false, true}) {
        if (noBackslashEscapes) {
            ASSERT_TRUE(fx.app.dbConnectionBR);
            // The mode belongs to this session alone, so the searches that follow must go through
            // this same connection. Appending with concat keeps the modes that are already set.
            ASSERT_TRUE(fx.app.dbConnectionBR->exec(
                QStringLiteral("set session sql_mode = concat(@@session.sql_mode, ',NO_BACKSLASH_ESCAPES')")));
        }
        // The list shows each subject percent-decoded.
        for (const QString &p : kPayloads)
            EXPECT_EQ(search(search::FieldSubject, p), QStringList{search::percentDecode(p)})
                << payloads::withoutNul(p).toStdString() << noBackslashEscapes;
        // The typed text ends in a single backslash. Each payload body has a space after
        // "payload", so a literal match finds nothing, while a backslash that swallowed the
        // character after it would change the condition.
        EXPECT_EQ(search(search::FieldBody, QStringLiteral("payload\\")), QStringList());
        // The explicit length of 9 keeps the NUL: seven letters, the NUL and the x. Without it the
        // text would end at "Subject", which stands in the headers and would find messages.
        EXPECT_EQ(search(search::FieldHeaders, QString::fromUtf8("Subject\0x", 9)), QStringList());
        // If this text were pasted into the statement unescaped, its quotes would close the string
        // and the added condition would be true for every row.
        EXPECT_EQ(search(search::FieldProject, QStringLiteral("') or ('1'='1")), QStringList());
        EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();
    }
    // Counts the rows directly, past the window, to show that no searched text added or removed a
    // message. The setting at index 5 tells which layout's table holds them.
    EXPECT_EQ(fx.scalar(fx.app.MySQL.value(5) == "1" ? "select count(*) from email" : "select count(*) from brc_emails"),
              QString::number(kMessages));
}

TEST_P(SearchDb, HandedOverIdsAreShownOnce)
{
    search(search::FieldSubject, QStringLiteral("Quarterly"));
    ASSERT_EQ(w->lbEmails()->rowCount(), 1);
    const QString id = w->lbEmails()->item(0, 0)->text();
    // The second entry is not a number. Joined unchecked into a list of ids it would match every
    // row, so a single row in the result shows that it had no effect.
    fx.app.importedIDs = {id, QStringLiteral("0) or (1=1")};
    fieldEdit(search::FieldSubject)->setText(QStringLiteral("O'Bri"));
    // The form now holds a text that does not match Quarterly, yet Quarterly is listed:
    // handed-over ids take precedence over the fields for one search.
    w->Search();
    EXPECT_EQ(subjects(), QStringList{"Quarterly"});
    EXPECT_TRUE(fx.app.importedIDs.isEmpty());
    // The ids were used up by the first call, so the same form now applies, and its text with a
    // quote finds the first payload.
    w->Search();
    EXPECT_EQ(subjects(), QStringList{kPayloads[0]});
}

TEST_P(SearchDb, FailuresSayTheArchiveWasNotSearched)
{
    const QString list = fx.app.dbQueryBRList, msList = fx.app.dbQueryMSList;
    // Both templates are replaced so that the test need not know which one its layout uses. The
    // %where% marker stays, so the statement is assembled as usual and fails only at the server.
    fx.app.dbQueryBRList = fx.app.dbQueryMSList = QStringLiteral("select nonsense from nowhere %where%");
    w->btnSearch()->click();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].endsWith(" (W2)")) << notices[0].toStdString();
    EXPECT_TRUE(fx.app.errMsg.isEmpty());
    EXPECT_EQ(w->lblFound()->text(), QStringLiteral("Archive not searched."));
    EXPECT_EQ(w->lbEmails()->rowCount(), 0);
    // The button has to be usable again after a failure, or the user could not start another
    // search.
    EXPECT_TRUE(w->btnSearch()->isEnabled());

    // Right after the notice the user's next search runs.
    fx.app.dbQueryBRList = list;
    fx.app.dbQueryMSList = msList;
    w->btnSearch()->click();
    EXPECT_EQ(w->lbEmails()->rowCount(), kMessages);
    EXPECT_EQ(w->lblFound()->text(), QStringLiteral("%1 / %1 found.").arg(kMessages));

    // A failed count: the rows are those of this search, and the next
    // search (with a filter) shows its own rows, not the old ones.
    const QString count = fx.app.dbQueryBRCount, msCount = fx.app.dbQueryMSCount;
    fx.app.dbQueryBRCount = fx.app.dbQueryMSCount = QStringLiteral("select nonsense from nowhere");
    // The list query still works, so all rows appear, but the failed count raises the second
    // notice and leaves the total in the label at 0.
    EXPECT_EQ(search(search::FieldSubject, QString()).size(), kMessages);
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(w->lblFound()->text(), QStringLiteral("%1 / 0 found.").arg(kMessages));
    fx.app.dbQueryBRCount = count;
    fx.app.dbQueryMSCount = msCount;
    EXPECT_EQ(search(search::FieldAttachName, QStringLiteral("figures")), QStringList{"Quarterly"});

    // Incomplete settings: no notice, and the label says what happened.
    fx.app.MySQL[3].clear();
    // With one connection setting empty the search gives up before it reports any error, so the
    // count of notices stays at 2. The rows of the previous search must be gone as well.
    w->Search();
    EXPECT_EQ(notices.size(), 2) << "incomplete settings show no notice";
    EXPECT_EQ(w->lblFound()->text(), QStringLiteral("Archive not searched."));
    EXPECT_EQ(w->lbEmails()->rowCount(), 0);
}

TEST_P(SearchDb, SortingByEveryColumnIsKeptForTheNextSearch)
{
    // All switches on gives the widest list, 15 columns, so each kind of column is sorted at least
    // once.
    for (int p : search::kSwitchPositions)
        w->columnSwitch(p)->setState(true);
    search(search::FieldSubject, QString());
    QHeaderView *header = w->lbEmails()->horizontalHeader();
    const int columns = w->lbEmails()->columnCount();
    ASSERT_EQ(columns, 15);
    auto column = [&](int c) {
        QStringList out;
        for (int r = 0; r < w->lbEmails()->rowCount(); ++r)
            out << w->lbEmails()->item(r, c)->text();
        return out;
    };
    // A real click on the heading once; then the heading's own signal, as
    // quick clicks in a row would be read as double clicks.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(1) + header->sectionSize(1) / 2, 5));
    EXPECT_EQ(w->sortcol, 1);
    EXPECT_TRUE(w->lbEmails()->selectedItems().isEmpty()) << "a heading click selects no row";
    // Emits the signal directly, which reaches the same handler as a real click without depending
    // on time or position.
    auto click = [&](int c) { Q_EMIT header->sectionClicked(c); };
    // Column 1 is already sorted by the real click, and each click here goes to a column other
    // than the current one, so each one starts an ascending sort.
    for (int c : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0}) {
        click(c);
        EXPECT_EQ(w->sortcol, c);
        // The expected order is the column's own texts sorted again, so the check needs no fixed
        // values. Ids are compared as numbers: as text "10" would come before "9".
        QStringList got = column(c), want = got;
        if (c == 0)
            std::sort(want.begin(), want.end(), [](const QString &a, const QString &b) { return a.toLongLong() < b.toLongLong(); });
        else
            std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << "column " << c;
    }
    // Subject (list column 5): a second click reverses; the next search keeps it.
    click(5);
    click(5);
    QStringList desc = column(5);
    // Ascending when read from the back means descending in the list; equal subjects do not upset
    // the check.
    EXPECT_TRUE(std::is_sorted(desc.rbegin(), desc.rend()));
    w->Search();
    EXPECT_EQ(column(5), desc);
    // A sort column left from a wider list falls back to the ID column.
    for (int p : search::kSwitchPositions)
        w->columnSwitch(p)->setState(p == 0 || p == 6);
    // Column 9 does not exist in the two-column list, so the search has to choose another column
    // instead of reading cells that are not there.
    w->sortcol = 9;
    w->Search();
    EXPECT_EQ(w->sortcol, 0);
    QStringList ids = column(0);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end(), [](const QString &a, const QString &b) { return a.toLongLong() < b.toLongLong(); }));
}

TEST_P(SearchDb, ASearchDuringASearchIsRefused)
{
    fx.app.dbQueryBRList = fx.app.dbQueryMSList = QStringLiteral("select nonsense from nowhere %where%");
    // Counts the notices so that only the first one tries to start searches. If a nested search
    // did run, it would fail and raise a notice of its own, and without this limit that could go
    // on without end.
    int nested = 0;
    wMessage::driver() = [&](wMessage *m) {
        notices << m->StaticText1()->text();
        // The notice lets the event loop run: a trigger here starts nothing.
        if (++nested == 1) {
            w->btnSearch()->click();
            w->Search();
        }
        m->PushButton1()->click();
    };
    w->btnSearch()->click();
    // One notice means that neither the click nor the direct call ran a query, as each would have
    // failed on the same broken template.
    EXPECT_EQ(notices.size(), 1);
    EXPECT_TRUE(w->btnSearch()->isEnabled());
    EXPECT_FALSE(w->searching());
}

INSTANTIATE_TEST_SUITE_P(Layouts, SearchDb, ::testing::Values(Layout::Own, Layout::MailSteward),
                         [](const auto &info) { return info.param == Layout::Own ? "Own" : "MailSteward"; });

// A typed date searched with the span it implies finds exactly the rows
// that the prefix condition alone finds, on dates at every edge a server
// can hold (zero months and days, the first and last years, NULL).
// An App and an empty archive of the test's layout, its name beginning with prefix.
class LayoutDb : public ::testing::TestWithParam<Layout>
{
protected:
    explicit LayoutDb(const char *prefix) : db(app, GetParam(), QString::fromLatin1(prefix)) {}
    // Must be declared before db, which is constructed from it and is destroyed first.
    App app;
    archivefixture::ArchiveDb db;
};

class DateSpans : public LayoutDb
{
protected:
    DateSpans() : LayoutDb("span") {}
};

TEST_P(DateSpans, FindTheSameRowsAsThePrefixAlone)
{
    ASSERT_TRUE(db.ok());
    // True for both MailSteward layouts. It selects the table to fill, the list template and the
    // form of the conditions.
    const bool ms = GetParam() != Layout::Own;
    // Sent (MailSteward's one date) and received dates.
    const QList<QPair<const char *, const char *>> dates = {
        {"2015-04-01 10:07:03", "2015-04-01 10:08:00"}, {"2015-03-31 23:59:59", "2015-04-01 00:00:01"},
        {"2015-04-30 23:59:59", "2015-05-01 00:10:00"}, {"2015-05-01 00:00:00", "2015-05-01 00:00:00"},
        {"2015-00-00 00:00:00", "2015-00-00 00:00:00"}, {"2015-04-00 00:00:00", "2015-04-00 00:00:00"},
        {"0000-00-00 00:00:00", "0000-00-00 00:00:00"}, {"1000-01-01 00:00:00", "1000-01-01 00:00:00"},
        {"1999-12-31 23:59:59", "2000-01-01 00:00:00"}, {"9999-12-31 23:59:59", "9999-12-31 23:59:59"},
        {"2014-12-31 23:59:59", "2015-01-01 00:00:00"}, {"2015-10-15 12:00:00", "2015-10-15 12:00:01"},
        {"2015-12-31 23:59:59", "2016-01-01 00:00:00"}, {"2015-01-05 04:00:00", "2015-01-05 04:00:00"},
        {"2020-04-15 08:30:00", "2020-04-15 08:30:00"}, {nullptr, "2015-04-02 00:00:00"},
        {"2015-04-01 10:00:00", nullptr},
    };
    QStringList rows;
    // A null pointer becomes the SQL word null without quotes; anything else becomes a quoted
    // string.
    auto lit = [](const char *d) { return d ? QStringLiteral("'%1'").arg(QLatin1String(d)) : QStringLiteral("null"); };
    for (const auto &d : dates)
        rows << (ms ? QStringLiteral("insert into email (mailbox, date_fld, subj_fld) values ('INBOX', %1, 'm')")
                          .arg(lit(d.first))
                    : QStringLiteral("insert into brc_emails (emmailbox, emdate_sent, emdate_received, emsubject) "
                                     "values ('INBOX', %1, %2, 'm')")
                          .arg(lit(d.first), lit(d.second)));
    // Zero months and days: what a server without NO_ZERO_IN_DATE keeps.
    ASSERT_EQ(db.sql(QStringLiteral("set sql_mode = '';\n") + rows.join(QStringLiteral(";\n")) + u';'), QString());

    // Complete dates, dates cut off in the middle, months that do not exist, digits without
    // hyphens, LIKE wildcards, other separators and plain nonsense. The rows themselves are not
    // the point: for each text both searches must agree on them.
    const char *typed[] = {
        "2015", "2015-04", "2015-04-01", "201504", "20150401", "2015-04-01 10", "2015-04-01 10:07:03",
        "20150401100703", "2015-", "2015-0", "20150", "2015-1", "20151", "2015-00", "201500", "2015-12", "201512",
        "2015-13", "201513", "2015-4", "2015-04-3", "1", "0", "00", "0000", "0000-00", "9", "99", "9999",
        "9999-12", "10000", "2", "20", "201", "2015-04%", "2015%04", "2015_04", "%04", "_015", "2015!04",
        "2015/04", " 2015", "abc", "2015-04-01x", "\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x91\xEF\xBC\x95",
        "2015-04\xE2\x80\x93", "",
    };
    const QString list = ms ? app.dbQueryMSList : app.dbQueryBRList;
    // Runs one typed date with or without the span and returns the sorted ids, as only the set of
    // rows matters here. The statement goes back through the pointer so that the caller can see
    // whether a span was added.
    auto found = [&](const QString &text, bool span, QString *statement) {
        search::SearchForm form;
        form.text[search::FieldDate] = text;
        form.dateIsTemporal = span;
        // The limit of 1000 is far above the 17 rows inserted, so it cannot hide a difference
        // between the two searches.
        const search::Statement st = search::assemble(list, ms, search::buildCriteria(form, ms), 1000);
        *statement = st.text;
        auto rs = app.execSQL(st.text, QStringLiteral("S"), st.values);
        EXPECT_TRUE(rs) << app.errMsg.toStdString();
        QStringList ids;
        // EXPECT_TRUE does not stop the function, so the loop itself has to guard against a query
        // without a result.
        for (qsizetype i = 0; rs && i < rs->rowCount(); ++i)
            ids << rs->text(i, 0);
        ids.sort();
        return ids;
    };
    // These keep the comparison from passing for nothing: it would also hold if no text got a span
    // or if none found a row. At least 30 of the 47 texts must do each.
    int withSpan = 0, matching = 0;
    for (const char *t : typed) {
        const QString text = QString::fromUtf8(t);
        QString plain, spanned;
        const QStringList part = found(text, false, &plain);
        const QStringList narrowed = found(text, true, &spanned);
        EXPECT_EQ(narrowed, part) << "typed \"" << t << "\"\n" << spanned.toStdString();
        withSpan += spanned != plain ? 1 : 0;
        matching += part.isEmpty() ? 0 : 1;
    }
    // The table means something: most texts get a span, most find rows.
    EXPECT_GE(withSpan, 30);
    EXPECT_GE(matching, 30);
    app.MySQLClose();
}

// A MailSteward date column kept as text gets no span: a text such as
// "2015-04" would not compare as a date, though the prefix finds it.
TEST(DateSpanColumns, OnlyADateColumnTakesTheSpan)
{
    App app;
    archivefixture::ArchiveDb db(app, Layout::MailSteward, QStringLiteral("span"));
    ASSERT_TRUE(db.ok());
    search::ArchiveColumns columns;
    search::SearchForm form;
    form.text[search::FieldDate] = QStringLiteral("2015-04");
    // hold() looks at the archive's columns and sets dateIsTemporal in the form. buildCriteria
    // then reads that flag, so hold() has to come first.
    ASSERT_TRUE(columns.hold(app, form));
    EXPECT_TRUE(form.dateIsTemporal);

    // As varchar the column can keep "2015-04" just as written, a value that a date column would
    // not store in this form.
    ASSERT_EQ(db.sql(QStringLiteral("alter table email modify date_fld varchar(40) null;\n"
                                    "insert into email (mailbox, date_fld, subj_fld) values ('INBOX', '2015-04', 'short')")),
              QString());
    app.MySQLClose(); // a new session learns the columns again
    search::ArchiveColumns fresh;
    search::SearchForm typed;
    typed.text[search::FieldDate] = QStringLiteral("2015-04");
    ASSERT_TRUE(fresh.hold(app, typed));
    EXPECT_FALSE(typed.dateIsTemporal);
    // The form goes on with the flag that hold() gave it, so this is the prefix condition alone,
    // and it must find the one short text.
    const search::Statement st = search::assemble(app.dbQueryMSList, true, search::buildCriteria(typed, true), 10);
    auto rs = app.execSQL(st.text, QStringLiteral("S"), st.values);
    ASSERT_TRUE(rs) << app.errMsg.toStdString();
    EXPECT_EQ(rs->rowCount(), 1);
    app.MySQLClose();
}

INSTANTIATE_TEST_SUITE_P(Layouts, DateSpans,
                         ::testing::Values(Layout::Own, Layout::MailSteward, Layout::MailStewardUtf8MyISAM),
                         [](const auto &info) {
                             return info.param == Layout::Own ? "Own"
                                 : info.param == Layout::MailSteward ? "MailSteward" : "MailStewardMyISAM";
                         });

// The MailSteward list and its searches over `tags` with no row, one row
// and a row for many messages: the rows a search shows, in their order, and
// the tags beside them, whatever the table holds; and the list reads the
// newest rows it shows, not the whole archive.
class TagRows : public LayoutDb
{
protected:
    TagRows() : LayoutDb("tags") {}
};

TEST_P(TagRows, SearchesShowTheSameRowsWhateverTagsHolds)
{
    ASSERT_TRUE(db.ok());
    // Message n is sent n minutes after the first: the newest has the highest id.
    constexpr int kCount = 3000;
    // seq_1_to_3000 is a MariaDB sequence table that yields one row per number, so each field
    // follows from the id. Message 6 is in INBOX, comes from s6 and has c2 as copy recipient
    // inside to_fld. Keep the space after each modulo sign: arg() would take a percent sign
    // followed directly by a digit as a place marker. ANALYZE prints a result table, so the output
    // is checked for an error text and not for being empty.
    ASSERT_FALSE(db.sql(QStringLiteral(
                  "insert into email (`id`, mailbox, date_fld, from_fld, to_fld, subj_fld, body_fld) "
                  "select seq, if(seq % 4 = 0, 'Work', 'INBOX'), '2024-01-01' + interval seq minute, "
                  "concat('s', seq % 10, '@example.test'), "
                  "if(seq % 6 = 0, concat('me@example.test, cc:c', seq % 4, '@example.test'), 'me@example.test'), "
                  "concat('Subject ', seq), repeat(if(seq % 9 = 0, 'plain text ', 'the meeting notes '), 60) "
                  "from seq_1_to_%1;\nanalyze table email")
                  .arg(kCount))
                  .contains(QStringLiteral("ERROR:")));

    // What the list should show beside one message. The three texts stay empty for a message
    // without a tag row.
    struct Message
    {
        int id;
        QString project, keywords, note;
    };
    // One content of the tags table, with the SQL that fills it and a rule that repeats in C++
    // which messages are tagged.
    struct State
    {
        const char *name;
        QString rows; // what `tags` holds
        std::function<bool(int)> tagged;
    };
    // The tagged ids 2990 and 2994 lie among the newest 40, 2961 to 3000, so the unfiltered list
    // shows them. 2994 is divisible by 3 and so has two rows in the last state; it must appear
    // once, with P4 and k5 from the first row.
    const State states[] = {
        {"no tag rows", QString(), [](int) { return false; }},
        {"one tag row", QStringLiteral("insert into tags values (2990, 'P2990', 'k2990', '', 'n2990')"),
         [](int n) { return n == 2990; }},
        // Every third message, and a second row for one of them, which shows its first.
        {"many tag rows",
         QStringLiteral("insert into tags select seq, concat('P', seq % 5), concat('k', seq % 7), '', "
                        "concat('n', seq % 3) from seq_1_to_%1 where seq % 3 = 0;\n"
                        "insert into tags values (2994, 'second', 'second', '', 'second')")
             .arg(kCount),
         [](int n) { return n % 3 == 0; }},
    };
    // One search and the rule for the messages it should find, worked out from the id or the
    // expected tags and not from the database.
    struct Case
    {
        const char *name;
        search::Field field;
        QString text;
        std::function<bool(int, const Message &)> shows;
    };
    // FieldCount stands for no filter. Tag texts match anywhere in the value: with the single tag
    // row, P2 finds message 2990 through "P2990", while k3 finds nothing in "k2990".
    const Case cases[] = {
        {"the list", search::FieldCount, QString(), [](int, const Message &) { return true; }},
        {"a common word", search::FieldBody, QStringLiteral("meeting"), [](int n, const Message &) { return n % 9 != 0; }},
        {"a sender", search::FieldFrom, QStringLiteral("s7@"), [](int n, const Message &) { return n % 10 == 7; }},
        {"a copy recipient", search::FieldCc, QStringLiteral("c2@"), [](int n, const Message &) { return n % 6 == 0 && n % 4 == 2; }},
        {"a mailbox", search::FieldMailbox, QStringLiteral("Work"), [](int n, const Message &) { return n % 4 == 0; }},
        {"a project", search::FieldProject, QStringLiteral("P2"), [](int, const Message &m) { return m.project.contains("P2"); }},
        {"keywords", search::FieldKeywords, QStringLiteral("k3"), [](int, const Message &m) { return m.keywords.contains("k3"); }},
        {"a note", search::FieldNote, QStringLiteral("n1"), [](int, const Message &m) { return m.note.contains("n1"); }},
    };
    constexpr int kLimit = 40;
    // Adds up the server's counters of row reads. They belong to the session, so they have to be
    // read on the connection that runs the search.
    const auto rowsRead = [this] {
        auto rs = app.dbConnectionBR->query(QStringLiteral("show session status like 'Handler_read%'"));
        qint64 n = 0;
        for (qsizetype i = 0; rs && i < rs->rowCount(); ++i)
            n += rs->value(i, 1).toLongLong();
        return n;
    };
    for (const State &state : states) {
        // Clears the table first, as the states share one archive; for the first state the delete
        // is all that happens. The statistics are renewed because the server plans its queries by
        // them.
        ASSERT_FALSE(db.sql(QStringLiteral("delete from tags;\n") + (state.rows.isEmpty() ? QString() : state.rows + u';')
                            + QStringLiteral("\nanalyze table tags"))
                         .contains(QStringLiteral("ERROR:")));
        const auto message = [&](int n) {
            Message m{n, {}, {}, {}};
            // The single tag row has values of its own. The modulo rule below would expect P0 for
            // message 2990 where the table holds P2990.
            if (state.rows.contains(QStringLiteral("2990")) && n == 2990)
                m = {n, QStringLiteral("P2990"), QStringLiteral("k2990"), QStringLiteral("n2990")};
            else if (state.tagged(n))
                m = {n, QStringLiteral("P%1").arg(n % 5), QStringLiteral("k%1").arg(n % 7), QStringLiteral("n%1").arg(n % 3)};
            return m;
        };
        for (const Case &k : cases) {
            search::SearchForm form;
            if (k.field != search::FieldCount)
                form.text[size_t(k.field)] = k.text;
            const search::Statement st = search::assemble(app.dbQueryMSList, true, search::buildCriteria(form, true), kLimit);
            // rowsRead() uses the connection directly and does not open it, so it must be open
            // before the first reading.
            app.MySQLOpen();
            const qint64 before = rowsRead();
            auto rs = app.execSQL(st.text, QStringLiteral("S"), st.values);
            const qint64 read = rowsRead() - before;
            ASSERT_TRUE(rs) << app.errMsg.toStdString();
            QStringList got, expected;
            // Id, project, keywords and note are joined into one text per row, so a right message
            // with wrong tags fails as well.
            for (qsizetype i = 0; i < rs->rowCount(); ++i)
                got << QStringList{rs->text(i, 0), rs->text(i, 8), rs->text(i, 9), rs->text(i, 10)}.join(u'|');
            // Walks down from the newest id until the limit is reached, which gives the order as
            // well as the rows. For the Work mailbox that is 3000, 2996 and so on down to 2844.
            for (int n = kCount; n >= 1 && expected.size() < kLimit; --n) {
                const Message m = message(n);
                if (k.shows(n, m))
                    expected << QStringList{QString::number(n), m.project, m.keywords, m.note}.join(u'|');
            }
            EXPECT_EQ(got, expected) << state.name << ", " << k.name;
            // The list and a common word stop at the limit: a few rows read for each shown.
            if (k.field == search::FieldCount || k.field == search::FieldBody) {
                // The bound is 800 reads in an archive of 3000 messages, so a scan of the whole
                // table fails. The common word is missing from every ninth message only, so the
                // newest 45 messages already hold the 40 to show.
                EXPECT_LT(read, 20 * kLimit) << state.name << ", " << k.name << ": rows read";
            }
        }
    }
    app.MySQLClose();
}

INSTANTIATE_TEST_SUITE_P(Layouts, TagRows, ::testing::Values(Layout::MailSteward, Layout::MailStewardUtf8MyISAM),
                         [](const auto &info) { return info.param == Layout::MailSteward ? "InnoDB" : "MyISAM"; });

} // namespace
