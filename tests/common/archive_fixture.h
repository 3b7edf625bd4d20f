// A throw-away archive database on the test server for tests that need one.
//
//   App app;
//   archivefixture::ArchiveDb db(app, archivefixture::Layout::Own);
//   ASSERT_TRUE(db.ok());
//   // app.MySQL now points at db.name() (direct mode, layout switch set),
//   // the stored statements are loaded and the tables exist.
//   app.execSQL(...);                        // the program's own path
//   db.sql("select count(*) from brc_emails") // a second, independent path
//
// The database is dropped when the object goes; app.dbConnectionBR is
// closed first (the fixture calls app.MySQLClose()).
#pragma once

#include <QString>
#include <QStringList>

#include "common/testenv.h"

class App;

namespace archivefixture {

enum class Layout {
    Own,          // brc_emails, brc_attachments (made with dbCreateTable1/2)
    MailSteward,  // email, attachments, origemail, tags, categories
    Empty         // no tables at all
};

// The MailSteward tables as the tests build them: the columns the program
// names plus those its MailSteward statements fill. One statement each.
QStringList mailStewardSchema();

class ArchiveDb
{
public:
    // Creates the database and its tables and points app.MySQL at it. On
    // failure the test has already failed (ADD_FAILURE) and ok() is false.
    ArchiveDb(App &app, Layout layout, const QString &prefix = QStringLiteral("arc"));
    ~ArchiveDb();
    ArchiveDb(const ArchiveDb &) = delete;
    ArchiveDb &operator=(const ArchiveDb &) = delete;

    bool ok() const { return m_ok; }
    QString name() const { return m_name; }
    const testenv::MySqlServer &server() const { return m_server; }

    // Sets app.MySQL to this database: server, port, user, password, name,
    // "1" for the MailSteward layout (else "0"), "0" (no tunnel).
    void configure(App &app) const;
    // Runs statements (";"-separated) through the mariadb client tool, apart
    // from the program's connection. Output rows tab-separated, one a line;
    // an error comes back prefixed "ERROR:".
    QString sql(const QString &statements) const;
    // The first value of the first row of a query (trimmed), or "ERROR: ...".
    QString scalar(const QString &query) const;

private:
    App &m_app;
    testenv::MySqlServer m_server;
    QString m_name;
    Layout m_layout;
    bool m_ok = false;
};

} // namespace archivefixture
