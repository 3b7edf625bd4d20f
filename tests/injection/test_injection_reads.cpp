// The payload list through what reads and changes an archive the archive run
// filled: every field of the main window's search, the id hand-over, the
// message page and its attachments, the export, deletion by selection, the
// settings window's listings and grids, and the import window's tags, in both
// layouts and each mode of injection.h. Each payload finds exactly its own
// message and changes nothing else.
#include <QCoreApplication>
#include <QCheckBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUrl>

#include "archive_db/archive_writer.h"
#include "archiver/run_fixture.h"
#include "common/payloads.h"
#include "import/import_file.h"
#include "import/wImport.h"
#include "injection/injection.h"
#include "mailstore/mailbox_entry.h"
#include "ui/export/export_run.h"
#include "ui/main/Window1.h"
#include "ui/main/attachment_list.h"
#include "ui/main/message_page.h"
#include "ui/main/switch_control.h"
#include "ui/notice/wMessage.h"
#include "ui/settings/prefs_values.h"

using namespace injection;
using payloads::withoutNul;

namespace {

// Everything here goes by the index into this list: subject, mailbox, attachment and, after SetUp,
// the row's id in ids[i].
const QStringList &kP = payloads::list();

// Keeps a NUL, as the subject is taken from the store, unlike the mailbox and attachment names
// below. The number makes it unique, so SetUp can look up the row's id by it.
QString subjectOf(int i) { return kP[i] + QStringLiteral(" #") + QString::number(i); }
QString mailboxOf(int i) { return runtest::kInbox + QLatin1Char('/') + withoutNul(kP[i]); }
QString attachmentOf(int i) { return withoutNul(kP[i]) + QStringLiteral(".txt"); }
// Text parts lose white space at their end: the payloads stand inside.
QByteArray attachmentText(int i) { return "inside " + withoutNul(kP[i]).toUtf8() + " end"; }

// The payload in every part of a message: names of sender and recipients,
// subject, a header of its own, the body, an attachment's name and text.
// Parts read from the file (body, headers, attachment) cannot hold a NUL.
QByteArray payloadMime(int i)
{
    const QString p = kP[i];
    // Names and subject are encoded words, while the X-Payload header, the body and the attachment
    // carry the payload's bytes as they are. The attachment is plain text so that the search in
    // attachment contents has something to find.
    return "From: " + encodedWord(p) + " <ann@example.test>\r\nTo: " + encodedWord(p)
        + " <bob@example.test>\r\nCc: " + encodedWord(p) + " <cy@example.test>\r\nSubject: "
        + encodedWord(subjectOf(i)) + "\r\nX-Payload: " + withoutNul(p).toUtf8()
        + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
          "--B\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nbody "
        + withoutNul(p).toUtf8()
        + " end\r\n--B\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n"
          "Content-Disposition: attachment; filename*=utf-8''"
        + QUrl::toPercentEncoding(attachmentOf(i)) + "\r\n\r\n" + attachmentText(i) + "\r\n--B--\r\n";
}

// Each test starts from an archive that a real archive run has filled. SetUp notes the id of every
// payload's row and the row counts of all tables, and the tests hold their results against these.
class Reads : public Injection
{
protected:
    // f is declared before n and after everything in the base class, so the server's mode is set
    // before the fixture makes its database.
    Reads() : f(layout()), n(namesOf(layout())) {}

    // Changes the tables before the archive run fills them.
    virtual void alterTables() {}
    // A text as the tables keep it.
    virtual QString stored(const QString &text) const { return text; }

    void SetUp() override
    {
        ASSERT_TRUE(f.db->ok());
        // Called from SetUp and not from the constructor, because a virtual call made while the
        // base part is being built would not reach the derived class.
        alterTables();
        // An ASSERT that fails inside alterTables leaves just that function. Without this check
        // the archive run would go on with tables that were never converted.
        if (HasFatalFailure())
            return;
        const qint64 when = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0)).toSecsSinceEpoch();
        {
            mailstore::StoreWriter w(f.app.homeFolder.chopped(1));
            ASSERT_TRUE(w.create());
            for (int i = 0; i < kP.size(); ++i)
                w.addMailbox(mailboxOf(i));
            for (int i = 0; i < kP.size(); ++i) {
                const QString p = kP[i];
                // Project and keywords are lists, the other two plain strings. All four hold the
                // bare payload, so one typed text can be used for every tag field in the search.
                const QJsonObject tags{{"pr", QJsonArray{p}}, {"kw", QJsonArray{p}}, {"nt", p}, {"as", p}};
                auto m = runtest::message(mailboxOf(i), when + i * 60, subjectOf(i), payloadMime(i),
                                          QString::fromUtf8(QJsonDocument(tags).toJson(QJsonDocument::Compact)));
                // The store's names are set to the same payloads as the headers of the file, this
                // time with a NUL left in, since they do not pass through the MIME text.
                m.sender.name = p;
                m.to = {{p, QStringLiteral("bob@example.test")}};
                m.cc = {{p, QStringLiteral("cy@example.test")}};
                ASSERT_GE(w.addMessage(m), 0) << w.error().toStdString();
            }
            ASSERT_TRUE(w.close());
        }
        // A row of another mailbox that nothing may touch.
        ASSERT_FALSE(f.sql(QStringLiteral("insert into %1 (%2, %3) values ('imap://other/Kept', 'kept row')")
                               .arg(n.emails, n.mailbox, n.subject))
                         .startsWith("ERROR"));
        f.app.pathToTesseract = QStringLiteral("/usr/bin/tesseract");
        // Opened once tables and store are ready. The archive run and the tests' queries share
        // this session, which is how the mode under test applies to them.
        openSession(f.app);
        f.app.ArchDateFrom = 1;
        f.app.ArchDateTo = 0;
        f.app.archiveEmails(0);
        ASSERT_TRUE(f.app.archiveError.isEmpty()) << f.app.archiveError.toStdString();
        for (int i = 0; i < kP.size(); ++i) {
            // count() returns the first value of any query, here the id itself. It is -1 when no
            // row matches, so the check below also catches a payload that was not stored
            // literally.
            ids << count(f.app, QStringLiteral("select %1 from %2 where hex(%3) = hex(?)").arg(n.id, n.emails, n.subject),
                         {stored(subjectOf(i))});
            ASSERT_GT(ids.last(), 0) << withoutNul(kP[i]).toStdString();
        }
        kept = count(f.app, QStringLiteral("select %1 from %2 where %3 = 'imap://other/Kept'").arg(n.id, n.emails, n.mailbox));
        // Taken after the run and the kept row, so later comparisons start from the full archive.
        counts = tableCounts();
        // A filled importedIDs would make the main window list those ids instead of searching, and
        // an entry in prevWin keeps a search from running. Both must be empty before the first
        // one.
        f.app.importedIDs.clear();
        f.app.prevWin.clear();
    }
    void TearDown() override
    {
        // The driver outlives the test and its function holds a pointer to this fixture, so it has
        // to go before the fixture does.
        wMessage::driver() = nullptr;
        // Not every test opens the window, and a SetUp that failed has none either.
        if (w) {
            w->close();
            // Deferred deletions wait for an event loop, and the test runs none. Sending them here
            // lets the window go while f.app, which it works on, still exists.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Rows of every table of the layout.
    QList<qint64> tableCounts()
    {
        // The tables come in a fixed order, so two results can be compared entry by entry. With 20
        // payloads the Own layout gives 21 and 20: the kept row has no attachment.
        QList<qint64> out;
        const QStringList tables = layout() == Layout::Own
            ? QStringList{"brc_emails", "brc_attachments"}
            : QStringList{"email", "attachments", "origemail", "tags"};
        for (const QString &t : tables)
            out << count(f.app, "select count(*) from " + t);
        return out;
    }
    void openWindow()
    {
        w = Window1::instance();
        // The same columns are shown in every test, whatever the window would start with. listed()
        // relies on the ids being in the first one.
        for (int p : search::kSwitchPositions)
            w->columnSwitch(p)->setState(p == 0 || p == 6);
        // Answers each notice at once with its first button, so no dialog waits for a user, and
        // keeps the text. Tests that expect no message check that the list is empty; the deletion
        // test counts its confirmations there.
        wMessage::driver() = [this](wMessage *m) {
            notices << m->StaticText1()->text();
            m->PushButton1()->click();
        };
    }
    // The ids the list shows after a search with one field filled.
    QList<qint64> search(search::Field field, const QString &text)
    {
        // Every field is written, the others with an empty text, so nothing typed for the search
        // before can narrow this one.
        for (int i = 0; i < search::FieldCount; ++i)
            w->searchField(search::Field(i))->setText(i == field ? text : QString());
        w->btnSearch()->click();
        return listed();
    }
    QList<qint64> listed() const
    {
        // Ids in the order shown. Comparing the whole list with one id finds a missing row as well
        // as one too many.
        QList<qint64> out;
        for (int r = 0; r < w->lbEmails()->rowCount(); ++r)
            out << w->lbEmails()->item(r, 0)->text().toLongLong();
        return out;
    }
    // Each payload typed into each field of the main window's search.
    void expectEveryFieldFindsItsPayload();
    // For the tests that just read: row counts, the kept row, no notice and the same mode. A test
    // that deletes or imports changes the counts on purpose and makes its own checks.
    void expectNothingElseChanged()
    {
        EXPECT_EQ(tableCounts(), counts);
        EXPECT_EQ(exact(f.app, n.emails, n.mailbox, QStringLiteral("imap://other/Kept")), 1);
        EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();
        expectMode(f.app);
    }

    runtest::RunFixture f;
    const Names n;
    QList<qint64> ids;
    qint64 kept = 0;
    QList<qint64> counts;
    // Turns null by itself once the window is deleted, so the test in TearDown does not touch a
    // window that is gone.
    QPointer<Window1> w;
    QStringList notices;
};

// MailSteward tables converted to 3-byte utf8, as a user's archive may be:
// the archive run stored each four-byte character as U+FFFD, and the search
// finds such a message by what the user types.
class ThreeByteReads : public Reads
{
protected:
    void alterTables() override
    {
        for (const char *t : {"email", "attachments", "origemail", "tags"}) {
            const QString r = f.sql(QStringLiteral("alter table %1 convert to character set utf8mb3 "
                                                   "collate utf8mb3_general_ci")
                                        .arg(QLatin1String(t)));
            // Leaves this function alone on failure; SetUp looks for that right after the call.
            ASSERT_FALSE(r.startsWith("ERROR")) << r.toStdString();
        }
    }
    QString stored(const QString &text) const override
    {
        // Turns each surrogate pair into one U+FFFD and leaves the length otherwise alone: a
        // letter, an emoji and a letter are four units before and three after. Payloads without
        // such a pair come back unchanged.
        QString out;
        for (qsizetype k = 0; k < text.size(); ++k) {
            out += text[k].isHighSurrogate() ? QChar(0xFFFD) : text[k];
            k += text[k].isHighSurrogate() ? 1 : 0;
        }
        return out;
    }
};

} // namespace

// Runs each payload through every search field, first alone and then together, and ends with the
// id hand-over. Both suites call it; what differs between them is how the tables keep four-byte
// characters.
void Reads::expectEveryFieldFindsItsPayload()
{
    openWindow();
    // True for the three-byte suite too, which uses the MailSteward layout.
    const bool ms = layout() != Layout::Own;
    for (int i = 0; i < kP.size(); ++i) {
        SCOPED_TRACE(withoutNul(kP[i]).toStdString());
        const QList<qint64> own{ids[i]}, none;
        // What each field holds of the payload: values from the store keep
        // a NUL, those read from the message file lose it.
        const QString p = kP[i], fromFile = withoutNul(kP[i]);
        // Fifteen fields with the text to type and the ids expected. A payload is neither an id
        // nor a date, so those two must find nothing and still run. The alternative subject is
        // found in the Own layout alone. Since all messages carry some payload in the same places,
        // a character that acted as a wildcard would list more than the one row.
        const struct { search::Field field; QString typed; QList<qint64> found; } cases[] = {
            {search::FieldID, p, none},
            {search::FieldFrom, p, own},
            {search::FieldTo, p, own},
            {search::FieldCc, p, own},
            {search::FieldDate, p, none},
            {search::FieldSubject, p, own},
            {search::FieldBody, fromFile, own},
            {search::FieldProject, p, own},
            {search::FieldKeywords, p, own},
            {search::FieldNote, p, own},
            {search::FieldAltSubject, p, ms ? none : own},
            {search::FieldAttachName, fromFile, own},
            {search::FieldAttachContent, fromFile, own},
            {search::FieldMailbox, fromFile, own},
            {search::FieldHeaders, fromFile, own},
        };
        for (const auto &c : cases) {
            EXPECT_EQ(search(c.field, c.typed), c.found) << "field " << c.field;
            // An empty list could also mean that no search took place. The label tells the two
            // apart, which matters for the fields that expect no hit.
            EXPECT_NE(w->lblFound()->text(), QStringLiteral("Archive not searched.")) << "field " << c.field;
        }
        // The copy field without the bcc switch, and all fields at once.
        w->scBccAddress()->setChecked(false);
        // The messages have the payload as a Cc name and no Bcc, so switching Bcc off must not
        // lose them. The switch is set on again for the steps that follow.
        EXPECT_EQ(search(search::FieldCc, p), own);
        w->scBccAddress()->setChecked(true);
        // Fields that cannot match are left empty, because the conditions apply together and one
        // of them would empty the list. The other fields must all agree on the same message.
        for (const auto &c : cases)
            w->searchField(c.field)->setText(c.found.isEmpty() ? QString() : c.typed);
        w->btnSearch()->click();
        EXPECT_EQ(listed(), own);
    }
    // With no condition the whole archive is listed, the kept row included. It also leaves every
    // field empty for the hand-over below.
    EXPECT_EQ(search(search::FieldSubject, QString()).size(), kP.size() + 1);

    // The id hand-over: texts are dropped, the one real id is listed.
    f.app.importedIDs = kP;
    // Needs at least four payloads. The id stands last, after all the texts, so none of them may
    // stop the list from being read to its end.
    f.app.importedIDs << QString::number(ids[3]);
    w->Search();
    EXPECT_EQ(listed(), QList<qint64>{ids[3]});
    // Filled again, since a search uses the handed-over ids up. With no usable id in it the list
    // must be empty and not fall back to the whole archive.
    f.app.importedIDs = kP;
    w->Search();
    EXPECT_EQ(listed(), QList<qint64>());
    expectNothingElseChanged();
}

TEST_P(Reads, EverySearchFieldFindsExactlyItsPayload) { expectEveryFieldFindsItsPayload(); }

TEST_P(ThreeByteReads, EverySearchFieldFindsExactlyItsPayload)
{
    // The four-byte payloads were stored replaced (else this shows nothing).
    qint64 replaced = 0;
    for (int i = 0; i < kP.size(); ++i)
        if (stored(kP[i]) != kP[i]) {
            // Subject and mailbox are checked in their replaced form here, while the searches
            // below type the payload with its original characters. The search has to bridge the
            // two.
            EXPECT_EQ(exact(f.app, n.emails, n.subject, stored(subjectOf(i))), 1);
            EXPECT_EQ(exact(f.app, n.emails, n.mailbox, stored(mailboxOf(i))), 1);
            ++replaced;
        }
    EXPECT_GT(replaced, 0);
    expectEveryFieldFindsItsPayload();
}

// Reads each message by its id in three ways, as a page, as an attachment and as an exported file,
// then clears the attachments one by one. The clearing comes last because the steps before need
// the contents.
TEST_P(Reads, PagesAttachmentsAndExportReadOnlyTheirMessage)
{
    QTemporaryDir dir;
    // Stands in for the window's list in the export: it hands over the chosen ids and returns
    // nothing for page and PDF, as the run below asks for the first format alone.
    struct Source : exportrun::Source
    {
        QList<qint64> ids;
        QList<qint64> selectedIds() const override { return ids; }
        QString page(qint64) override { return QString(); }
        QByteArray printPdf(QString *) override { return {}; }
    } source;
    for (int i = 0; i < kP.size(); ++i) {
        SCOPED_TRACE(withoutNul(kP[i]).toStdString());
        bool found = false;
        const QString pageText = page::pageFromArchive(f.app, ids[i], {false, true, true}, &found);
        EXPECT_TRUE(found);
        // The page is markup, so the payload is looked for in its escaped form. Finding it like
        // this shows that a payload with tags or quotes appears as text.
        EXPECT_TRUE(pageText.contains(page::escapeText("body " + withoutNul(kP[i]) + " end"))) << pageText.toStdString();

        // The result is tested before its size is read, since a failed query gives no list. Each
        // message has exactly one attachment, so index 0 is the payload's.
        const auto list = attachments::list(f.app, ids[i]);
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), 1);
        EXPECT_EQ(list->at(0).storedName, attachmentOf(i));
        EXPECT_EQ(attachments::fetchContents(f.app, list->at(0), ids[i]).rows, QList<QByteArray>{attachmentText(i)});
        // The same name under another message reads nothing.
        EXPECT_TRUE(attachments::fetchContents(f.app, list->at(0), ids[(i + 1) % kP.size()]).rows.isEmpty());
        // Collected in payload order, so that out.written[i] below belongs to ids[i].
        source.ids << ids[i];
    }
    EXPECT_TRUE(f.app.errMsg.isEmpty()) << f.app.errMsg.toStdString();

    // The export writes each message's own source as the archive holds it.
    const exportrun::Outcome out =
        exportrun::run(f.app, source, dir.path(), [] { return exportrun::Formats{true, false, false}; });
    EXPECT_TRUE(out.failure.isEmpty()) << out.failure.toStdString();
    // Stops here on a wrong number, because the loop reads out.written by the payload's index.
    ASSERT_EQ(out.written.size(), kP.size());
    for (int i = 0; i < kP.size(); ++i) {
        QFile file(QDir(dir.path()).filePath(out.written[i]));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QString error;
        // The archive is read directly for the comparison, not through the export's own path. The
        // two libraries have a Layout type each, hence the translation. This local source hides
        // the export's source object inside the loop.
        const QByteArray source = archivedb::originalBytes(
            *f.app.dbConnectionBR, layout() == Layout::Own ? archivedb::Layout::Own : archivedb::Layout::MailSteward,
            ids[i], &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        const QByteArray written = file.readAll();
        // (The MailSteward layout's export leaves out the line break at the end.)
        EXPECT_EQ(written.trimmed(), source.trimmed()) << out.written[i].toStdString();
        // Equal bytes would not show whose message it is. The whole header line, with both line
        // breaks, ties the file to payload i and proves the payload complete.
        EXPECT_TRUE(written.contains("\r\nX-Payload: " + withoutNul(kP[i]).toUtf8() + "\r\n"));
    }
    expectNothingElseChanged();

    // Clearing one attachment empties that one only.
    const QString contents = layout() == Layout::Own ? "atfile_contents" : "attach_fld";
    // Every attachment starts with some text in it, so after step i exactly i + 1 of them are
    // empty. A clearing that reached a second row would put the count ahead at once.
    for (int i = 0; i < kP.size(); ++i) {
        const auto list = attachments::list(f.app, ids[i]);
        ASSERT_TRUE(list && list->size() == 1);
        attachments::clearContents(f.app, list->at(0), ids[i]);
        EXPECT_EQ(count(f.app, QStringLiteral("select count(*) from %1 where length(%2) = 0").arg(n.attachments, contents)),
                  i + 1)
            << withoutNul(kP[i]).toStdString();
    }
    EXPECT_TRUE(f.app.errMsg.isEmpty()) << f.app.errMsg.toStdString();
}

// Finds, selects and deletes one message after the other through the window until the kept row is
// the last one left. A payload that widened the deletion would show in the total at the same step.
TEST_P(Reads, DeletionBySelectionRemovesOnlyTheSelectedMessage)
{
    openWindow();
    for (int i = 0; i < kP.size(); ++i) {
        SCOPED_TRACE(withoutNul(kP[i]).toStdString());
        f.app.prevWin.clear(); // the confirmation's window, which keeps the next search from running
        // The bare payload is typed, without the number that ends the subject. This must stop the
        // test on failure, as everything listed is deleted next.
        ASSERT_EQ(search(search::FieldSubject, kP[i]), QList<qint64>{ids[i]});
        w->lbEmails()->selectAll();
        // Character 127 is the delete key as the list's handler receives it. The driver answers
        // the confirmation, so the deletion is done when the call returns.
        EXPECT_TRUE(w->lbEmails_KeyDown(QString(QChar(127))));
        EXPECT_EQ(w->lbEmails()->rowCount(), 0);
        EXPECT_EQ(count(f.app, QStringLiteral("select count(*) from %1 where %2 = ?").arg(n.emails, n.id), {ids[i]}), 0);
        // The archive starts with one row more than there are payloads and has lost i + 1 of them:
        // with 20 payloads, 20 remain after the first step and 1 after the last.
        EXPECT_EQ(count(f.app, "select count(*) from " + n.emails), kP.size() - i);
    }
    ASSERT_EQ(notices.size(), kP.size()); // the confirmations
    // The counted confirmations are removed so that the check at the end speaks for the last
    // search alone.
    notices.clear();
    f.app.prevWin.clear();
    EXPECT_EQ(search(search::FieldSubject, QString()), QList<qint64>{kept});
    // The kept row has no attachment, so a count of 0 means that each deletion took the
    // attachments of its message along.
    EXPECT_EQ(count(f.app, "select count(*) from " + n.attachments), 0);
    EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();
    expectMode(f.app);
}

// Takes the mailbox names from the archive through the settings grid into retention overrides and
// lets an archive run act on them. A name altered anywhere on this way would delete the wrong
// messages or none.
TEST_P(Reads, SettingsListingsAndGridsCarryPayloadsLiterally)
{
    // The retention grid lists the archive's mailboxes; a keep code on
    // every second payload mailbox deletes exactly those messages.
    auto listing = f.app.execSQL(prefsui::archivedMailboxesStatement(layout() != Layout::Own), QStringLiteral("S"));
    ASSERT_TRUE(listing);
    QStringList archived;
    for (qsizetype r = 0; r < listing->rowCount(); ++r)
        archived << listing->text(r, 0);
    const QList<prefsui::RetentionRow> rows = prefsui::retentionRows({}, archived, {});
    // One row for each payload's mailbox and one for the kept row's. Two names merged or one split
    // would change the number.
    ASSERT_EQ(rows.size(), kP.size() + 1);
    // Two lists side by side: keep[r] belongs to stored[r], and rebuildOverrides needs them in
    // step. The local name hides the fixture's stored() in this test.
    QStringList stored, keep;
    for (const prefsui::RetentionRow &r : rows) {
        stored << r.stored;
        // The grid has its own order, so the payload's index is looked up by name. It stays -1 for
        // the kept mailbox, which then gets no keep code.
        int i = -1;
        for (int k = 0; k < kP.size(); ++k)
            if (mailboxOf(k) == r.stored)
                i = k;
        keep << (i >= 0 && i % 2 == 0 ? QStringLiteral("1D") : QString());
    }
    for (int i = 0; i < kP.size(); ++i)
        EXPECT_TRUE(stored.contains(mailboxOf(i))) << withoutNul(kP[i]).toStdString();

    // The import window's project list shows each project as stored.
    if (layout() == Layout::Own) {
        auto projects = f.app.execSQL(App::projectListStatement(false), QStringLiteral("S"));
        ASSERT_TRUE(projects);
        QStringList listed;
        for (qsizetype r = 0; r < projects->rowCount(); ++r)
            listed << projects->text(r, QStringLiteral("category"));
        // Counting exact matches shows that each project is listed once, neither altered nor
        // merged with one that differs just in case.
        for (const QString &p : kP)
            EXPECT_EQ(listed.count(p), 1) << withoutNul(p).toStdString();
    }
    // Has to come before the retention run, which changes the row counts on purpose.
    expectNothingElseChanged();

    f.app.keepPeriod = 0;
    f.app.mailBoxesBRC = prefsui::rebuildOverrides(stored, keep);
    // Rows without a keep code give no entry, so the even indices remain: 10 of 20 payloads, or 11
    // of 21.
    ASSERT_EQ(f.app.mailBoxesBRC.size(), (kP.size() + 1) / 2);
    f.app.ArchDateFrom = 1;
    f.app.archiveEmails(0);
    EXPECT_TRUE(f.app.archiveError.isEmpty()) << f.app.archiveError.toStdString();
    // Looked up by id, so the result does not depend on how a mailbox name compares: 0 rows for
    // even indices, 1 for odd ones.
    for (int i = 0; i < kP.size(); ++i)
        EXPECT_EQ(count(f.app, QStringLiteral("select count(*) from %1 where %2 = ?").arg(n.emails, n.id), {ids[i]}),
                  i % 2)
            << withoutNul(kP[i]).toStdString();
    // The odd indices and the kept row: 10 + 1 with 20 payloads, and the same with 21. The
    // attachments below come to one less, as the kept row has none.
    EXPECT_EQ(count(f.app, "select count(*) from " + n.emails), kP.size() / 2 + 1) << f.logTexts().join('\n').toStdString();
    EXPECT_EQ(exact(f.app, n.emails, n.mailbox, QStringLiteral("imap://other/Kept")), 1);
    EXPECT_EQ(count(f.app, "select count(*) from " + n.attachments), kP.size() / 2);
    expectMode(f.app);
}

// Types each payload into the three tag boxes of the import window, imports one file and follows
// the new id through the database into the main window's list.
TEST_P(Reads, ImportWindowTagsAndItsHandOverStayLiteral)
{
    QTemporaryDir dir;
    openWindow();
    bool searched = false;
    // Takes the place of the main window's search and just notes the call; the test runs that
    // search itself further down. The function refers to a local variable, so it is taken out
    // again before the test ends.
    wImport::setMainWindowSearch([&] { searched = true; });
    // The tags are columns of the message's own row in one layout and a table of their own in the
    // other, where the id column must be named to fit.
    const QString table = layout() == Layout::Own ? n.emails : QStringLiteral("tags");
    const QString id = layout() == Layout::Own ? n.id : QStringLiteral("`id`");
    const QStringList columns = layout() == Layout::Own
        ? QStringList{"emtag_project", "emtag_keywords", "emtag_note"}
        : QStringList{"project", "keywords", "note"};
    for (int i = 0; i < kP.size(); ++i) {
        SCOPED_TRACE(withoutNul(kP[i]).toStdString());
        const QString path = dir.filePath(QString::number(i) + QStringLiteral(".eml"));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The minute is 10 + i, so the dates differ and stay valid for up to 50 payloads.
        out.write("From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: "
                  + encodedWord(QStringLiteral("imported ") + kP[i]) + "\r\nDate: Mon, 02 Mar 2020 09:"
                  + QByteArray::number(10 + i) + ":30 +0100\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: text/plain; charset=utf-8\r\n\r\nimported\r\n");
        out.close();
        // Set before the window is made, so that it has its file from the start.
        f.app.impeml = {path};
        wImport *imp = wImport::instance();
        ASSERT_TRUE(imp);
        // The project list shows the archive's projects as stored.
        if (layout() == Layout::Own) {
            EXPECT_GE(imp->cbProject()->findText(kP[i], Qt::MatchExactly | Qt::MatchCaseSensitive), 0);
        }
        imp->cbProject()->setEditText(kP[i]);
        imp->tfKeywords()->setText(kP[i]);
        imp->taNote()->setPlainText(kP[i]);
        // What the boxes give back is what the database must hold. Keywords go through the
        // import's own normalising first, so they can differ from the payload.
        const QStringList typed{imp->cbProject()->currentText(), importer::normaliseKeywords(imp->tfKeywords()->text()),
                                imp->taNote()->toPlainText()};
        // Without a NUL, project and note must come back from the boxes unchanged. This ties the
        // expectation to the payload and not just to whatever the widget returned.
        if (!kP[i].contains(QChar(0))) {
            EXPECT_EQ(typed[0], kP[i]);
            EXPECT_EQ(typed[2], kP[i]);
        }
        imp->PushButton1()->click();
        // Must stop the test on failure, because the first entry is read next. The notices say why
        // an import gave no id.
        ASSERT_EQ(f.app.importedIDs.size(), 1) << notices.join('\n').toStdString();
        const qint64 imported = f.app.importedIDs[0].toLongLong();
        for (int c = 0; c < columns.size(); ++c) {
            // Id and text are both bound, and the hex forms compared, so each of the three columns
            // must hold the typed text exactly and on the imported row.
            EXPECT_EQ(count(f.app, QStringLiteral("select count(*) from %1 where %2 = ? and hex(%3) = hex(?)")
                                       .arg(table, id, columns[c]),
                            {imported, typed[c]}),
                      1)
                << columns[c].toStdString();
        }
        imp->PushButton1()->click(); // Done!
        // Carries out the window's deferred deletion now, before the next pass asks for an
        // instance with another file.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(searched);
        // The main window lists exactly the imported message.
        f.app.prevWin.clear();
        // importedIDs still holds the new id, so this lists that message instead of searching by
        // the fields. The check two lines down shows that the list of ids is used up by it.
        w->Search();
        EXPECT_EQ(listed(), QList<qint64>{imported});
        EXPECT_TRUE(f.app.importedIDs.isEmpty());
    }
    wImport::setMainWindowSearch(nullptr);
    // Archived, imported and kept rows: 20 + 20 + 1 = 41 with 20 payloads. No import may be taken
    // for a duplicate of an archived message.
    EXPECT_EQ(count(f.app, "select count(*) from " + n.emails), 2 * kP.size() + 1);
    EXPECT_EQ(exact(f.app, n.emails, n.mailbox, QStringLiteral("imap://other/Kept")), 1);
    EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();
    expectMode(f.app);
}

// One layout in four modes. The class has a single test of its own and does not repeat those of
// Reads.
INSTANTIATE_TEST_SUITE_P(Modes, ThreeByteReads,
                         ::testing::Combine(::testing::Values(Layout::MailSteward), allModes()), modeName);

// Five tests in two layouts and four modes make 40 runs, each with a database and an archive run
// of its own from SetUp.
INSTANTIATE_TEST_SUITE_P(Modes, Reads,
                         ::testing::Combine(::testing::Values(Layout::Own, Layout::MailSteward), allModes()),
                         modeName);
