// What the injection tests share: the tables' names in either layout and a
// test base that runs the program's own session in one of four modes, with
// queries on that session: the server's default, NO_BACKSLASH_ESCAPES (set on
// the open session), and a server whose default is STRICT_ALL_TABLES or
// TRADITIONAL (the session starts in it, as on such a user's server).
#pragma once

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <tuple>

#include "app/App.h"
#include "archive_db/archive_connection.h"
#include "common/archive_fixture.h"
#include "common/testenv.h"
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

enum class Mode { Default, NoBackslashEscapes, StrictAllTables, Traditional };

inline auto allModes()
{
    return ::testing::Values(Mode::Default, Mode::NoBackslashEscapes, Mode::StrictAllTables, Mode::Traditional);
}

class Injection : public ::testing::TestWithParam<std::tuple<Layout, Mode>>
{
protected:
    Layout layout() const { return std::get<0>(GetParam()); }
    Mode mode() const { return std::get<1>(GetParam()); }
    bool noBackslashEscapes() const { return mode() == Mode::NoBackslashEscapes; }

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
        EXPECT_EQ(count(app, QStringLiteral("select @@SESSION.sql_mode like '%STRICT_ALL_TABLES%'")),
                  mode() == Mode::StrictAllTables || mode() == Mode::Traditional ? 1 : 0);
        EXPECT_EQ(count(app, QStringLiteral("select @@SESSION.sql_mode like '%TRADITIONAL%'")),
                  mode() == Mode::Traditional ? 1 : 0);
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

private:
    static QString serverMode(Mode m)
    {
        return m == Mode::StrictAllTables ? QStringLiteral("STRICT_ALL_TABLES")
            : m == Mode::Traditional      ? QStringLiteral("TRADITIONAL")
                                          : QString();
    }
    // Made before the fixtures of the derived tests make their database.
    testenv::ServerDefaultMode m_server{serverMode(mode())};
};

inline std::string modeName(const ::testing::TestParamInfo<std::tuple<Layout, Mode>> &info)
{
    static const char *const modes[] = {"Default", "NoBackslashEscapes", "StrictAllTables", "Traditional"};
    return std::string(std::get<0>(info.param) == Layout::Own ? "Own" : "MailSteward")
        + modes[int(std::get<1>(info.param))];
}

} // namespace injection
