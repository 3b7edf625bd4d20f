#include "mailstore/store_schema.h"

namespace mailstore {

QString indexFileName() { return QStringLiteral("MessageIndex.sqlite"); }
QString tagLibraryFileName() { return QStringLiteral("TagLibrary.sqlite"); }
QString messagesFolderName() { return QStringLiteral("Messages"); }

QStringList indexSchema()
{
    return {
        QStringLiteral("create table mailboxes ("
                       "rowid integer primary key, "
                       "url_string text not null unique, "
                       "display_name text not null default '')"),
        QStringLiteral("create table addresses ("
                       "rowid integer primary key, "
                       "address text not null, "
                       "address_comment text not null default '', "
                       "unique (address, address_comment))"),
        QStringLiteral("create table subjects ("
                       "rowid integer primary key, "
                       "subject text not null unique)"),
        QStringLiteral("create table messages ("
                       "rowid integer primary key, "
                       "message_key text not null unique, "
                       "mailbox integer not null references mailboxes(rowid), "
                       "sender integer references addresses(rowid), "
                       "subject integer references subjects(rowid), "
                       "subject_prefix text not null default '', "
                       "date_sent integer not null, "
                       "date_received integer not null, "
                       "snippet text not null default '', "
                       "file_path text not null, "
                       "size integer not null default 0, "
                       "header_message_id text not null default '')"),
        QStringLiteral("create index messages_mailbox_date on messages (mailbox, date_received)"),
        QStringLiteral("create index messages_date on messages (date_received)"),
        QStringLiteral("create table recipients ("
                       "rowid integer primary key, "
                       "message integer not null references messages(rowid), "
                       "address integer not null references addresses(rowid), "
                       "kind integer not null, "
                       "position integer not null)"),
        QStringLiteral("create index recipients_message on recipients (message, kind, position)"),
    };
}

QStringList tagLibrarySchema()
{
    return {
        QStringLiteral("create table message_tags ("
                       "message_key text primary key, "
                       "tag_json text not null)"),
    };
}

// One address as the archive keeps it: "Name <address>", or the address alone.
#define BRC_ADDR(a) \
    "case when " a ".rowid is null then '' " \
    "when " a ".address_comment = '' then " a ".address " \
    "else " a ".address_comment || ' <' || " a ".address || '>' end"

#define BRC_RCPT(kind) \
    "(select coalesce(group_concat(t, ', '), '') from (" \
    "select " BRC_ADDR("ra") " as t from recipients rr " \
    "join addresses ra on ra.rowid = rr.address " \
    "where rr.message = mc.rowid and rr.kind = " kind " order by rr.position))"

// The joins the rule filter names (adr1, adr2, mc, su) and the frame of one
// mailbox, shared by the message query and its count.
#define BRC_MESSAGES_FROM \
    "from messages mc " \
    "join mailboxes mb on mb.rowid = mc.mailbox "
#define BRC_RULE_JOINS \
    "left join addresses adr1 on adr1.rowid = mc.sender " \
    "left join subjects su on su.rowid = mc.subject " \
    "left join recipients r2 on r2.message = mc.rowid and r2.kind = 0 " \
    "left join addresses adr2 on adr2.rowid = r2.address "
#define BRC_FRAME \
    "where mb.url_string = '%mbx%' " \
    "and mc.date_received >= %dtf% and mc.date_received <= %dtt%%other% "
#define BRC_ONE_ROW_EACH "group by mc.date_received, mc.rowid "

QString messageListStatement()
{
    // adr2 is joined once per "to" recipient so a rule can look at each of
    // them; the group by folds those rows back into one row per message, in
    // the order of the (mailbox, date_received) index, so the rows stream
    // from it and a page of them costs only its own rows.
    // Dates are shown in local time; yydate_* blank out the hour for the
    // duplicate check's pattern.
    return QStringLiteral(
        "select mb.url_string as url_string, "
        BRC_ADDR("adr1") " as zzsender, "
        BRC_RCPT("0") " as zzrecipients, "
        BRC_RCPT("1") " as zzcc, "
        BRC_RCPT("2") " as zzbcc, "
        "mc.subject_prefix || coalesce(su.subject, '') as zzsubject, "
        "datetime(mc.date_sent, 'unixepoch', 'localtime') as zzdate_sent, "
        "datetime(mc.date_received, 'unixepoch', 'localtime') as zzdate_received, "
        "substr(datetime(mc.date_sent, 'unixepoch', 'localtime'), 1, 11) || '__' || "
        "substr(datetime(mc.date_sent, 'unixepoch', 'localtime'), 14) as yydate_sent, "
        "substr(datetime(mc.date_received, 'unixepoch', 'localtime'), 1, 11) || '__' || "
        "substr(datetime(mc.date_received, 'unixepoch', 'localtime'), 14) as yydate_received, "
        "'%hfldr%' || mc.file_path as zzmsgfile, "
        "coalesce(tg.tag_json, '{}') as tag_json, "
        "mc.date_received as zzpage_date, mc.rowid as zzpage_row "
        BRC_MESSAGES_FROM
        BRC_RULE_JOINS
        "left join tl.message_tags tg on tg.message_key = mc.message_key "
        BRC_FRAME
        BRC_ONE_ROW_EACH
        "order by mc.date_received, mc.rowid");
}

QString messageCountStatement(bool rules)
{
    // Without rules each message of the mailbox in the frame is one row of
    // the query: counted on the (mailbox, date_received) index alone. Rules
    // take the query's joins, folded to one row per message as it does.
    return rules ? QStringLiteral("select count(*) as zzcount from (select 1 "
                                  BRC_MESSAGES_FROM BRC_RULE_JOINS BRC_FRAME BRC_ONE_ROW_EACH ")")
                 : QStringLiteral("select count(*) as zzcount " BRC_MESSAGES_FROM BRC_FRAME);
}

#undef BRC_MESSAGES_FROM
#undef BRC_RULE_JOINS
#undef BRC_FRAME
#undef BRC_ONE_ROW_EACH

QString pageAfter(qint64 dateReceived, qint64 rowid)
{
    // Written so the date bounds the index range the query walks.
    return QStringLiteral(" and mc.date_received >= %1 and (mc.date_received > %1 or mc.rowid > %2)")
        .arg(dateReceived)
        .arg(rowid);
}

QString pageLimit(qsizetype rows) { return QStringLiteral(" limit %1").arg(rows); }

QString pageDateColumn() { return QStringLiteral("zzpage_date"); }
QString pageRowColumn() { return QStringLiteral("zzpage_row"); }

#undef BRC_ADDR
#undef BRC_RCPT

QString lastDateStatement()
{
    return QStringLiteral("select date_received as zzdateunix from messages "
                          "order by date_received desc limit 1");
}

} // namespace mailstore
