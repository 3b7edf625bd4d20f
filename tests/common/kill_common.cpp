/*
 * Supplies numbered test messages and measures how completely they reached the archive. A message
 * k carries the subject "kill k", and the queries find the messages again by that prefix, so the
 * subject format and the SQL patterns must change together. The number of attachments, two, is
 * likewise built into rawOf, whole, expectOnlyWholeMessages and the queries. The row from contents
 * goes to expectOnlyWholeMessages or is compared with whole, while partialIds names the single
 * messages that are incomplete. The slow extractor script and the printed seed help to spread the
 * kill moments and to repeat them.
 */
#include "common/kill_common.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>

#include "common/archive_fixture.h"

namespace killtest {

QByteArray subjectOf(int k) { return "kill " + QByteArray::number(k); }

// Messages differ in subject and body number; date, addresses and both attachments stay the same.
// Lines end in CRLF as mail requires, and the closing "--KK--" ends the last part.
QByteArray rawOf(int k)
{
    return "From: a@example.test\r\nTo: b@example.test\r\nSubject: " + subjectOf(k)
        + "\r\nDate: Sat, 01 Jun 2024 08:00:00 +0000\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=\"KK\"\r\n\r\n--KK\r\nContent-Type: text/plain\r\n\r\nbody "
        + QByteArray::number(k) + "\r\n--KK\r\nContent-Type: application/pdf\r\n"
          "Content-Disposition: attachment; filename=\"one.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + QByteArray("%PDF-1.4 one").toBase64() + "\r\n--KK\r\nContent-Type: application/pdf\r\n"
          "Content-Disposition: attachment; filename=\"two.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + QByteArray("%PDF-1.4 two").toBase64() + "\r\n--KK--\r\n";
}

// Both layouts return one row with the same six columns, so the checks need not know the layout.
// Joins count rows, so a source stored twice raises the third number above the first. The last
// column counts rows whose message is gone, whatever its subject was; in the own layout the source
// sits in the message row, so only attachments can be left over there. An empty email table gives
// 0 for the sum through coalesce, not null.
QString contents(const archivefixture::ArchiveDb &db, bool mailSteward)
{
    return db.sql(mailSteward
                      ? QStringLiteral(
                            "select (select count(*) from email where subj_fld like 'kill %'), "
                            "(select count(distinct subj_fld) from email where subj_fld like 'kill %'), "
                            "(select count(*) from email e join origemail o on o.id = e.id where e.subj_fld like 'kill %'), "
                            "(select count(*) from attachments a join email e on e.id = a.id where e.subj_fld like 'kill %'), "
                            "(select coalesce(sum(numAttach), 0) from email where subj_fld like 'kill %'), "
                            "(select count(*) from attachments a left join email e on e.id = a.id where e.id is null) "
                            "+ (select count(*) from origemail o left join email e on e.id = o.id where e.id is null)")
                      : QStringLiteral(
                            "select (select count(*) from brc_emails where emsubject like 'kill %'), "
                            "(select count(distinct emsubject) from brc_emails where emsubject like 'kill %'), "
                            "(select count(*) from brc_emails where emsubject like 'kill %' and emoriginal <> ''), "
                            "(select count(*) from brc_attachments a join brc_emails e on e.emid = a.atemid "
                            "where e.emsubject like 'kill %'), "
                            "(select count(*) * 2 from brc_emails where emsubject like 'kill %'), "
                            "(select count(*) from brc_attachments a left join brc_emails e on e.emid = a.atemid "
                            "where e.emid is null)"))
        .trimmed();
}

// For n = 3 the result is "3\t3\t3\t6\t6\t0", in the column order of contents.
QString whole(int n)
{
    const QString m = QString::number(n), p = QString::number(2 * n);
    return QStringList{m, m, m, p, p, QStringLiteral("0")}.join(u'\t');
}

// Checks the counts against each other, not against an expected number of messages: six zeros pass
// as well. Compare with whole(n) where the number matters.
void expectOnlyWholeMessages(const QString &c)
{
    const QStringList v = c.split(u'\t');
    // The assertion returns from this function, so the indexes below are not reached when the text
    // lacks six columns, as an error message would.
    ASSERT_EQ(v.size(), 6) << c.toStdString();
    EXPECT_EQ(v[0], v[1]) << c.toStdString();
    EXPECT_EQ(v[0], v[2]) << c.toStdString();
    EXPECT_EQ(v[3], v[4]) << c.toStdString();
    EXPECT_EQ(v[3].toInt(), 2 * v[0].toInt()) << c.toStdString();
    EXPECT_EQ(v[5], QStringLiteral("0")) << c.toStdString();
}

// Looks at every message by itself, where contents gives totals. The test is "not two", so a
// message with three parts is listed too, and in the MailSteward layout a numAttach other than 2
// is enough.
QList<qint64> partialIds(const archivefixture::ArchiveDb &db, bool mailSteward)
{
    const QString r = db.sql(
        mailSteward ? QStringLiteral("select e.id from email e where e.subj_fld like 'kill %' and "
                                     "(not exists (select 1 from origemail o where o.id = e.id) or e.numAttach <> 2 "
                                     "or (select count(*) from attachments a where a.id = e.id) <> 2) order by e.id")
                    : QStringLiteral("select e.emid from brc_emails e where e.emsubject like 'kill %' and "
                                     "(e.emoriginal = '' or (select count(*) from brc_attachments a "
                                     "where a.atemid = e.emid) <> 2) order by e.emid"));
    // Without this check the error text would be parsed as ids, and toLongLong would turn it into
    // 0.
    if (r.startsWith(QLatin1String("ERROR"))) {
        ADD_FAILURE() << r.toStdString();
        return {};
    }
    QList<qint64> ids;
    for (const QString &line : r.split(u'\n', Qt::SkipEmptyParts))
        ids << line.trimmed().toLongLong();
    return ids;
}

// The script ignores its arguments and input, sleeps for 0.02 seconds and prints a fixed text. The
// directory must exist already, as QFile does not create it. After a failed open the path is still
// returned, but the test is marked as failed.
QString slowTika(const QString &dir)
{
    const QString path = dir + QStringLiteral("/tika");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "cannot write the Tika stand-in " << path.toStdString();
        return path;
    }
    f.write("#!/bin/sh\nsleep 0.02\necho extracted text\n");
    // Closed before it is used, since Linux refuses to execute a file that is still open for
    // writing.
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

quint32 seed(const char *variable)
{
    // Read as unsigned: half the seeds printed lie above the range of an int.
    const quint32 s = qEnvironmentVariableIsSet(variable) ? qgetenv(variable).trimmed().toUInt()
                                                          : QRandomGenerator::global()->generate();
    // The form NAME=number can be put in front of the next test command to repeat the run. A set
    // variable that is not a number gives 0.
    std::printf("%s=%u\n", variable, s);
    return s;
}

} // namespace killtest
