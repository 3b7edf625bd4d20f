// What the injection tests share: the tables' names in either layout and a
// test base that runs the program's own session in the default mode or in
// NO_BACKSLASH_ESCAPES, with queries on that session.
#pragma once

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <tuple>

#include "app/App.h"
#include "archive_db/archive_connection.h"
#include "common/archive_fixture.h"
#include "platform/rowset.h"

namespace injection {

using archivefixture::Layout;

inline QByteArray encodedWord(const QString &text)
{
    return "=?utf-8?b?" + text.toUtf8().toBase64() + "?=";
}

struct Names
{
    QString emails, attachments, subject, mailbox, attachmentName, project, id;
};

inline Names namesOf(Layout layout)
{
    if (layout == Layout::Own)
        return {"brc_emails", "brc_attachments", "emsubject", "emmailbox", "atfile_name", "emtag_project", "emid"};
    return {"email", "attachments", "subj_fld", "mailbox", "filename_fld", "project", "`id`"};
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
        expectMode(app);
    }
    // The session is still in the mode under test (nothing reopened it).
    void expectMode(App &app)
    {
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

inline std::string modeName(const ::testing::TestParamInfo<std::tuple<Layout, bool>> &info)
{
    return std::string(std::get<0>(info.param) == Layout::Own ? "Own" : "MailSteward")
        + (std::get<1>(info.param) ? "NoBackslashEscapes" : "Default");
}

} // namespace injection
