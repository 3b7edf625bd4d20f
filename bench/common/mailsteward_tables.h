// The MailSteward tables as the benchmarks make them (InnoDB, utf8mb4).
#pragma once

namespace bench {

// Each entry is one whole create statement; the commas outside the quotes separate them, as
// adjacent literals join. None names an engine or charset, so the server's and database's defaults
// apply unless a caller appends its own: frame_bench adds " engine=MyISAM ..." to each. Text added
// after a closing bracket must keep that possible.
inline const char *const kMailStewardTables[] = {
    "create table email (`id` int not null auto_increment primary key, mailbox varchar(255) not null default '', "
    "date_fld datetime null, from_fld text, to_fld text, subj_fld text, body_fld longtext, headings longtext, "
    "attachNames text, attachText longtext, numAttach int not null default 0, notes_fld text, "
    "key email_date (date_fld), key email_mailbox (mailbox, date_fld))",
    "create table attachments (`id` int not null, filename_fld varchar(255) not null default '', "
    "mimetype_fld varchar(255) not null default '', size_fld bigint not null default 0, attach_fld longblob, "
    "encode_fld varchar(8) not null default '1', key attachments_id (`id`))",
    "create table origemail (`id` int not null, orig_fld longtext, key origemail_id (`id`))",
    "create table tags (`id` int not null, project text, keywords text, importance text, note text, "
    "key tags_id (`id`))",
    "create table categories (category varchar(255) not null primary key)",
};

} // namespace bench
