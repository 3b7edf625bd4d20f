#include "common/archive_fixture.h"

#include "app/App.h"

#include <gtest/gtest.h>

namespace archivefixture {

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

ArchiveDb::ArchiveDb(App &app, Layout layout, const QString &prefix) : m_app(app), m_layout(layout)
{
    if (!testenv::mysqlServer(m_server))
        return;
    m_name = testenv::createDatabase(m_server, prefix);
    if (m_name.isEmpty())
        return;
    if (app.dbCreateTable1.isEmpty())
        app.loadStatements();
    QStringList create;
    if (layout == Layout::Own)
        create << app.dbCreateTable1 << app.dbCreateTable2;
    else if (layout == Layout::MailSteward)
        create = mailStewardSchema();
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
                            m_layout == Layout::MailSteward ? QStringLiteral("1") : QStringLiteral("0"),
                            QStringLiteral("0")};
    while (app.SSH.size() < 6)
        app.SSH << QString();
}

QString ArchiveDb::sql(const QString &statements) const { return testenv::runSql(m_server, m_name, statements); }

QString ArchiveDb::scalar(const QString &query) const
{
    const QString r = sql(query);
    if (r.startsWith(QLatin1String("ERROR:")))
        return r;
    return r.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char('\t'), 0, 0).trimmed();
}

} // namespace archivefixture
