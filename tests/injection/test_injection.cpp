// One list of hostile texts (common/payloads.h) through every place where
// outside text reaches a statement: the archive run (duplicate check,
// mailbox moves, attachment names, tags, retention overrides, values cut to
// fit MailSteward's columns), the store's rule filter and the import
// (tags), in both layouts, with the session in each mode of injection.h.
// Each text must be stored or matched as itself and
// change nothing else. What reads the archive: test_injection_reads.cpp.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include "archive_db/archive_connection.h"
#include "archiver/run_fixture.h"
#include "common/payloads.h"
#include "injection/injection.h"
#include "import/import_run.h"
#include "mime/mime_message.h"
#include "ui/main/search_query.h"
#include "ui/settings/prefs_values.h"

using namespace runtest;
using namespace injection;
using archivefixture::Layout;

namespace {

using payloads::upToNul;
using payloads::withoutNul;

// Gives payload i one mailbox for each value of where, so "A" and "B" stand for the same message
// before and after its move. The NUL is taken out here, and the expectations call this same
// helper, so the stored address and the expected one lose it alike.
QString mailboxOf(int i, const QString &where)
{
    return QStringLiteral("imap://me@example.test/") + where + QLatin1Char('/') + withoutNul(payloads::list().at(i));
}

// A message whose subject, sender name and attachment name are the payload.
QByteArray payloadMime(const QString &subject, const QString &name, const QString &fileName)
{
    // Subject and sender name travel as base64 encoded words and the file name percent-encoded, so
    // quotes, backslashes and line breaks in a payload cannot end a header early. What reaches the
    // database is therefore the decoded payload, not a text that the MIME syntax has already
    // broken up.
    return "From: " + encodedWord(name) + " <ann@example.test>\r\nTo: bob@example.test\r\nSubject: "
        + encodedWord(subject) + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
        "--B\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n"
        "--B\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename*=utf-8''"
        + QUrl::toPercentEncoding(fileName) + "\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--B--\r\n";
}

} // namespace

// Four archive runs on one database: store, find again, follow a move, delete. Each phase builds
// on the rows the one before it left, so their order matters and a failure early on shows up again
// in the later counts.
TEST_P(Injection, ArchiveRunStoresMovesAndDeletesEveryPayloadLiterally)
{
    // The base class has put the server into its default mode by now, since its member is made
    // before the test body runs. The database and the session made from here on therefore start in
    // that mode.
    RunFixture f(layout());
    ASSERT_TRUE(f.db->ok());
    const Names n = namesOf(layout());
    const QStringList &p = payloads::list();
    // A day in 2024 lies far enough back for the one-day retention at the end to cover every
    // message. Each message gets its own minute: number 3 is dated 10:03.
    const qint64 when = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0)).toSecsSinceEpoch();

    // One message per payload, each in a mailbox named after it.
    QList<mailstore::StoreMessage> msgs;
    for (int i = 0; i < p.size(); ++i) {
        // The number at the end makes each subject unique, so that a count of exactly 1 further
        // down speaks for this message alone.
        const QString subject = p[i] + QStringLiteral(" #") + QString::number(i);
        // The payload goes in by three ways: the store's subject, the MIME source and the tag
        // JSON. QJsonDocument does the quoting in the JSON, so {"pr":[...]} stays well-formed for
        // a payload with quotes or backslashes and the project read back is the payload itself.
        auto m = message(mailboxOf(i, "A"), when + i * 60, subject,
                         payloadMime(subject, p[i], p[i] + QStringLiteral(".bin")),
                         QString::fromUtf8(QJsonDocument(QJsonObject{{"pr", QJsonArray{p[i]}}})
                                               .toJson(QJsonDocument::Compact)));
        m.sender.name = p[i];
        msgs << m;
    }
    {
        // The store lies at homeFolder without its last character. The phase that moves the
        // messages has to use the same path to reach this store again.
        mailstore::StoreWriter w(f.app.homeFolder.chopped(1));
        ASSERT_TRUE(w.create());
        // Both mailboxes of every payload exist from the start, although the messages go into "A"
        // first. The move later on then needs no new mailbox, just a message under the "B"
        // address.
        for (int i = 0; i < p.size(); ++i)
            for (const char *where : {"A", "B"})
                w.addMailbox(mailboxOf(i, where));
        // addMessage reports failure by a negative value. Stopping here keeps a store with gaps
        // from showing up as wrong counts in the archive.
        for (const auto &m : msgs)
            ASSERT_GE(w.addMessage(m), 0) << w.error().toStdString();
        // The writer is closed, and at the end of the block destroyed, before the archive run
        // opens the store for itself.
        ASSERT_TRUE(w.close());
    }
    // A row of another mailbox that nothing may touch.
    ASSERT_FALSE(f.sql(QStringLiteral("insert into %1 (%2, %3) values ('imap://other/Kept', 'kept row')")
                           .arg(n.emails, n.mailbox, n.subject))
                     .startsWith("ERROR"));
    // One row for each payload plus the kept row: with 20 payloads, 21. The duplicate run and the
    // move must both leave this number as it is.
    const qint64 total = p.size() + 1;

    openSession(f.app);
    // One second into 1970, so no message is left out for its age. It is set anew before each of
    // the four runs, while the end date is set just here.
    f.app.ArchDateFrom = 1;
    f.app.ArchDateTo = 0;
    f.app.archiveEmails(0);
    EXPECT_TRUE(f.app.archiveError.isEmpty()) << f.app.archiveError.toStdString();
    EXPECT_EQ(count(f.app, "select count(*) from " + n.emails), total);
    for (int i = 0; i < p.size(); ++i) {
        SCOPED_TRACE(withoutNul(p[i]).toStdString());
        // exact() compares the hex forms, so a case difference, a lost backslash or a character
        // doubled by quoting would make this 0, even where the column's collation calls the texts
        // equal.
        EXPECT_EQ(exact(f.app, n.emails, n.subject, p[i] + QStringLiteral(" #") + QString::number(i)), 1);
        EXPECT_EQ(exact(f.app, n.emails, n.mailbox, mailboxOf(i, "A")), 1);
        const QString file = p[i] + QStringLiteral(".bin");
        // The ending is added before the name goes through upToNul, so for a payload with a NUL
        // the expected name stops there and has no ".bin". Subject and project are expected whole.
        EXPECT_EQ(exact(f.app, n.attachments, n.attachmentName, upToNul(file)), 1);
        // The project is a column of the message's own row in the Own layout and lies in the tags
        // table in the other one, hence the change of table with the same column check.
        EXPECT_EQ(exact(f.app, layout() == Layout::Own ? n.emails : QStringLiteral("tags"), n.project, p[i]), 1);
    }

    // Again from 1970: every message is found as a duplicate.
    f.app.ArchDateFrom = 1;
    f.app.archiveEmails(0);
    EXPECT_EQ(count(f.app, "select count(*) from " + n.emails), total);
    // contains() on a string list compares whole entries, so the log must hold exactly this line.
    // With 20 payloads it reads " : 0 new / 20 duplicates (0 updates) / 0 too old."; one message
    // taken for new or updated would change it.
    const QString dupLine = QStringLiteral(" : 0 new / %1 duplicates (0 updates) / 0 too old.").arg(p.size());
    EXPECT_TRUE(f.logTexts().contains(dupLine)) << f.logTexts().join('\n').toStdString();

    // Each message moved to its "B" mailbox: followed, nothing else changed.
    {
        // openExisting() keeps what the first block wrote; create() belongs to that first block.
        mailstore::StoreWriter w(f.app.homeFolder.chopped(1));
        ASSERT_TRUE(w.openExisting());
        for (int i = 0; i < p.size(); ++i) {
            // The copy differs from the archived message in its mailbox address alone, so the run
            // has everything else to recognise it by and must change the row it has instead of
            // adding one.
            auto m = msgs[i];
            m.mailboxUrl = mailboxOf(i, "B");
            ASSERT_GE(w.addMessage(m), 0) << w.error().toStdString();
        }
        ASSERT_TRUE(w.close());
    }
    f.app.ArchDateFrom = 1;
    f.app.archiveEmails(0);
    // With the total unchanged, one row in each "B" mailbox and the kept row account for the whole
    // table. That also shows that no row is left under an "A" address.
    EXPECT_EQ(count(f.app, "select count(*) from " + n.emails), total);
    for (int i = 0; i < p.size(); ++i)
        EXPECT_EQ(exact(f.app, n.emails, n.mailbox, mailboxOf(i, "B")), 1) << withoutNul(p[i]).toStdString();
    EXPECT_EQ(exact(f.app, n.emails, n.mailbox, QStringLiteral("imap://other/Kept")), 1);

    // Retention overrides named after the payload mailboxes delete exactly
    // their messages (all older than a day); the other row stays.
    f.app.keepPeriod = 0;
    // Each payload gives two entries, mailbox, "{~}" and the keep code, so 20 payloads make 40.
    // The rows are in the "B" mailboxes by now; the "A" entries must simply match nothing. The
    // kept row's mailbox has no entry, which is why it has to survive.
    f.app.mailBoxesBRC.clear();
    for (int i = 0; i < p.size(); ++i)
        f.app.mailBoxesBRC << mailboxOf(i, "A") + QStringLiteral("{~}1D") << mailboxOf(i, "B") + QStringLiteral("{~}1D");
    f.app.ArchDateFrom = 1;
    f.app.archiveEmails(0);
    EXPECT_EQ(count(f.app, "select count(*) from " + n.emails), 1) << f.logTexts().join('\n').toStdString();
    EXPECT_EQ(exact(f.app, n.emails, n.mailbox, QStringLiteral("imap://other/Kept")), 1);
}

// Reads the mail store through the rule filter without archiving anything. Each payload is used as
// a rule on the subject and must pick its message out of an INBOX that holds the messages of all
// the other payloads too.
TEST_P(Injection, RuleTextsSelectExactlyTheirMessage)
{
    RunFixture f(layout());
    ASSERT_TRUE(f.db->ok());
    const qint64 when = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0)).toSecsSinceEpoch();
    const QStringList &p = payloads::list();
    // The first message lies in another mailbox and matches no rule. It takes the base time
    // itself, and the payload messages follow from 10:01 on, so no two share a date.
    QList<mailstore::StoreMessage> msgs{message(kWork, when, QStringLiteral("unrelated"), simpleMime("unrelated", "x"))};
    for (int i = 0; i < p.size(); ++i) {
        // The NUL is taken out of the subject but stays in the rule typed below, so the filter has
        // to find "subject " plus the payload even where the rule's text still holds one.
        const QString s = QStringLiteral("subject ") + withoutNul(p[i]);
        msgs << message(kInbox, when + 60 * (i + 1), s, simpleMime(s.toUtf8(), "y"));
    }
    ASSERT_TRUE(f.writeStore(msgs));
    openSession(f.app);
    for (int i = 0; i < p.size(); ++i) {
        SCOPED_TRACE(withoutNul(p[i]).toStdString());
        // One rule on the subject: only its message is selected from INBOX,
        // as typed and as the settings window's Save rebuilds the entry.
        const QString typed = kInbox + "{~}1{~}0{~}0{~}" + QStringList{"", "", "", "", p[i], "", ""}.join("|%|");
        // The rule is seven texts joined by "|%|", with the payload as the fifth. Running the
        // rebuilt entry through the same checks shows that taking the entry apart and joining it
        // again loses nothing of the payload.
        for (const QString &entry : {typed, prefsui::rebuiltEntry(typed, true, "0", "0")}) {
            // The second entry has 0 where the first has 1 after the mailbox. The checks below
            // expect a single result set, the one for INBOX.
            f.app.mailBoxesMM = {entry, kWork + "{~}0{~}0{~}0"};
            f.app.ArchDateFrom = 1;
            // Seconds since 1970, reaching into 2033 and so past every message here. The filter is
            // called directly, so the test gives it both ends of the date range.
            f.app.ArchDateTo = 2000000000;
            const QStringList got = f.app.getEmailsFromMM();
            ASSERT_TRUE(f.app.errMsg.isEmpty()) << f.app.errMsg.toStdString();
            // value(0) yields an empty string on an empty list, so a filter that returns nothing
            // fails this check instead of reading past the end.
            EXPECT_EQ(got.value(0), QStringLiteral("1"));
            // These two must stop the test, because first() on an empty list and row 0 of an empty
            // result are not valid to read.
            ASSERT_EQ(f.app.emailsFromMM.size(), 1);
            const auto &rows = *f.app.emailsFromMM.first();
            ASSERT_EQ(rows.rowCount(), 1);
            EXPECT_EQ(rows.text(0, QStringLiteral("zzsubject")), QStringLiteral("subject ") + withoutNul(p[i]));
        }
    }
}

// Imports one .eml file per payload twice over, with the payload as subject, sender, attachment
// name and all three tags. There is no mail store here, so the bare archive database is enough and
// RunFixture is not used.
TEST_P(Injection, ImportStoresTagsAndValuesLiterally)
{
    App app;
    archivefixture::ArchiveDb db(app, layout(), QStringLiteral("inj"));
    ASSERT_TRUE(db.ok());
    const Names n = namesOf(layout());
    const QStringList &p = payloads::list();
    QTemporaryDir dir;
    QStringList files, subjects;
    for (int i = 0; i < p.size(); ++i) {
        const QString subject = p[i] + QStringLiteral(" #") + QString::number(i);
        QByteArray mime = payloadMime(subject, p[i], p[i]);
        // payloadMime writes no Date header, so one is put in front of MIME-Version. All files
        // share it, which leaves it to the payload texts to keep the first round free of
        // duplicates.
        mime.replace("MIME-Version", "Date: Mon, 02 Mar 2020 09:15:30 +0100\r\nMIME-Version");
        // The subject as the MIME reader gives it: itself, or up to a NUL.
        subjects << mime::MimeMessage::parse(mime).subject();
        // The parsed subject serves as the expected value in the database check at the end.
        // Holding it against the real text here keeps a reader that mangles subjects from
        // supplying a wrong expectation.
        if (!p[i].contains(QChar(0))) {
            EXPECT_EQ(subjects.last(), subject);
        }
        const QString path = dir.filePath(QString::number(i) + QStringLiteral(".eml"));
        // The file object goes out of scope at the end of each pass, which closes the file and
        // writes out its contents before the import reads it.
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(mime);
        files << path;
    }
    openSession(app);
    // Round 0 imports and round 1 must find the same files again, so the round number is also the
    // number of duplicates expected from each run.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < p.size(); ++i) {
            // A new run for each file carries nothing over from the one before, so a duplicate in
            // round 1 has to be found by what the archive holds.
            importer::ImportRun run(app);
            importer::Hooks h;
            const QString tag = p[i];
            h.tags = [tag] { return importer::Tags{tag, tag, tag}; };
            const importer::Summary s = run.run({files[i]}, h);
            EXPECT_TRUE(s.failures.isEmpty()) << importer::failureText(s).toStdString();
            // One file goes in, so one of the two counters must be 1: 1 + 0 in round 0 and 0 + 1
            // in round 1.
            EXPECT_EQ(s.imported + s.duplicates, 1);
            EXPECT_EQ(s.duplicates, round);
        }
    }
    // Two rounds, yet one row for each payload. No kept row is added in this test, hence no + 1.
    EXPECT_EQ(count(app, "select count(*) from " + n.emails), p.size());
    for (int i = 0; i < p.size(); ++i) {
        SCOPED_TRACE(withoutNul(p[i]).toStdString());
        EXPECT_EQ(exact(app, n.emails, n.subject, subjects[i]), 1);
        EXPECT_EQ(exact(app, n.attachments, n.attachmentName, upToNul(p[i])), 1);
        EXPECT_EQ(exact(app, layout() == Layout::Own ? n.emails : QStringLiteral("tags"), n.project, p[i]), 1);
    }
}

// MailSteward's own tables (varchar(255), 3-byte utf8): texts that do not
// fit are cut, and characters the column cannot hold replaced, before the
// duplicate check and the insert alike. The cut falls right after each
// payload's first quote, backslash or other special character.
class CutToFit : public Injection
{
protected:
    // Gives the number of characters up to and including the first special one: for "it's" the
    // quote is at index 2 and the result is 3. The column then ends right on the quote or
    // backslash, where a cut made after quoting would break the text.
    static qsizetype cutPoint(const QString &payload)
    {
        for (qsizetype k = 0; k < payload.size(); ++k)
            if (QStringLiteral("'\"\\%!_`;)").contains(payload[k]) || payload[k].isNull())
                return k + 1;
        // Without a special character the cut falls in the middle of the payload: 2 for a text of
        // 4.
        return payload.size() / 2;
    }
    // A text as the column keeps it: 255 characters, four-byte ones replaced.
    static QString fitted(const QString &text)
    {
        QString out;
        int chars = 0;
        // chars counts characters as the column does, k counts UTF-16 units. An emoji followed by
        // 300 letters becomes one U+FFFD and 254 letters: 255 characters out of 256 units.
        for (qsizetype k = 0; k < text.size() && chars < 255; ++k, ++chars) {
            if (text[k].isHighSurrogate()) {
                out += QChar(0xFFFD);
                // Steps over the low half of the pair, so that both units together give one
                // replacement and count once.
                ++k;
            } else {
                out += text[k];
            }
        }
        return out;
    }
};

// Stores texts too long for their columns, then archives, searches, deletes and imports them
// again. Every step must use the shortened text: a duplicate check on the full one would miss the
// row and store it twice.
TEST_P(CutToFit, CutAndReplacedValuesStayLiteral)
{
    RunFixture f(layout());
    ASSERT_TRUE(f.db->ok());
    const QStringList &p = payloads::list();
    const qint64 when = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0)).toSecsSinceEpoch();
    // One character of four UTF-8 bytes at the head of every text, so each one needs the
    // replacement as well as the cut.
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    QStringList texts, mailboxes;
    QList<mailstore::StoreMessage> msgs;
    for (int i = 0; i < p.size(); ++i) {
        const qsizetype c = cutPoint(p[i]);
        // Emoji, two digits, 252 - c letters and the first c characters of the payload make 1 + 2
        // + (252 - c) + c = 255, so the cut falls right after the cut point. For "it's", c is 3
        // and 249 letters are put in. The digits must stay two for this sum to hold, so the list
        // may have at most 100 payloads. The 40 letters behind make sure that something is cut.
        const QString text = emoji + QStringLiteral("%1").arg(i, 2, 10, QChar(u'0')) + QString(252 - c, u'a') + p[i]
            + QString(40, u'z');
        // Proves the sum for each payload before anything is stored: for "it's" the fitted text
        // must end in "ait'".
        ASSERT_EQ(fitted(text).right(c + 1), QString(u'a') + p[i].left(c));
        texts << text;
        // The number stands before the payload so that the names still differ once cut; one row is
        // expected for each below. Slash, emoji, 220 letters and two digits take 224 characters,
        // which leaves kInbox at most 31.
        mailboxes << withoutNul(kInbox + QLatin1Char('/') + emoji + QString(220, u'm') + QString::number(i) + p[i]);
        // The message file has the plain subject "long", so a cut payload in the archive must have
        // come from the store's values.
        auto m = message(mailboxes[i], when + i * 60, text, simpleMime("long", "x"));
        m.sender.name = text;
        m.tagJson = QString::fromUtf8(QJsonDocument(QJsonObject{{"pr", QJsonArray{text}}, {"kw", QJsonArray{text}}})
                                          .toJson(QJsonDocument::Compact));
        msgs << m;
    }
    {
        mailstore::StoreWriter w(f.app.homeFolder.chopped(1));
        ASSERT_TRUE(w.create());
        for (const QString &b : mailboxes)
            w.addMailbox(b);
        for (const auto &m : msgs)
            ASSERT_GE(w.addMessage(m), 0) << w.error().toStdString();
        ASSERT_TRUE(w.close());
    }
    ASSERT_FALSE(f.sql("insert into email (mailbox, subj_fld) values ('imap://other/Kept', 'kept row')").startsWith("ERROR"));
    openSession(f.app);
    // The first run inserts and the second must find everything again. A miss would leave nearly
    // twice the rows, which the count after the loop would show.
    for (int round = 0; round < 2; ++round) {
        f.app.ArchDateFrom = 1;
        f.app.ArchDateTo = 0;
        f.app.archiveEmails(0);
        EXPECT_TRUE(f.app.archiveError.isEmpty()) << f.app.archiveError.toStdString();
    }
    // The second run finds every cut message as itself, in its own mailbox.
    const QString dupLine = QStringLiteral(" : 0 new / %1 duplicates (0 updates) / 0 too old.").arg(p.size());
    EXPECT_TRUE(f.logTexts().contains(dupLine)) << f.logTexts().join('\n').toStdString();
    EXPECT_EQ(count(f.app, "select count(*) from email"), p.size() + 1);
    EXPECT_EQ(exact(f.app, "email", "mailbox", "imap://other/Kept"), 1);
    for (int i = 0; i < p.size(); ++i) {
        SCOPED_TRACE(withoutNul(p[i]).toStdString());
        const QString cut = fitted(texts[i]);
        EXPECT_EQ(exact(f.app, "email", "subj_fld", cut), 1);
        EXPECT_EQ(exact(f.app, "email", "from_fld", cut), 1);
        EXPECT_EQ(exact(f.app, "email", "mailbox", fitted(mailboxes[i])), 1);
        EXPECT_EQ(exact(f.app, "tags", "project", cut), 1);
        EXPECT_EQ(exact(f.app, "tags", "keywords", cut), 1);
        // The main window's search for the cut subject finds that message only.
        search::SearchForm form;
        // The search gets the text as the archive keeps it, replaced character and trailing quote
        // or backslash included. A last backslash must not swallow what follows it in the
        // statement.
        form.text[search::FieldSubject] = cut;
        const search::Statement st =
            search::assemble(f.app.dbQueryMSList, true, search::buildCriteria(form, true), 500);
        // Statement text and values are handed over apart, the way the search builds them.
        auto rows = f.app.execSQL(st.text, QStringLiteral("S"), st.values);
        ASSERT_TRUE(rows) << f.app.errMsg.toStdString();
        ASSERT_EQ(rows->rowCount(), 1);
        EXPECT_EQ(rows->text(0, QStringLiteral("subj_fld")), cut);
    }

    // Retention overrides name the mailboxes as the store does: each reaches
    // its messages under the name the archive keeps (every second one here).
    f.app.keepPeriod = 0;
    f.app.mailBoxesBRC.clear();
    // The entries carry the full names from the store, longer than the column. The run has to
    // shorten them as it shortened the stored ones, or it would delete nothing.
    for (int i = 0; i < p.size(); i += 2)
        f.app.mailBoxesBRC << mailboxes[i] + QStringLiteral("{~}1D");
    f.app.ArchDateFrom = 1;
    f.app.archiveEmails(0);
    EXPECT_TRUE(f.app.archiveError.isEmpty()) << f.app.archiveError.toStdString();
    // Even numbers had an override and must be gone, odd ones must still be there, so i % 2 is the
    // row count expected for each mailbox.
    for (int i = 0; i < p.size(); ++i)
        EXPECT_EQ(exact(f.app, "email", "mailbox", fitted(mailboxes[i])), i % 2) << withoutNul(p[i]).toStdString();
    EXPECT_EQ(exact(f.app, "email", "mailbox", "imap://other/Kept"), 1);
    f.app.mailBoxesBRC.clear();
    // The odd-numbered messages and the kept row: 11 with 20 payloads. The count after the import
    // builds on it.
    const qint64 left = count(f.app, "select count(*) from email");

    // The import cuts alike, and finds its cut messages again.
    QTemporaryDir dir;
    QStringList subjects;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < p.size(); ++i) {
            // The prefix sets these texts apart from the rows archived above, so round 0 finds no
            // duplicate. The two digits near the front survive the cut and tell the imported
            // messages from one another.
            const QString text = QStringLiteral("imp") + texts[i];
            const QByteArray mime = "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: "
                + encodedWord(text) + "\r\nDate: Mon, 02 Mar 2020 09:15:30 +0100\r\nMIME-Version: 1.0\r\n"
                "Content-Type: text/plain; charset=utf-8\r\n\r\nx\r\n";
            // Both rounds write the same bytes, so the subjects need to be read once.
            if (round == 0)
                subjects << mime::MimeMessage::parse(mime).subject();
            const QString path = dir.filePath(QString::number(i) + QStringLiteral(".eml"));
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(mime);
            // The file object is still in scope while the import runs, so it has to be closed by
            // hand to get its contents onto the disk first.
            out.close();
            importer::ImportRun run(f.app);
            importer::Hooks h;
            h.tags = [text] { return importer::Tags{text, QString(), QString()}; };
            const importer::Summary s = run.run({path}, h);
            EXPECT_TRUE(s.failures.isEmpty()) << importer::failureText(s).toStdString();
            EXPECT_EQ(s.duplicates, round) << withoutNul(p[i]).toStdString();
        }
    }
    EXPECT_EQ(count(f.app, "select count(*) from email"), left + p.size());
    for (int i = 0; i < p.size(); ++i) {
        // The expected subject is what the MIME reader returns, then fitted to the column. The
        // project comes from the window's hook, not from the file, so it starts from the text
        // itself.
        EXPECT_EQ(exact(f.app, "email", "subj_fld", fitted(subjects[i])), 1) << withoutNul(p[i]).toStdString();
        EXPECT_EQ(exact(f.app, "tags", "project", fitted(QStringLiteral("imp") + texts[i])), 1)
            << withoutNul(p[i]).toStdString();
    }
    expectMode(f.app);
}

// One layout in four modes gives four runs. Tests written for Injection do not run again for this
// class, as each suite has its own instances.
INSTANTIATE_TEST_SUITE_P(Modes, CutToFit,
                         ::testing::Combine(::testing::Values(Layout::MailStewardUtf8MyISAM), allModes()),
                         modeName);

// Two layouts in four modes make eight runs of each of the three tests. modeName joins both into a
// name such as OwnTraditional, which can be used to run a single case.
INSTANTIATE_TEST_SUITE_P(Modes, Injection,
                         ::testing::Combine(::testing::Values(Layout::Own, Layout::MailSteward), allModes()),
                         modeName);
