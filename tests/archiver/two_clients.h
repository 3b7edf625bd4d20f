// Two copies of the program writing one archive at the same moment, each
// tools/archive-once in a home of its own with a store (or message files)
// of its own; the messages they share come first for both.
#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "archiver/run_fixture.h"
#include "mailstore/eml_folder.h"

namespace twoclients {

using runtest::kInbox;

// Message k is dated T0 + 60 * k, one minute after the one before, by writeStore() and writeEmls()
// alike, so a shared message has the same time for both clients.
inline const qint64 T0 = QDateTime(QDate(2024, 5, 1), QTime(9, 0, 0)).toSecsSinceEpoch();
// Client A has messages 0..499, client B 0..249 and 500..749: both begin
// with the ones they share, at the same moment.
constexpr int kEach = 500, kShared = 250;
inline QList<int> messagesOf(bool second)
{
    QList<int> out;
    // For the second client 249 stays 249, but 250 becomes 500 and 499 becomes 749, so beyond the
    // first kShared messages the two lists have nothing in common.
    for (int k = 0; k < kEach; ++k)
        out << (second && k >= kShared ? k + kEach - kShared : k);
    return out;
}

// contentsQuery() counts distinct subjects, so the number has to keep each message's subject
// unique.
inline QByteArray subjectOf(int k) { return "both " + QByteArray::number(k); }
inline QByteArray rawOf(int k)
{
    // Multiples of four get the multipart form with one attachment; eachOnce() works out its part
    // count from this, so the two must change together.
    if (k % 4 != 0)
        return runtest::simpleMime(subjectOf(k), "text " + QByteArray::number(k));
    return "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: " + subjectOf(k)
        + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n--BB\r\n"
          "Content-Type: text/plain\r\n\r\nbody\r\n--BB\r\nContent-Type: text/plain; name=\"a.txt\"\r\n"
          "Content-Disposition: attachment; filename=\"a.txt\"\r\n\r\npart " + QByteArray::number(k)
        + "\r\n--BB--\r\n";
}

// Write the store or message files first, then call start(), which does not wait, then finished();
// log() can be read after that.
class Client
{
public:
    // The archive: database on server, in the MailSteward tables or ours.
    Client(const testenv::MySqlServer &server, const QString &database, bool mailSteward)
        : m_server(server), m_database(database), m_mailSteward(mailSteward)
    {
    }

    // start() passes this same path as XDG_DATA_HOME, so the store written under it belongs to
    // this client's process alone.
    QString appSupport() const { return m_home.path() + QStringLiteral("/.local/share"); }

    bool writeStore(const QList<int> &messages)
    {
        mailstore::StoreWriter w(appSupport() + QStringLiteral("/MailMaven"));
        if (!w.create() || w.addMailbox(kInbox) < 0)
            return false;
        for (int k : messages)
            if (w.addMessage(runtest::message(kInbox, T0 + 60 * k, QString::fromLatin1(subjectOf(k)), rawOf(k))) < 0)
                return false;
        return w.close();
    }
    // The store as the mail client keeps the files of folder (make-mailstore --eml).
    bool writeStoreOf(const QString &folder)
    {
        mailstore::StoreWriter w(appSupport() + QStringLiteral("/MailMaven"));
        return w.create() && mailstore::addEmlFolder(w, folder).ok && w.close();
    }
    QStringList writeEmls(const QList<int> &messages, const QString &folder)
    {
        QStringList files;
        for (int k : messages) {
            // The number is padded to four digits, so message 7 becomes m0007.eml. Clients given
            // the same folder get the same path for a shared message.
            const QString path = folder + QStringLiteral("/m%1.eml").arg(k, 4, 10, QLatin1Char('0'));
            QFile file(path);
            // A file the other client already wrote is listed but not written again.
            if (!file.exists()) {
                if (!file.open(QIODevice::WriteOnly))
                    return {};
                // rawOf() puts no Date header in its multipart form, so the date is prepended
                // here.
                file.write("Date: " + QDateTime::fromSecsSinceEpoch(T0 + 60 * k).toString(Qt::RFC2822Date).toLatin1()
                           + "\r\n" + rawOf(k));
            }
            files << path;
        }
        return files;
    }

    void start(QStringList args)
    {
        args << QStringLiteral("--archive")
             << QStringList{m_server.host, m_server.port, m_server.user, m_database}.join(u':');
        if (m_mailSteward)
            args << QStringLiteral("--mailsteward");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRC_ARCHIVE_PASSWORD"), m_server.password);
        // With separate home, data, state and config directories, neither client sees what the
        // other keeps on disk.
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), appSupport());
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_home.path() + QStringLiteral("/.local/state"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/.config"));
        m_p.setProcessEnvironment(env);
        // Output goes straight to the test's own, so log() has to read the log file instead.
        m_p.setProcessChannelMode(QProcess::ForwardedChannels);
        m_p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/archive-once"), args);
    }
    bool finished()
    {
        // Waits up to two minutes. Call it once per start(): waitForFinished() also returns false
        // when the process has already been seen to end.
        return m_p.waitForFinished(120000) && m_p.exitStatus() == QProcess::NormalExit && m_p.exitCode() == 0;
    }
    QString log() const
    {
        QFile f(m_home.path() + QStringLiteral("/.local/state/brindlecot.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    testenv::MySqlServer m_server;
    QString m_database;
    bool m_mailSteward;
    // Declared before m_p, so it is destroyed after it: QProcess ends a process still running
    // before its home is removed.
    QTemporaryDir m_home;
    QProcess m_p;
};

// Both clients' timed runs over their stores, started together.
inline void timedRunsTogether(Client &a, Client &b)
{
    ASSERT_TRUE(a.writeStore(messagesOf(false)));
    // Both stores are complete before either process starts, so that the runs overlap.
    ASSERT_TRUE(b.writeStore(messagesOf(true)));
    a.start({QStringLiteral("timed")});
    b.start({QStringLiteral("timed")});
    EXPECT_TRUE(a.finished()) << a.log().toStdString();
    EXPECT_TRUE(b.finished()) << b.log().toStdString();
}

// messages, distinct subjects, parts, orphan parts of the archive
inline QString contentsQuery(bool mailSteward)
{
    // The last column counts attachments whose left join finds no message row.
    return mailSteward ? QStringLiteral("select count(*), count(distinct subj_fld), "
                                        "(select count(*) from attachments), (select count(*) from attachments a "
                                        "left join email e on e.id = a.id where e.id is null) from email")
                       : QStringLiteral("select count(*), count(distinct emsubject), "
                                        "(select count(*) from brc_attachments), (select count(*) from "
                                        "brc_attachments a left join brc_emails e on e.emid = a.atemid "
                                        "where e.emid is null) from brc_emails");
}
inline QString contents(const archivefixture::ArchiveDb &db, bool mailSteward)
{
    return db.sql(contentsQuery(mailSteward)).trimmed();
}
// What contents() reads when each message is there once.
inline QString eachOnce()
{
    // 2 * 500 - 250 gives 750 messages, 0 to 749; (750 + 3) / 4 rounds up to 188, the multiples of
    // four from 0 to 748.
    const int n = 2 * kEach - kShared;
    return QStringLiteral("%1\t%1\t%2\t0").arg(n).arg((n + 3) / 4);
}

} // namespace twoclients
