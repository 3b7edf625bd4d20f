// A private home with a mail client's store and an archive database, and an
// App pointed at both, for driving whole archive runs.
#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

#include "app/App.h"
#include "common/archive_fixture.h"
#include "common/testenv.h"
#include "mailstore/store_writer.h"

// Readable failure messages for Qt texts.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace runtest {

inline const QString kInbox = QStringLiteral("imap://me@example.test/INBOX");
inline const QString kWork = QStringLiteral("imap://me@example.test/Work");

// A message the store lists, with its file's bytes.
inline mailstore::StoreMessage message(const QString &mailbox, qint64 when, const QString &subject,
                                       const QByteArray &raw, const QString &tags = QString())
{
    mailstore::StoreMessage m;
    m.mailboxUrl = mailbox;
    m.sender = {QStringLiteral("Ann"), QStringLiteral("ann@example.test")};
    m.to = {{QString(), QStringLiteral("bob@example.test")}};
    m.subject = subject;
    m.dateSent = when - 60;
    m.dateReceived = when;
    m.raw = raw;
    m.tagJson = tags;
    return m;
}

inline QByteArray simpleMime(const QByteArray &subject, const QByteArray &body)
{
    return "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: " + subject
        + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

// The three kinds of table a run writes, as parameters with readable names:
// INSTANTIATE_TEST_SUITE_P(Layouts, T, runtest::kAllLayouts, runtest::layoutName).
inline const auto kAllLayouts = ::testing::Values(archivefixture::Layout::Own, archivefixture::Layout::MailSteward,
                                                  archivefixture::Layout::MailStewardUtf8MyISAM);
inline std::string layoutName(const ::testing::TestParamInfo<archivefixture::Layout> &info)
{
    return info.param == archivefixture::Layout::Own           ? std::string("Own")
        : info.param == archivefixture::Layout::MailSteward ? std::string("MailSteward")
                                                            : std::string("MailStewardMyISAM");
}

class RunFixture
{
public:
    // The archive on server (nullptr: the test server).
    explicit RunFixture(archivefixture::Layout layout, const testenv::MySqlServer *server = nullptr)
    {
        app.loadStatements();
        app.homeFolder = home.appSupport() + QStringLiteral("/MailMaven/");
        app.logFile = home.logs() + QStringLiteral("/brindlecot.log");
        app.autoAddNewMbx = 1;
        app.keepPeriod = 0;
        app.keepPeriodUnit = 3;
        app.skipAttachments = 0;
        app.skipInlineAttachments = 0;
        app.maxCharsImport = 10000;
        while (app.SSH.size() < 6)
            app.SSH << QString();
        db = std::make_unique<archivefixture::ArchiveDb>(app, layout, QStringLiteral("arc"), server);
    }
    ~RunFixture()
    {
        db.reset();
    }

    bool writeStore(const QList<mailstore::StoreMessage> &messages, bool append = false)
    {
        mailstore::StoreWriter w(app.homeFolder.chopped(1));
        if (!(append ? w.openExisting() : w.create())) {
            ADD_FAILURE() << w.error().toStdString();
            return false;
        }
        if (!append) {
            for (const QString &b : {kInbox, kWork})
                w.addMailbox(b);
        }
        for (const auto &m : messages) {
            if (w.addMessage(m) < 0) {
                ADD_FAILURE() << w.error().toStdString();
                return false;
            }
        }
        return w.close();
    }

    // A timed run as the archive timer starts it.
    void timedRun()
    {
        app.ArchDateFrom = 0;
        app.ArchDateTo = 0;
        app.archiveEmails(0);
    }

    // The log without dates: each line's text from " : " on (other lines as they are).
    QStringList logTexts() const
    {
        QFile f(app.logFile);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"));
        for (const QString &l : QString::fromUtf8(f.readAll()).split(u'\n')) {
            QString t = l;
            out << t.remove(stamp);
        }
        return out;
    }

    QString scalar(const QString &q) const { return db->scalar(q); }
    QString sql(const QString &q) const { return db->sql(q); }

    testenv::PrivateHome home;
    App app;
    std::unique_ptr<archivefixture::ArchiveDb> db;
};

} // namespace runtest
