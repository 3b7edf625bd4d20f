// The archive run's plain logic: retention periods, tags, counts, the log
// and its trimming, mailbox choices, the recipients line, reading files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/App.h"
#include "archive_db/duplicate_days.h"
#include "archive_db/message_row.h"
#include "archive_db/run_record.h"
#include "archiver/archive_run.h"
#include "archiver/message_file.h"
#include "archiver/retention.h"
#include "archiver/run_log.h"
#include "bench/common/process_memory.h"
#include "common/testenv.h"
#include "platform/rowset.h"

#include <ctime>
#include "archiver/tags.h"

namespace {

// Passed in as the current time, so the expected ages do not depend on the day the tests run. The
// 31st makes a step of one month land in a shorter month.
const QDateTime kNow(QDate(2026, 3, 31), QTime(12, 0, 0));

// Returns an empty array both for an empty file and for one that cannot be opened, so a caller
// that expects text fails on its own comparison.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening with WriteOnly truncates, so a test can use one path again and again. The bytes are
// flushed when f goes out of scope, before the caller reads them. A failed ASSERT leaves only this
// helper; the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(Retention, ReadsKeepOverrides)
{
    // A unit of 0 means that the parsed unit is not checked. An entry can be unusable and still
    // report what was read: "5X" gives count 5 and unit X, but X is none of D, W, M and Y.
    struct Case { const char *entry; const char *mailbox; bool usable; qint64 count; char unit; };
    // The text before the first "{~}" is the mailbox. In the code after it the last character,
    // upper-cased, is the unit and the rest the count, so "6m" gives 6 and M. A further "{~}" part
    // is ignored. A count of 0 stays usable, which lets an override switch deletion off for its
    // mailbox.
    const Case cases[] = {
        {"INBOX{~}6M", "INBOX", true, 6, 'M'},
        {"INBOX{~}6m", "INBOX", true, 6, 'M'},
        {"Work{~}2W{~}extra", "Work", true, 2, 'W'},
        {"Work{~}0Y", "Work", true, 0, 'Y'},
        {"Work{~}10d", "Work", true, 10, 'D'},
        {"Work", "Work", false, 0, 0},         // no "{~}": empty code
        {"Work{~}", "Work", false, 0, 0},
        {"Work{~}5X", "Work", false, 5, 'X'},
        {"{~}5Y", "", false, 5, 'Y'},           // empty mailbox would match every mailbox
        {"Work{~}abcY", "Work", true, 0, 'Y'},  // not a number: 0, never deletes
    };
    for (const Case &c : cases) {
        const auto o = retention::parseOverride(QString::fromUtf8(c.entry));
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(o.mailbox, QString::fromUtf8(c.mailbox));
        EXPECT_EQ(o.usable, c.usable);
        EXPECT_EQ(o.count, c.count);
        if (c.unit) {
            EXPECT_EQ(o.unit, QChar(c.unit));
        }
    }
}

// The last argument of cutOff() picks the unit: 0 days, 1 weeks, 2 months, 3 years. The time of
// day is carried over unchanged.
TEST(Retention, CutOffMovesBackByCalendar)
{
    const QDateTime t(QDate(2026, 3, 31), QTime(9, 5, 7));
    EXPECT_EQ(retention::sqlDateTime(retention::cutOff(t, 3, 0)), "2026-03-28 09:05:07");
    // Two weeks are 14 days, from the 31st to the 17th.
    EXPECT_EQ(retention::sqlDateTime(retention::cutOff(t, 2, 1)), "2026-03-17 09:05:07");
    // February 2026 has no 31st, so the day is pulled back to the last one of that month instead
    // of running over into March.
    EXPECT_EQ(retention::sqlDateTime(retention::cutOff(t, 1, 2)), "2026-02-28 09:05:07");
    EXPECT_EQ(retention::sqlDateTime(retention::cutOff(t, 50, 3)), "1976-03-31 09:05:07");
    // The same clamping for years: 29 February 2024 less one year has no such day in 2023 and
    // becomes the 28th.
    const QDateTime leap(QDate(2024, 2, 29), QTime(0, 0, 0));
    EXPECT_EQ(retention::sqlDateTime(retention::cutOff(leap, 1, 3)), "2023-02-28 00:00:00");
}

TEST(Retention, TooOldTest)
{
    // kNow is 2026-03-31 12:00:00; one month back is 2026-02-28 12:00:00.
    const QStringList overrides{"imap://a/Work/Old{~}1M", "imap://a/Work{~}2Y", "imap://a/Lists{~}0D",
                                "imap://a/Junk{~}3Q", "imap://a/Junk{~}1D"};
    struct Case { const char *url; const char *date; qint64 keep; qint64 unit; bool tooOld; };
    const Case cases[] = {
        {"imap://a/Work/Old", "2026-02-28 12:00:00", 50, 3, false},  // equal to the cut-off
        {"imap://a/Work/Old", "2026-02-28 11:59:59", 50, 3, true},   // a second earlier
        {"IMAP://A/WORK/OLD", "2026-01-01 00:00:00", 50, 3, true},   // case ignored
        {"imap://a/Work", "2025-01-01 00:00:00", 1, 0, false},        // override beats default
        {"imap://a/Work", "2024-03-31 11:59:59", 0, 0, true},
        {"imap://a/Work/Sub", "2024-03-31 11:59:59", 0, 0, true},     // inside Work: Work's period
        {"imap://a/Workshop", "2024-03-31 11:59:59", 0, 0, false},    // not Work: the default (none)
        {"imap://a/Workshop", "2026-03-30 11:59:59", 1, 0, true},
        {"imap://a/Lists/y", "1990-01-01 00:00:00", 1, 0, false},     // count 0: never too old
        {"x/imap://a/Lists", "1990-01-01 00:00:00", 1, 0, true},      // the text inside a name is no match
        {"imap://a/Junk", "2026-03-30 11:00:00", 50, 3, true},         // unusable skipped, next applies
        {"imap://a/Other", "2025-03-31 11:59:59", 1, 3, true},         // default period
        {"imap://a/Other", "2025-03-31 12:00:00", 1, 3, false},
        {"imap://a/Other", "1990-01-01 00:00:00", 0, 3, false},        // no default period
        {"imap://a/Other", "", 1, 3, true},                            // empty date is too old
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.date);
        // The overrides are searched in the order given and the first usable one that covers the
        // mailbox decides. Work/Old stands before Work in this list, so its mail of 2026-01-01 is
        // judged by one month; with Work first, two years would apply and the mail would stay.
        EXPECT_EQ(retention::isTooOld(QString::fromUtf8(c.url), QString::fromUtf8(c.date), overrides, c.keep,
                                      c.unit, kNow),
                  c.tooOld);
    }
}

TEST(Retention, AnOverrideGovernsItsMailboxAndThoseInsideIt)
{
    // As the run sorts them: Workshop before Work before Work/Old.
    const QList<retention::KeepOverride> o = retention::parseOverrides(
        {"m/a_b{~}2Y", "m/Workshop{~}3Y", "m/Work{~}1Y", "m/Work/Old{~}1M", "m/INBOX{~}6M", "m/Junk{~}1Q"});
    // governing is an index into o, or -1 when no usable override covers the mailbox and the
    // default period is left to apply. Here Work is entry 2 and Work/Old entry 3, so
    // m/Work/Old/Deep, which both cover, gets 2.
    struct Case { const char *mailbox; qsizetype governing; };
    const Case cases[] = {
        {"m/Work", 2},
        {"M/WORK", 2},           // letter case ignored
        {"m/Work/Sub", 2},
        {"m/Work/Old", 2},       // the first of two that cover it
        {"m/Work/Old/Deep", 2},
        {"m/Workshop", 1},       // its own, not Work's
        {"m/Workshop/Sub", 1},
        {"m/Works", -1},
        {"m/a_b", 0},
        {"m/axb", -1},           // "_" is no wildcard
        {"m/INBOX", 4},
        {"m/Archive/INBOX", -1}, // the text in the middle of a name
        {"m/INBOX2", -1},
        {"m/Junk", -1},          // its override is not usable
        {"m", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mailbox);
        EXPECT_EQ(retention::governing(o, QString::fromUtf8(c.mailbox)), c.governing);
    }
    // The separator must not be demanded a second time: with "m/Work//" as the prefix,
    // "m/Work/Sub" would not be found inside.
    EXPECT_TRUE(retention::covers("m/Work/", "m/Work/Sub")); // a text that ends in the separator
}

TEST(Retention, SortsDescendingAndBuildsSelects)
{
    QStringList l{"Work{~}2Y", "Work/Old{~}1M", "Archive{~}1Y"};
    // The order matters beyond looks, since governing() stops at the first override that covers a
    // mailbox.
    retention::sortDescending(l);
    // Whole texts compare: "{" sorts after "/", so Work comes before Work/Old.
    EXPECT_EQ(l, (QStringList{"Work{~}2Y", "Work/Old{~}1M", "Archive{~}1Y"}));

    // "!" is the escape character of the LIKE patterns, so "%", "_" and "!" itself each get one in
    // front, while a backslash stays as it is. Without this, a "_" in a mailbox name would match
    // any character there and reach into other mailboxes.
    const retention::MailboxPatterns p = retention::mailboxPatterns("a%b!c_d\\e");
    EXPECT_EQ(p.self, "a!%b!!c!_d\\e");
    // The final "%" is left unescaped on purpose: it is the wildcard that takes in everything
    // below the mailbox.
    EXPECT_EQ(p.inside, "a!%b!!c!_d\\e/%");
    EXPECT_EQ(retention::mailboxPatterns("Work/").inside, "Work/%");
    // The first argument chooses the table and its column names, the second adds the mailbox
    // filter and the third is the number of mailboxes to leave out. Each mailbox takes two
    // patterns, itself and what lies inside it. This statement thus has five values to bind, in
    // text order: two for the mailbox, the cut-off date, two for the mailbox left out.
    EXPECT_EQ(retention::deletionSelect(false, true, 1),
              "select emid as zzid, emmailbox as zzmbx, date_format(emdate_sent, '%Y-%m-%d %H:%i:%s') as zzdate "
              "from brc_emails where (emmailbox like ? escape '!' or emmailbox like ? escape '!') and emdate_sent < ? "
              "and not (emmailbox like ? escape '!' or emmailbox like ? escape '!') order by emid");
    // With no filter and nothing left out, the cut-off date is the only value to bind.
    EXPECT_EQ(retention::deletionSelect(true, false, 0),
              "select `id` as zzid, mailbox as zzmbx, date_format(date_fld, '%Y-%m-%d %H:%i:%s') as zzdate "
              "from email where date_fld < ? order by `id`");
}

TEST(Tags, ReadsTheSevenValues)
{
    struct Case { const char *json; const char *project; const char *keywords; const char *note; const char *tk;
                  const char *as; const char *mc; };
    // Keys match in either letter case, a list is joined with commas, a number becomes its text,
    // null becomes empty and an unknown key is skipped. In ["","x","","y"] the leading empty entry
    // leaves no comma, but the one between two values does, which gives "x,,y". Blank text and an
    // empty object both mean no tags and are no error.
    const Case cases[] = {
        {R"({"pr":["Alpha","Beta"],"kw":["urgent"],"nt":"","tk":"call back"})", "Alpha,Beta", "urgent", "",
         "call back", "", ""},
        {"{}", "", "", "", "", "", ""},
        {"{ }", "", "", "", "", "", ""},
        {"", "", "", "", "", "", ""},
        {"{   }", "", "", "", "", "", ""},
        {R"({"KW":["a"],"Pr":"x,y"})", "x,y", "a", "", "", "", ""},
        {R"({"kw":[],"pr":["","x","","y"]})", "x,,y", "", "", "", "", ""},
        {R"({"as":"Alt","mc":3,"nt":null,"zz":"ignored"})", "", "", "", "", "Alt", "3"},
        {R"({"nt":"Grüße 😀"})", "", "", "Grüße 😀", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        // A new object for each case, so a value left from the case before cannot hide a key that
        // was not read.
        TagValues t;
        ASSERT_TRUE(readTags(QString::fromUtf8(c.json), t));
        EXPECT_EQ(t.project, QString::fromUtf8(c.project));
        EXPECT_EQ(t.keywords, QString::fromUtf8(c.keywords));
        EXPECT_EQ(t.note, QString::fromUtf8(c.note));
        EXPECT_EQ(t.tk, QString::fromUtf8(c.tk));
        EXPECT_EQ(t.as, QString::fromUtf8(c.as));
        EXPECT_EQ(t.mc, QString::fromUtf8(c.mc));
    }
    // Malformed JSON must be reported, not taken for a mail without tags. "[1,2]" is valid JSON
    // but no object, and so is refused as well.
    for (const char *bad : {"{", "not json", R"({"kw": [1,)", "[1,2]"}) {
        TagValues t;
        QString error;
        EXPECT_FALSE(readTags(QString::fromUtf8(bad), t, &error)) << bad;
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(Tags, MailStewardNoteAndTagRow)
{
    TagValues t;
    EXPECT_FALSE(t.anyForMailSteward());
    // mc has no part in the MailSteward note, so a mail that carries only mc counts as having
    // nothing for it.
    t.mc = "only mc";
    EXPECT_FALSE(t.anyForMailSteward());
    t.tk = "tk";
    EXPECT_TRUE(t.anyForMailSteward());
    EXPECT_EQ(t.mailStewardNote(), "tk");
    // The note's order is fixed as as, note, tk, whatever order the fields were set in. An empty
    // field is left out together with its "; ".
    t.as = "as";
    t.note = "note";
    EXPECT_EQ(t.mailStewardNote(), "as; note; tk");
    t.tk.clear();
    EXPECT_EQ(t.mailStewardNote(), "as; note");
}

TEST(RunFrame, CountsTextsAndSkipChoices)
{
    RunCounts c;
    // The count of mails too old is never set here, so both texts end in its initial 0.
    c.newCount = 5; c.duplicates = 2; c.updates = 1;
    EXPECT_EQ(c.countsText(), "5 new / 2 duplicates (1 updates) / 0 too old.");
    c.newCount = 12; c.duplicates = 3;
    EXPECT_EQ(c.progressText(), "12 / 3 (1) / 0");

    struct Case { qint64 global; const char *choice; int skip; };
    // With the global setting at 1 a mailbox is skipped unless its own choice is "1". With 0 it is
    // skipped only when its choice is "-1". An empty or unknown choice therefore follows the
    // global setting.
    const Case cases[] = {{1, "1", 0}, {1, "-1", 1}, {1, "0", 1}, {1, "", 1},
                          {0, "1", 0}, {0, "-1", 1}, {0, "0", 0}, {0, "x", 0}};
    for (const Case &k : cases)
        EXPECT_EQ(effectiveSkip(k.global, QString::fromUtf8(k.choice)), k.skip) << k.global << k.choice;
}

TEST(RunFrame, RecipientsLineAndDuplicatePlaceholders)
{
    struct Case { const char *to, *cc, *bcc, *line; };
    // A cc or bcc that holds nothing between its angle brackets, with or without a space, is
    // dropped along with its label. The To text comes first and is kept as it is, even when it is
    // only "<>".
    const Case cases[] = {
        {"a@x", "<>", "", "a@x"},
        {"a@x", "c@x", "b@x", "a@x, cc:c@x, bcc:b@x"},
        {"a@x", "< >", "b@x", "a@x, bcc:b@x"},
        {"<>", "", "", "<>"},
    };
    for (const Case &c : cases) {
        MessageRow r;
        r.recipients = c.to; r.cc = c.cc; r.bcc = c.bcc;
        EXPECT_EQ(recipientsLine(r), QString::fromUtf8(c.line));
    }

    MessageRow r;
    // The subject contains a placeholder of its own to show that filled-in values are not scanned
    // again. Replacing one placeholder after another over the whole text would turn this %sender%
    // into the sender's address.
    r.subject = "Re: %sender% it's";
    r.sender = "o'hara";
    r.recipients = "b";
    r.yyDateSent = "2026-01-02 03:04:05";
    r.yyDateReceived = "2026-01-02 03:04:06";
    // QString::replace() changes its object, so the escaper works on a copy of the value it is
    // given.
    auto esc = [](const QString &s) { QString o = s; return o.replace(u'\'', QStringLiteral("\\'")); };
    EXPECT_EQ(fillDuplicateCheck("s='%subject%' f='%sender%' t='%recipient%' d='%datesent%'", r, esc),
              "s='Re: %sender% it\\'s' f='o\\'hara' t='b' d='2026-01-02 03:04:05'");
    // The bound form: each quoted placeholder one value, in text order.
    struct Bound { const char *statement, *sql; QList<int> order; };
    // order names the value for each "?" by number: 0 is the subject, 3 the date sent, 4 the date
    // received. The first statement gives {3, 0, 4}, and its second '%subject%' stays in the SQL
    // as plain text. An empty sql means that the statement cannot be bound. A "?" already in the
    // text is such a case, as it would shift the values that follow.
    const Bound bound[] = {
        {"d='%datesent%' s='%subject%' r='%daterecvd%' x='%subject%'", "d=? s=? r=? x='%subject%'", {3, 0, 4}},
        {"s=%subject%", "", {}},             // not a quoted literal
        {"s='%subject%' and t = '?'", "", {}}, // a "?" of its own
    };
    for (const Bound &b : bound) {
        const BoundDuplicateCheck d = boundDuplicateCheck(QString::fromUtf8(b.statement));
        EXPECT_EQ(d.sql, QString::fromUtf8(b.sql)) << b.statement;
        EXPECT_EQ(d.order, b.order) << b.statement;
    }
    // The second argument is the packet limit. A limit of 0 restricts nothing, and a size equal to
    // the limit does not fit.
    EXPECT_TRUE(archivedb::fitsPacket(1000, 0));
    EXPECT_TRUE(archivedb::fitsPacket(1000, 1 << 20));
    EXPECT_FALSE(archivedb::fitsPacket(1 << 20, 1 << 20));
}

// A MailSteward value as its column keeps it: unchanged when it fits,
// characters beyond U+FFFF replaced in a 3-byte column, cut on a character
// boundary by characters (varchar) or bytes (text).
TEST(RunFrame, ValuesFitTheirMailStewardColumns)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, 4 bytes, 2 units
    // The replacement mark is 3 bytes in UTF-8 where the character it replaces had 4, so replacing
    // has to come before bytes are counted.
    const QString rep(QChar(0xFFFD));
    const QString e = QString::fromUtf8("\xC3\xA9");                 // 2 bytes
    // For chars and bytes -1 means no limit, while 0 is a real limit that leaves no room at all.
    struct Case
    {
        qint64 chars, bytes;
        bool mb3, binary;
        QString value, kept;
        bool replaced, cut;
        qint64 keptChars; // checked where the value was cut or changed
    };
    // Characters are counted as code points, not as UTF-16 units: with a limit of 3, "a", the
    // smile and "b" fit although they take 4 units. Bytes are UTF-8: with 4 bytes in a 3-byte
    // column, "a" and the mark use 1 + 3 and fill it, so "bc" is cut. With 5 bytes, two "é" take 4
    // and a third would need 6. A lone surrogate takes 3 bytes.
    const Case cases[] = {
        {-1, -1, false, false, "abc" + smile, "abc" + smile, false, false, -1},
        {-1, 4294967295LL, false, false, "abc" + smile, "abc" + smile, false, false, -1}, // longtext
        {-1, -1, true, false, "a" + smile + "b", "a" + rep + "b", true, false, 3},
        {-1, -1, true, false, "plain", "plain", false, false, -1},
        {3, -1, false, false, "abcd", "abc", false, true, 3},
        {3, -1, false, false, "a" + smile + "bc", "a" + smile + "b", false, true, 3},
        {3, -1, false, false, "a" + smile + "b", "a" + smile + "b", false, false, -1},
        {3, -1, true, false, "a" + smile + "bc", "a" + rep + "b", true, true, 3},
        {-1, 4, false, false, "a" + e + smile, "a" + e, false, true, 2},
        {-1, 4, true, false, "a" + smile + "bc", "a" + rep, true, true, 2},
        {-1, 6, false, false, e + e + e, e + e + e, false, false, -1}, // exactly full
        {-1, 5, false, false, e + e + e, e + e, false, true, 2},
        {-1, 3, true, false, QString(QChar(0xD800)) + "b", QString(QChar(0xD800)), false, true, 1}, // lone surrogate kept
        {2, 2, true, true, "x" + smile + "yz", "x" + smile + "yz", false, false, -1}, // binary: as it is
        {0, 0, true, false, "", "", false, false, -1},
        {0, -1, false, false, "a", "", false, true, 0},
    };
    for (const Case &c : cases) {
        archivedb::MsColumnLimit l;
        l.chars = c.chars;
        l.bytes = c.bytes;
        l.mb3 = c.mb3;
        l.binary = c.binary;
        const archivedb::FitResult r = archivedb::fitToColumn(l, c.value);
        const std::string what = c.value.toStdString() + " chars " + std::to_string(c.chars) + " bytes "
            + std::to_string(c.bytes) + (c.mb3 ? " mb3" : "");
        EXPECT_EQ(r.text, c.kept) << what;
        EXPECT_EQ(r.replaced, c.replaced) << what;
        EXPECT_EQ(r.cut, c.cut) << what;
        if (c.keptChars >= 0) {
            EXPECT_EQ(r.chars, c.keptChars) << what;
        }
    }
}

TEST(DuplicateDays, AnswersOnlyWhenTheServerWouldAgree)
{
    // match is compared only where decided is true. An undecided pattern makes no statement about
    // the text and has to go to the server.
    struct Like { const char *text, *pattern; bool match, decided; };
    // As in SQL, "_" stands for one character, "%" for any rest, and a backslash makes the next
    // character literal, so "\3" matches "3".
    const Like likes[] = {
        {"2024-05-01 10:07:03", "2024-05-01 __:07:03", true, true},
        {"2024-05-01 10:07:03", "2024-05-01 __:07:04", false, true},
        {"2024-05-01 10:07:03", "2024-05-01%", true, true},
        {"2024-05-01 10:07:03", "2024-05-01 10:07:0\\3", true, true},
        {"2024-05-01 10:07:03", "2024-05-01 10:07:03x", false, false}, // not a date pattern: ask
        {"", "", true, true},
        {"", "2024-05-01 __:07:03", false, true},
    };
    for (const Like &l : likes) {
        bool decided = false;
        const bool m = DuplicateDays::likeDate(QString::fromUtf8(l.text), QString::fromUtf8(l.pattern), decided);
        EXPECT_EQ(decided, l.decided) << l.pattern;
        if (decided) {
            EXPECT_EQ(m, l.match) << l.text << " / " << l.pattern;
        }
    }

    // One archived day: ids 7 and 9 share the minute and second.
    int fetches = 0;
    // Counts its calls, so the test can tell an answer from memory from one that needed a read.
    // fetches is captured by reference and must outlive the DuplicateDays object that keeps using
    // this function.
    auto fetch = [&fetches](const QString &day, int days) {
        ++fetches;
        auto rs = std::make_unique<RowSet>(QStringList{"zzid", "zzmailbox", "zzsent", "zzrecvd", "zzsubject",
                                                       "zzfrom", "zzto"});
        EXPECT_EQ(day, "2024-05-01");
        EXPECT_GE(days, 1);
        // Id 9 is put before id 7 so that taking the first matching row would give the wrong id.
        rs->appendRow({qint64(9), "box", "2024-05-01 11:07:03", "2024-05-01 11:08:00", "Hello", "a@x", "b@x"});
        rs->appendRow({qint64(7), "box", "2024-05-01 10:07:03", "2024-05-01 10:08:00", "Hello", "a@x", "b@x"});
        rs->appendRow({qint64(8), "box", "2024-05-01 12:00:00", QVariant(), "Other", QVariant(), "b@x"});
        return rs;
    };
    DuplicateDays days(false, fetch);
    // The yy dates are patterns with the hour left open as "__"; dateSent and dateReceived are the
    // same times with hour 13 filled in. The patterns are what is looked up, the full dates are
    // what a stored mail has.
    auto row = [](const char *sent, const char *recvd, const char *subject) {
        MessageRow r;
        r.url = "box";
        r.subject = subject;
        r.sender = "a@x";
        r.recipients = "b@x";
        r.yyDateSent = sent;
        r.yyDateReceived = recvd;
        r.dateSent = QString(sent).replace("__", "13");
        r.dateReceived = QString(recvd).replace("__", "13");
        return r;
    };
    using A = DuplicateDays::Answer;
    // Found gives the id of an archived mail, New means that surely none is there, and Ask leaves
    // the decision to the server. Sent at __:07:03 fits both 10:07:03 and 11:07:03, and the
    // received times fit too, so ids 7 and 9 both qualify and 7 is given. "HELLO" meets the same
    // dates but differs in letter case, which the server may treat as equal, so New would be a
    // wrong promise.
    struct Case { MessageRow r; A answer; qint64 id; };
    const Case cases[] = {
        {row("2024-05-01 __:07:03", "2024-05-01 __:08:00", "Hello"), A::Found, 7}, // the lowest id wins
        {row("2024-05-01 __:09:09", "2024-05-01 __:08:00", "Hello"), A::New, 0},   // no row with these dates
        {row("2024-05-01 __:07:03", "2024-05-01 __:08:00", "HELLO"), A::Ask, 0},   // equal under a collation?
        {row("2024-05-01 __:00:00", "", "Other"), A::Ask, 0},                      // NULL sender: never equal
        {row("2024-05-0x __:07:03", "2024-05-01 __:08:00", "Hello"), A::Ask, 0},   // no day
    };
    for (const Case &c : cases) {
        qint64 id = 0;
        QString mailbox;
        EXPECT_EQ(days.answer(c.r, id, mailbox), c.answer) << c.r.subject.toStdString() << c.r.yyDateSent.toStdString();
        if (c.answer == A::Found) {
            EXPECT_EQ(id, c.id);
        }
    }
    EXPECT_EQ(fetches, 1); // the day is read once

    // What the run stores and moves is answered without reading again.
    MessageRow stored = row("2024-05-01 __:30:00", "2024-05-01 __:31:00", "New one");
    qint64 id = 0;
    QString mailbox;
    EXPECT_EQ(days.answer(stored, id, mailbox), A::New);
    // Adds the mail under id 20 to the day already in memory. Without this call a second copy in
    // the same run would again be answered with New.
    days.stored(stored, 20);
    // The mailbox takes no part in the match. The same mail from another mailbox is found, and the
    // mailbox handed back is the one where the archive holds it, which lets the caller notice a
    // move.
    MessageRow elsewhere = stored;
    elsewhere.url = "other";
    EXPECT_EQ(days.answer(elsewhere, id, mailbox), A::Found);
    EXPECT_EQ(id, 20);
    EXPECT_EQ(mailbox, "box");
    // From here on id 20 belongs to the mailbox "other", and the next answer must report that one
    // instead of "box".
    days.moved(elsewhere, 20);
    EXPECT_EQ(days.answer(stored, id, mailbox), A::Found);
    EXPECT_EQ(mailbox, "other");
    EXPECT_EQ(fetches, 1);
    // After a rollback the day is read again.
    days.clear();
    // Id 20 lived only in memory, and the rows read afresh do not have it, so the mail is new once
    // more.
    EXPECT_EQ(days.answer(stored, id, mailbox), A::New);
    EXPECT_EQ(fetches, 2);
    // A failed read leaves the check to the server.
    DuplicateDays broken(false, [](const QString &, int) { return std::unique_ptr<RowSet>(); });
    // No rows at all must not be taken for an empty day, or each mail of that day would be stored
    // a second time.
    EXPECT_EQ(broken.answer(stored, id, mailbox), A::Ask);
    // Answers from memory hold only for the built-in check. One added space makes it another
    // statement, and that is left to the server.
    EXPECT_TRUE(DuplicateDays::answers(App::builtInDuplicateCheck(true), true));
    EXPECT_FALSE(DuplicateDays::answers(App::builtInDuplicateCheck(true) + " ", true));
}

TEST(RunLogFile, SeparatorOnlyWhenTheFileExists)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("brindlecot.log");
    {
        // The inner block closes the log before the file is read back and opened again.
        RunLog log;
        ASSERT_TRUE(log.open(path));
        log.write(" : Begin timed archiving.");
    }
    QByteArray text = readAll(path);
    EXPECT_TRUE(text.endsWith(" : Begin timed archiving.\n"));
    // A single line feed shows that a new file starts directly with its first entry, without the
    // dashes.
    EXPECT_EQ(text.count('\n'), 1);
    EXPECT_EQ(text.indexOf(" : "), 19); // "yyyy-MM-dd HH:mm:ss" comes first
    {
        RunLog log;
        ASSERT_TRUE(log.open(path));
        log.write(" : second");
    }
    text = readAll(path);
    // A blank line, 80 dashes and another blank line set a new run apart from the one before it.
    const QByteArray sep = "\n" + QByteArray(80, '-') + "\n\n";
    EXPECT_NE(text.indexOf(" : Begin timed archiving.\n" + sep), -1);

    // open() does not create missing folders; it fails and leaves the reason in error().
    RunLog bad;
    EXPECT_FALSE(bad.open(dir.filePath("no/such/dir/x.log")));
    EXPECT_FALSE(bad.error().isEmpty());
}

TEST(RunLogFile, TrimsToTheNewestLines)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("brindlecot.log");
    auto lines = [](int n) {
        QByteArray b;
        for (int i = 1; i <= n; ++i)
            b += "line " + QByteArray::number(i) + "\n";
        return b;
    };
    // first is the number of the oldest line that must survive. Trimming to 10000 keeps at most
    // 9999 lines, so first is lines - 9999 + 1: 25000 lines give 15002 and 10003 give 5. A file
    // with 9999 lines or fewer stays whole.
    struct Case { int lines; int first; int kept; qsizetype chunk; };
    // Reading chunks of 1 and 7 bytes puts every line feed at a chunk's edge.
    for (const Case &c : {Case{9999, 1, 9999, 64 * 1024}, Case{10000, 2, 9999, 64 * 1024},
                          Case{25000, 15002, 9999, 64 * 1024}, Case{3, 1, 3, 64 * 1024}, Case{10003, 5, 9999, 1},
                          Case{10003, 5, 9999, 7}, Case{10000, 2, 9999, 7}}) {
        SCOPED_TRACE(testing::Message() << c.lines << " lines, chunks of " << c.chunk);
        const QByteArray before = lines(c.lines);
        writeFile(path, before);
        ASSERT_TRUE(trimLogFile(path, 10000, c.chunk));
        const QByteArray after = readAll(path);
        EXPECT_EQ(after.count('\n'), c.kept);
        EXPECT_TRUE(after.startsWith("line " + QByteArray::number(c.first) + "\n"));
        // The result has to be the exact tail of the old file. The count and the first line alone
        // would not show bytes lost or doubled where two chunks meet.
        EXPECT_TRUE(before.endsWith(after));
    }
}

// A run of many messages leaves a line each; trimming that log must not
// hold it in memory whole, or the run's peak memory grows with its length.
TEST(RunLogFile, TrimmingALongLogKeepsMemoryFlat)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("brindlecot.log");
    const QByteArray line = "2026-01-01 00:00:00 : sender@example.test - A subject of some length (new)\n";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Written in blocks of 16384 lines, about 1.2 MB each, so that preparing the file does not
        // itself need 32 MB of memory.
        const QByteArray block = line.repeated(1 << 14);
        for (qint64 written = 0; written < 32 * 1024 * 1024; written += block.size())
            ASSERT_EQ(f.write(block), block.size());
    }
    // The peak is reset after the file has been written, so only the trimming counts towards it.
    bench::resetPeak();
    const double before = bench::residentMb();
    // A negative value means that the memory could not be read. A peak still more than 1 MB above
    // the present use means that the reset had no effect, and the check below would measure
    // earlier work.
    if (before < 0 || bench::peakMb() > before + 1)
        GTEST_SKIP() << "this system does not let the peak be reset";
    ASSERT_TRUE(trimLogFile(path));
    // Must come before the file is read back, which needs memory of its own. Holding the whole log
    // would add at least 32 MB, far above the 8 allowed.
    EXPECT_LT(bench::peakMb() - before, 8.0);
    EXPECT_EQ(readAll(path), line.repeated(9999));
}

TEST(MessageFiles, ReadsBytesAndHeaderBlock)
{
    QTemporaryDir dir;
    // A missing file, an empty path and a folder are all reported as missing instead of as a mail
    // without content.
    EXPECT_TRUE(readMessageFile(dir.filePath("missing.eml")).missing);
    EXPECT_TRUE(readMessageFile(QString()).missing);
    EXPECT_TRUE(readMessageFile(dir.path()).missing); // a folder is no message file

    // The last literal is split after \xdf because a hex escape takes every hex digit that
    // follows, and the "e" would become part of it.
    const QByteArray multipart = "Subject: Report\nMIME-Version: 1.0\n"
                                 "Content-Type: multipart/mixed; boundary=\"XYZ42\"\n\n"
                                 "This is a multi-part message in MIME format.\n--XYZ42\n"
                                 "Content-Type: text/plain; charset=ISO-8859-1\n\nGr\xfc\xdf" "e\n--XYZ42--\n";
    writeFile(dir.filePath("a.eml"), multipart);
    MessageFile m = readMessageFile(dir.filePath("a.eml"));
    EXPECT_FALSE(m.missing);
    EXPECT_EQ(m.raw, multipart);
    // For a multipart mail the header block goes on past the blank line, through the text before
    // the first boundary line, and keeps its last line feed. A mail with one part ends its block
    // before the blank line, without a line feed, as the next case shows.
    EXPECT_EQ(m.headerBlock, QString::fromUtf8("Subject: Report\nMIME-Version: 1.0\n"
                                               "Content-Type: multipart/mixed; boundary=\"XYZ42\"\n\n"
                                               "This is a multi-part message in MIME format.\n"));
    // 8-bit Latin-1 bytes become their characters, never replacement marks.
    EXPECT_NE(QString::fromUtf8(m.source).indexOf(QString::fromUtf8("Grüße")), -1);

    const QByteArray single = "Subject: Hi \xf0\x9f\x98\x80\nMIME-Version: 1.0\n\nHello";
    writeFile(dir.filePath("b.eml"), single);
    // Reading by way of the link must give the content of the file it points to.
    QFile::link(dir.filePath("b.eml"), dir.filePath("link.eml"));
    m = readMessageFile(dir.filePath("link.eml"));
    EXPECT_EQ(m.source, single); // valid UTF-8 is kept byte for byte
    EXPECT_EQ(m.headerBlock, QString::fromUtf8("Subject: Hi \xf0\x9f\x98\x80\nMIME-Version: 1.0"));

    // An empty file exists, so it is not missing; it only has no source and no header block.
    writeFile(dir.filePath("empty.eml"), QByteArray());
    m = readMessageFile(dir.filePath("empty.eml"));
    EXPECT_FALSE(m.missing);
    EXPECT_TRUE(m.source.isEmpty());
    EXPECT_TRUE(m.headerBlock.isEmpty());
}

TEST(RunRecord, FrameStartAndWhatACleanLoopSettles)
{
    using runrecord::Range;
    using runrecord::Record;
    // A run that never ended hands its frame on as pending.
    Record r;
    // The two ranges are merged from the lower start to the higher end: 100..500 and 300..900
    // become 100..900. The running range is then cleared, so the same frame is not taken over
    // twice.
    r.running = {100, 500};
    r.pending = {300, 900};
    runrecord::takeOverUnfinished(r);
    EXPECT_FALSE(r.running.isSet());
    EXPECT_EQ(r.pending.from, 100);
    EXPECT_EQ(r.pending.to, 900);

    // from and to are the frame a run has gone through. retry is the time from which it must be
    // repeated because of a failure, or -1 if there was none. For 0..900 with retry 400, coverage
    // still moves to 900 and the failed part is remembered as pending 400..900.
    const struct
    {
        Range pending;
        qint64 covered, from, to, retry;
        Range pendingAfter;
        qint64 coveredAfter;
    } settle[] = {
        {{100, 500}, 500, 100, 800, -1, {}, 800},            // covered whole
        {{100, 500}, 500, 50, 300, -1, {300, 500}, 500},      // an older range that ends inside it
        {{100, 500}, 500, 10, 90, -1, {100, 500}, 500},       // an older range before it
        {{100, 500}, 500, 200, 900, -1, {100, 500}, 900},     // starts after it: kept
        {{}, 700, 800, 900, -1, {}, 700},                     // a gap before the frame: coverage stays
        {{}, -1, 0, 900, 400, {400, 900}, 900},               // a failure inside the frame
        {{}, -1, 300, 900, -1, {}, -1},                       // a first frame chosen by hand covers nothing
        {{100, 500}, 500, 100, 900, 700, {700, 900}, 900},
    };
    for (const auto &c : settle) {
        Record s;
        s.pending = c.pending;
        s.coveredTo = c.covered;
        // Pending time is shortened only from its start: after 50..300, a pending 100..500 leaves
        // 300..500, but a frame from 200 leaves it whole because 100..200 was not done. Coverage
        // grows only when the frame begins at or before its end. From 800 with coverage to 700,
        // the time between would wrongly count as done.
        runrecord::settle(s, c.from, c.to, c.retry);
        EXPECT_EQ(s.pending.from, c.pendingAfter.from) << c.from << ".." << c.to;
        EXPECT_EQ(s.pending.to, c.pendingAfter.to) << c.from << ".." << c.to;
        EXPECT_EQ(s.coveredTo, c.coveredAfter) << c.from << ".." << c.to;
    }

    // frameStart() takes the earliest of the newest archived date, the covered end and the start
    // of a pending range, and why names the one that decided. The same record is filled step by
    // step below, so the order of these checks matters.
    runrecord::StartReason why;
    Record f;
    // No run of this computer on record: what the archive holds may be
    // another client's or an import's.
    EXPECT_EQ(runrecord::frameStart(f, 1000, &why), 0);
    EXPECT_EQ(why, runrecord::StartReason::NoRecord);
    f.coveredTo = 2000; // an emptied or new archive
    EXPECT_EQ(runrecord::frameStart(f, 1000, &why), 1000);
    EXPECT_EQ(why, runrecord::StartReason::Newest);
    // Mail dated 1000 does not prove that this computer has gone through the time from 990 on, so
    // the frame starts at the covered end.
    f.coveredTo = 990; // newer mail another client stored
    EXPECT_EQ(runrecord::frameStart(f, 1000, &why), 990);
    EXPECT_EQ(why, runrecord::StartReason::Covered);
    // A pending start of 500 is earlier than both 990 and 1000 and wins, or the time left over
    // would never be visited again.
    f.pending = {500, 700};
    EXPECT_EQ(runrecord::frameStart(f, 1000, &why), 500);
    EXPECT_EQ(why, runrecord::StartReason::Pending);
}

TEST(RunRecord, FileRoundTripAndRepeatedHour)
{
    testenv::PrivateHome home;
    runrecord::Record r;
    r.running = {10, 20};
    r.runningSince = 30;
    r.coveredTo = 40;
    r.checkTables = true;
    // The mailbox name has a space, slashes and a letter outside ASCII, all of which must survive
    // the file format.
    r.deleting = {42, QStringLiteral("imap://me@x/Old stuff \u00e9"), QString()};
    ASSERT_TRUE(runrecord::write(r));
    const runrecord::Record back = runrecord::read();
    EXPECT_TRUE(back.checkTables);
    EXPECT_EQ(back.deleting.id, 42);
    EXPECT_EQ(back.deleting.mailbox, r.deleting.mailbox);
    // A null and an empty QString compare equal, so it does not matter which of the two read()
    // returns.
    EXPECT_EQ(back.deleting.date, QString());
    EXPECT_EQ(back.running.from, 10);
    EXPECT_EQ(back.running.to, 20);
    EXPECT_EQ(back.runningSince, 30);
    EXPECT_FALSE(back.pending.isSet());
    EXPECT_EQ(back.coveredTo, 40);
    // A record with nothing set removes the file, so no stale state is left for the next read().
    ASSERT_TRUE(runrecord::write({}));
    EXPECT_FALSE(QFile::exists(runrecord::filePath()));

    const QByteArray oldTz = qgetenv("TZ");
    // The zone is fixed because the expected instants below hold only for Berlin's clock changes.
    // tzset() makes the C library take up the new value.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    // 02:30 came twice on 2024-10-27; 02:30 never came on 2024-03-31.
    EXPECT_EQ(runrecord::earliestInstant("2024-10-27 02:30:00"),
              QDateTime(QDate(2024, 10, 27), QTime(0, 30), Qt::UTC).toSecsSinceEpoch());
    // The clock jumps from 02:00 to 03:00 at 01:00 UTC, so 02:30 has no exact instant. Any result
    // up to the jump is accepted, since starting early loses nothing.
    EXPECT_LE(runrecord::earliestInstant("2024-03-31 02:30:00"),
              QDateTime(QDate(2024, 3, 31), QTime(1, 0), Qt::UTC).toSecsSinceEpoch());
    EXPECT_EQ(runrecord::earliestInstant("2024-06-01 12:00:00"),
              QDateTime(QDate(2024, 6, 1), QTime(10, 0), Qt::UTC).toSecsSinceEpoch());
    // An empty date gives -1, which cannot be mistaken for the valid instant 0.
    EXPECT_EQ(runrecord::earliestInstant(""), -1);
    // A null array means that TZ was not set before. It has to be removed then, since an empty TZ
    // is not the same as none.
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    // The C library keeps the zone it read last, so it must be told again, or later tests in this
    // process would go on in Berlin time.
    tzset();
}
