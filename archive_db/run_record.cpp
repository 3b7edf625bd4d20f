/*
 * Keeps the state that archive runs hand on to later runs in a small text file of key=value lines,
 * and works out from it where the next frame starts. read() and the two writers convert between
 * the file and a Record; the functions on ranges change only the Record they are given, so a
 * caller has to write it back for a change to last. An unfinished frame is first moved to the
 * pending range, frameStart() then takes that range into account, and settle() updates it after
 * the frame was gone through.
 */
#include "archive_db/run_record.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <cstdio>

#include "app/preferences.h"

namespace runrecord {

namespace {

// The result is one span that includes any gap between the two: 10 to 20 and 50 to 60 give 10 to
// 60. Going over too much costs time, leaving a piece out could lose mail.
Range joined(const Range &a, const Range &b)
{
    if (!a.isSet())
        return b;
    if (!b.isSet())
        return a;
    return {std::min(a.from, b.from), std::max(a.to, b.to)};
}

// All or nothing: one piece that is no number empties the list, so the caller's test of the size
// rejects the whole line. An empty text gives an empty list too.
QList<qint64> numbers(const QByteArray &text)
{
    QList<qint64> out;
    for (const QByteArray &piece : text.simplified().split(' ')) {
        bool ok = false;
        const qint64 n = piece.toLongLong(&ok);
        if (!ok)
            return {};
        out.append(n);
    }
    return out;
}

// A mark as one line: each field's UTF-8 in hex behind an "x", so an
// empty field stays a field.
QByteArray markText(const PartialMark &m)
{
    // Hex keeps spaces, line feeds and equals signs of a subject out of the line format. Mailbox
    // "A" with the other fields empty becomes "x41 x x x".
    QByteArray out;
    for (const QString *f : {&m.mailbox, &m.date, &m.subject, &m.sender})
        out += (out.isEmpty() ? "x" : " x") + f->toUtf8().toHex();
    return out;
}

// On false, m may be filled in part, so the caller must drop it.
bool readMark(const QByteArray &text, PartialMark &m)
{
    const QList<QByteArray> f = text.trimmed().split(' ');
    if (f.size() != 4)
        return false;
    // The order must be the same as in markText, since the fields carry no names.
    QString *into[] = {&m.mailbox, &m.date, &m.subject, &m.sender};
    for (int i = 0; i < 4; ++i) {
        if (!f[i].startsWith('x'))
            return false;
        *into[i] = QString::fromUtf8(QByteArray::fromHex(f[i].mid(1)));
    }
    return true;
}

} // namespace

QString filePath() { return QDir(prefs::folderPath()).filePath(QStringLiteral("archive-run")); }

Record read()
{
    Record r;
    QFile f(filePath());
    if (!f.open(QIODevice::ReadOnly))
        return r;
    // Each line stands for itself: one that is unknown or malformed is passed over and its field
    // keeps the default. If a key is repeated the last good line counts, except for leftover,
    // which collects them.
    for (const QByteArray &line : f.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        if (key == "writing" || key == "leftover") {
            PartialMark m;
            if (readMark(line.mid(eq + 1), m)) {
                if (key == "writing")
                    r.writing = m;
                else
                    r.leftovers.append(m);
            }
            continue;
        }
        if (key == "deleting") {
            const QList<QByteArray> f = line.mid(eq + 1).trimmed().split(' ');
            bool ok = false;
            const qint64 id = f.value(0).toLongLong(&ok);
            // The id is a plain number and the two texts are in hex: "7 x49 x" is id 7, mailbox
            // "I" and an empty date.
            if (ok && f.size() == 3 && f[1].startsWith('x') && f[2].startsWith('x'))
                r.deleting = {id, QString::fromUtf8(QByteArray::fromHex(f[1].mid(1))),
                              QString::fromUtf8(QByteArray::fromHex(f[2].mid(1)))};
            continue;
        }
        const QList<qint64> n = numbers(line.mid(eq + 1));
        if (key == "running" && n.size() == 3) {
            r.running = {n[0], n[1]};
            r.runningSince = n[2];
        } else if (key == "pending" && n.size() == 2) {
            r.pending = {n[0], n[1]};
        } else if (key == "covered" && n.size() == 1) {
            r.coveredTo = n[0];
        } else if (key == "check" && n.size() == 1) {
            r.checkAfter = n[0];
        } else if (key == "importcheck" && n.size() == 1) {
            r.importCheckAfter = n[0];
        } else if (key == "checktables" && n.size() == 1) {
            r.checkTables = n[0] != 0;
        }
    }
    return r;
}

namespace {

// Decides whether the file is removed instead of written, so a new field of Record has to be added
// here as well as in text() and read(). runningSince is left out, as it means nothing without a
// running frame.
bool isEmpty(const Record &r)
{
    return !r.running.isSet() && !r.pending.isSet() && r.coveredTo < 0 && r.checkAfter < 0 && r.importCheckAfter < 0
        && !r.checkTables && !r.writing.isSet() && r.leftovers.isEmpty() && !r.deleting.isSet();
}

QByteArray text(const Record &record)
{
    QByteArray text;
    if (record.running.isSet())
        text += "running=" + QByteArray::number(record.running.from) + ' ' + QByteArray::number(record.running.to)
            + ' ' + QByteArray::number(record.runningSince) + '\n';
    if (record.pending.isSet())
        text += "pending=" + QByteArray::number(record.pending.from) + ' ' + QByteArray::number(record.pending.to)
            + '\n';
    if (record.coveredTo >= 0)
        text += "covered=" + QByteArray::number(record.coveredTo) + '\n';
    // A value that was read is written back until a caller resets it to -1, so rewriting the
    // record for another reason does not lose it.
    if (record.checkAfter >= 0)
        text += "check=" + QByteArray::number(record.checkAfter) + '\n';
    if (record.importCheckAfter >= 0)
        text += "importcheck=" + QByteArray::number(record.importCheckAfter) + '\n';
    if (record.checkTables)
        text += "checktables=1\n";
    if (record.writing.isSet())
        text += "writing=" + markText(record.writing) + '\n';
    for (const PartialMark &m : record.leftovers)
        text += "leftover=" + markText(m) + '\n';
    if (record.deleting.isSet())
        text += "deleting=" + QByteArray::number(record.deleting.id) + " x" + record.deleting.mailbox.toUtf8().toHex()
            + " x" + record.deleting.date.toUtf8().toHex() + '\n';
    return text;
}

} // namespace

bool write(const Record &record, QString *error)
{
    if (isEmpty(record)) {
        QFile::remove(filePath());
        return true;
    }
    const QByteArray bytes = text(record);
    // QSaveFile does not create the folder, which may not exist before the first run.
    QDir().mkpath(prefs::folderPath());
    QSaveFile f(filePath());
    // The old file is replaced only by commit(); when an earlier step fails it stays as it was.
    if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit())
        return true;
    if (error)
        *error = f.errorString();
    return false;
}

bool writeQuick(const Record &record)
{
    if (isEmpty(record))
        return QFile::remove(filePath());
    // A new file put in place by rename: never half written.
    const QByteArray bytes = text(record);
    const QString fresh = filePath() + QStringLiteral(".new");
    QFile f(fresh);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return false;
    // Closing hands the buffered bytes to the system before the rename makes the new file the
    // valid one.
    f.close();
    // std::rename replaces an existing file, which QFile::rename refuses to do.
    return std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(filePath()).constData()) == 0;
}

void takeOverUnfinished(Record &record)
{
    // The join has to come before running is cleared. With no running frame the pending range
    // stays as it is.
    record.pending = joined(record.pending, record.running);
    record.running = {};
}

qint64 frameStart(const Record &record, qint64 newestArchived, StartReason *why)
{
    // With newest 500, covered 300 and pending from 200, the start falls to 300 and then to 200,
    // and the reason is Pending. Without a record it is 0, and no pending range can start before
    // that.
    qint64 from = newestArchived;
    StartReason reason = StartReason::Newest;
    if (record.coveredTo < 0) {
        from = 0;
        reason = StartReason::NoRecord;
    } else if (record.coveredTo < from) {
        from = record.coveredTo;
        reason = StartReason::Covered;
    }
    if (record.pending.isSet() && record.pending.from < from) {
        from = record.pending.from;
        reason = StartReason::Pending;
    }
    if (why)
        *why = reason;
    return from;
}

qint64 proposedStart(qint64 newestArchived)
{
    // This works on a copy: the unfinished frame counts for the proposal, but the file is not
    // changed.
    Record r = read();
    takeOverUnfinished(r);
    StartReason why = StartReason::Newest;
    const qint64 start = frameStart(r, newestArchived, &why);
    // The user chooses the range: without a run on record the newest
    // archived date is proposed, and a range from there is not taken for
    // coverage (settle).
    return why == StartReason::NoRecord ? newestArchived : start;
}

void settle(Record &record, qint64 from, qint64 to, qint64 retryFrom)
{
    Range &p = record.pending;
    // Only a frame that takes in the start of the pending range shortens it. With 100 to 200
    // pending, a frame of 50 to 150 leaves 150 to 200, one of 50 to 250 leaves nothing, and one of
    // 120 to 250 changes nothing.
    if (p.isSet() && from <= p.from && p.from <= to) {
        if (to >= p.to)
            p = {};
        else
            p.from = to; // the part after this frame is still open
    }
    // Coverage runs on from the first email: a first frame that starts later
    // (a range chosen by hand) says nothing of the mail before it.
    if (record.coveredTo < 0 ? from <= 0 : from <= record.coveredTo)
        record.coveredTo = std::max(record.coveredTo, to);
    // This comes last, or the step above could clear what was just added. Coverage may already
    // reach past this mail; frameStart goes back for it because pending starts earlier.
    if (retryFrom >= 0)
        p = joined(p, {retryFrom, std::max(retryFrom, to)});
}

qint64 earliestInstant(const QString &localText)
{
    static const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    const QDateTime parsed = QDateTime::fromString(localText, format);
    if (!parsed.isValid()) {
        // No such local time (the hour skipped in spring): the moment before it.
        const QDate d = QDate::fromString(localText.left(10), QStringLiteral("yyyy-MM-dd"));
        const QTime t = QTime::fromString(localText.mid(11), QStringLiteral("HH:mm:ss"));
        if (!d.isValid() || !t.isValid())
            return -1;
        // Steps back an hour at a time to a time that exists: 02:30 in a gap from 02:00 to 03:00
        // becomes 01:30 in the first round.
        for (int back = 1; back <= 4; ++back) {
            const QDateTime earlier(d, t.addSecs(-3600 * back), Qt::LocalTime);
            if (earlier.isValid() && earlier.date() == d)
                return earlier.toSecsSinceEpoch();
        }
        return QDateTime(d, QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
    }
    qint64 secs = parsed.toSecsSinceEpoch();
    // The same wall-clock text may stand for an earlier instant too.
    const qint64 shift = std::abs(QDateTime::fromSecsSinceEpoch(secs + 86400).offsetFromUtc()
                                  - QDateTime::fromSecsSinceEpoch(secs - 86400).offsetFromUtc());
    // If 02:30 occurs twice and the parse gave the second one, an hour earlier reads 02:30 too and
    // is taken. If it gave the first, an hour earlier reads 01:30 and nothing changes.
    if (shift > 0 && QDateTime::fromSecsSinceEpoch(secs - shift).toString(format) == localText)
        secs -= shift;
    return secs;
}

} // namespace runrecord
