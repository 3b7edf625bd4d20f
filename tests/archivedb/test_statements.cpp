// The stored statements of both layouts against the test MariaDB: each one
// prepares with its number of values, and a message stored with awkward
// values is listed, read back and found by the duplicate check.
#include "app/App.h"
#include "archive_db/archive_connection.h"
#include "archive_db/archive_writer.h"
#include "common/archive_fixture.h"
#include "platform/platform.h"

#include <QRegularExpression>

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// What a caller puts in for each placeholder (values escaped as the callers
// escape them: backslashes doubled, then quotes preceded by a backslash).
QString sqlText(const QString &v)
{
    QString s = v;
    s.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    s.replace(QLatin1String("'"), QLatin1String("\\'"));
    return s;
}

// Fills every placeholder with a harmless value so that the statement can be prepared. One list
// serves all statements, so a pair whose placeholder a statement lacks must simply have no effect.
QString filled(const QString &statement)
{
    // The value for %where% brings its own keyword, while the one for %having% starts with "and",
    // because it continues a condition already in the statement. An empty %order% leaves the rows
    // unsorted.
    return platform::fillFirst(statement, {{QStringLiteral("%where%"), QStringLiteral(" where 1 = 1")},
                                           {QStringLiteral("%having%"), QStringLiteral(" and (1 = 1)")},
                                           {QStringLiteral("%order%"), QString()},
                                           {QStringLiteral("%id%"), QStringLiteral("1")},
                                           {QStringLiteral("%subject%"), QStringLiteral("s")},
                                           {QStringLiteral("%sender%"), QStringLiteral("f")},
                                           {QStringLiteral("%recipient%"), QStringLiteral("t")},
                                           {QStringLiteral("%datesent%"), QStringLiteral("2024-01-01 __:00:00")},
                                           {QStringLiteral("%daterecvd%"), QStringLiteral("2024-01-01 __:00:00")}});
}

struct Expect
{
    const char *name;
    // A pointer to member, so the tables below name a statement without copying its text; the text
    // is read from app only in the loop, after connecting.
    QString App::*statement;
    // The number that prepareOnly must return, which is also how many values a caller has to bind.
    int values;
};

class Layouts : public ::testing::TestWithParam<archivefixture::Layout>
{
protected:
    App app;
    ArchiveConnection c;

    // Stays a void function because ASSERT_TRUE leaves its function with a plain return.
    void connectTo(const archivefixture::ArchiveDb &db)
    {
        app.MySQLOpen();
        ASSERT_TRUE(app.errMsg.isEmpty()) << app.errMsg.toStdString();
        ASSERT_TRUE(app.dbConnectionBR->isOpen());
        (void)db;
    }
};

TEST_P(Layouts, EveryStatementPreparesWithItsValueCount)
{
    // Takes app before MySQLOpen is called, an order all the database tests here keep. As a local
    // it is also destroyed before the fixture's app, which it was given.
    archivefixture::ArchiveDb db(app, GetParam());
    ASSERT_TRUE(db.ok());
    connectTo(db);
    const bool ms = archivefixture::isMailSteward(GetParam());
    // Statements with 0 values take their ids, conditions and dates as text through placeholders;
    // only the inserts bind values. The 18 of insert1 are the 18 values bound in the OwnLayout
    // test below.
    const QList<Expect> own = {
        {"list", &App::dbQueryBRList, 0},          {"count", &App::dbQueryBRCount, 0},
        {"orig", &App::dbQueryBROrig, 0},          {"att", &App::dbQueryBRAtt, 0},
        {"checkdup", &App::dbQueryBRCheckDup, 0},  {"lastdate", &App::dbQueryBRLastDate, 0},
        {"insert1", &App::dbQueryBRInsert1, 18},   {"insert4", &App::dbQueryBRInsert4, 5},
        {"lastid", &App::dbQueryMLlastid, 0},
    };
    // Here a message is spread over several inserts and an update, so each binds fewer values than
    // the own layout's insert1. The lastid statement is the same one in both lists.
    const QList<Expect> steward = {
        {"list", &App::dbQueryMSList, 0},         {"count", &App::dbQueryMSCount, 0},
        {"orig", &App::dbQueryMSOrig, 0},         {"att", &App::dbQueryMSAtt, 0},
        {"checkdup", &App::dbQueryMSCheckDup, 0}, {"lastdate", &App::dbQueryMSLastDate, 0},
        {"insert1", &App::dbQueryMSInsert1, 11},  {"insert2", &App::dbQueryMSInsert2, 5},
        {"insert3", &App::dbQueryMSInsert3, 2},   {"insert4", &App::dbQueryMSInsert4, 5},
        {"update1", &App::dbQueryMSUpdate1, 4},   {"lastid", &App::dbQueryMLlastid, 0},
    };
    for (const Expect &e : ms ? steward : own) {
        SCOPED_TRACE(e.name);
        const QString text = filled(app.*(e.statement));
        // A lower-case word left between percent signs is a placeholder that filled() doesn't
        // know. Checking for it first gives a clearer failure than the SQL error that would
        // follow.
        EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("%[a-z]+%")))) << text.toStdString();
        EXPECT_EQ(app.dbConnectionBR->prepareOnly(text), e.values) << app.dbConnectionBR->lastError().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Both, Layouts,
                         ::testing::Values(archivefixture::Layout::Own, archivefixture::Layout::MailSteward,
                                           archivefixture::Layout::MailStewardUtf8MyISAM),
                         [](const auto &info) {
                             // The returned text becomes the end of the test's name, where
                             // GoogleTest accepts only letters, digits and underscores, and each
                             // name must be unique in the suite.
                             return info.param == archivefixture::Layout::Own           ? std::string("Own")
                                 : info.param == archivefixture::Layout::MailSteward ? std::string("MailSteward")
                                                                                     : std::string("MailStewardUtf8MyISAM");
                         });

// Needs no server: the statements are loaded directly. A placeholder that stood twice would be
// left partly unfilled by callers that replace only the first one.
TEST(Statements, EachPlaceholderStandsOnce)
{
    App app;
    app.loadStatements();
    // The two duplicate checks differ: only the own layout also compares the received date, so
    // %daterecvd% is missing from the MailSteward entry.
    const QList<QPair<QString, QStringList>> cases = {
        {app.dbQueryBRList, {"%where%", "%having%", "%order%"}},
        {app.dbQueryMSList, {"%where%", "%having%", "%order%"}},
        {app.dbQueryBROrig, {"%id%"}},
        {app.dbQueryMSOrig, {"%id%"}},
        {app.dbQueryBRAtt, {"%id%"}},
        {app.dbQueryMSAtt, {"%id%"}},
        {app.dbQueryBRCheckDup, {"%subject%", "%sender%", "%recipient%", "%datesent%", "%daterecvd%"}},
        {app.dbQueryMSCheckDup, {"%subject%", "%sender%", "%recipient%", "%datesent%"}},
    };
    for (const auto &[text, placeholders] : cases)
        for (const QString &p : placeholders)
            EXPECT_EQ(text.count(p), 1) << p.toStdString() << " in " << text.toStdString();
    // These exact texts are searched for and swapped when an attachment's contents are wanted
    // instead of its name, as the OwnLayout test does. Rewording the column or its alias in the
    // statement would make that swap miss.
    EXPECT_TRUE(app.dbQueryBRAtt.contains(QStringLiteral("atfile_name as zzfilename")));
    EXPECT_TRUE(app.dbQueryMSAtt.contains(QStringLiteral("filename_fld as zzfilename")));
    EXPECT_FALSE(app.dbQueryMMList.isEmpty());
    EXPECT_FALSE(app.dbMessageIndex.isEmpty());
}

// One message with awkward values, stored through the own layout's inserts.
struct Message
{
    // Holds both characters that sqlText escapes, a quote and a backslash.
    QString from = QStringLiteral("O'Hara \\ <o@x.example>");
    QString to = QString::fromUtf8("Z\xC3\xBCrich <z@x.example>");
    // Combines a quote, percent signs, backslashes (one right before a space), an emoji that takes
    // four bytes in UTF-8, and text that looks like a placeholder.
    QString subject = QString::fromUtf8("It's 100% \\done\\ \xF0\x9F\x8E\x89 %sender%");
    QString sent = QStringLiteral("2024-03-05 14:07:09");
    QString received = QStringLiteral("2024-03-05 14:08:10");
    QString mailbox = QStringLiteral("imap://u@host/INBOX");
    // The length is given because the text would otherwise end at the first nul. The literal has
    // 29 characters, and the thirtieth byte is its closing nul, so the source holds one nul inside
    // and one at its end.
    QString source = QString::fromUtf8("Subject: x\r\n\r\nbody \0 with nul", 30);
};

// Expects the 19-character form: "2024-03-05 14:07:09" gives "2024-03-05 " + "__" + ":07:09". An
// underscore matches any single character in an SQL LIKE pattern.
QString hourless(const QString &date) { return date.left(11) + QStringLiteral("__") + date.right(6); }

TEST(OwnLayout, StoredMessageIsListedReadAndFoundAsDuplicate)
{
    App app;
    archivefixture::ArchiveDb db(app, archivefixture::Layout::Own);
    ASSERT_TRUE(db.ok());
    app.MySQLOpen();
    ASSERT_TRUE(app.dbConnectionBR->isOpen()) << app.errMsg.toStdString();
    ArchiveConnection &c = *app.dbConnectionBR;
    const Message m;
    // Bound by position, so the order must follow the columns of the insert. The distinct short
    // texts make a swapped pair visible when read back, as "alt" is below.
    const QList<QVariant> values = {m.from, m.to, m.subject, QStringLiteral("<>"), QString(), m.sent, m.received,
                                    m.mailbox, QStringLiteral("body"), QStringLiteral("{}"), QStringLiteral("Subject: x"),
                                    m.source, QStringLiteral("proj"), QStringLiteral("note"), QStringLiteral("mc"),
                                    QStringLiteral("kw"), QStringLiteral("im"), QStringLiteral("alt")};
    ASSERT_TRUE(c.exec(app.dbQueryBRInsert1, values)) << c.lastError().toStdString();
    // Read on the same connection and before the attachments are inserted, so that the latest id
    // is still the message's.
    auto idRows = c.query(app.dbQueryMLlastid);
    ASSERT_TRUE(idRows && idRows->rowCount() == 1);
    const qint64 id = idRows->value(0, QStringLiteral("zzid")).toLongLong();
    ASSERT_GT(id, 0);
    // Two attachments, so that the list has names to join and the later query has one to pick out.
    // The contents include a nul and the byte 0xFF, which is not valid UTF-8.
    for (const char *name : {"a.pdf", "b.txt"})
        ASSERT_TRUE(c.exec(app.dbQueryBRInsert4, {id, QStringLiteral("application/pdf"), QString::fromLatin1(name),
                                                  QByteArray("%PDF\0\xff", 6), QStringLiteral("text of ") + name}));

    // The list: sixteen columns by position and name.
    const QString list = platform::fillFirst(app.dbQueryBRList, {{QStringLiteral("%where%"), QStringLiteral("where a.emid = ") + QString::number(id)},
                                                                 {QStringLiteral("%having%"), QString()},
                                                                 {QStringLiteral("%order%"), QString()}});
    auto rows = app.execSQL(list, QStringLiteral("S"));
    ASSERT_TRUE(rows) << app.errMsg.toStdString();
    // Two attachments must not give two rows: the list groups them and joins their names into
    // "a.pdf,b.txt".
    ASSERT_EQ(rows->rowCount(), 1);
    // The MailSteward list is held to 16 columns as well, so code that reads by position can serve
    // both layouts.
    EXPECT_EQ(rows->columnCount(), 16);
    EXPECT_EQ(rows->value(0, 0).toLongLong(), id);
    // The own table calls this column emsubject, as the search below shows, but the list returns
    // it as subj_fld, the name the MailSteward list gives too.
    EXPECT_EQ(rows->text(0, QStringLiteral("subj_fld")), m.subject);
    EXPECT_EQ(rows->text(0, QStringLiteral("date_fld")), m.sent);
    EXPECT_EQ(rows->text(0, QStringLiteral("attachNames")), QStringLiteral("a.pdf,b.txt"));
    EXPECT_EQ(rows->text(0, QStringLiteral("zzmailbox")), m.mailbox);
    // Positions 11 and 14 are checked by number, so a reordered select list fails here even if all
    // its names stay the same.
    EXPECT_EQ(rows->text(0, 11), QStringLiteral("alt"));
    EXPECT_EQ(rows->text(0, 14), m.mailbox);

    // The search's form: conditions, having, order and a limit.
    const QString search = platform::fillFirst(app.dbQueryBRList, {{QStringLiteral("%where%"), QStringLiteral(" where a.emsubject like '%done%'")},
                                                                   {QStringLiteral("%having%"), QStringLiteral(" and (attachText like '%text of b%')")},
                                                                   {QStringLiteral("%order%"), QStringLiteral("order by emdate_sent desc, emdate_received desc")}})
                           + QStringLiteral(" limit 100");
    rows = app.execSQL(search, QStringLiteral("S"));
    ASSERT_TRUE(rows) << app.errMsg.toStdString();
    // The subject contains "\done\" and the second attachment's text is "text of b.txt", so both
    // conditions hold, and the result is still one row for the message.
    EXPECT_EQ(rows->rowCount(), 1);

    rows = app.execSQL(platform::replaceFirst(app.dbQueryBROrig, QStringLiteral("%id%"), QString::number(id)), QStringLiteral("S"));
    ASSERT_TRUE(rows && rows->rowCount() == 1);
    EXPECT_EQ(rows->text(0, QStringLiteral("zzoriginal")), m.source);

    // One attachment's contents, as the view asks for them.
    QString att = platform::replaceFirst(app.dbQueryBRAtt, QStringLiteral("%id%"), QString::number(id) + QStringLiteral(" and atfile_name = 'b.txt'"));
    // The previous step slipped a further condition in behind the id; this one changes which
    // column is selected. Together they turn the list of attachment names into a query for one
    // file's contents.
    att = platform::replaceFirst(att, QStringLiteral("atfile_name as zzfilename"), QStringLiteral("atfile_contents as zzcontents"));
    rows = app.execSQL(att, QStringLiteral("S"));
    ASSERT_TRUE(rows && rows->rowCount() == 1) << app.errMsg.toStdString();
    // Read as bytes, since converting 0xFF to text would not give the same data back.
    EXPECT_EQ(rows->bytes(0, QStringLiteral("zzcontents")), QByteArray("%PDF\0\xff", 6));

    // Duplicate check: exact hour, and hour "__" as the import gives it; a
    // different minute is a new message.
    struct Dup
    {
        const char *name;
        QString sent, received;
        bool found;
    };
    // The stored times are 14:07:09 and 14:08:10. A known hour must match, so 09:07:09 is not
    // found, while "__" accepts the 14. In the last row only the sent minute differs, 06 against
    // 07, which is enough to make it a new message.
    const QList<Dup> dups = {
        {"exact", m.sent, m.received, true},
        {"hour unknown", hourless(m.sent), hourless(m.received), true},
        {"other hour", QStringLiteral("2024-03-05 09:07:09"), QStringLiteral("2024-03-05 09:08:10"), false},
        {"other minute", QStringLiteral("2024-03-05 __:06:09"), hourless(m.received), false},
    };
    for (const Dup &d : dups) {
        SCOPED_TRACE(d.name);
        // The subject is filled in first and itself contains "%sender%". The statement's own
        // sender placeholder must still get the sender, so filling must not touch text that was
        // just put in.
        const QString q = platform::fillFirst(app.dbQueryBRCheckDup, {{QStringLiteral("%subject%"), sqlText(m.subject)},
                                                                      {QStringLiteral("%sender%"), sqlText(m.from)},
                                                                      {QStringLiteral("%recipient%"), sqlText(m.to)},
                                                                      {QStringLiteral("%datesent%"), sqlText(d.sent)},
                                                                      {QStringLiteral("%daterecvd%"), sqlText(d.received)}});
        rows = app.execSQL(q, QStringLiteral("S"));
        ASSERT_TRUE(rows) << app.errMsg.toStdString();
        // An ASSERT, so that row 0 is read below only when it exists.
        ASSERT_EQ(rows->rowCount(), d.found ? 1 : 0);
        if (d.found) {
            EXPECT_EQ(rows->value(0, QStringLiteral("zzid")).toLongLong(), id);
            EXPECT_EQ(rows->text(0, QStringLiteral("zzmailbox")), m.mailbox);
        }
    }

    // Cleared first, so that the value checked can only come from getStartDateFromDB.
    app.ArchDateFrom = 0;
    // The expected start is the message's received time, 14:08:10, not its sent time, 14:07:09.
    app.getStartDateFromDB();
    // Stored dates are this machine's wall-clock time.
    EXPECT_EQ(app.ArchDateFrom, QDateTime(QDate(2024, 3, 5), QTime(14, 8, 10)).toSecsSinceEpoch());
}

TEST(MailStewardLayout, StoredMessageIsListedReadAndFoundAsDuplicate)
{
    App app;
    archivefixture::ArchiveDb db(app, archivefixture::Layout::MailSteward);
    ASSERT_TRUE(db.ok());
    app.MySQLOpen();
    ASSERT_TRUE(app.dbConnectionBR->isOpen()) << app.errMsg.toStdString();
    ArchiveConnection &c = *app.dbConnectionBR;
    const Message m;
    // This layout keeps all recipients in one text, with "cc:" and "bcc:" marking the others. The
    // list must cut the cc address out again as emcc.
    const QString line = m.to + QStringLiteral(", cc:c@x.example, bcc:b@x.example");
    // Only the sent date is stored, which is why this layout's duplicate check has no received
    // date to compare.
    ASSERT_TRUE(c.exec(app.dbQueryMSInsert1, {m.mailbox, QStringLiteral("body"), m.subject, m.sent, m.from, line,
                                              QString(), QString(), qint64(0), QString(), QStringLiteral("Subject: x")}))
        << c.lastError().toStdString();
    auto idRows = c.query(app.dbQueryMLlastid);
    ASSERT_TRUE(idRows);
    const qint64 id = idRows->value(0, QStringLiteral("zzid")).toLongLong();
    ASSERT_GT(id, 0);
    ASSERT_TRUE(c.exec(app.dbQueryMSInsert2, {id, QStringLiteral("proj"), QStringLiteral("kw"), QStringLiteral("im"), QStringLiteral("note")}));
    // The stored source is preceded by a line of a 0, nine spaces and a newline, 11 characters in
    // all; reading it back skips them with mid(11).
    ASSERT_TRUE(c.exec(app.dbQueryMSInsert3, {id, QStringLiteral("0         \n") + m.source}));
    ASSERT_TRUE(c.exec(app.dbQueryMSInsert4, {id, QStringLiteral("text/plain"), QStringLiteral("a.txt"), qint64(3), QByteArray("abc")}));
    // The id is bound last here, unlike in the inserts above, where it comes first.
    ASSERT_TRUE(c.exec(app.dbQueryMSUpdate1, {QStringLiteral("a.txt"), 1, QStringLiteral("abc"), id}));

    // The condition on emcc goes into %having% because HAVING, unlike WHERE, can test a column
    // that the select itself works out.
    const QString list = platform::fillFirst(app.dbQueryMSList, {{QStringLiteral("%where%"), QStringLiteral("where a.`id` = ") + QString::number(id)},
                                                                 {QStringLiteral("%having%"), QStringLiteral(" and (emcc like '%c@x%')")},
                                                                 {QStringLiteral("%order%"), QStringLiteral("order by date_fld desc")}});
    auto rows = app.execSQL(list, QStringLiteral("S"));
    ASSERT_TRUE(rows) << app.errMsg.toStdString();
    ASSERT_EQ(rows->rowCount(), 1);
    EXPECT_EQ(rows->columnCount(), 16);
    EXPECT_EQ(rows->text(0, QStringLiteral("emcc")), QStringLiteral("c@x.example"));
    EXPECT_EQ(rows->text(0, QStringLiteral("emtag_project")), QStringLiteral("proj"));
    EXPECT_EQ(rows->text(0, QStringLiteral("attachNames")), QStringLiteral("a.txt"));
    EXPECT_EQ(rows->text(0, QStringLiteral("subj_fld")), m.subject);

    rows = app.execSQL(platform::replaceFirst(app.dbQueryMSOrig, QStringLiteral("%id%"), QString::number(id)), QStringLiteral("S"));
    ASSERT_TRUE(rows && rows->rowCount() == 1);
    EXPECT_EQ(rows->text(0, QStringLiteral("zzoriginal")).mid(11), m.source);

    // The first address alone must match although the stored line goes on with cc and bcc, so the
    // check looks for the recipients within the line. An unrelated name must not match.
    for (const QString &recipients : {m.to, QStringLiteral("someone else")}) {
        const QString q = platform::fillFirst(app.dbQueryMSCheckDup, {{QStringLiteral("%subject%"), sqlText(m.subject)},
                                                                      {QStringLiteral("%sender%"), sqlText(m.from)},
                                                                      {QStringLiteral("%recipient%"), sqlText(recipients)},
                                                                      {QStringLiteral("%datesent%"), sqlText(hourless(m.sent))},
                                                                      {QStringLiteral("%daterecvd%"), sqlText(hourless(m.received))}});
        rows = app.execSQL(q, QStringLiteral("S"));
        ASSERT_TRUE(rows) << app.errMsg.toStdString();
        EXPECT_EQ(rows->rowCount(), recipients == m.to ? 1 : 0) << recipients.toStdString();
    }
}

TEST(MailStewardLayout, ValuesAreCutOnCharacterBoundariesToTheirColumns)
{
    App app;
    archivefixture::ArchiveDb db(app, archivefixture::Layout::MailStewardUtf8MyISAM);
    ASSERT_TRUE(db.ok());
    app.MySQLOpen();
    archivedb::ArchiveWriter w(app, archivedb::Layout::MailSteward, {});
    QString error;
    ASSERT_TRUE(w.prepare(&error)) << error.toStdString();
    // MyISAM tables have no transactions, and the writer must report that.
    EXPECT_FALSE(w.transactional());
    // One character, but two QChars and four bytes in UTF-8. MySQL's older utf8 character set
    // holds at most three bytes per character, so it has to be replaced with U+FFFD.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\x89");
    const QChar replaced(0xFFFD);
    struct Case
    {
        archivedb::MsColumn column;
        QString value, stored;
        int notes;
    };
    // In the second case 254 letters and an emoji are 256 QChars, but the replacement counts as
    // one character, so exactly 255 fit. In the Headings case each euro sign takes 3 bytes: 30,000
    // would need 90,000, and 65,535 / 3 = 21,845 remain.
    const Case cases[] = {
        // varchar(255): characters are counted
        {archivedb::MsColumn::Subject, QString(300, QChar(0xE9)), QString(255, QChar(0xE9)), 1},
        {archivedb::MsColumn::Subject, QString(254, u'a') + emoji, QString(254, u'a') + replaced, 1},
        {archivedb::MsColumn::Subject, QString(255, u'a') + emoji, QString(255, u'a'), 1}, // no half pair
        {archivedb::MsColumn::From, QStringLiteral("Ann ") + emoji + QStringLiteral(" <a@x>"),
         QStringLiteral("Ann ") + replaced + QStringLiteral(" <a@x>"), 1},
        // text: 65,535 bytes of UTF-8
        {archivedb::MsColumn::Headings, QString(30000, QChar(0x20AC)), QString(21845, QChar(0x20AC)), 1},
        {archivedb::MsColumn::Subject, QStringLiteral("fits"), QStringLiteral("fits"), 0},
    };
    for (const Case &c : cases) {
        QStringList notes;
        EXPECT_EQ(w.fit(c.column, c.value, &notes), c.stored) << c.value.left(20).toStdString();
        // One note per changed value: an emoji that is cut off is not also reported as replaced.
        EXPECT_EQ(notes.size(), c.notes) << notes.join(" | ").toStdString();
    }
}

TEST(MailStewardLayout, CharactersItsColumnsCannotHoldAreReplacedNotRejected)
{
    App app;
    archivefixture::ArchiveDb db(app, archivefixture::Layout::MailSteward);
    ASSERT_TRUE(db.ok());
    // Changed before the writer is created, so that it meets the narrower column. The emoji needs
    // four bytes and utf8mb3 holds three, which strict mode would refuse.
    ASSERT_EQ(db.sql(QStringLiteral("alter table email modify subj_fld text character set utf8mb3;")), QString());
    app.MySQLOpen();
    ASSERT_TRUE(app.dbConnectionBR->isOpen()) << app.errMsg.toStdString();
    // Strict mode stays on: the writer replaces what the column cannot hold.
    archivedb::ArchiveWriter w(app, archivedb::Layout::MailSteward, {});
    archivedb::MessageValues m;
    m.subject = QString::fromUtf8("party \xF0\x9F\x8E\x89 today");
    m.msDate = QStringLiteral("2024-01-01 10:00:00");
    // Called without prepare(), unlike in the test above, so store must manage without that call.
    const archivedb::StoreResult r = w.store(m);
    ASSERT_GT(r.id, 0) << r.error.toStdString();
    EXPECT_EQ(r.notes, QStringList{QStringLiteral("subject: characters the archive's column cannot hold replaced")});
    // Committed before the row is read back through db, so the check does not depend on seeing
    // unfinished work.
    ASSERT_TRUE(w.commit().ok);
    // The bytes EF BF BD are U+FFFD in UTF-8. The emoji's two QChars must become a single
    // replacement, with the text around it unchanged.
    EXPECT_EQ(db.scalar(QStringLiteral("select subj_fld from email")), QString::fromUtf8("party \xEF\xBF\xBD today"));
}

} // namespace
