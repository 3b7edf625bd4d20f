/*
 * Builds a database for one test, gives it the tables of the chosen layout and points the
 * program's App at it. The same data can also be read through a command-line client, so a test can
 * check what the program wrote without using the program's connection. For deadlock tests,
 * partLocks and waitForMessage supply the statements that startDeadlock feeds to a separate client
 * process, and endDeadlock collects that process's output. The program must already hold its
 * uncommitted message row when startDeadlock is called, because that row is what the second
 * session waits for.
 */
#include "common/archive_fixture.h"

#include "app/App.h"

#include <QThread>

#include <gtest/gtest.h>

namespace archivefixture {

// The side tables repeat the id of the email row by value, with no foreign key, so a side row can
// exist without its message and one message can have several. InnoDB gives these tables the
// transactions and row locks that the deadlock methods rely on.
QStringList mailStewardSchema()
{
    const QString opts = QStringLiteral(" engine=InnoDB default charset=utf8mb4 collate=utf8mb4_general_ci");
    return {
        QStringLiteral("create table email (`id` int not null auto_increment primary key, "
                       "mailbox varchar(255) not null default '', date_fld datetime null, "
                       "from_fld text, to_fld text, subj_fld text, body_fld longtext, headings longtext, "
                       "attachNames text, attachText longtext, numAttach int not null default 0, "
                       "notes_fld text, key email_date (date_fld), key email_mailbox (mailbox, date_fld))")
            + opts,
        QStringLiteral("create table attachments (`id` int not null, filename_fld varchar(255) not null default '', "
                       "mimetype_fld varchar(255) not null default '', size_fld bigint not null default 0, "
                       "attach_fld longblob, encode_fld varchar(8) not null default '1', key attachments_id (`id`))")
            + opts,
        QStringLiteral("create table origemail (`id` int not null, orig_fld longtext, key origemail_id (`id`))") + opts,
        QStringLiteral("create table tags (`id` int not null, project text, keywords text, importance text, "
                       "note text, key tags_id (`id`))")
            + opts,
        QStringLiteral("create table categories (category varchar(255) not null primary key)") + opts,
    };
}

// MyISAM has no transactions or row locks: a rollback leaves written rows in place, and the
// statements from partLocks hold nothing once they have finished.
QStringList mailStewardUtf8MyISAMSchema()
{
    const QString opts = QStringLiteral(" engine=MyISAM default charset=utf8 collate=utf8_general_ci");
    return {
        QStringLiteral("create table email (`id` int not null auto_increment primary key, "
                       "mailbox varchar(255) not null default '', date_fld datetime null, "
                       "from_fld varchar(255), to_fld text, subj_fld varchar(255), body_fld mediumtext, "
                       "headings text, attachNames text, attachText mediumtext, numAttach int not null default 0, "
                       "notes_fld text, key email_date (date_fld), key email_mailbox (mailbox, date_fld))")
            + opts,
        QStringLiteral("create table attachments (`id` int not null, filename_fld varchar(255) not null default '', "
                       "mimetype_fld varchar(100) not null default '', size_fld bigint not null default 0, "
                       "attach_fld longblob, encode_fld varchar(8) not null default '1', key attachments_id (`id`))")
            + opts,
        QStringLiteral("create table origemail (`id` int not null, orig_fld mediumtext, key origemail_id (`id`))") + opts,
        QStringLiteral("create table tags (`id` int not null, project varchar(255), keywords varchar(255), "
                       "importance varchar(50), note text, key tags_id (`id`))")
            + opts,
        QStringLiteral("create table categories (category varchar(255) not null primary key)") + opts,
    };
}

// Layout::Empty gives false here, so configure writes "0" for it, as for Layout::Own.
bool isMailSteward(Layout layout) { return layout == Layout::MailSteward || layout == Layout::MailStewardUtf8MyISAM; }

// An early return leaves m_ok false and happens before configure has run. If creating the tables
// fails, m_name is already set, so the destructor still drops the half-made database.
ArchiveDb::ArchiveDb(App &app, Layout layout, const QString &prefix, const testenv::MySqlServer *server)
    : m_app(app), m_layout(layout)
{
    if (server)
        m_server = *server;
    else if (!testenv::mysqlServer(m_server))
        return;
    m_name = testenv::createDatabase(m_server, prefix);
    if (m_name.isEmpty())
        return;
    // Loaded only when missing, so statements already present in the App are kept.
    if (app.dbCreateTable1.isEmpty())
        app.loadStatements();
    QStringList create;
    if (layout == Layout::Own)
        create << app.dbCreateTable1 << app.dbCreateTable2;
    else if (layout == Layout::MailSteward)
        create = mailStewardSchema();
    else if (layout == Layout::MailStewardUtf8MyISAM)
        create = mailStewardUtf8MyISAMSchema();
    if (!create.isEmpty()) {
        const QString r = sql(create.join(QStringLiteral(";\n")) + QLatin1Char(';'));
        if (r.startsWith(QLatin1String("ERROR:"))) {
            ADD_FAILURE() << "creating the archive tables: " << r.toStdString();
            return;
        }
    }
    configure(app);
    m_ok = true;
}

ArchiveDb::~ArchiveDb()
{
    // The second session goes first: its open transaction holds locks on the tables, and dropping
    // the database would wait for them. The program's own connection is closed next for the same
    // reason.
    if (m_second)
        endDeadlock();
    m_app.MySQLClose();
    testenv::dropDatabase(m_server, m_name);
}

void ArchiveDb::configure(App &app) const
{
    app.MySQL = QStringList{m_server.host,
                            m_server.port,
                            m_server.user,
                            m_server.password,
                            m_name,
                            isMailSteward(m_layout) ? QStringLiteral("1") : QStringLiteral("0"),
                            QStringLiteral("0")};
    // Pads the list so that indexes 0 to 5 exist and keeps what is there: a list of two entries
    // gains four empty strings.
    while (app.SSH.size() < 6)
        app.SSH << QString();
}

QString ArchiveDb::sql(const QString &statements) const { return testenv::runSql(m_server, m_name, statements); }

QString ArchiveDb::scalar(const QString &query) const
{
    // An output of "3\tabc\n7" gives "3", and a query without rows gives an empty string. An error
    // is returned whole, so that the cut at the first tab or newline cannot shorten its message.
    const QString r = sql(query);
    if (r.startsWith(QLatin1String("ERROR:")))
        return r;
    return r.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char('\t'), 0, 0).trimmed();
}

// The text of waitFor must contain brc_second_waits, the mark that the loop below looks for. When
// this returns false, m_second stays set, so endDeadlock or the destructor still ends the process.
bool ArchiveDb::startDeadlock(const QStringList &lockFirst, const QString &waitFor)
{
    m_second = std::make_unique<QProcess>();
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    // The client takes the password from this variable, which keeps it off the command line.
    pe.insert(QStringLiteral("MYSQL_PWD"), m_server.password);
    m_second->setProcessEnvironment(pe);
    m_second->start(QStringLiteral("mariadb"),
                    {QStringLiteral("--protocol=TCP"), QStringLiteral("-h"), m_server.host, QStringLiteral("-P"),
                     m_server.port, QStringLiteral("-u"), m_server.user, QStringLiteral("-D"), m_name,
                     QStringLiteral("--batch"), QStringLiteral("--skip-column-names"), QStringLiteral("--force")});
    if (!m_second->waitForStarted(10000))
        return false;
    // The table is made before the transaction starts, because create table commits implicitly.
    // The 20000 inserted rows count as this session's work, and InnoDB prefers to roll back the
    // transaction that changed fewer rows. A lock wait gives up after 20 seconds, inside the 30
    // that endDeadlock allows.
    QStringList script{
        QStringLiteral("set session innodb_lock_wait_timeout = 20"),
        QStringLiteral("create table if not exists brc_weight (n int) engine=InnoDB"),
        QStringLiteral("start transaction"),
        QStringLiteral("insert into brc_weight select seq from seq_1_to_20000"),
    };
    script << lockFirst << waitFor << QStringLiteral("commit");
    m_second->write((script.join(QStringLiteral(";\n")) + QStringLiteral(";\n")).toUtf8());
    m_second->waitForBytesWritten(10000);
    // End of input makes the client exit after the commit; otherwise it would wait for more
    // statements and endDeadlock would run into its limit.
    m_second->closeWriteChannel();
    // Waiting: its marked statement is still running.
    for (int i = 0; i < 200; ++i) {
        // The text of this query contains the mark too, so the second condition keeps it from
        // counting itself. The database name keeps out sessions of other tests on the same server.
        const QString n = scalar(QStringLiteral(
            "select count(*) from information_schema.processlist where info like '%brc_second_waits%' "
            "and info not like '%processlist%' and db = '%1'").arg(m_name));
        if (n == u"1") {
            // The process list can show the statement shortly before it has queued for the row
            // lock; the pause gives it time to do so.
            QThread::msleep(100);
            return true;
        }
        if (m_second->state() == QProcess::NotRunning)
            break;
        QThread::msleep(25);
    }
    ADD_FAILURE() << "the second session did not wait: " << m_second->readAllStandardError().toStdString();
    return false;
}

// With "for update", InnoDB locks the gaps as well as the rows from id upwards at its default
// isolation level. For id 7 an insert of a part with id 7 therefore waits, even if the table has
// no such row yet.
QStringList ArchiveDb::partLocks(qint64 id) const
{
    const QString from = QString::number(id);
    if (!isMailSteward(m_layout))
        return {QStringLiteral("select count(*) from brc_attachments where atemid >= %1 for update").arg(from)};
    return {QStringLiteral("select count(*) from origemail where `id` >= %1 for update").arg(from),
            QStringLiteral("select count(*) from tags where `id` >= %1 for update").arg(from),
            QStringLiteral("select count(*) from attachments where `id` >= %1 for update").arg(from)};
}

QString ArchiveDb::waitForMessage(qint64 id) const
{
    return isMailSteward(m_layout)
        ? QStringLiteral("select 'brc_second_waits', `id` from email where `id` = %1 for update").arg(id)
        : QStringLiteral("select 'brc_second_waits', emid from brc_emails where emid = %1 for update").arg(id);
}

QString ArchiveDb::endDeadlock()
{
    // The reset below clears m_second, so a second call returns an empty string and the destructor
    // has nothing left to end.
    if (!m_second)
        return {};
    if (!m_second->waitForFinished(30000))
        m_second->kill();
    const QString out = QString::fromUtf8(m_second->readAllStandardOutput() + m_second->readAllStandardError());
    m_second.reset();
    return out;
}

} // namespace archivefixture
