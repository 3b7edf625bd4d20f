/*
 * Writes a folder of numbered .eml files whose headers cover awkward dates, names and subjects.
 * One generator, seeded by the caller, makes the random choices, while the message number decides
 * subject form, attachment and repetition, so the same seed gives the same files and a smaller
 * count gives the first part of a larger set. Each message is put together in memory from a head
 * that is kept for the next round, then written in one go. The first failure ends the work and
 * leaves the files already written.
 */
#include "mailstore/eml_corpus.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

namespace mailstore {

namespace {

// Offsets in minutes east of UTC: both ends of the range, half- and
// quarter-hour zones, and the common ones.
const int kZones[] = {-720, -660, -600, -570, -480, -300, -210, -180, -60, 0,   60,  120, 210,
                      270,  330,  345,  390,  480,  525,  570,  630,  765,  780, 840, -150, 300};

// Shifts the time by the zone and reads the result as if it were UTC, which gives the sender's
// wall clock. Midnight UTC on 1 March 2024 with -570 becomes "Thu, 29 Feb 2024 14:30:00 -0930".
QByteArray rfcDate(qint64 utc, int zoneMinutes)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(utc + zoneMinutes * 60, Qt::UTC);
    // Mail dates need English names, so they come from these tables and not from the locale.
    // dayOfWeek() and month() count from 1, hence the - 1 below.
    static const char *days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The sign is written separately; dividing the negative value would put a minus into both the
    // hours and the minutes.
    const int a = std::abs(zoneMinutes);
    return QByteArray(days[local.date().dayOfWeek() - 1]) + ", " + QByteArray::number(local.date().day()) + ' '
        + months[local.date().month() - 1] + ' ' + QByteArray::number(local.date().year()) + ' '
        + local.time().toString(QStringLiteral("HH:mm:ss")).toLatin1() + ' ' + (zoneMinutes < 0 ? '-' : '+')
        + QByteArray::number(a / 60).rightJustified(2, '0') + QByteArray::number(a % 60).rightJustified(2, '0');
}

// Display names of every kind a list can carry: plain, ones that need
// quotes (a comma, a dot, quotes inside), encoded words, raw UTF-8, none.
const char *kPeople[] = {
    "Ann Example <ann@example.test>",
    "\"Doe, John\" <john.doe@example.test>",
    "\"J. R. Smith\" <jrs@example.test>",
    "=?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <juergen@example.test>",
    "bob@example.test",
    "\"O'Hara \\\"the boss\\\"\" <ohara@example.test>",
    "Dr. Who <who@example.test>",
    "<only.address@example.test>",
    "\"M\xC3\xBCller, Anna\" <anna@example.test>",
    "\"Team (Sales)\" <sales@example.test>",
    "=?ISO-8859-1?Q?Fran=E7ois_L=E9vy?= <fl@example.test>",
    "\"back\\\\slash\" <bs@example.test>",
};

QByteArray person(QRandomGenerator &r) { return kPeople[r.bounded(int(std::size(kPeople)))]; }

// Each address is drawn anew, so the same person can appear twice in one list.
QByteArray people(QRandomGenerator &r, int n)
{
    QByteArrayList out;
    for (int i = 0; i < n; ++i)
        out << person(r);
    return out.join(", ");
}

// Subject header lines (folded ones keep their line break), each unique
// through the message's number.
QByteArray subject(int kind, int n)
{
    const QByteArray k = QByteArray::number(n);
    switch (kind % 9) {
    case 0:
        return "Subject: Report " + k + " for the week";
    case 1:
        // A line break followed by a tab or spaces continues the header, so this is still one
        // subject.
        return "Subject: Quarterly figures " + k + " for\r\n\tthe northern region";
    case 2:
        return "Subject: Minutes " + k + " of the meeting on\r\n   budget and plans";
    case 3:
        // Decoders drop the white space between two neighbouring encoded words, so the space
        // before the last word is the underscore inside the second one. For n = 3 the subject
        // reads "Grüße 3 aus München".
        return "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_" + k + "_aus?=\r\n =?UTF-8?Q?_M=C3=BCnchen?=";
    case 4:
        return "Subject: Re: Lunch " + k + " on\r\n\tFriday?";
    case 5:
        return "Subject: A rather long subject " + k + " that the sender's program folded\r\n"
               "\tonce here and\r\n\tonce more here";
    case 6:
        // Percent sign, underscore and backslash have a special meaning in SQL LIKE patterns, and
        // the colon also separates header names from values.
        return "Subject: 50% off_today " + k + ": it's \\ fine";
    case 7:
        return "Subject: =?UTF-8?B?" + QByteArray("Party \xF0\x9F\x8E\x89 ").toBase64() + "?= " + k;
    default:
        return "Subject: Fwd:   spaced   out " + k + "\t with a tab";
    }
}

} // namespace

EmlCorpusResult writeEmlCorpus(const QString &folder, int count, quint32 seed)
{
    EmlCorpusResult out;
    if (!QDir().mkpath(folder)) {
        out.error = QStringLiteral("cannot create %1").arg(folder);
        return out;
    }
    QRandomGenerator r(seed);
    // A fixed first day, not the current date, keeps the files the same whenever they are made.
    const qint64 start = QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    struct Head
    {
        QByteArray from, to, cc, replyTo, subject;
        int zone = 0, recvZone = 0;
        bool received = true;
        qint64 sent = 0;
    } prev;
    for (int i = 0; i < count; ++i) {
        // The first such number is 24, so prev is always filled by then. 24 comes 7 seconds after
        // 23, and 49 comes 60 seconds after 48.
        Head h;
        // Every 25th message repeats the one before it a few seconds (or,
        // every 50th, a minute) later: a second message, not a copy.
        const bool twin = i % 25 == 24;
        if (twin) {
            h = prev;
            h.sent += i % 50 == 49 ? 60 : 7;
        } else {
            // The draws from here on form one sequence: adding, removing or reordering one changes
            // the later messages of every seed.
            h.zone = kZones[r.bounded(int(std::size(kZones)))];
            h.recvZone = kZones[r.bounded(int(std::size(kZones)))];
            h.received = r.bounded(5) != 0;
            // Half of them near midnight in the sender's own time.
            const qint64 day = start + qint64(i) * 86400 / 3;
            // Three messages fall on each day, and this cuts back to its midnight: number 4 lies
            // 115200 seconds after the start, at 08:00 on 2 March, and goes back to 00:00.
            const qint64 localDay = day - day % 86400;
            // The first case gives 23:20:00 to 23:59:59, the second any second of the day.
            const qint64 local = r.bounded(2) == 0 ? localDay + 86400 - 1 - r.bounded(2400) // before midnight
                                                   : localDay + r.bounded(86400);
            // From the sender's clock to UTC, which can change the date: 23:30 at -300 is 04:30
            // UTC on the next day.
            h.sent = local - h.zone * 60;
            h.from = person(r);
            h.to = people(r, 1 + r.bounded(3));
            h.cc = r.bounded(10) < 3 ? people(r, 1 + r.bounded(2)) : QByteArray();
            h.replyTo = r.bounded(10) < 2 ? person(r) : QByteArray();
            h.subject = subject(i, i);
        }
        // Arrival is 5 to 604 seconds after sending; number 20 gets 5 + 740 % 600 = 145. The delay
        // depends on the number, so a repeated message has its own.
        const qint64 receivedAt = h.sent + 5 + (i * 37) % 600;
        QByteArray m;
        if (h.received)
            m += "Received: from relay.example.test (relay.example.test [192.0.2.1])\r\n\tby mx.example.test "
                 "with ESMTP id " + QByteArray::number(i) + "; " + rfcDate(receivedAt, h.recvZone) + "\r\n";
        m += "Date: " + rfcDate(h.sent, h.zone) + "\r\n";
        m += "From: " + h.from + "\r\n";
        m += "To: " + h.to + "\r\n";
        if (!h.cc.isEmpty())
            m += "Cc: " + h.cc + "\r\n";
        if (!h.replyTo.isEmpty())
            m += "Reply-To: " + h.replyTo + "\r\n";
        m += h.subject + "\r\n";
        // Seed and number together keep the ids apart, for repeated messages and between sets of
        // different seeds.
        m += "Message-ID: <corpus." + QByteArray::number(seed) + '.' + QByteArray::number(i) + "@example.test>\r\n";
        m += "MIME-Version: 1.0\r\n";
        const QByteArray text = "Message " + QByteArray::number(i) + " of the corpus.\r\n";
        // Numbers 3, 8, 13 and so on carry an attachment. A repeated message ends in 4 or 9 and so
        // is plain text, while the one it repeats has the attachment.
        if (i % 5 == 3) {
            m += "Content-Type: multipart/mixed; boundary=\"c" + QByteArray::number(i) + "\"\r\n\r\n"
                 "--c" + QByteArray::number(i) + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text
                 + "--c" + QByteArray::number(i) + "\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n"
                 "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\nnotes " + QByteArray::number(i)
                 + "\r\n--c" + QByteArray::number(i) + "--\r\n";
        } else {
            m += "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text;
        }
        // Padded to four digits, as in 0007.eml, so names sort in number order up to 9999. An
        // existing file of that name is overwritten; others in the folder stay.
        QFile f(QDir(folder).filePath(QStringLiteral("%1.eml").arg(i, 4, 10, QLatin1Char('0'))));
        // Comparing the size also catches a write that took only part of the message.
        if (!f.open(QIODevice::WriteOnly) || f.write(m) != m.size()) {
            out.error = f.errorString();
            return out;
        }
        prev = h;
        ++out.written;
    }
    // Reached only when no file failed; a count of 0 also ends here, with the folder made and
    // nothing in it written.
    out.ok = true;
    return out;
}

} // namespace mailstore
