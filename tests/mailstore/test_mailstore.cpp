// The store reader against stores written by our fixture builder: mailbox
// list sync, selection, the time-frame query with rules, failures, and that
// reading never touches the mail client's files.
#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/App.h"
#include "common/testenv.h"
#include "mailstore/eml_folder.h"
#include "mailstore/store_db.h"
#include "mailstore/store_reader.h"
#include "mailstore/store_schema.h"
#include "mailstore/store_writer.h"

using namespace mailstore;

namespace {

// kInbox and kWork receive messages in writeDefault, while kOld is added there as a mailbox
// without any. Tests that select kOld therefore check that a mailbox with no rows is absent from
// the result.
const QString kInbox = QStringLiteral("imap://me@example.test/INBOX");
const QString kWork = QStringLiteral("imap://me@example.test/Work");
const QString kOld = QStringLiteral("imap://me@example.test/Old");
// Seven empty fields need six separators, so this equals rule() called with six empty strings.
const QString kEmptyRule = QStringLiteral("|%||%||%||%||%||%|");

// Builds one rule as it stands in a mailbox entry: from, connector, to, an empty fourth field,
// subject, connector, body. For example, from "carl", "or" and to "bob@" give
// "carl|%|or|%|bob@|%||%||%||%|". The rule itself may not hold "{~}", because that separates the
// fields of the entry around it.
QString rule(const QString &from, const QString &c1, const QString &to, const QString &subject,
             const QString &c2, const QString &body)
{
    // The empty QString() keeps the fourth place filled. Without it, subject, connector and body
    // would each move one field to the left.
    return QStringList{from, c1, to, QString(), subject, c2, body}.join(QStringLiteral("|%|"));
}

// Makes a message whose sent date lies 60 seconds before its received date, so a test that mixed
// up the two columns would fail. The sender's name goes only into the structured field; the raw
// text carries the bare address, the subject and the snippet as body.
StoreMessage msg(const QString &mbx, qint64 when, const QString &senderName, const QString &sender,
                 const QString &to, const QString &subject, const QString &snippet)
{
    StoreMessage m;
    m.mailboxUrl = mbx;
    m.sender = {senderName, sender};
    m.to = {{QString(), to}};
    m.subject = subject;
    m.snippet = snippet;
    m.dateSent = when - 60;
    m.dateReceived = when;
    m.raw = "From: " + sender.toUtf8() + "\r\nSubject: " + subject.toUtf8() + "\r\n\r\n" + snippet.toUtf8() + "\r\n";
    return m;
}

constexpr qint64 T0 = 1700000000; // 2023-11-14

// A store in a folder of its own, and an App pointed at it.
class StoreTest : public ::testing::Test
{
protected:
    // Sets the paths only and creates no store, so a test can start from a missing, empty or
    // hand-made one. The writer uses m_store and the App uses homeFolder, which is the same path
    // with a slash at the end; a test that changes one must change the other.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_store = m_dir.filePath(QStringLiteral("MailMaven"));
        app.loadStatements();
        app.homeFolder = m_store + QLatin1Char('/');
    }

    // The default fixture: three mailboxes, messages on both sides of the frame.
    void writeDefault()
    {
        // Mailboxes have to exist before messages are added to them, and the store is closed
        // before the App reads it. A failing ASSERT here leaves only this helper, not the test
        // that called it.
        StoreWriter w(m_store);
        ASSERT_TRUE(w.create()) << w.error().toStdString();
        for (const QString &b : {kInbox, kWork, kOld})
            ASSERT_GT(w.addMailbox(b), 0);
        // This message fills the fields that need special care: an apostrophe in the name, a
        // subject prefix kept apart from the subject, two recipients of which one has no name, a
        // copy recipient and tags. It is received exactly at T0, the first second of the frame.
        StoreMessage a = msg(kInbox, T0, QStringLiteral("Ann O'Brien"), QStringLiteral("ann@example.test"),
                             QStringLiteral("bob@example.test"), QStringLiteral("Invoice 42"),
                             QStringLiteral("please pay the invoice"));
        a.subjectPrefix = QStringLiteral("Re: ");
        a.cc = {{QStringLiteral("Cy"), QStringLiteral("cy@example.test")}};
        a.to << StoreAddress{QStringLiteral("Dee"), QStringLiteral("dee@example.test")};
        a.tagJson = QStringLiteral(R"({"pr":["Alpha"],"kw":["x","y"],"nt":"note"})");
        ASSERT_GT(w.addMessage(a), 0) << w.error().toStdString();
        // The domain "dtt" is there for the rule case which checks that this text is matched
        // literally.
        ASSERT_GT(w.addMessage(msg(kInbox, T0 + 100, QStringLiteral("Carl"), QStringLiteral("carl@dtt.test"),
                                   QStringLiteral("ann@example.test"), QStringLiteral("Lunch"),
                                   QStringLiteral("pizza on friday"))), 0);
        // With no sender name, the sender column must show the bare address without angle
        // brackets.
        ASSERT_GT(w.addMessage(msg(kInbox, T0 + 200, QString(), QStringLiteral("zed@example.test"),
                                   QStringLiteral("me@example.test"), QStringLiteral("Invoice reminder"),
                                   QStringLiteral("second notice"))), 0);
        // Outside the frame used by the tests.
        ASSERT_GT(w.addMessage(msg(kInbox, T0 + 100000, QStringLiteral("Late"), QStringLiteral("late@example.test"),
                                   QStringLiteral("me@example.test"), QStringLiteral("Invoice late"),
                                   QStringLiteral("late"))), 0);
        // The date falls between those of the first two inbox messages, so a query that mixed the
        // mailboxes would also disturb the inbox order.
        ASSERT_GT(w.addMessage(msg(kWork, T0 + 50, QStringLiteral("Boss"), QStringLiteral("boss@corp.test"),
                                   QStringLiteral("me@example.test"), QStringLiteral("Quarterly report"),
                                   QStringLiteral("numbers attached"))), 0);
        ASSERT_TRUE(w.close()) << w.error().toStdString();
        // An entry is the URL followed by fields separated by "{~}". The first field after the URL
        // is the selection flag, and "1" selects the mailbox; rules, if there are any, begin at
        // the fifth field.
        app.mailBoxesMM = {kInbox + QStringLiteral("{~}1{~}0{~}0"), kWork + QStringLiteral("{~}1{~}0{~}0"),
                           kOld + QStringLiteral("{~}1{~}0{~}0")};
        // Both ends of the frame belong to it. Three inbox messages and one in kWork lie inside,
        // which is where the total of 4 in the tests comes from; the message at T0 + 100000 lies
        // outside.
        app.ArchDateFrom = T0;
        app.ArchDateTo = T0 + 1000;
    }

    // Number of rows and the subjects of a mailbox's row set, if it has one.
    QStringList subjectsOf(const QString &url, const QStringList &result)
    {
        // value(1) yields an empty string when the result is too short, and SkipEmptyParts turns
        // that into no entries instead of one empty entry.
        const QStringList entries = result.value(1).split(QStringLiteral("(~)"), Qt::SkipEmptyParts);
        for (int k = 0; k < entries.size() && k < app.emailsFromMM.size(); ++k) {
            if (entries[k].section(QStringLiteral("{~}"), 0, 0) != url)
                continue;
            QStringList s;
            const RowSet &rs = *app.emailsFromMM[k];
            for (qsizetype i = 0; i < rs.rowCount(); ++i)
                s << rs.text(i, QStringLiteral("zzsubject"));
            return s;
        }
        return {};
    }

    QTemporaryDir m_dir;
    QString m_store;
    App app;
};

// ---------------------------------------------------------------------------

TEST(MailboxSync, BringsEntriesInStepWithStore)
{
    const QString u = QStringLiteral("imap://a/INBOX"), v = QStringLiteral("imap://a/Sent");
    struct Case {
        const char *name;
        QStringList entries;
        QStringList store;
        bool autoAdd;
        QStringList expected;
    };
    // New mailboxes get flag 1 when autoAdd is set and 0 otherwise, and the result comes out in
    // URL order whatever order the store lists. A known entry is kept as it is, rules included.
    // The two malformed flags differ: an entry with "10" is dropped but its URL still counts as
    // known, so nothing replaces it, while an entry with an empty flag is dropped and the mailbox
    // is added anew.
    const Case cases[] = {
        {"new mailboxes, not archived", {}, {v, u}, false, {u + "{~}0{~}0{~}0", v + "{~}0{~}0{~}0"}},
        {"new mailboxes, archived", {}, {u}, true, {u + "{~}1{~}0{~}0"}},
        {"existing entry keeps its flag and rules", {u + "{~}0{~}1{~}-1{~}" + kEmptyRule}, {u}, true,
         {u + "{~}0{~}1{~}-1{~}" + kEmptyRule}},
        {"url listed twice is added once", {}, {u, u}, false, {u + "{~}0{~}0{~}0"}},
        {"letter case: not added again", {"IMAP://A/inbox{~}1{~}0{~}0"}, {u}, false, {"IMAP://A/inbox{~}1{~}0{~}0"}},
        {"two flags: the one with 1 stays", {u + "{~}1{~}0{~}0", u + "{~}0{~}0{~}0"}, {u}, false,
         {u + "{~}1{~}0{~}0"}},
        {"vanished mailbox removed, last place too", {u + "{~}1{~}0{~}0", "imap://z/gone{~}1{~}0{~}0"}, {u}, false,
         {u + "{~}1{~}0{~}0"}},
        {"flag of two characters removed, not re-added", {u + "{~}10{~}0{~}0"}, {u}, false, {}},
        {"empty flag: replaced by a new entry", {u + "{~}"}, {u}, true, {u + "{~}1{~}0{~}0"}},
        {"empty and flagless entries dropped", {QString(), u}, {u}, false, {u + "{~}0{~}0{~}0"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(syncMailboxEntries(c.entries, c.store, c.autoAdd), c.expected) << c.name;
}

TEST(MailboxSync, SelectedMailboxes)
{
    // Entries a and c carry flag 1, b carries 0 and d has no flag at all, so two are selected.
    // Selected entries come back whole, with their rules, joined by "(~)".
    const QStringList entries = {"a{~}1{~}0{~}0", "b{~}0{~}0{~}0", "c{~}1{~}0{~}0{~}" + kEmptyRule, "d"};
    EXPECT_EQ(selectedMailboxes(entries, true), "2");
    EXPECT_EQ(selectedMailboxes(entries, false), "a{~}1{~}0{~}0(~)c{~}1{~}0{~}0{~}" + kEmptyRule);
    EXPECT_EQ(selectedMailboxes({"b{~}0"}, true), "0");
    EXPECT_EQ(selectedMailboxes({"b{~}0"}, false), "");

    // The App method is checked against the free function: "C" in either letter case asks for the
    // count, and an empty argument asks for the joined list.
    App app;
    app.mailBoxesMM = entries;
    EXPECT_EQ(app.getSelectedMBoxes("C"), "2");
    EXPECT_EQ(app.getSelectedMBoxes("c"), "2");
    EXPECT_EQ(app.getSelectedMBoxes(""), selectedMailboxes(entries, false));
}

TEST(RuleFilter, BuildsConditions)
{
    // ruleFilter takes the fields of a whole entry, so four fields are put in front of the rules
    // to bring them to the fifth place and beyond.
    auto f = [](QStringList rules, QString *err = nullptr) {
        QStringList fields{"u", "1", "0", "0"};
        fields << rules;
        QString e;
        const QString out = ruleFilter(fields, &e);
        if (err)
            *err = e;
        return out;
    };
    // No rules, or rules without any text, must add no condition at all. A rule that holds
    // connectors but no texts counts as empty as well.
    EXPECT_EQ(f({}), "");
    EXPECT_EQ(f({kEmptyRule, "", rule("", "or", "", "", "and", "")}), "");
    // Within a rule the from and to conditions are joined by the rule's connector, and that pair
    // is joined to the subject and body pair by "and". The leading " and (" lets the result be
    // appended to a where clause that already has conditions.
    EXPECT_EQ(f({rule("A", "or", "B", "S", "", "")}),
              " and (((concat(adr1.address_comment, ' ', adr1.address) like '%A%' or "
              "concat(adr2.address_comment, ' ', adr2.address) like '%B%') and "
              "(concat(mc.subject_prefix, su.subject) like '%S%')))");
    // The connector is not used when only one of its two sides has a text, so "AND" does not show
    // up in the result.
    EXPECT_EQ(f({rule("", "", "", "", "AND", "b")}), " and (( (mc.snippet like '%b%')))");
    // The single quote is doubled, as SQL requires inside a string literal; otherwise the name
    // would end the literal after "O".
    EXPECT_EQ(f({rule("O'Brien", "", "", "", "", "")}),
              " and (((concat(adr1.address_comment, ' ', adr1.address) like '%O''Brien%') ))");
    // A NUL would end the statement early for SQLite.
    EXPECT_EQ(f({rule(QString("a") + QChar(0) + "b", "", "", "", "", "")}),
              " and (((concat(adr1.address_comment, ' ', adr1.address) like '%ab%') ))");
    // Rules are alternatives and are joined by "or". A rule with only an address part or only a
    // text part has no inner "and".
    EXPECT_EQ(f({rule("x", "", "", "", "", ""), rule("", "", "", "y", "", "")}),
              " and (((concat(adr1.address_comment, ' ', adr1.address) like '%x%') ) or "
              "( (concat(mc.subject_prefix, su.subject) like '%y%')))");
    // From and to are both given but nothing says how to join them. The filter must then be empty
    // and the error set, so that callers can tell this from a rule set without conditions, which
    // also gives an empty filter.
    QString err;
    EXPECT_EQ(f({rule("a", "", "b", "", "", "")}, &err), "");
    EXPECT_FALSE(err.isEmpty());
    // A connector is an SQL word and cannot be quoted like a text, so anything but "and" or "or"
    // is refused. The error repeats the refused text.
    EXPECT_EQ(f({rule("", "", "", "s", "; drop table messages; --", "b")}, &err), "");
    EXPECT_TRUE(err.contains("drop table")) << err.toStdString();
}

TEST(StoreDb, ConcatTreatsNullAsEmpty)
{
    QTemporaryDir dir;
    StoreDb db;
    ASSERT_TRUE(db.openReadWrite(dir.filePath("x.sqlite"), true)) << db.error().toStdString();
    // The rule conditions match against concat(). With SQLite's || operator a single NULL part
    // would make the whole result NULL, and the row would then fail its "like" test. The bound
    // QVariant() checks NULL as a parameter as well as in the statement text.
    auto rs = db.query("select concat('a', null, 1, 'b'), concat(null), concat('x', ?)", {QVariant()});
    ASSERT_TRUE(rs) << db.error().toStdString();
    EXPECT_EQ(rs->text(0, 0), "a1b");
    EXPECT_EQ(rs->text(0, 1), "");
    EXPECT_EQ(rs->text(0, 2), "x");
    // text() alone cannot show the difference, so the value is checked too: concat(null) must be
    // an empty string, not NULL.
    EXPECT_TRUE(rs->value(0, 1).isValid());
}

// ---------------------------------------------------------------------------

TEST_F(StoreTest, LoadMailboxesFromStore)
{
    writeDefault();
    // The list starts with one mailbox the store has and one it lacks. Loading must keep the
    // first, remove the second and add the other two, selected because autoAddNewMbx is set.
    app.mailBoxesMM = {kOld + "{~}1{~}0{~}0", "imap://gone/x{~}1{~}0{~}0"};
    app.autoAddNewMbx = 1;
    EXPECT_EQ(app.loadMBoxes(), "");
    EXPECT_EQ(app.mailBoxesMM,
              QStringList({kInbox + "{~}1{~}0{~}0", kOld + "{~}1{~}0{~}0", kWork + "{~}1{~}0{~}0"}));
}

TEST_F(StoreTest, MailboxNamesHoldingSeparatorsAreLeftOutAndLogged)
{
    // The log goes into a private home, so its content comes from this test alone and its lines
    // can be counted.
    testenv::PrivateHome home;
    app.logFile = home.logs() + QStringLiteral("/brindlecot.log");
    // Each name holds one of the separators used inside entries. Put into the list unchanged, the
    // first would read as mailbox "a" with flags of its own, the second as two entries once
    // joined, and the third would carry the separator of the rule fields.
    const QStringList forged{"imap://me@example.test/a{~}1{~}1{~}1", "imap://me@example.test/b(~)x{~}1",
                             "imap://me@example.test/c|%|or|%|"};
    StoreWriter w(m_store);
    ASSERT_TRUE(w.create()) << w.error().toStdString();
    for (const QString &b : forged + QStringList{kInbox})
        ASSERT_GT(w.addMailbox(b), 0);
    ASSERT_TRUE(w.close());
    app.autoAddNewMbx = 1;
    EXPECT_EQ(app.loadMBoxes(), "");
    EXPECT_EQ(app.mailBoxesMM, QStringList{kInbox + "{~}1{~}0{~}0"});
    QFile log(app.logFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    for (const QString &u : forged)
        EXPECT_TRUE(text.contains("Mailbox left out: its name holds") && text.contains(u)) << u.toStdString();
    // One line is logged for each name left out, and the ordinary inbox adds none.
    EXPECT_EQ(text.count('\n'), forged.size());
}

TEST_F(StoreTest, LoadMailboxesFailures)
{
    // Each failure below must leave this list as it was. If a failed read were passed on as an
    // empty store, the sync would remove the user's entries along with their rules.
    const QStringList before = {kInbox + "{~}1{~}0{~}0"};
    app.mailBoxesMM = before;
    // Missing index.
    EXPECT_TRUE(app.loadMBoxes().startsWith("DB Connection Error: "));
    EXPECT_FALSE(QFileInfo::exists(m_store + "/" + indexFileName())) << "opening created the index";
    // A store without mailboxes.
    {
        // An index that opens but lists no mailboxes is reported in words of its own and is not
        // treated as "all mailboxes vanished".
        StoreWriter w(m_store);
        ASSERT_TRUE(w.create());
        ASSERT_TRUE(w.close());
    }
    EXPECT_EQ(app.loadMBoxes(), "No MailMaven mailboxes found.");
    EXPECT_EQ(app.mailBoxesMM, before);
    // A corrupt index: not a database at all.
    QFile f(m_store + "/" + indexFileName());
    // 4096 bytes of 'x' have no SQLite header, so the failure must be reported as a connection
    // error and not as a failed mailbox query.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray(4096, 'x'));
    f.close();
    const QString msg = app.loadMBoxes();
    EXPECT_TRUE(msg.startsWith("DB Connection Error: ")) << msg.toStdString();
    EXPECT_EQ(app.mailBoxesMM, before);
    // A database without the mailbox table.
    QFile::remove(f.fileName());
    QFile::remove(m_store + "/" + tagLibraryFileName());
    {
        StoreWriter w(m_store);
        ASSERT_TRUE(w.create());
        ASSERT_TRUE(w.close());
    }
    // Drop the table through a writer-made copy: a foreign database file.
    QFile::remove(f.fileName());
    // The tag library is a valid database without the mailbox table. Opening it as the index
    // succeeds and the mailbox query is what fails, hence the other error text.
    QFile::copy(m_store + "/" + tagLibraryFileName(), f.fileName());
    EXPECT_TRUE(app.loadMBoxes().startsWith("Query 2 error: "));
    EXPECT_EQ(app.mailBoxesMM, before);
}

TEST_F(StoreTest, MessageRowsCarryEveryColumn)
{
    writeDefault();
    // The result holds the number of rows as text, then the entries that had rows. kOld is
    // selected too, but it has no messages and so appears neither in the list nor in emailsFromMM.
    const QStringList r = app.getEmailsFromMM();
    ASSERT_EQ(app.errMsg, "");
    EXPECT_EQ(r[0], "4");
    EXPECT_EQ(r[1], kInbox + "{~}1{~}0{~}0(~)" + kWork + "{~}1{~}0{~}0");
    ASSERT_EQ(app.emailsFromMM.size(), 2);
    const RowSet &rs = *app.emailsFromMM[0];
    // Checks the names and the order of the columns, so a changed select list shows up here first.
    EXPECT_EQ(rs.columns(), QStringList({"url_string", "zzsender", "zzrecipients", "zzcc", "zzbcc", "zzsubject",
                                         "zzdate_sent", "zzdate_received", "yydate_sent", "yydate_received",
                                         "zzmsgfile", "tag_json", "zzpage_date", "zzpage_row"}));
    ASSERT_EQ(rs.rowCount(), 3);
    EXPECT_EQ(rs.text(0, "url_string"), kInbox);
    EXPECT_EQ(rs.text(0, "zzsender"), "Ann O'Brien <ann@example.test>");
    // Recipients are joined by ", " in the order they were added; bob has no name and appears as a
    // bare address.
    EXPECT_EQ(rs.text(0, "zzrecipients"), "bob@example.test, Dee <dee@example.test>");
    EXPECT_EQ(rs.text(0, "zzcc"), "Cy <cy@example.test>");
    EXPECT_EQ(rs.text(0, "zzbcc"), "");
    EXPECT_EQ(rs.text(0, "zzsubject"), "Re: Invoice 42");
    // The date columns are local time, so the expected texts are made with QDateTime in the zone
    // of the machine instead of being written out.
    const QString sent = QDateTime::fromSecsSinceEpoch(T0 - 60).toString("yyyy-MM-dd HH:mm:ss");
    const QString recv = QDateTime::fromSecsSinceEpoch(T0).toString("yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(rs.text(0, "zzdate_sent"), sent);
    EXPECT_EQ(rs.text(0, "zzdate_received"), recv);
    // The yy columns are the same dates with the hour blanked: the first 11 characters, "__", then
    // the rest from the minutes' colon. In UTC, T0 is "2023-11-14 22:13:20" and becomes
    // "2023-11-14 __:13:20".
    EXPECT_EQ(rs.text(0, "yydate_sent"), sent.left(11) + "__" + sent.mid(13));
    EXPECT_EQ(rs.text(0, "yydate_received"), recv.left(11) + "__" + recv.mid(13));
    EXPECT_EQ(rs.text(0, "tag_json"), R"({"pr":["Alpha"],"kw":["x","y"],"nt":"note"})");
    // A message without tags yields an empty JSON object, not an empty string.
    EXPECT_EQ(rs.text(1, "tag_json"), "{}");
    EXPECT_EQ(rs.text(2, "zzsender"), "zed@example.test");
    const QString file = rs.text(0, "zzmsgfile");
    EXPECT_TRUE(QFileInfo(file).isAbsolute()) << file.toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
    // The raw text has the subject without "Re: ", because msg() wrote it before the prefix was
    // set. The prefix in zzsubject therefore comes from the database and not from the file.
    EXPECT_TRUE(f.readAll().contains("Subject: Invoice 42"));

    // A second call starts afresh.
    app.ArchDateFrom = T0 + 150;
    const QStringList r2 = app.getEmailsFromMM();
    // From T0 + 150 only the reminder at T0 + 200 is left. kWork has no rows any more, so the two
    // row sets of the first call must be replaced by a single one.
    EXPECT_EQ(r2[0], "1");
    EXPECT_EQ(app.emailsFromMM.size(), 1);
}

TEST_F(StoreTest, RulesSelectMessages)
{
    writeDefault();
    struct Case {
        const char *name;
        QStringList rules;
        QStringList expected; // subjects found in the inbox
    };
    // Among the less obvious cases: a message with two matching recipients is listed once; address
    // and text parts are joined by "and" without a connector; in "Invoice_4%" the "_" matches the
    // space; and an empty rule beside a real one must not let everything through. With 1501 rules,
    // a plain chain of "or" would nest deeper than SQLite's default limit of 1000 levels, and the
    // last rule must still match.
    const Case cases[] = {
        {"no rules", {}, {"Re: Invoice 42", "Lunch", "Invoice reminder"}},
        {"empty rules only", {kEmptyRule, kEmptyRule}, {"Re: Invoice 42", "Lunch", "Invoice reminder"}},
        {"from with a quote", {rule("O'Brien", "", "", "", "", "")}, {"Re: Invoice 42"}},
        {"from text dtt stays literal", {rule("dtt", "", "", "", "", "")}, {"Lunch"}},
        {"to: any recipient", {rule("", "", "dee@", "", "", "")}, {"Re: Invoice 42"}},
        {"to: both recipients of one message", {rule("", "", "example.test", "", "", "")},
         {"Re: Invoice 42", "Lunch", "Invoice reminder"}},
        {"from or to", {rule("carl", "or", "bob@", "", "", "")}, {"Re: Invoice 42", "Lunch"}},
        {"from and to", {rule("ann", "AND", "bob@", "", "", "")}, {"Re: Invoice 42"}},
        {"subject prefix counts", {rule("", "", "", "Re: Inv", "", "")}, {"Re: Invoice 42"}},
        {"subject and body", {rule("", "", "", "Invoice", "and", "notice")}, {"Invoice reminder"}},
        {"subject or body", {rule("", "", "", "Lunch", "Or", "notice")}, {"Lunch", "Invoice reminder"}},
        {"address and text part", {rule("zed", "", "", "Invoice", "", "")}, {"Invoice reminder"}},
        {"two rules: either", {rule("carl", "", "", "", "", ""), rule("", "", "", "", "", "pay the")},
         {"Re: Invoice 42", "Lunch"}},
        {"LIKE wildcards keep their meaning", {rule("", "", "", "Invoice_4%", "", "")}, {"Re: Invoice 42"}},
        {"quote in a body text", {rule("", "", "", "", "", "it's")}, {}},
        {"connectors without texts", {rule("", "or", "", "", "and", "")},
         {"Re: Invoice 42", "Lunch", "Invoice reminder"}},
        {"connectors without texts beside a rule", {rule("", "and", "", "", "or", ""), rule("carl", "", "", "", "", "")},
         {"Lunch"}},
        {"more rules than SQLite nests terms", QStringList(1500, rule("nobody", "", "", "", "", "")) << rule("carl", "", "", "", "", ""),
         {"Lunch"}},
    };
    for (const Case &c : cases) {
        // Each rule becomes a field of its own after the four fixed ones, in the form ruleFilter
        // expects.
        QStringList entry{kInbox, "1", "0", "0"};
        entry << c.rules;
        app.mailBoxesMM = {entry.join("{~}")};
        const QStringList r = app.getEmailsFromMM();
        EXPECT_EQ(app.errMsg, "") << c.name;
        EXPECT_EQ(subjectsOf(kInbox, r), c.expected) << c.name;
        // The inbox is the only entry, so the total over the selection equals its number of
        // subjects.
        EXPECT_EQ(r[0].toInt(), c.expected.size()) << c.name;
        // The archive-now window's count of the same selection.
        const SelectionCount n = countSelection(SelectionSource::of(app));
        EXPECT_EQ(n.error, "") << c.name;
        EXPECT_EQ(n.total, c.expected.size()) << c.name;
    }
}

// The count is the number of messages the run reads, for every frame and
// mailbox, with its failures worded as the reader's; a count asked to stop
// ends early.
TEST_F(StoreTest, CountIsWhatTheRunReads)
{
    writeDefault();
    // The rule matches the one message in kWork. It leaves the numbers unchanged but makes the
    // count go through a filtered mailbox as well.
    app.mailBoxesMM[1] += QStringLiteral("{~}") + rule("boss", "", "", "", "", "");
    // In order, the frames hold 4, 2, 1, 5, 0 and 0 messages. The third is a single second and
    // matches only because both ends count; the last runs backwards and is simply empty, not an
    // error.
    const struct { qint64 from, to; } frames[] = {
        {T0, T0 + 1000}, {T0 + 1, T0 + 100}, {T0 + 100, T0 + 100}, {0, T0 + 200000}, {T0 + 300, T0 + 400}, {T0 + 50, T0},
    };
    for (const auto &f : frames) {
        app.ArchDateFrom = f.from;
        app.ArchDateTo = f.to;
        const QStringList whole = app.getEmailsFromMM();
        ASSERT_EQ(app.errMsg, "");
        qint64 paged = 0;
        // Two rows a page is fewer than the inbox has in the wider frames, so the sum covers more
        // than one page for a mailbox.
        SelectionPages pages(app, 2);
        pages.select();
        for (qsizetype k = 0; k < pages.count(); ++k) {
            QString error;
            // next() ends the loop in two ways: a null page is a failure and an empty page is the
            // end of the mailbox. A failure would leave paged too low and show in the comparison
            // below.
            while (auto page = pages.next(k, &error)) {
                if (page->isEmpty())
                    break;
                paged += page->rowCount();
            }
        }
        const SelectionCount n = countSelection(SelectionSource::of(app));
        EXPECT_EQ(n.error, "");
        EXPECT_EQ(n.total, whole[0].toLongLong()) << f.from - T0 << ".." << f.to - T0;
        EXPECT_EQ(n.total, paged) << f.from - T0 << ".." << f.to - T0;
    }

    app.ArchDateFrom = T0;
    app.ArchDateTo = T0 + 1000;
    // The flag is set before the count begins. A stopped count also carries an error text, so its
    // total cannot be mistaken for a finished one.
    std::atomic<bool> stop{true};
    const SelectionCount stopped = countSelection(SelectionSource::of(app), &stop);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.error.isEmpty());

    // Runs the reader and the count on the same settings and returns both messages. Each case
    // below checks the wording once and then that the two are equal.
    const auto failure = [&] {
        app.getEmailsFromMM();
        const SelectionCount n = countSelection(SelectionSource::of(app));
        EXPECT_FALSE(n.stopped);
        return std::pair{app.errMsg, n.error};
    };
    const QStringList entries = app.mailBoxesMM;
    app.mailBoxesMM = {kInbox + "{~}0{~}0{~}0"};
    auto f = failure();
    EXPECT_EQ(f.second, App::ltArchNoMbox());
    EXPECT_EQ(f.first, f.second);
    app.mailBoxesMM = {kInbox + "{~}1{~}0{~}0{~}" + rule("a", "", "b", "", "", "")};
    f = failure();
    EXPECT_TRUE(f.second.startsWith("Query 2 error: ")) << f.second.toStdString();
    EXPECT_EQ(f.first, f.second);
    app.mailBoxesMM = entries;
    // The tag library has to go before the index: when both are missing, the index is noticed
    // first and gives the connection error, so the "Query 1" case could no longer be reached.
    QFile::remove(m_store + "/" + tagLibraryFileName());
    f = failure();
    EXPECT_TRUE(f.second.startsWith("Query 1 error: ")) << f.second.toStdString();
    EXPECT_EQ(f.first, f.second);
    QFile::remove(m_store + "/" + indexFileName());
    f = failure();
    EXPECT_TRUE(f.second.startsWith("Database connection error: ")) << f.second.toStdString();
    EXPECT_EQ(f.first, f.second);
}

TEST_F(StoreTest, FailingMailboxStopsTheQuery)
{
    writeDefault();
    // Second entry has From and To but no connector.
    app.mailBoxesMM = {kInbox + "{~}1{~}0{~}0", kOld + "{~}1{~}0{~}0{~}" + rule("a", "", "b", "", "", ""),
                       kWork + "{~}1{~}0{~}0"};
    const QStringList r = app.getEmailsFromMM();
    EXPECT_TRUE(app.errMsg.startsWith("Query 2 error: ")) << app.errMsg.toStdString();
    // The three inbox rows read before the failure are kept. kWork comes after the failing entry
    // and is not read; otherwise the number would be 4.
    EXPECT_EQ(r[0], "3");
    EXPECT_EQ(r[1], kInbox + "{~}1{~}0{~}0");
    EXPECT_EQ(app.emailsFromMM.size(), 1);

    // Nothing selected: the store is not opened.
    app.mailBoxesMM = {kInbox + "{~}0{~}0{~}0"};
    EXPECT_EQ(app.getEmailsFromMM(), QStringList({"0", ""}));
    EXPECT_TRUE(app.errMsg.startsWith("You have not yet selected any mailboxes"));
    EXPECT_TRUE(app.emailsFromMM.isEmpty());
}

// An archive run reads the selection a page at a time: every row of the
// message query once, in its order (ties of the received date by rowid),
// whatever the page size; failures read as getEmailsFromMM's.
TEST_F(StoreTest, SelectionPagesHandOutEveryRowOnceInTheQueryOrder)
{
    writeDefault();
    {
        StoreWriter w(m_store);
        ASSERT_TRUE(w.openExisting()) << w.error().toStdString();
        for (int i = 0; i < 9; ++i) // one received second for all of them
            ASSERT_GT(w.addMessage(msg(kInbox, T0 + 300, QStringLiteral("Tie"), QStringLiteral("tie@example.test"),
                                       QStringLiteral("me@example.test"), QStringLiteral("tie %1").arg(i),
                                       QStringLiteral("same second"))), 0);
        // Added last but received at T0 + 10, ahead of the message already in kWork, so ordering
        // by rowid alone would put it in the wrong place.
        ASSERT_GT(w.addMessage(msg(kWork, T0 + 10, QStringLiteral("Boss"), QStringLiteral("boss@corp.test"),
                                   QStringLiteral("me@example.test"), QStringLiteral("Early"), QStringLiteral("x"))), 0);
        ASSERT_TRUE(w.close());
    }
    // Both subjects in kWork, "Quarterly report" and "Early", contain an "r". The rule drops
    // nothing but makes the pages run with a filter.
    app.mailBoxesMM[1] += QStringLiteral("{~}") + rule(QString(), QString(), QString(), QStringLiteral("r"), QString(), QString());
    // The file path is part of the key, so rows are told apart by more than their subject.
    auto key = [](const RowSet &rs, qsizetype i) {
        return rs.text(i, QStringLiteral("zzsubject")) + u'|' + rs.text(i, QStringLiteral("zzmsgfile"));
    };
    const QStringList whole = app.getEmailsFromMM();
    ASSERT_EQ(app.errMsg, "");
    QList<QStringList> expected;
    for (const auto &rs : std::as_const(app.emailsFromMM)) {
        QStringList rows;
        for (qsizetype i = 0; i < rs->rowCount(); ++i)
            rows << key(*rs, i);
        expected << rows;
    }
    ASSERT_EQ(expected.size(), 2);
    // Three inbox messages of the fixture and the nine ties; the late one is outside the frame.
    ASSERT_EQ(expected[0].size(), 12);
    // The ties are rows 4 to 12, so sizes 2 and 5 break a page in the middle of them: with 5, the
    // first page ends after two ties. That is where a position kept by date alone would lose or
    // repeat rows. 12 fills one page exactly, and 500 is more than there is.
    for (qsizetype pageRows : {1, 2, 5, 12, 500}) {
        SelectionPages pages(app, pageRows);
        const QStringList entries = pages.select();
        EXPECT_TRUE(app.emailsFromMM.isEmpty()) << "a selection held whole";
        ASSERT_EQ(app.errMsg, "") << pageRows;
        EXPECT_EQ(entries.join(QStringLiteral("(~)")), whole[1]) << pageRows;
        ASSERT_EQ(pages.count(), expected.size());
        for (qsizetype k = 0; k < pages.count(); ++k) {
            QStringList got;
            bool first = true;
            for (;;) {
                QString error;
                auto page = pages.next(k, &error);
                ASSERT_TRUE(page) << error.toStdString();
                if (page->isEmpty())
                    break;
                EXPECT_LE(page->rowCount(), pageRows);
                for (qsizetype i = 0; i < page->rowCount(); ++i)
                    got << key(*page, i);
                // After the first page, left() must give the remaining rows: with pages of 5 in
                // the inbox, 12 - 5 = 7.
                if (first) {
                    EXPECT_EQ(pages.left(k), expected[k].size() - got.size()) << pageRows;
                }
                first = false;
            }
            EXPECT_EQ(got, expected[k]) << "mailbox " << k << ", pages of " << pageRows;
            EXPECT_EQ(pages.left(k), 0);
        }
    }

    // Failures as getEmailsFromMM's: no mailbox, a bad rule, no tag library.
    SelectionPages none(app);
    app.mailBoxesMM = {kInbox + "{~}0{~}0{~}0"};
    EXPECT_TRUE(none.select().isEmpty());
    EXPECT_EQ(app.errMsg, App::ltArchNoMbox());
    app.mailBoxesMM = {kInbox + "{~}1{~}0{~}0", kOld + "{~}1{~}0{~}0{~}" + rule("a", "", "b", "", "", ""),
                       kWork + "{~}1{~}0{~}0"};
    SelectionPages bad(app);
    // Entries before the failing one are still returned, so errMsg and not an empty list tells
    // whether the selection succeeded.
    EXPECT_EQ(bad.select(), QStringList{kInbox + "{~}1{~}0{~}0"});
    EXPECT_TRUE(app.errMsg.startsWith("Query 2 error: ")) << app.errMsg.toStdString();
    // The bad rule is still in the list, yet the tag library is what gets reported: its failure
    // comes before any mailbox is queried.
    QFile::remove(m_store + "/" + tagLibraryFileName());
    SelectionPages noTags(app);
    EXPECT_TRUE(noTags.select().isEmpty());
    EXPECT_TRUE(app.errMsg.startsWith("Query 1 error: ")) << app.errMsg.toStdString();
}

TEST_F(StoreTest, MissingFilesAreReported)
{
    writeDefault();
    const QString selected = app.getSelectedMBoxes("");
    QFile::remove(m_store + "/" + tagLibraryFileName());
    QStringList r = app.getEmailsFromMM();
    EXPECT_TRUE(app.errMsg.startsWith("Query 1 error: ")) << app.errMsg.toStdString();
    // When the store fails before any mailbox is queried, the second element is the full selected
    // list, kOld included, and not the list of mailboxes with rows.
    EXPECT_EQ(r, QStringList({"0", selected}));
    // SQLite can create a missing database when it is attached, and that would leave a new file in
    // the mail client's folder.
    EXPECT_FALSE(QFileInfo::exists(m_store + "/" + tagLibraryFileName())) << "attach created the tag library";

    QFile::remove(m_store + "/" + indexFileName());
    r = app.getEmailsFromMM();
    EXPECT_TRUE(app.errMsg.startsWith("Database connection error: ")) << app.errMsg.toStdString();
    EXPECT_EQ(r, QStringList({"0", selected}));
    EXPECT_TRUE(app.emailsFromMM.isEmpty());
}

TEST_F(StoreTest, QuoteInHomeFolder)
{
    // The quote matters where the path stands in an SQL text; "%", "#" and "?" have a meaning of
    // their own in SQLite's URI file names. Writer and App are both moved here before the store is
    // written.
    m_store = m_dir.filePath(QStringLiteral("it's %dtf% #1?/MailMaven"));
    app.homeFolder = m_store + QLatin1Char('/');
    writeDefault();
    EXPECT_EQ(app.loadMBoxes(), "");
    const QStringList r = app.getEmailsFromMM();
    ASSERT_EQ(app.errMsg, "");
    EXPECT_EQ(r[0], "4");
    const QString file = app.emailsFromMM[0]->text(0, "zzmsgfile");
    EXPECT_TRUE(file.startsWith(m_store + "/")) << file.toStdString();
    EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
}

TEST_F(StoreTest, LastDate)
{
    writeDefault();
    // The value 5 lies before all the messages, so the test fails if the field is left alone. The
    // result is the latest received date, not the sent one 60 seconds earlier, and the old frame
    // does not limit the search.
    app.ArchDateTo = 5;
    EXPECT_EQ(app.getLastDateFromMM(), 0);
    EXPECT_EQ(app.ArchDateTo, T0 + 100000);
}

TEST_F(StoreTest, LastDateOfEmptyAndMissingStore)
{
    {
        StoreWriter w(m_store);
        ASSERT_TRUE(w.create());
        ASSERT_TRUE(w.close());
    }
    // A store without messages is not a failure: the call returns 0 and leaves the end date as it
    // was, where writing a "no result" value would move it.
    app.ArchDateTo = 77;
    EXPECT_EQ(app.getLastDateFromMM(), 0);
    EXPECT_EQ(app.ArchDateTo, 77);

    QFile::remove(m_store + "/" + indexFileName());
    // Dismiss the notice once it shows.
    QString shown;
    // The call for the missing index shows a dialog and does not return until it is closed. The
    // timer fires inside the dialog's event loop, and because it repeats, a tick that comes before
    // the dialog is visible does no harm.
    QTimer t;
    QObject::connect(&t, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible()) {
                // Stays empty for a dialog without child widgets, so the check below also requires
                // that the notice had some content.
                shown = d->findChildren<QWidget *>().isEmpty() ? QString() : QStringLiteral("seen");
                d->done(QDialog::Accepted);
            }
    });
    t.start(50);
    EXPECT_EQ(app.getLastDateFromMM(), 1);
    EXPECT_EQ(shown, "seen");
    EXPECT_EQ(app.ArchDateTo, 77);
}

// Fingerprint of every file in the store: name, size, bytes, modification time.
QStringList fingerprint(const QString &folder)
{
    QStringList out;
    // Hidden and system files are listed too, so a journal or other side file left behind by a
    // reader would add a line and change the result.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        QFile f(p);
        f.open(QIODevice::ReadOnly);
        out << p + " " + QString::number(QFileInfo(p).lastModified().toMSecsSinceEpoch()) + " "
                   + QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
    }
    // QDirIterator gives no fixed order, so two runs over the same files could differ without
    // sorting.
    out.sort();
    return out;
}

TEST_F(StoreTest, ReadingChangesNoFile)
{
    writeDefault();
    const QStringList before = fingerprint(m_store);
    ASSERT_FALSE(before.isEmpty());
    EXPECT_EQ(app.loadMBoxes(), "");
    // Appended after loadMBoxes so that the sync does not touch it; the rule fills every part of
    // the filter, so the query with all its conditions runs too.
    app.mailBoxesMM.append(kInbox + "{~}1{~}0{~}0{~}" + rule("ann", "or", "bob", "x", "and", "y"));
    app.getEmailsFromMM();
    app.getLastDateFromMM();
    EXPECT_EQ(fingerprint(m_store), before);

    // The same for a store whose databases are in WAL mode.
    for (const QString &file : {indexFileName(), tagLibraryFileName()}) {
        // The connection lives in this block and is closed at its end, before the next fingerprint
        // is taken. WAL mode is stored in the database file and stays in force for later
        // connections.
        StoreDb db;
        ASSERT_TRUE(db.openReadWrite(m_store + "/" + file, false));
        auto mode = db.query("pragma journal_mode = wal");
        ASSERT_TRUE(mode);
        EXPECT_EQ(mode->text(0, 0), "wal");
    }
    // Switching the mode changed the files themselves, so a new baseline is needed. Reading a WAL
    // database normally creates "-wal" and "-shm" files beside it, which is what this half watches
    // for.
    const QStringList walBefore = fingerprint(m_store);
    EXPECT_EQ(app.loadMBoxes(), "");
    app.mailBoxesMM = {kInbox + "{~}1{~}0{~}0"};
    // Four rows from the inbox alone: getLastDateFromMM moved the end of the frame to T0 + 100000
    // above, so the late message is now included.
    EXPECT_EQ(app.getEmailsFromMM().value(0), "4") << app.errMsg.toStdString();
    EXPECT_EQ(app.getLastDateFromMM(), 0);
    {
        SelectionPages pages(app, 2); // the run's way: a page at a time
        ASSERT_EQ(pages.select().size(), 1);
        QString error;
        qsizetype rows = 0;
        // The loop ends on a null page, which is a failure, or on an empty one, which is the end.
        // With four rows and pages of two, the third call returns the empty page.
        for (auto page = pages.next(0, &error); page && !page->isEmpty(); page = pages.next(0, &error))
            rows += page->rowCount();
        EXPECT_EQ(rows, 4) << error.toStdString();
    }
    EXPECT_EQ(fingerprint(m_store), walBefore);
}

TEST_F(StoreTest, GeneratedStoreIsReadable)
{
    StoreWriter w(m_store);
    ASSERT_TRUE(w.create());
    GeneratorOptions g;
    g.count = 60;
    g.seed = 11;
    g.attachmentRatio = 0.5;
    ASSERT_EQ(generateStore(w, g), 60) << w.error().toStdString();
    ASSERT_TRUE(w.close());
    // The same seed gives the same messages.
    const StoreMessage a = generateMessage(11, 5, g, kInbox), b = generateMessage(11, 5, g, kInbox);
    EXPECT_EQ(a.raw, b.raw);
    EXPECT_NE(a.raw, generateMessage(12, 5, g, kInbox).raw);

    app.autoAddNewMbx = 1;
    EXPECT_EQ(app.loadMBoxes(), "");
    EXPECT_EQ(app.getSelectedMBoxes("C"), "3");
    // From 0 up to the latest received date, which getLastDateFromMM sets next, the frame covers
    // the whole store, so all 60 messages must come back.
    app.ArchDateFrom = 0;
    EXPECT_EQ(app.getLastDateFromMM(), 0);
    EXPECT_LE(app.ArchDateTo, g.lastDate);
    const QStringList r = app.getEmailsFromMM();
    ASSERT_EQ(app.errMsg, "");
    EXPECT_EQ(r[0], "60");
    // Counted over all mailboxes: each of the 60 rows must name a file that opens, while for tags
    // and attachments it is enough that some occur.
    int withFiles = 0, tagged = 0, multipart = 0;
    for (const auto &rs : app.emailsFromMM)
        for (qsizetype i = 0; i < rs->rowCount(); ++i) {
            QFile f(rs->text(i, "zzmsgfile"));
            if (f.open(QIODevice::ReadOnly)) {
                ++withFiles;
                if (f.readAll().contains("multipart/mixed"))
                    ++multipart;
            }
            if (rs->text(i, "tag_json") != "{}")
                ++tagged;
        }
    EXPECT_EQ(withFiles, 60);
    EXPECT_GT(tagged, 0);
    EXPECT_GT(multipart, 0);
}

// Creates the parent folders as needed, so the corpus can be written file by file. It returns void
// because ASSERT_TRUE needs that; a failure ends this helper but not the calling test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST_F(StoreTest, StoreFromEmlFolder)
{
    const QString corpus = m_dir.filePath("corpus");
    // Received is 23:14:00 +0100 and Date is 23:13:20 +0100, which is T0, so the two differ by 40
    // seconds and show which header is used. Names and subject use both encodings of encoded
    // words, and the quoted "Doe, Jane" has a comma that must not split the address.
    writeFile(corpus + "/a.eml",
              "Received: from x by y; Tue, 14 Nov 2023 23:14:00 +0100\r\n"
              "Date: Tue, 14 Nov 2023 23:13:20 +0100\r\n"
              "From: =?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?= <jm@example.test>\r\n"
              "To: \"Doe, Jane\" <jane@example.test>, bob@example.test\r\n"
              "Cc: cy@example.test\r\n"
              "Subject: Re: AW: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n\r\n"
              "Body of the first message.\r\n");
    // Checks the looser forms in one file: an extension in capitals, bare line feeds, and no
    // Received header to take the date from.
    writeFile(corpus + "/Work/2023/b.EML", "From: x@example.test\nDate: Mon, 13 Nov 2023 10:00:00 +0000\nSubject: plain\n\nbody b\n");
    writeFile(corpus + "/Work/2023/notes.txt", "not a message");
    writeFile(corpus + "/Work/empty.eml", "");
    writeFile(corpus + "/tags.tsv", "a.eml\t{\"pr\":[\"Alpha\"]}\nbroken line\n");

    StoreWriter w(m_store);
    ASSERT_TRUE(w.create());
    const EmlFolderResult r = addEmlFolder(w, corpus);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    ASSERT_TRUE(w.close());
    // The messages are a.eml and b.EML; the text file and the empty one add none. The mailboxes
    // correspond to the three folders: the corpus itself, Work and Work/2023.
    EXPECT_EQ(r.messages, 2);
    EXPECT_EQ(r.mailboxes, 3);
    EXPECT_EQ(r.warnings.size(), 2) << r.warnings.join("\n").toStdString();

    app.autoAddNewMbx = 1;
    app.mailBoxesMM.clear();
    ASSERT_EQ(app.loadMBoxes(), "");
    EXPECT_EQ(app.getSelectedMBoxes("C"), "3");
    app.ArchDateFrom = 0;
    app.ArchDateTo = 0;
    ASSERT_EQ(app.getLastDateFromMM(), 0);
    // This is T0 + 40, the time in the Received header of a.eml; the Date header would have given
    // 1700000000.
    EXPECT_EQ(app.ArchDateTo, 1700000040);
    const QStringList res = app.getEmailsFromMM();
    ASSERT_EQ(app.errMsg, "");
    ASSERT_EQ(res[0], "2");
    const RowSet *inbox = nullptr;
    // The place of a row set depends on the order of the mailboxes, so the one for the corpus
    // folder itself is looked up by its URL.
    for (int k = 0; k < app.emailsFromMM.size(); ++k)
        if (app.emailsFromMM[k]->text(0, "url_string") == emlMailboxUrl(""))
            inbox = app.emailsFromMM[k].get();
    ASSERT_NE(inbox, nullptr);
    EXPECT_EQ(inbox->text(0, "zzsender"), QString::fromUtf8("J\xc3\xbcrgen M\xc3\xbcller <jm@example.test>"));
    EXPECT_EQ(inbox->text(0, "zzrecipients"), "Doe, Jane <jane@example.test>, bob@example.test");
    EXPECT_EQ(inbox->text(0, "zzcc"), "cy@example.test");
    // The literal is split before "e" because a hex escape takes in as many hex digits as follow,
    // and "\x9fe" would be read as one number.
    EXPECT_EQ(inbox->text(0, "zzsubject"), QString::fromUtf8("Re: AW: Gr\xc3\xbc\xc3\x9f" "e"));
    EXPECT_EQ(inbox->text(0, "zzdate_received"),
              QDateTime::fromSecsSinceEpoch(1700000040).toString("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(inbox->text(0, "tag_json"), "{\"pr\":[\"Alpha\"]}");
    QFile f(inbox->text(0, "zzmsgfile"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The stored file begins with the Received header of the source, so the message was not
    // rebuilt from the parsed fields.
    EXPECT_TRUE(f.readAll().startsWith("Received: from x by y;"));

    QString prefix, rest;
    // Only reply and forward marks at the start belong to the prefix, with their spacing kept, so
    // prefix and rest joined give the subject again. "Hello:" also ends in a colon but is ordinary
    // text.
    splitSubjectPrefix("Re: Fwd:  Re[2]: Hello: world", &prefix, &rest);
    EXPECT_EQ(prefix, "Re: Fwd:  Re[2]: ");
    EXPECT_EQ(rest, "Hello: world");
    // Folder names may contain the separators of the entry format. The URL must not, because
    // loadMBoxes leaves such mailboxes out.
    EXPECT_FALSE(emlMailboxUrl("a{~}b(~)c|%|d").contains("{~}"));
    EXPECT_FALSE(emlMailboxUrl("a{~}b(~)c|%|d").contains("(~)"));
    EXPECT_FALSE(emlMailboxUrl("a{~}b(~)c|%|d").contains("|%|"));
}

} // namespace
