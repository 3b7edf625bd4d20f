// Retention over whole runs, in each kind of table: which mailboxes an
// override reaches, and that the too-old test and the deletion agree on it.
#include "run_fixture.h"

#include <QMap>

using namespace runtest;
using archivefixture::Layout;

namespace {

// The account prefix ends in a slash, so the tests can name mailboxes in short form: runAll() puts
// it before each override, and counts() cuts its length off again.
const QString kAccount = QStringLiteral("imap://me@example.test/");
// The names are near misses of one another. Workshop begins like Work but is not inside it, axb
// matches a_b if the underscore is taken as a LIKE wildcard, and Archive/INBOX ends in INBOX. The
// order is the one counts() prints.
const QStringList kBoxes{QStringLiteral("Work"),    QStringLiteral("Workshop"), QStringLiteral("Work/Sub"),
                         QStringLiteral("a_b"),     QStringLiteral("axb"),      QStringLiteral("INBOX"),
                         QStringLiteral("Archive/INBOX")};
// Each mailbox holds one message of each age, in days: 6 months keep 1,
// a year 2, two years 3, three years 4, five years 5, no period all 6.
const int kAges[] = {30, 200, 500, 900, 1300, 2100};

// Each test gets one fixture for its table layout. writeStore() fills the store, runAll() archives
// from it, and the results are read back from two sides: counts() asks the tables,
// deletedByLastRun() the log.
class Retention : public ::testing::TestWithParam<Layout>
{
protected:
    bool mailSteward() const { return archivefixture::isMailSteward(GetParam()); }

    // Writes 42 messages, six ages in each of seven mailboxes. The dates are counted back from
    // now, so an age lies on the same side of a period on whatever day the test runs.
    bool writeStore()
    {
        mailstore::StoreWriter w(f.app.homeFolder.chopped(1));
        if (!w.create())
            return false;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (const QString &b : kBoxes) {
            w.addMailbox(kAccount + b);
            for (int age : kAges) {
                const QByteArray subject = (b + QStringLiteral(" %1").arg(age)).toUtf8();
                // A negative result is a failed write. Going on would leave a mailbox short and
                // make the expected counts wrong.
                if (w.addMessage(message(kAccount + b, now - age * 86400LL, QString::fromUtf8(subject),
                                         simpleMime(subject, "x")))
                    < 0)
                    return false;
            }
        }
        return w.close();
    }

    // Messages per mailbox ("Work 2, Workshop 6, ..."), in kBoxes order.
    QString counts() const
    {
        // A mailbox without messages has no group in the answer, so it is missing from the map
        // below and gets its "0" from the default value.
        const QString q = mailSteward() ? QStringLiteral("select mailbox, count(*) from email group by mailbox")
                                        : QStringLiteral("select emmailbox, count(*) from brc_emails group by emmailbox");
        QMap<QString, QString> n;
        // The answer has one line for each mailbox, name and count parted by a tab.
        for (const QString &line : f.sql(q).trimmed().split(u'\n', Qt::SkipEmptyParts))
            n[line.section(u'\t', 0, 0).mid(kAccount.size())] = line.section(u'\t', 1, 1);
        QStringList out;
        for (const QString &b : kBoxes)
            out << b + u' ' + n.value(b, QStringLiteral("0"));
        return out.join(QStringLiteral(", "));
    }

    // A run over the whole store, whatever the record says.
    void runAll(const QStringList &overrides, qint64 keepYears)
    {
        // The cases share one app object, so overrides left from the run before would still apply.
        f.app.mailBoxesBRC.clear();
        for (const QString &o : overrides)
            f.app.mailBoxesBRC << kAccount + o;
        f.app.keepPeriod = keepYears;
        f.app.keepPeriodUnit = 3;
        // Without a set start the run would begin at the newest archived date and skip the older
        // messages.
        f.app.ArchDateFrom = 1;
        f.app.ArchDateTo = 0;
        f.app.archiveEmails(0);
    }

    // What the last run's deletion said of all it deleted.
    qint64 deletedByLastRun() const
    {
        const QStringList log = f.logTexts();
        const qsizetype start = log.lastIndexOf(QStringLiteral(" : Start deleting old emails."));
        qint64 n = 0;
        // One run may log two such lines, one for the overrides and one for the default period, so
        // they are added up. The number is the last word: "deleted: 6" gives 6.
        for (const QString &l : log.mid(start))
            if (l.startsWith(QStringLiteral(" : Number of old emails deleted: ")))
                n += l.section(u' ', -1).toLongLong();
        return n;
    }

    RunFixture f{GetParam()};
};

} // namespace

// Each case runs three times: into empty tables, again without any period to fill them, then with
// the periods once more so that the deletion has work to do.
TEST_P(Retention, AnOverrideCoversItsMailboxAndThoseInsideItOnly)
{
    ASSERT_TRUE(f.db->ok());
    ASSERT_TRUE(writeStore());
    const struct
    {
        const char *name;
        // The order written here does not decide between two overrides. The run sorts them in
        // descending order, and "{" sorts after "/", so "Work{~}2Y" comes before "Work/Sub{~}6M".
        QStringList overrides;
        // The default period in years. 0 sets none, so mailboxes without an override keep all 6.
        qint64 keepYears;
        QString kept;
    } cases[] = {
        {"Work's override, not Workshop's", {"Work{~}1Y"}, 0,
         "Work 2, Workshop 6, Work/Sub 2, a_b 6, axb 6, INBOX 6, Archive/INBOX 6"},
        {"each its own", {"Work{~}1Y", "Workshop{~}3Y"}, 0,
         "Work 2, Workshop 4, Work/Sub 2, a_b 6, axb 6, INBOX 6, Archive/INBOX 6"},
        {"an underscore is no wildcard", {"a_b{~}2Y"}, 0,
         "Work 6, Workshop 6, Work/Sub 6, a_b 3, axb 6, INBOX 6, Archive/INBOX 6"},
        {"INBOX is not Archive/INBOX", {"INBOX{~}6M"}, 5,
         "Work 5, Workshop 5, Work/Sub 5, a_b 5, axb 5, INBOX 1, Archive/INBOX 5"},
        {"the default for the mailboxes no override covers", {"Work{~}5Y"}, 2,
         "Work 5, Workshop 3, Work/Sub 5, a_b 3, axb 3, INBOX 3, Archive/INBOX 3"},
        {"a count of 0 keeps for ever", {"Work{~}0Y"}, 2,
         "Work 6, Workshop 3, Work/Sub 6, a_b 3, axb 3, INBOX 3, Archive/INBOX 3"},
        {"of two that cover a mailbox the first in order", {"Work/Sub{~}6M", "Work{~}2Y"}, 0,
         "Work 3, Workshop 6, Work/Sub 3, a_b 6, axb 6, INBOX 6, Archive/INBOX 6"},
    };
    const QString all = QStringLiteral("Work 6, Workshop 6, Work/Sub 6, a_b 6, axb 6, INBOX 6, Archive/INBOX 6");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        f.sql(mailSteward() ? QStringLiteral("delete from email; delete from origemail; delete from attachments")
                            : QStringLiteral("delete from brc_emails; delete from brc_attachments"));
        // Into an empty archive: what the too-old test lets in, the deletion keeps.
        runAll(c.overrides, c.keepYears);
        EXPECT_EQ(counts(), c.kept);
        EXPECT_EQ(deletedByLastRun(), 0) << f.logTexts().join(u'\n').toStdString();
        // All archived, then the deletion alone.
        runAll({}, 0);
        // The deletion can be judged only if every message is there first, hence the assert.
        ASSERT_EQ(counts(), all);
        runAll(c.overrides, c.keepYears);
        EXPECT_EQ(counts(), c.kept);
    }
    // Each override names its mailboxes and what it deleted.
    const QString work = QStringLiteral(" : Deleted from ") + kAccount + QStringLiteral("Work and ");
    // The filter text goes on with " and " right after Work, so lines about Work/Sub or Workshop
    // do not match. The last match belongs to the last case.
    const QString last = f.logTexts().filter(work).constLast();
    EXPECT_TRUE(last.startsWith(work + QStringLiteral("the mailboxes inside it (2Y, sent before ")))
        << last.toStdString();
    // Two years leave out the ages 900, 1300 and 2100: three messages in Work and three in
    // Work/Sub, 6 in all.
    EXPECT_TRUE(last.endsWith(QStringLiteral("): 6"))) << last.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Layouts, Retention, runtest::kAllLayouts, runtest::layoutName);
