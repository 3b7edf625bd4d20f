// One message that reaches the archive both ways -- archived from the mail
// client's store and imported from its .eml file, in either order -- is
// stored once, on a machine in a half-hour zone, from senders in every kind
// of zone, across midnight, with folded subjects and names that need
// quotes; two messages whose times differ by seconds or a minute stay two.
#include <QDirIterator>
#include <QTemporaryDir>

#include <ctime>

#include "import/import_run.h"
#include "mailstore/eml_corpus.h"
#include "mailstore/eml_folder.h"
#include "run_fixture.h"

using namespace runtest;
using archivefixture::Layout;

namespace {

constexpr int kCorpus = 300;

// This process's time zone for the life of the object.
class Zone
{
public:
    explicit Zone(const char *tz) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", tz);
        tzset();
    }
    ~Zone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

class TwoPaths : public ::testing::TestWithParam<Layout>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(f.db->ok());
        const mailstore::EmlCorpusResult c = mailstore::writeEmlCorpus(emls.path(), kCorpus, 23);
        ASSERT_TRUE(c.ok) << c.error.toStdString();
        QDirIterator it(emls.path(), {QStringLiteral("*.eml")}, QDir::Files);
        while (it.hasNext())
            files << it.next();
        files.sort();
        ASSERT_EQ(files.size(), kCorpus);
    }
    bool mailSteward() const { return archivefixture::isMailSteward(GetParam()); }
    QString stored() const { return f.scalar(mailSteward() ? "select count(*) from email" : "select count(*) from brc_emails"); }

    // The store as the mail client keeps these files (make-mailstore --eml).
    void writeStore()
    {
        mailstore::StoreWriter w(f.app.homeFolder.chopped(1));
        ASSERT_TRUE(w.create()) << w.error().toStdString();
        const mailstore::EmlFolderResult r = mailstore::addEmlFolder(w, emls.path());
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        ASSERT_EQ(r.messages, kCorpus) << r.warnings.join(u'\n').toStdString();
        ASSERT_TRUE(w.close());
    }
    QString archive()
    {
        f.app.ArchDateFrom = 1;
        f.app.ArchDateTo = QDateTime(QDate(2030, 1, 1), QTime(0, 0)).toSecsSinceEpoch();
        f.app.archiveEmails(0);
        const QStringList lines = f.logTexts();
        return lines.mid(lines.lastIndexOf(" : Begin timed archiving.")).join(u'\n');
    }
    importer::Summary import()
    {
        f.app.MySQLOpen();
        EXPECT_TRUE(f.app.errMsg.isEmpty()) << f.app.errMsg.toStdString();
        importer::ImportRun run(f.app);
        return run.run(files, {});
    }

    RunFixture f{GetParam()};
    QTemporaryDir emls;
    QStringList files;
};

QString counts(int fresh, int dups, int moved)
{
    return QStringLiteral(" : %1 new / %2 duplicates (%3 updates) / 0 too old.").arg(fresh).arg(dups).arg(moved);
}

} // namespace

TEST_P(TwoPaths, ArchivedThenImported)
{
    const Zone india("Asia/Kolkata");
    writeStore();
    const QString log = archive();
    ASSERT_TRUE(log.contains(counts(kCorpus, 0, 0))) << log.toStdString();
    ASSERT_EQ(stored(), QString::number(kCorpus));

    const importer::Summary s = import();
    EXPECT_EQ(s.imported, 0);
    EXPECT_EQ(s.duplicates, kCorpus);
    EXPECT_TRUE(s.failures.isEmpty()) << importer::failureText(s).toStdString();
    EXPECT_EQ(stored(), QString::number(kCorpus));
}

TEST_P(TwoPaths, ImportedThenArchived)
{
    const Zone newfoundland("America/St_Johns");
    const importer::Summary s = import();
    ASSERT_EQ(s.imported, kCorpus) << importer::failureText(s).toStdString();
    writeStore();
    // Found in the import's forms, and moved from "Import" to the mailbox.
    const QString log = archive();
    EXPECT_TRUE(log.contains(counts(0, kCorpus, kCorpus))) << log.toStdString();
    EXPECT_EQ(stored(), QString::number(kCorpus));
}

INSTANTIATE_TEST_SUITE_P(Layouts, TwoPaths, runtest::kAllLayouts, runtest::layoutName);
