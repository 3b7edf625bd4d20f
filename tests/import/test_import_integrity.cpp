// Imports whose batch the server takes back while the connection stays
// alive: nothing of it counts or is handed over, and the next import
// stores it.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/App.h"
#include "archive_db/archive_connection.h"
#include "archive_db/archive_writer.h"
#include "common/archive_fixture.h"
#include "import/import_run.h"

using archivefixture::ArchiveDb;
using archivefixture::Layout;

namespace {

// The QFile destructor closes the file on return, which flushes the bytes, so the import that
// opens the path later sees the whole message.
QString writeEml(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// The multipart form carries a small attachment, so that message has more to store than the plain
// one. The subject goes in as raw bytes, without header encoding.
QByteArray eml(const QByteArray &subject, bool withPart)
{
    QByteArray head = "From: Ann <ann@example.org>\nTo: bob@example.org\nSubject: " + subject
        + "\nDate: Sat, 07 Mar 2020 11:00:00 +0000\nMIME-Version: 1.0\n";
    if (!withPart)
        return head + "Content-Type: text/plain\n\nbody\n";
    return head + "Content-Type: multipart/mixed; boundary=\"BB\"\n\n--BB\nContent-Type: text/plain\n\nbody\n"
           "--BB\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"a.bin\"\n\n"
           "data\n--BB--\n";
}

class ImportLostBatch : public ::testing::TestWithParam<Layout>
{
};

} // namespace

namespace {

// Two files imported while a second session makes the import a deadlock
// victim at every nth first row (each deadlock ends the one before).
struct DeadlockedImport
{
    DeadlockedImport(Layout layout, int every, int times)
        : db(app, layout, QStringLiteral("implost")), table(archivefixture::isMailSteward(layout) ? "email" : "brc_emails")
    {
        // A constructor can't use ASSERT_*, so it just stops here, and each test asserts db.ok()
        // before it looks at the results.
        if (!db.ok())
            return;
        files = {writeEml(dir, "a.eml", eml("first", false)), writeEml(dir, "b.eml", eml("second", true))};
        auto observer = std::make_shared<archivedb::WriterObserver>();
        observer->firstRow = [this, every, times](qint64 id) {
            // The count goes up on every call, because the increment comes first in the condition.
            // With every = 2 and times = 1, row 2 gives 2 / 2 = 1 and starts a deadlock, while row
            // 4 gives 4 / 2 = 2 and passes untouched.
            if (++rows % every == 0 && rows / every <= times) {
                db.endDeadlock();
                db.startDeadlock(db.partLocks(id), db.waitForMessage(id));
            }
        };
        app.writerObserver = observer;
        app.MySQLOpen();
        {
            importer::ImportRun run(app);
            s = run.run(files, {});
        }
        // The callback ends a deadlock only when it starts the next one, so the last one is still
        // open here.
        db.endDeadlock();
        // The callback holds this and would go on counting rows. Without the reset, a later import
        // through the same app could be made a victim again.
        app.writerObserver.reset();
    }
    QString stored() const { return db.scalar("select count(*) from " + table); }

    // Declaration order matters: db is built from app, so app must come first, and it is destroyed
    // after db.
    App app;
    ArchiveDb db;
    QString table;
    QTemporaryDir dir;
    QStringList files;
    int rows = 0;
    importer::Summary s;
};

} // namespace

TEST_P(ImportLostBatch, ADeadlockedBatchIsImportedAgainAtOnce)
{
    // The first attempt reaches b.eml as row 2 and loses the batch, a.eml included. The repeat
    // uses rows 3 and 4, past the limit of one deadlock, so both files go in.
    DeadlockedImport d(GetParam(), 2, 1);
    ASSERT_TRUE(d.db.ok());
    EXPECT_EQ(d.s.conflicts, 1);
    EXPECT_EQ(d.s.imported, 2);
    EXPECT_EQ(d.s.ids.size(), 2);
    EXPECT_TRUE(d.s.failures.isEmpty()) << importer::failureText(d.s).toStdString();
    EXPECT_EQ(d.stored(), "2");
}

TEST_P(ImportLostBatch, ADeadlockTakesTheWholeBatchBackAndTheNextImportStoresIt)
{
    // Taken back on every attempt: its files are listed as not imported.
    DeadlockedImport d(GetParam(), 2, 100);
    ASSERT_TRUE(d.db.ok());
    const importer::Summary &s = d.s;
    // Four conflicts are far below the 100 the fixture would cause, so it is the import that gives
    // up, not the deadlocks that run out.
    EXPECT_EQ(s.conflicts, 4);
    EXPECT_EQ(s.imported, 0);
    EXPECT_TRUE(s.ids.isEmpty());
    ASSERT_EQ(s.failures.size(), 2);
    // Only the second message meets the deadlock, but the first was in the same batch and must
    // report the same reason.
    EXPECT_TRUE(s.failures[0].reason.contains("Deadlock") && s.failures[1].reason.contains("Deadlock"))
        << s.failures[0].reason.toStdString() << " / " << s.failures[1].reason.toStdString();
    EXPECT_EQ(d.stored(), "0");

    // The observer is gone by now and d still owns the temporary directory, so the same paths
    // import undisturbed.
    importer::ImportRun again(d.app);
    const importer::Summary next = again.run(d.files, {});
    EXPECT_EQ(next.imported, 2);
    EXPECT_TRUE(next.failures.isEmpty());
    EXPECT_EQ(d.stored(), "2");
}

TEST_P(ImportLostBatch, ASessionLostAtTheDuplicateCheckTakesTheBatchBack)
{
    // The session dies after the first file's rows; the second file's check
    // (a day not read yet) is the first to fail.
    App app;
    ArchiveDb db(app, GetParam(), QStringLiteral("implost"));
    ASSERT_TRUE(db.ok());
    QTemporaryDir dir;
    QByteArray later = eml("second", false);
    // The other date puts the second message on a day of its own, so its check has to ask the
    // server and meets the dead session.
    later.replace("07 Mar 2020", "07 Apr 2020");
    const QStringList files{writeEml(dir, "a.eml", eml("first", false)), writeEml(dir, "b.eml", later)};
    auto observer = std::make_shared<archivedb::WriterObserver>();
    int stored = 0;
    observer->stored = [&](qint64) {
        // Only the first stored message triggers the kill; messages stored after it leave the
        // connection alone. The expectation on the reply matters, since a kill that failed would
        // leave no lost session to test.
        if (++stored == 1) {
            EXPECT_FALSE(db.sql(QString("kill %1").arg(app.dbConnectionBR->connectionId())).startsWith("ERROR"));
        }
    };
    app.writerObserver = observer;
    app.MySQLOpen();
    importer::Summary s;
    {
        importer::ImportRun run(app);
        s = run.run(files, {});
    }
    const QString table = archivefixture::isMailSteward(GetParam()) ? "email" : "brc_emails";
    // The server rolls back the open transaction of a killed session, so the first file's rows
    // must be gone too.
    EXPECT_EQ(db.scalar("select count(*) from " + table), "0");
    EXPECT_EQ(s.imported, 0);
    EXPECT_TRUE(s.ids.isEmpty());
    ASSERT_EQ(s.failures.size(), 2) << importer::failureText(s).toStdString();
    // Failures stand in the order they were recorded, not in file order.
    EXPECT_EQ(s.failures[0].path, files[1]); // its check failed
    EXPECT_EQ(s.failures[1].path, files[0]); // its batch was lost
}

// The MyISAM layout can't join these tests: its tables have no transactions, so a batch could not
// be rolled back.
INSTANTIATE_TEST_SUITE_P(Layouts, ImportLostBatch, ::testing::Values(Layout::Own, Layout::MailSteward));

TEST(ImportIntegrity, MailStewardTablesOfItsOwnProgramFindTheirMessagesAgain)
{
    // 3-byte utf8 and MyISAM: emoji are replaced, a long subject cut, and
    // both checked as stored (the check used to fail on every such message).
    App app;
    ArchiveDb db(app, Layout::MailStewardUtf8MyISAM, QStringLiteral("impmb3"));
    ASSERT_TRUE(db.ok());
    QTemporaryDir dir;
    // The last four bytes are one emoji, which needs 4 bytes in UTF-8 and so doesn't fit a 3-byte
    // utf8 column.
    const QByteArray party = "party \xF0\x9F\x8E\x89";
    const QStringList files{
        writeEml(dir, "e.eml",
                 "From: " + party + " <ann@example.org>\nTo: " + party + " <bob@example.org>\nSubject: " + party
                     + "\nDate: Sat, 07 Mar 2020 11:00:00 +0000\nContent-Type: text/plain; charset=utf-8\n\nbody\n"),
        writeEml(dir, "l.eml",
                 "From: ann@example.org\nTo: bob@example.org\nSubject: " + QByteArray(300, 'x')
                     + "\nDate: Sat, 07 Mar 2020 12:00:00 +0000\n\nbody\n")};
    app.MySQLOpen();
    ASSERT_TRUE(app.dbConnectionBR->isOpen());
    importer::Summary first;
    {
        importer::ImportRun run(app);
        first = run.run(files, {});
    }
    EXPECT_EQ(first.imported, 2);
    EXPECT_TRUE(first.failures.isEmpty()) << (first.failures.isEmpty() ? "" : first.failures[0].reason.toStdString());
    // EF BF BD is U+FFFD, the replacement character: one stands in for the whole emoji, not one
    // for each byte.
    EXPECT_EQ(db.scalar("select count(*) from email where subj_fld = 'party \xEF\xBF\xBD'"), "1");
    // The 300-character subject is cut to 255. The other subject has only 7 characters, so the
    // maximum comes from the long one.
    EXPECT_EQ(db.scalar("select max(char_length(subj_fld)) from email"), "255");
    importer::ImportRun again(app);
    const importer::Summary next = again.run(files, {});
    EXPECT_EQ(next.imported, 0);
    EXPECT_EQ(next.duplicates, 2);
    // A duplicate reports the id of the message already stored, so both runs give the same list in
    // the same order.
    EXPECT_EQ(next.ids, first.ids);
}

TEST(ImportIntegrity, ASourceThatIsNotUtf8IsGivenBackByteForByte)
{
    App app;
    ArchiveDb db(app, Layout::Own, QStringLiteral("impraw"));
    ASSERT_TRUE(db.ok());
    QTemporaryDir dir;
    // E9, E0 and 81 are not valid UTF-8 where they stand, so decoding the source as UTF-8 and
    // encoding it again would change it. The E9 in the subject also lies outside the part the
    // charset applies to.
    const QByteArray raw = "From: a@example.org\nSubject: caf\xE9\nDate: Sat, 07 Mar 2020 11:00:00 +0000\n"
                           "Content-Type: text/plain; charset=iso-8859-1\n\nd\xE9j\xE0 vu \x81\n";
    const QStringList files{writeEml(dir, "latin.eml", raw)};
    app.MySQLOpen();
    importer::ImportRun run(app);
    const importer::Summary s = run.run(files, {});
    // This has to be an ASSERT, because ids[0] is read below.
    ASSERT_EQ(s.ids.size(), 1);
    QString error;
    EXPECT_EQ(archivedb::originalBytes(*app.dbConnectionBR, archivedb::Layout::Own, s.ids[0].toLongLong(), &error), raw)
        << error.toStdString();
}
