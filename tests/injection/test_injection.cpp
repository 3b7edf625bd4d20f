// One list of hostile texts through every place where outside text reaches a
// statement: the archive run (duplicate check, mailbox moves, attachment
// names, tags, retention overrides), the store's rule filter and the import
// (tags), in both layouts, with the session in the default mode and in
// NO_BACKSLASH_ESCAPES. Each text must be stored or matched as itself and
// change nothing else.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include "archive_db/archive_connection.h"
#include "archiver/run_fixture.h"
#include "import/import_run.h"
#include "mime/mime_message.h"

using namespace runtest;
using archivefixture::Layout;

namespace {

const QStringList &payloads()
{
    static const QStringList list = {
        QStringLiteral("O'Brien"),
        QStringLiteral("\"double\" quotes"),
        QStringLiteral("back\\slash"),
        QStringLiteral("ends in a backslash\\"),
        QStringLiteral("\\'; drop table brc_emails; -- "),
        QStringLiteral("' or '1'='1"),
        QStringLiteral("x') or ('1'='1"),
        QStringLiteral("%having%"),
        QStringLiteral("%where% %order% %id%"),
        QStringLiteral("%subject%%sender%%recipient%"),
        QStringLiteral("%datesent% %daterecvd%"),
        QStringLiteral("50%_off"),
        QStringLiteral("closing ) parenthesis"),
        QStringLiteral("nul") + QChar(0) + QStringLiteral("byte"),
        QStringLiteral("\\0 \\n \\Z"),
        QStringLiteral("semi; colon"),
        QStringLiteral("`back` ticks"),
        QStringLiteral("/* comment */ --"),
        QString::fromUtf8("\xe2\x80\x98" "curly" "\xe2\x80\x99 \xc3\xa9"),
    };
    return list;
}

// A NUL cannot stand in an SQLite literal (the store reader drops it from
// mailbox names and rule texts) nor in a MIME header (the reader ends the
// text there); values bound from the store keep it.
QString withoutNul(const QString &payload)
{
    QString s = payload;
    return s.remove(QChar(0));
}
QString upToNul(const QString &payload) { return payload.section(QChar(0), 0, 0); }

QString mailboxOf(int i, const QString &where)
{
    return QStringLiteral("imap://me@example.test/") + where + QLatin1Char('/') + withoutNul(payloads().at(i));
}

QByteArray encodedWord(const QString &text)
{
    return "=?utf-8?b?" + text.toUtf8().toBase64() + "?=";
}

// A message whose subject, sender name and attachment name are the payload.
QByteArray payloadMime(const QString &subject, const QString &name, const QString &fileName)
{
    return "From: " + encodedWord(name) + " <ann@example.test>\r\nTo: bob@example.test\r\nSubject: "
        + encodedWord(subject) + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
        "--B\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n"
        "--B\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename*=utf-8''"
        + QUrl::toPercentEncoding(fileName) + "\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--B--\r\n";
}

struct Names
{
    QString emails, attachments, subject, mailbox, attachmentName, project;
};

Names namesOf(Layout layout)
{
    if (layout == Layout::Own)
        return {"brc_emails", "brc_attachments", "emsubject", "emmailbox", "atfile_name", "emtag_project"};
    return {"email", "attachments", "subj_fld", "mailbox", "filename_fld", "project"};
}

class Injection : public ::testing::TestWithParam<std::tuple<Layout, bool>>
{
protected:
    Layout layout() const { return std::get<0>(GetParam()); }
    bool noBackslashEscapes() const { return std::get<1>(GetParam()); }

    // Opens the program's session and puts it in the mode under test.
    void openSession(App &app)
    {
        app.MySQLOpen();
        ASSERT_TRUE(app.errMsg.isEmpty()) << app.errMsg.toStdString();
        if (noBackslashEscapes()) {
            ASSERT_TRUE(app.dbConnectionBR->exec(
                QStringLiteral("SET SESSION sql_mode = CONCAT(@@SESSION.sql_mode, ',NO_BACKSLASH_ESCAPES')")));
        }
        EXPECT_EQ(count(app, QStringLiteral("select @@SESSION.sql_mode like '%NO_BACKSLASH_ESCAPES%'")),
                  noBackslashEscapes() ? 1 : 0);
    }
    // The first value of a query with bound values, on the program's session.
    static qint64 count(App &app, const QString &sql, const QList<QVariant> &values = {})
    {
        auto rows = app.dbConnectionBR->query(sql, values);
        EXPECT_TRUE(rows) << app.dbConnectionBR->lastError().toStdString() << " in " << sql.toStdString();
        return rows && rows->rowCount() > 0 ? rows->value(0, 0).toLongLong() : -1;
    }
    // Rows whose column holds exactly the text (bytes compared, no collation).
    static qint64 exact(App &app, const QString &table, const QString &column, const QString &text)
    {
        return count(app, QStringLiteral("select count(*) from %1 where hex(%2) = hex(?)").arg(table, column),
                     {text});
    }
};

} // namespace

TEST_P(Injection, ArchiveRunStoresMovesAndDeletesEveryPayloadLiterally)
{
    RunFixture f(layout());
    ASSERT_TRUE(f.db->ok());
    const Names n = namesOf(layout());
    const QStringList &p = payloads();
    const qint64 when = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0)).toSecsSinceEpoch();

    // One message per payload, each in a mailbox named after it.
    QList<mailstore::StoreMessage> msgs;
    for (int i = 0; i < p.size(); ++i) {
        const QString subject = p[i] + QStringLiteral(" #") + QString::number(i);
        auto m = message(mailboxOf(i, "A"), when + i * 60, subject,
                         payloadMime(subject, p[i], p[i] + QStringLiteral(".bin")),
                         QString::fromUtf8(QJsonDocument(QJsonObject{{"pr", QJsonArray{p[i]}}})
                                               .toJson(QJsonDocument::Compact)));
        m.sender.name = p[i];
        msgs << m;
    }
    {
        mailstore::StoreWriter w(f.app.homeFolder.chopped(1));
        ASSERT_TRUE(w.create());
        for (int i = 0; i < p.size(); ++i)
            for (const char *where : {"A", "B"})
                w.addMailbox(mailboxOf(i, where));
        for (const auto &m : msgs)
            ASSERT_GE(w.addMessage(m), 0) << w.error().toStdString();
        ASSERT_TRUE(w.close());
    }
    // A row of another mailbox that nothing may touch.
    ASSERT_FALSE(f.sql(QStringLiteral("insert into %1 (%2, %3) values ('imap://other/Kept', 'kept row')")
                           .arg(n.emails, n.mailbox, n.subject))
                     .startsWith("ERROR"));
    const qint64 total = p.size() + 1;

    openSession(f.app);
    f.app.ArchDateFrom = 1;
    f.app.ArchDateTo = 0;
    f.app.archiveEmails(0);
    EXPECT_TRUE(f.app.archiveError.isEmpty()) << f.app.archiveError.toStdString();
    EXPECT_EQ(count(f.app, "select count(*) from " + n.emails), total);
    for (int i = 0; i < p.size(); ++i) {
        SCOPED_TRACE(withoutNul(p[i]).toStdString());
        EXPECT_EQ(exact(f.app, n.emails, n.subject, p[i] + QStringLiteral(" #") + QString::number(i)), 1);
        EXPECT_EQ(exact(f.app, n.emails, n.mailbox, mailboxOf(i, "A")), 1);
        const QString file = p[i] + QStringLiteral(".bin");
        EXPECT_EQ(exact(f.app, n.attachments, n.attachmentName, upToNul(file)), 1);
        EXPECT_EQ(exact(f.app, layout() == Layout::Own ? n.emails : QStringLiteral("tags"), n.project, p[i]), 1);
    }

    // Again from 1970: every message is found as a duplicate.
    f.app.ArchDateFrom = 1;
    f.app.archiveEmails(0);
    EXPECT_EQ(count(f.app, "select count(*) from " + n.emails), total);
    const QString dupLine = QStringLiteral(" : 0 new / %1 duplicates (0 updates) / 0 too old.").arg(p.size());
    EXPECT_TRUE(f.logTexts().contains(dupLine)) << f.logTexts().join('\n').toStdString();

    // Each message moved to its "B" mailbox: followed, nothing else changed.
    {
        mailstore::StoreWriter w(f.app.homeFolder.chopped(1));
        ASSERT_TRUE(w.openExisting());
        for (int i = 0; i < p.size(); ++i) {
            auto m = msgs[i];
            m.mailboxUrl = mailboxOf(i, "B");
            ASSERT_GE(w.addMessage(m), 0) << w.error().toStdString();
        }
        ASSERT_TRUE(w.close());
    }
    f.app.ArchDateFrom = 1;
    f.app.archiveEmails(0);
    EXPECT_EQ(count(f.app, "select count(*) from " + n.emails), total);
    for (int i = 0; i < p.size(); ++i)
        EXPECT_EQ(exact(f.app, n.emails, n.mailbox, mailboxOf(i, "B")), 1) << withoutNul(p[i]).toStdString();
    EXPECT_EQ(exact(f.app, n.emails, n.mailbox, QStringLiteral("imap://other/Kept")), 1);

    // Retention overrides named after the payload mailboxes delete exactly
    // their messages (all older than a day); the other row stays.
    f.app.keepPeriod = 0;
    f.app.mailBoxesBRC.clear();
    for (int i = 0; i < p.size(); ++i)
        f.app.mailBoxesBRC << mailboxOf(i, "A") + QStringLiteral("{~}1D") << mailboxOf(i, "B") + QStringLiteral("{~}1D");
    f.app.ArchDateFrom = 1;
    f.app.archiveEmails(0);
    EXPECT_EQ(count(f.app, "select count(*) from " + n.emails), 1) << f.logTexts().join('\n').toStdString();
    EXPECT_EQ(exact(f.app, n.emails, n.mailbox, QStringLiteral("imap://other/Kept")), 1);
}

TEST_P(Injection, RuleTextsSelectExactlyTheirMessage)
{
    RunFixture f(layout());
    ASSERT_TRUE(f.db->ok());
    const qint64 when = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0)).toSecsSinceEpoch();
    const QStringList &p = payloads();
    QList<mailstore::StoreMessage> msgs{message(kWork, when, QStringLiteral("unrelated"), simpleMime("unrelated", "x"))};
    for (int i = 0; i < p.size(); ++i) {
        const QString s = QStringLiteral("subject ") + withoutNul(p[i]);
        msgs << message(kInbox, when + 60 * (i + 1), s, simpleMime(s.toUtf8(), "y"));
    }
    ASSERT_TRUE(f.writeStore(msgs));
    openSession(f.app);
    for (int i = 0; i < p.size(); ++i) {
        SCOPED_TRACE(withoutNul(p[i]).toStdString());
        // One rule on the subject: only its message is selected from INBOX.
        f.app.mailBoxesMM = {kInbox + "{~}1{~}0{~}0{~}" + QStringList{"", "", "", "", p[i], "", ""}.join("|%|"),
                             kWork + "{~}0{~}0{~}0"};
        f.app.ArchDateFrom = 1;
        f.app.ArchDateTo = 2000000000;
        const QStringList got = f.app.getEmailsFromMM();
        ASSERT_TRUE(f.app.errMsg.isEmpty()) << f.app.errMsg.toStdString();
        EXPECT_EQ(got.value(0), QStringLiteral("1"));
        ASSERT_EQ(f.app.emailsFromMM.size(), 1);
        const auto &rows = *f.app.emailsFromMM.first();
        ASSERT_EQ(rows.rowCount(), 1);
        EXPECT_EQ(rows.text(0, QStringLiteral("zzsubject")), QStringLiteral("subject ") + withoutNul(p[i]));
    }
}

TEST_P(Injection, ImportStoresTagsAndValuesLiterally)
{
    App app;
    archivefixture::ArchiveDb db(app, layout(), QStringLiteral("inj"));
    ASSERT_TRUE(db.ok());
    const Names n = namesOf(layout());
    const QStringList &p = payloads();
    QTemporaryDir dir;
    QStringList files, subjects;
    for (int i = 0; i < p.size(); ++i) {
        const QString subject = p[i] + QStringLiteral(" #") + QString::number(i);
        QByteArray mime = payloadMime(subject, p[i], p[i]);
        mime.replace("MIME-Version", "Date: Mon, 02 Mar 2020 09:15:30 +0100\r\nMIME-Version");
        // The subject as the MIME reader gives it: itself, or up to a NUL.
        subjects << mime::MimeMessage::parse(mime).subject();
        if (!p[i].contains(QChar(0))) {
            EXPECT_EQ(subjects.last(), subject);
        }
        const QString path = dir.filePath(QString::number(i) + QStringLiteral(".eml"));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(mime);
        files << path;
    }
    openSession(app);
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < p.size(); ++i) {
            importer::ImportRun run(app);
            importer::Hooks h;
            const QString tag = p[i];
            h.tags = [tag] { return importer::Tags{tag, tag, tag}; };
            const importer::Summary s = run.run({files[i]}, h);
            EXPECT_TRUE(s.failures.isEmpty()) << importer::failureText(s).toStdString();
            EXPECT_EQ(s.imported + s.duplicates, 1);
            EXPECT_EQ(s.duplicates, round);
        }
    }
    EXPECT_EQ(count(app, "select count(*) from " + n.emails), p.size());
    for (int i = 0; i < p.size(); ++i) {
        SCOPED_TRACE(withoutNul(p[i]).toStdString());
        EXPECT_EQ(exact(app, n.emails, n.subject, subjects[i]), 1);
        EXPECT_EQ(exact(app, n.attachments, n.attachmentName, upToNul(p[i])), 1);
        EXPECT_EQ(exact(app, layout() == Layout::Own ? n.emails : QStringLiteral("tags"), n.project, p[i]), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Injection,
                         ::testing::Combine(::testing::Values(Layout::Own, Layout::MailSteward), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) == Layout::Own ? "Own" : "MailSteward")
                                 + (std::get<1>(info.param) ? "NoBackslashEscapes" : "Default");
                         });
