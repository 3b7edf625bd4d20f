// Where a timed run's time frame starts, when the archive holds mail that
// this computer's runs did not store: an import's, another client's. Every
// message of the store must be archived, once, in each kind of table.
#include <QElapsedTimer>
#include <QThread>

#include "import/import_commands.h"
#include "import/import_run.h"
#include "two_clients.h"

using namespace runtest;
using archivefixture::Layout;

namespace {

const qint64 T2019 = QDateTime(QDate(2019, 1, 1), QTime(9, 0, 0)).toSecsSinceEpoch();
constexpr int kStore = 120; // one message every 15 days: 2019 to 2023

class TimeFrame : public ::testing::TestWithParam<Layout>
{
protected:
    bool mailSteward() const { return archivefixture::isMailSteward(GetParam()); }
    QString table() const { return mailSteward() ? QStringLiteral("email") : QStringLiteral("brc_emails"); }
    QString subjectColumn() const { return mailSteward() ? QStringLiteral("subj_fld") : QStringLiteral("emsubject"); }

    bool writeStore()
    {
        QList<mailstore::StoreMessage> msgs;
        for (int k = 0; k < kStore; ++k) {
            const QByteArray subject = "store " + QByteArray::number(k);
            msgs << message(k % 2 ? kWork : kInbox, T2019 + k * 15 * 86400LL, QString::fromLatin1(subject),
                            simpleMime(subject, "x"));
        }
        return f.writeStore(msgs);
    }
    // Imports one message file dated 2025-06-01 into the archive app points at.
    QString importNewer()
    {
        const QString path = emls.filePath(QStringLiteral("newer.eml"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the file");
        file.write("Date: Sun, 01 Jun 2025 10:00:00 +0000\r\n" + simpleMime("imported", "x"));
        file.close();
        f.app.MySQLOpen();
        if (!f.app.errMsg.isEmpty())
            return f.app.errMsg;
        importer::ImportRun run(f.app);
        const importer::Summary s = run.run({path}, {});
        return s.imported == 1 ? QString() : QStringLiteral("not imported: ") + importer::failureText(s);
    }
    // Store messages in the archive, each counted once; and the copies.
    QString stored(const archivefixture::ArchiveDb &db) const
    {
        return db
            .sql(QStringLiteral("select count(distinct %1), count(*) from %2 where %1 like 'store %'")
                     .arg(subjectColumn(), table()))
            .trimmed();
    }

    RunFixture f{GetParam()};
    QTemporaryDir emls;
};

} // namespace

TEST_P(TimeFrame, AnImportOfNewerMailDoesNotMoveTheStart)
{
    ASSERT_TRUE(f.db->ok());
    ASSERT_TRUE(writeStore());
    const QString all = QStringLiteral("%1\t%1").arg(kStore);

    // A new archive, an import, then the first timed run of this computer.
    ASSERT_EQ(importNewer(), QString());
    f.timedRun();
    EXPECT_EQ(stored(*f.db), all) << f.logTexts().join(u'\n').toStdString();
    EXPECT_EQ(f.app.archiveMissed, 0);

    // The same on another, new archive, with this computer's record of the
    // first one: its end is later than anything in the new archive but the
    // import.
    f.app.MySQLClose();
    archivefixture::ArchiveDb second(f.app, GetParam(), QStringLiteral("arc2"));
    ASSERT_TRUE(second.ok());
    ASSERT_EQ(importNewer(), QString());
    f.timedRun();
    EXPECT_EQ(stored(second), all) << f.logTexts().join(u'\n').toStdString();
    f.app.MySQLClose();
    f.db->configure(f.app);
}

// Client B, whose store holds newer mail, archives before or while client A
// does; the mail they share is the first half of A's.
TEST_P(TimeFrame, AnotherClientsNewerMailDoesNotMoveTheStart)
{
    ASSERT_TRUE(f.db->ok());
    QList<int> ofA, ofB;
    for (int k = 0; k < 300; ++k) {
        ofA << k;
        ofB << k + 150;
    }
    int parts = 0;
    for (int k = 0; k < 450; ++k)
        parts += twoclients::rawOf(k).contains("attachment") ? 1 : 0;
    const QString eachOnce = QStringLiteral("450\t450\t%1\t0").arg(parts);
    for (const bool overlapping : {false, true}) {
        SCOPED_TRACE(overlapping ? "while the other runs" : "one after the other");
        f.sql(mailSteward() ? QStringLiteral("delete from email; delete from origemail; delete from attachments")
                            : QStringLiteral("delete from brc_emails; delete from brc_attachments"));
        twoclients::Client a(f.db->server(), f.db->name(), mailSteward()), b(f.db->server(), f.db->name(), mailSteward());
        ASSERT_TRUE(a.writeStore(ofA));
        ASSERT_TRUE(b.writeStore(ofB));
        b.start({QStringLiteral("timed")});
        if (overlapping) {
            // A starts once B has committed some of its mail.
            QElapsedTimer clock;
            clock.start();
            while (f.scalar(QStringLiteral("select count(*) from ") + table()) == QStringLiteral("0")
                   && clock.elapsed() < 30000)
                QThread::msleep(10);
        } else {
            ASSERT_TRUE(b.finished()) << b.log().toStdString();
        }
        a.start({QStringLiteral("timed")});
        EXPECT_TRUE(a.finished()) << a.log().toStdString();
        if (overlapping) {
            EXPECT_TRUE(b.finished()) << b.log().toStdString();
        }
        EXPECT_EQ(twoclients::contents(*f.db, mailSteward()), eachOnce) << a.log().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, TimeFrame, runtest::kAllLayouts, runtest::layoutName);
