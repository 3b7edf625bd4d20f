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
#include <QProcess>
#include <QStringList>

#include <memory>

#include "common/testenv.h"

class App;

namespace archivefixture {

enum class Layout {
    Own,          // brc_emails, brc_attachments (made with dbCreateTable1/2)
    MailSteward,  // email, attachments, origemail, tags, categories
    // The same tables as MailSteward's own program makes them: 3-byte utf8,
    // MyISAM, its column sizes (varchar(255) subject, sender, names).
    MailStewardUtf8MyISAM,
    Empty         // no tables at all
};

// The MailSteward tables as the tests build them: the columns the program
// names plus those its MailSteward statements fill. One statement each.
QStringList mailStewardSchema();
QStringList mailStewardUtf8MyISAMSchema();
bool isMailSteward(Layout layout);

class ArchiveDb
{
public:
    // Creates the database and its tables and points app.MySQL at it. On
    // failure the test has already failed (ADD_FAILURE) and ok() is false.
    ArchiveDb(App &app, Layout layout, const QString &prefix = QStringLiteral("arc"),
              const testenv::MySqlServer *server = nullptr);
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

    // A second client's session that makes the program's open transaction
    // a deadlock victim while the program's connection stays alive: it first
    // writes many rows of its own (so the server picks the program as the
    // victim), takes the locks of `lockFirst`, then waits in `waitFor` for a
    // row the program holds. Returns once it waits; the program's next
    // statement that needs one of its locks fails with a deadlock.
    bool startDeadlock(const QStringList &lockFirst, const QString &waitFor);
    // The locks a second session takes so that the program's next row of
    // message `id` (a part, its source, its tags) deadlocks.
    QStringList partLocks(qint64 id) const;
    // The statement that waits for the program's uncommitted message `id`.
    QString waitForMessage(qint64 id) const;
    // Waits for the second session to end; its output.
    QString endDeadlock();

private:
    std::unique_ptr<QProcess> m_second;
    App &m_app;
    testenv::MySqlServer m_server;
    QString m_name;
    Layout m_layout;
    bool m_ok = false;
};

} // namespace archivefixture
