// In archive_db/ beside the writer: the archive run and the import both
// look for what a killed one left.
// MailSteward tables without transactions (MyISAM, as that program makes
// them) keep every row as soon as it is written, so a run killed while it
// stores a message leaves part of it behind, and the duplicate check then
// takes the part for the message. The run record says from which archive id
// on to look; this finds the messages there that lack rows.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class ArchiveConnection;

namespace partial {

// The newest archive id of the MailSteward tables (0 for none, -1 on failure).
qint64 newestId(ArchiveConnection &conn);

// Ids above afterId whose rows are not all there: no source row, or fewer
// attachment rows or a smaller count than the source has parts. Other
// messages, complete ones of another writer included, are left out.
// imported: the import's messages (mailbox "Import") or all the others.
QList<qint64> incompleteAfter(ArchiveConnection &conn, qint64 afterId, bool imported, QString *error);

// Ids of the email rows with this mailbox, date (SQL date-time text, empty
// for none), subject and sender whose rows are not all there: the email a
// run began and may not have finished. Complete ones are left out.
QList<qint64> incompleteRows(ArchiveConnection &conn, const QString &mailbox, const QString &date,
                             const QString &subject, const QString &sender, QString *error);

// Whether the email row of id with this mailbox and sent date (SQL
// date-time text, empty for none) is still there: a retention deletion
// that was cut short left it, since its row goes last. False with *error
// when it could not be looked for.
bool stillThere(ArchiveConnection &conn, qint64 id, const QString &mailbox, const QString &date, QString *error);

// A server killed while it wrote to a MyISAM table can leave a row that the
// table's index lacks: a look-up by id misses it (so a partial message is
// neither found nor removed) and its id is handed out again. The check the
// server itself runs when it opens such a table does not look that far. So
// after a run lost its connection, the MailSteward tables that are MyISAM
// are checked and, where the check finds them damaged, repaired. False with
// *error when a check could not run or a repair did not mend its table.
bool checkTables(ArchiveConnection &conn, QStringList *repaired, QString *error);

} // namespace partial
