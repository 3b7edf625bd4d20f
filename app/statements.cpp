// The statement texts the program runs on the archive and on the mail
// client's store. Placeholders (%where%, %id%, ...) stand once each; callers
// fill the first occurrence. Values of the inserts are always bound.
#include "app/App.h"
#include "mailstore/store_schema.h"
#include "platform/platform.h"

namespace {

// Own tables. InnoDB for atomic deletes, utf8mb4 so no message with an
// emoji is rejected. Indexes: emdate_sent leads the duplicate check (a day
// range) and the date-ordered list, emdate_received the newest-date query,
// (emmailbox, emdate_sent) the mailbox list and the retention selections.
// Every text a message or the store carries takes any length (mediumtext,
// indexes on a prefix); emoriginal_bytes keeps a source that is not UTF-8
// byte for byte beside its text in emoriginal. emfingerprint (computed by
// the server, so every writer's insert passes its unique key) keeps two
// clients from storing one message twice; emcopy_of marks copies stored
// before the key existed (the id of the first), which it leaves out.
const char *kCreateEmails =
    "create table if not exists brc_emails ("
    "emid bigint not null auto_increment, "
    "emmailbox mediumtext not null default '', "
    "emdate_sent datetime null, "
    "emdate_received datetime null, "
    "emfrom mediumtext, "
    "emto mediumtext, "
    "emcc mediumtext, "
    "embcc mediumtext, "
    "emsubject mediumtext, "
    "embody longtext, "
    "emheader longtext, "
    "emtags mediumtext, "
    "emoriginal longtext, "
    "emoriginal_bytes longblob null, "
    "emtag_project mediumtext, "
    "emtag_keywords mediumtext, "
    "emtag_note mediumtext, "
    "emtag_mc mediumtext, "
    "emtag_im mediumtext, "
    "emtag_altsubject mediumtext, "
    "emcopy_of bigint null, "
    "%fingerprint%, "
    "primary key (emid), "
    "key brc_emails_sent (emdate_sent, emdate_received), "
    "key brc_emails_received (emdate_received), "
    "key brc_emails_mailbox (emmailbox(191), emdate_sent), "
    "unique key brc_emails_fingerprint (emfingerprint)"
    ") engine=InnoDB default charset=utf8mb4 collate=utf8mb4_general_ci row_format=dynamic";

const char *kCreateAttachments =
    "create table if not exists brc_attachments ("
    "atid bigint not null auto_increment, "
    "atemid bigint not null, "
    "atmime_type mediumtext not null default '', "
    "atfile_name mediumtext not null default '', "
    "atfile_contents longblob, "
    "attext longtext, "
    "primary key (atid), "
    "key brc_attachments_email (atemid)"
    ") engine=InnoDB default charset=utf8mb4 collate=utf8mb4_general_ci row_format=dynamic";

// The list statements: the same sixteen columns, in the same order, in both
// layouts. The conditions on result columns ("%having%") filter an outer
// select over a derived table, which the server merges into one query, so
// the date-ordered list with a limit walks the date index instead of sorting
// the whole archive (a HAVING clause would force that sort). Attachment
// names and texts come from correlated subqueries for the same reason.
#define BRC_LIST_COLUMNS \
    "zzid, from_fld, to_fld, emcc, date_fld, date_received, subj_fld, body_fld, emtag_project, " \
    "emtag_keywords, emtag_note, emtag_altsubject, attachNames, attachText, zzmailbox, headings"

const char *kBRList =
    "select " BRC_LIST_COLUMNS " from ("
    "select a.emid as zzid, a.emfrom as from_fld, a.emto as to_fld, a.emcc as emcc, "
    "a.emdate_sent as date_fld, a.emdate_received as date_received, a.emsubject as subj_fld, "
    "a.embody as body_fld, a.emtag_project as emtag_project, a.emtag_keywords as emtag_keywords, "
    "a.emtag_note as emtag_note, a.emtag_altsubject as emtag_altsubject, "
    "(select group_concat(b.atfile_name order by b.atid separator ',') from brc_attachments b "
    "where b.atemid = a.emid) as attachNames, "
    "(select group_concat(b.attext order by b.atid separator ' ') from brc_attachments b "
    "where b.atemid = a.emid) as attachText, "
    "a.emmailbox as zzmailbox, a.emheader as headings, "
    "a.emdate_sent as emdate_sent, a.emdate_received as emdate_received "
    "from brc_emails a %where%) x where 1 = 1%having% %order%";

// MailSteward keeps copy recipients inside its recipients line
// ("to, cc:..., bcc:..."); emcc is cut out of it. The tags come from
// correlated subqueries, not a join: a join to a table of few rows is
// planned as a buffered join that sorts the whole archive before the
// limit. A message with more than one tags row is listed once, with its
// first.
#define BRC_MS_TAG(column) \
    "coalesce((select t." column " from tags t where t.`id` = a.`id` limit 1), '')"

const char *kMSList =
    "select " BRC_LIST_COLUMNS " from ("
    "select a.`id` as zzid, a.from_fld as from_fld, a.to_fld as to_fld, "
    "if(locate(', cc:', a.to_fld) > 0, "
    "substring_index(substring(a.to_fld, locate(', cc:', a.to_fld) + 5), ', bcc:', 1), '') as emcc, "
    "a.date_fld as date_fld, '' as date_received, a.subj_fld as subj_fld, a.body_fld as body_fld, "
    BRC_MS_TAG("project") " as emtag_project, " BRC_MS_TAG("keywords") " as emtag_keywords, "
    BRC_MS_TAG("note") " as emtag_note, '' as emtag_altsubject, "
    "a.attachNames as attachNames, a.attachText as attachText, a.mailbox as zzmailbox, "
    "a.headings as headings "
    "from email a %where%) x where 1 = 1%having% %order%";

#undef BRC_MS_TAG

#undef BRC_LIST_COLUMNS

// The duplicate checks read their five values once, from a one-row derived
// table, so the day of the sent date can bound an index range while the
// dates themselves are matched as patterns (the hour is "__"). The oldest
// copy comes first; "+ 0" keeps the server from walking the whole primary
// key for that order instead of the few rows of one day.
const char *kBRCheckDup =
    "select a.emid as zzid, a.emmailbox as zzmailbox "
    "from (select '%subject%' as su, '%sender%' as se, '%recipient%' as re, "
    "'%datesent%' as ds, '%daterecvd%' as dr) p "
    "join brc_emails a on a.emdate_sent >= left(p.ds, 10) "
    "and a.emdate_sent < left(p.ds, 10) + interval 1 day "
    "and a.emdate_sent like p.ds and ifnull(a.emdate_received, '') like p.dr "
    "and a.emsubject = p.su and a.emfrom = p.se and a.emto = p.re "
    "order by a.emid + 0 limit 1";

// MailSteward has one date; its recipients line may carry ", cc:" and
// ", bcc:" after the recipients.
const char *kMSCheckDup =
    "select a.`id` as zzid, a.mailbox as zzmailbox "
    "from (select '%subject%' as su, '%sender%' as se, '%recipient%' as re, '%datesent%' as ds) p "
    "join email a on a.date_fld >= left(p.ds, 10) "
    "and a.date_fld < left(p.ds, 10) + interval 1 day "
    "and a.date_fld like p.ds "
    "and a.subj_fld = p.su and a.from_fld = p.se "
    "and (a.to_fld = p.re or left(a.to_fld, char_length(p.re) + 5) = concat(p.re, ', cc:') "
    "or left(a.to_fld, char_length(p.re) + 6) = concat(p.re, ', bcc:')) "
    "order by a.`id` + 0 limit 1";

} // namespace

QString App::fingerprintSql(const QString &subject, const QString &from, const QString &to, const QString &sent,
                           const QString &received)
{
    // Each text hashed on its own, so no text can run into the next one.
    return QStringLiteral("if(%1 is null or %2 is null or %3 is null or %4 is null, null, "
                          "unhex(sha2(concat_ws(char(10), sha2(%1, 256), sha2(%2, 256), sha2(%3, 256), %4, "
                          "ifnull(%5, '-')), 256)))")
        .arg(subject, from, to, sent, received);
}

QString App::fingerprintColumn()
{
    return QStringLiteral("emfingerprint binary(32) as (if(emcopy_of is null, ")
        + fingerprintSql(QStringLiteral("emsubject"), QStringLiteral("emfrom"), QStringLiteral("emto"),
                         QStringLiteral("emdate_sent"), QStringLiteral("emdate_received"))
        + QStringLiteral(", null)) virtual");
}

QString App::writerTurnsTable()
{
    // InnoDB: the cluster replicates and certifies nothing else. Row 1 is the
    // turn (and its lease), row 2 names a node whose writers wait for it.
    return QStringLiteral("create table if not exists brc_writer_turns ("
                          "turn tinyint unsigned not null, "
                          "taken bigint unsigned not null default 0, "
                          "holder varchar(64) not null default '', "
                          "until datetime(6) null, "
                          "primary key (turn)) engine=InnoDB");
}

QString App::writerTurnsLeaseColumns()
{
    return QStringLiteral("alter table brc_writer_turns add column holder varchar(64) not null default '', "
                          "add column until datetime(6) null");
}

QString App::writerTurnsRows()
{
    return QStringLiteral("insert ignore into brc_writer_turns (turn) values (1), (2)");
}

QString App::writerTurnStatement(bool afterConflict)
{
    // An insert that finds the row updates it: a deleted row comes back. The
    // holder's batch keeps its lease alive. Value: this node.
    const QString write = QStringLiteral(
        "insert into brc_writer_turns (turn, taken, holder, until) values (1, 1, ?, now(6) + interval 2 second) "
        "on duplicate key update taken = taken + 1, until = if(holder = values(holder), values(until), until)");
    return afterConflict ? QStringLiteral("set statement wsrep_sync_wait = 7 for ") + write : write;
}

QString App::writerTurnRowsStatement(bool afterConflict, const QList<int> &rows)
{
    QStringList values;
    for (int r : rows)
        values << QStringLiteral("(%1, 1)").arg(r);
    const QString write = QStringLiteral("insert into brc_writer_turns (turn, taken) values ") + values.join(u',')
        + QStringLiteral(" on duplicate key update taken = taken + 1");
    return afterConflict ? QStringLiteral("set statement wsrep_sync_wait = 7 for ") + write : write;
}

QString App::writerLeaseRenewal()
{
    return QStringLiteral("update brc_writer_turns set until = now(6) + interval 2 second where turn = 1 and holder = ?");
}

QString App::writerLeaseState()
{
    return QStringLiteral("select t.holder as zzholder, coalesce(t.until > now(6), 0) as zzlive, "
                          "(select w.holder from brc_writer_turns w where w.turn = 2 "
                          "and w.until > now(6) - interval 0.5 second) as zzwaiting "
                          "from brc_writer_turns t where t.turn = 1");
}

QString App::writerLeaseClaim()
{
    // Values: this node, twice.
    return QStringLiteral("update brc_writer_turns set holder = ?, until = now(6) + interval 2 second "
                          "where turn = 1 and (holder = '' or holder = ? or until is null or until <= now(6))");
}

QString App::writerLeaseHandOver()
{
    // Values: the waiting node, this node.
    return QStringLiteral("update brc_writer_turns set holder = ?, until = now(6) + interval 2 second "
                          "where turn = 1 and holder = ?");
}

QString App::writerLeaseRelease()
{
    return QStringLiteral("update brc_writer_turns set holder = '', until = null where turn = 1 and holder = ?");
}

QString App::writerLeaseWaiting()
{
    return QStringLiteral("update brc_writer_turns set holder = ?, until = now(6) where turn = 2");
}

QString App::builtInDuplicateCheck(bool mailSteward)
{
    return QString::fromLatin1(mailSteward ? kMSCheckDup : kBRCheckDup);
}

QString App::projectListStatement(bool mailSteward)
{
    return mailSteward ? QStringLiteral("select distinct category from categories where category <> '' order by category")
                       : QStringLiteral("select distinct emtag_project as category from brc_emails "
                                        "where emtag_project <> '' order by emtag_project");
}

QString App::archivedMailboxesStatement(bool mailSteward)
{
    return mailSteward ? QStringLiteral("select distinct mailbox as zzmbx from email")
                       : QStringLiteral("select distinct emmailbox as zzmbx from brc_emails");
}

QString App::mailStewardDateTypeStatement()
{
    return QStringLiteral("select data_type as zztype from information_schema.columns "
                          "where table_schema = database() and table_name = 'email' and column_name = 'date_fld'");
}

void App::loadStatements()
{
    dbCreateTable1 = platform::replaceFirst(QString::fromLatin1(kCreateEmails), QStringLiteral("%fingerprint%"),
                                            fingerprintColumn());
    dbCreateTable2 = QString::fromLatin1(kCreateAttachments);

    dbQueryBRList = QString::fromLatin1(kBRList);
    dbQueryMSList = QString::fromLatin1(kMSList);

    dbQueryBRCount = QStringLiteral("select count(*) as zzcount from brc_emails");
    dbQueryMSCount = QStringLiteral("select count(*) as zzcount from email");

    // zzbytes: the message file's bytes where they are not UTF-8 (else null).
    dbQueryBROrig = QStringLiteral(
        "select emoriginal as zzoriginal, emoriginal_bytes as zzbytes from brc_emails where emid = %id%");
    dbQueryMSOrig = QStringLiteral("select orig_fld as zzoriginal from origemail where `id` = %id%");

    dbQueryBRAtt = QStringLiteral(
        "select atfile_name as zzfilename, atmime_type as zzmimetype, length(atfile_contents) as zzsize "
        "from brc_attachments where atemid = %id% order by atid");
    dbQueryMSAtt = QStringLiteral(
        "select filename_fld as zzfilename, mimetype_fld as zzmimetype, size_fld as zzsize "
        "from attachments where `id` = %id%");

    dbQueryBRCheckDup = QString::fromLatin1(kBRCheckDup);
    dbQueryMSCheckDup = QString::fromLatin1(kMSCheckDup);

    // An empty archive gives 0: archive everything. The stored dates are this
    // machine's wall-clock time, so zzdatetext lets the caller convert them
    // here rather than in the server's time zone.
    dbQueryBRLastDate = QStringLiteral(
        "select coalesce(unix_timestamp(max(emdate_received)), 0) as zzdateunix, "
        "date_format(max(emdate_received), '%Y-%m-%d %H:%i:%s') as zzdatetext from brc_emails");
    dbQueryMSLastDate = QStringLiteral(
        "select coalesce(unix_timestamp(max(date_fld)), 0) as zzdateunix, "
        "date_format(max(date_fld), '%Y-%m-%d %H:%i:%s') as zzdatetext from email");

    // An empty date text is stored as NULL rather than rejected.
    dbQueryBRInsert1 = QStringLiteral(
        "insert into brc_emails (emfrom, emto, emsubject, emcc, embcc, emdate_sent, emdate_received, "
        "emmailbox, embody, emtags, emheader, emoriginal, emtag_project, emtag_note, emtag_mc, "
        "emtag_keywords, emtag_im, emtag_altsubject) "
        "values (?, ?, ?, ?, ?, nullif(?, ''), nullif(?, ''), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    dbQueryBRInsert4 = QStringLiteral(
        "insert into brc_attachments (atemid, atmime_type, atfile_name, atfile_contents, attext) "
        "values (?, ?, ?, ?, ?)");

    dbQueryMSInsert1 = QStringLiteral(
        "insert into email (mailbox, body_fld, subj_fld, date_fld, from_fld, to_fld, attachNames, "
        "attachText, numAttach, notes_fld, headings) "
        "values (?, ?, ?, nullif(?, ''), ?, ?, ?, ?, ?, ?, ?)");
    dbQueryMSInsert2 = QStringLiteral(
        "insert into tags (`id`, project, keywords, importance, note) values (?, ?, ?, ?, ?)");
    dbQueryMSInsert3 = QStringLiteral("insert into origemail (`id`, orig_fld) values (?, ?)");
    dbQueryMSInsert4 = QStringLiteral(
        "insert into attachments (`id`, mimetype_fld, filename_fld, size_fld, attach_fld) "
        "values (?, ?, ?, ?, ?)");
    dbQueryMSUpdate1 = QStringLiteral(
        "update email set attachNames = ?, numAttach = ?, attachText = ? where `id` = ?");

    dbQueryMLlastid = QStringLiteral("select last_insert_id() as zzid");

    dbQueryBRAttClear = QStringLiteral("update brc_attachments set atfile_contents = '' where atemid = %id%");
    dbQueryMSAttClear =
        QStringLiteral("update attachments set encode_fld = '0', attach_fld = '' where `id` = %id%");

    dbQueryMMList = mailstore::messageListStatement();
    dbQueryMMLastDate = mailstore::lastDateStatement();
    dbMessageIndex = mailstore::indexFileName();
    dbTagLibrary = mailstore::tagLibraryFileName();
}
