// In archive_db/: the archive run, the import and the archive-now window
// all read it, and neither run includes the other.
// What archive runs leave in the program's own folder for the runs after
// them. A run writes its frame as "running" before it stores anything and
// takes it away only when it ends cleanly, so a run that is killed, crashes
// or loses its machine leaves it behind; the next run then archives that
// frame again (the duplicate check passes over what did arrive).
//
// All dates are seconds since 1970 on the mail client's clock, never the
// archive's wall-clock texts, so a change of time zone cannot shift them.
#pragma once

#include <QList>
#include <QString>

namespace runrecord {

struct Range
{
    qint64 from = -1; // -1: not set
    qint64 to = -1;
    bool isSet() const { return from >= 0; }
};

// An email row of MailSteward tables as a run stores it: its mailbox, date,
// subject and sender as the columns keep them. A run that may not have
// written all of an email's rows leaves this, so the next run can find the
// row it began (and only that one, not another client's email in progress).
struct PartialMark
{
    QString mailbox, date, subject, sender;
    bool isSet() const { return !mailbox.isEmpty() || !date.isEmpty() || !subject.isEmpty() || !sender.isEmpty(); }
    bool operator==(const PartialMark &o) const = default;
};

// The email a retention deletion is removing from tables without
// transactions: a run killed between its rows leaves it in part, and the
// next run removes the rest. Its mailbox and sent date as the columns keep
// them tell it from another email that may have taken its id since.
struct DeletingMark
{
    qint64 id = 0;
    QString mailbox, date;
    bool isSet() const { return id > 0; }
};

struct Record
{
    Range running;          // the frame of a run under way, or of one that never ended
    qint64 runningSince = 0; // when that run began
    Range pending;          // mail dated in here may be missing from the archive
    qint64 coveredTo = -1;  // the frame end of the newest clean run that went on from the last
    // Tables without transactions: the email the run was writing, set before
    // its first row goes in (a kill can come before the run learns its id),
    // and emails whose rows a failed run could not take back.
    PartialMark writing;
    QList<PartialMark> leftovers;
    DeletingMark deleting;
    // As earlier versions left it: messages with archive ids above this may
    // lack rows (-1: none). Read, never written any more.
    qint64 checkAfter = -1;
    qint64 importCheckAfter = -1; // the same for the import's messages
    // Tables without transactions: a run lost its connection (the server may
    // have died while it wrote), so the next run checks the tables first.
    bool checkTables = false;
};

// Kestrune/archive-run
QString filePath();
// An absent or unreadable file gives an empty record.
Record read();
// Atomically replaces the file (an empty record removes it).
bool write(const Record &record, QString *error = nullptr);

// The same without waiting for the disk: for the frequent small updates
// (a process that is killed loses none of them).
bool writeQuick(const Record &record);

// A "running" frame found when a run begins belongs to a run that did not
// end: its frame joins the pending range.
void takeOverUnfinished(Record &record);

// Where a timed run's frame must start, given the newest date the archive
// holds of the mailboxes this store archives, and why. Only this computer's
// own runs tell what of its store is archived: rows that an import or
// another client stored never move the start past them. Without a run on
// record the frame starts at the first email (what is archived already is
// passed over as duplicates); with one, at the end of its last complete run
// or the archive's newest date, whichever is earlier (a new or emptied
// archive), or earlier still where mail is pending.
enum class StartReason { Newest, Pending, Covered, NoRecord };
qint64 frameStart(const Record &record, qint64 newestArchived, StartReason *why = nullptr);

// The start the archive-now window proposes for its range: the same as a
// timed run's, read from the file, but the newest archived date when no run
// is on record.
qint64 proposedStart(qint64 newestArchived);

// After a message loop went through the whole frame [from, to]: the pending
// range it covered goes, what it left out (retryFrom, -1 for nothing) comes,
// and the coverage grows when the frame joins on to it (the first one only
// when it starts at the first email).
void settle(Record &record, qint64 from, qint64 to, qint64 retryFrom);

// The instant a local wall-clock text "yyyy-MM-dd HH:mm:ss" names, the
// earlier one in the hour repeated when the clocks go back, the moment
// before the gap when they go forward; -1 for no date.
qint64 earliestInstant(const QString &localText);

} // namespace runrecord
