/*
 * Settles duplicate checks from rows held in memory, grouped by sent day. A question must name a
 * plain day and use simple date patterns; day() then hands out the held day or reads it together
 * with the days after it, and the rows are walked by ascending id. Whatever cannot be settled
 * exactly is left to the server. stored() and moved() carry the run's own writes into held days,
 * or drop a day whose stored form is uncertain. m_rows has to equal the rows held in m_days, so
 * days leave through dropDay() or clear().
 */
#include "archive_db/duplicate_days.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>

#include "app/App.h"
#include "archive_db/message_row.h"
#include "platform/rowset.h"

namespace {

// Both cache limits are applied in day(), when a read is added. stored() adds rows without
// evicting, so the total can pass this one until the next read.
constexpr qsizetype kMaxCachedRows = 20000;
constexpr qsizetype kMaxCachedDays = 4096;
// A read covers the day asked for and the next ones: a mailbox comes in
// date order. A week holding more rows than this is read a day at a time.
constexpr int kSpanDays = 7;
// No larger than kMaxCachedRows, so a whole span fits once older days are dropped.
constexpr int kMaxSpanRows = 20000;
// Longer texts might not come back from the server as they went in.
constexpr qsizetype kMaxText = 8000;

const QString kDateFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

bool isDay(const QString &key)
{
    // The size test keeps the key to ten characters; the parse turns away wildcards and impossible
    // days such as 2024-02-30.
    return key.size() == 10 && QDate::fromString(key, QStringLiteral("yyyy-MM-dd")).isValid();
}

// What a bound value becomes: the run binds a missing text as ''.
const QString &boundText(const QString &s)
{
    // Static because a reference is returned: it points here or at the argument, which must
    // outlive its use.
    static const QString empty = QStringLiteral("");
    return s.isNull() ? empty : s;
}

// Whether a date text comes back from the server as it went in (an empty
// one is stored as NULL and read back empty).
bool roundTrips(const QString &date)
{
    // Parsing and writing back must give the same text: "2024-01-05 10:20" lacks the seconds,
    // fails to parse and so counts as not coming back.
    return date.isEmpty() || QDateTime::fromString(date, kDateFormat).toString(kDateFormat) == date;
}

bool safeText(const QString &s, qsizetype limit = kMaxText)
{
    // An unpaired surrogate makes the UTF-16 invalid, and such a text cannot be relied on to
    // return unchanged.
    return !s.isNull() && s.size() <= limit && s.isValidUtf16();
}

// The mailbox columns: varchar(255) in MailSteward's tables, 1024 in ours.
bool safeMailbox(const QString &s, bool mailSteward)
{
    return safeText(s, mailSteward ? 250 : 1000);
}

} // namespace

DuplicateDays::DuplicateDays(bool mailSteward, Fetch fetch) : m_mailSteward(mailSteward), m_fetch(std::move(fetch)) {}

bool DuplicateDays::answers(const QString &statement, bool mailSteward)
{
    return statement == App::builtInDuplicateCheck(mailSteward);
}

// Both layouts give the same column names, so day() reads either one. The limit is one row above
// kMaxSpanRows: 20001 rows tell day() that the span was too big and may be cut short.
QString DuplicateDays::fetchStatement(bool mailSteward)
{
    // The duplicate statements' day range, widened to `days` days. In no
    // order (day() sorts by id): asked for the order of the id, the server
    // may walk the whole table by its key for a week of rows.
    return mailSteward
        ? QStringLiteral("select `id` as zzid, mailbox as zzmailbox, cast(date_fld as char) as zzsent, "
                         "null as zzrecvd, subj_fld as zzsubject, from_fld as zzfrom, to_fld as zzto from email "
                         "where date_fld >= left(?, 10) and date_fld < left(?, 10) + interval ? day "
                         "limit %1")
              .arg(kMaxSpanRows + 1)
        : QStringLiteral("select emid as zzid, emmailbox as zzmailbox, cast(emdate_sent as char) as zzsent, "
                         "cast(emdate_received as char) as zzrecvd, emsubject as zzsubject, emfrom as zzfrom, "
                         "emto as zzto from brc_emails "
                         "where emdate_sent >= left(?, 10) and emdate_sent < left(?, 10) + interval ? day "
                         "limit %1")
              .arg(kMaxSpanRows + 1);
}

// False with `decided` false means unknown, not a mismatch, so callers have to look at both.
bool DuplicateDays::likeDate(const QString &text, const QString &pattern, bool &decided)
{
    decided = datePattern(pattern);
    return decided && likeDate(text, pattern);
}

bool DuplicateDays::sameCheck(const MessageRow &candidate, const MessageRow &asked, bool withReceived)
{
    if (candidate.subject != asked.subject || candidate.sender != asked.sender
        || candidate.recipients != asked.recipients || candidate.cc != asked.cc || candidate.bcc != asked.bcc)
        return false;
    // An undecided pattern counts as a different check, so that form still gets asked. The
    // argument order matters: candidate "10:20:30" is like asked "10:20:%", but not the other way
    // round.
    bool decided = false;
    return likeDate(candidate.yyDateSent, asked.yyDateSent, decided)
        && (!withReceived || likeDate(candidate.yyDateReceived, asked.yyDateReceived, decided));
}

bool DuplicateDays::datePattern(const QString &pattern)
{
    // The ASCII test is needed because isDigit() also accepts the digits of other scripts. An
    // empty pattern passes, and likeDate() then matches it with an empty text alone.
    for (QChar c : pattern)
        if (!(c.isDigit() && c.unicode() < 128) && !QStringView(u" -:._%\\").contains(c))
            return false;
    return true;
}

bool DuplicateDays::likeDate(const QString &text, const QString &pattern)
{
    // Iterative match with one backtrack point for the last '%'.
    qsizetype t = 0, p = 0, starP = -1, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'%') {
            starP = ++p;
            starT = t;
            continue;
        }
        if (p < pattern.size()) {
            QChar want = pattern[p];
            qsizetype step = 1;
            bool any = want == u'_';
            // A backslash makes the next pattern character literal and uses up two positions; one
            // at the very end stands for itself.
            if (want == u'\\' && p + 1 < pattern.size()) {
                want = pattern[p + 1];
                step = 2;
                any = false;
            }
            if (any || text[t] == want) {
                ++t;
                p += step;
                continue;
            }
        }
        if (starP < 0)
            return false;
        // Let the last '%' swallow one more character and try again. For "10:20:30" against
        // "10:%30", the tries at positions 3, 4 and 5 fail, and the one at 6 matches "30" to the
        // end.
        p = starP;
        t = ++starT;
    }
    while (p < pattern.size() && pattern[p] == u'%')
        ++p;
    return p == pattern.size();
}

// Returns null when the read fails and holds nothing for it, so the next question tries again. The
// pointer is good until m_days next changes.
DuplicateDays::Day *DuplicateDays::day(const QString &key)
{
    auto it = m_days.find(key);
    if (it != m_days.end()) {
        it->used = ++m_clock;
        return &*it;
    }
    int span = kSpanDays;
    std::unique_ptr<RowSet> rs = m_fetch ? m_fetch(key, span) : nullptr;
    if (rs && rs->rowCount() > kMaxSpanRows) {
        // The span may have been cut off, so the asked day is read alone. If that is cut off too,
        // the day has far more than kMaxDayRows rows and is marked too large anyway.
        span = 1;
        rs = m_fetch(key, span);
    }
    if (!rs)
        return nullptr;
    QHash<QString, Day> read;
    const QDate first = QDate::fromString(key, QStringLiteral("yyyy-MM-dd"));
    // Every day of the span gets an entry before the rows are sorted in, so a day without rows is
    // remembered as empty and needs no further query.
    for (int k = 0; k < span; ++k)
        read.insert(first.addDays(k).toString(QStringLiteral("yyyy-MM-dd")), Day());
    const int cId = rs->columnIndex(QStringLiteral("zzid"));
    const int cMb = rs->columnIndex(QStringLiteral("zzmailbox"));
    const int cSent = rs->columnIndex(QStringLiteral("zzsent"));
    const int cRecvd = rs->columnIndex(QStringLiteral("zzrecvd"));
    const int cSubj = rs->columnIndex(QStringLiteral("zzsubject"));
    const int cFrom = rs->columnIndex(QStringLiteral("zzfrom"));
    const int cTo = rs->columnIndex(QStringLiteral("zzto"));
    for (qsizetype i = 0; i < rs->rowCount(); ++i) {
        Candidate c;
        c.sent = rs->text(i, cSent);
        auto d = read.find(c.sent.left(10));
        if (d == read.end() || d->tooLarge)
            continue;
        // The row after the 4000th marks the day too large. Its rows are freed but the entry
        // stays, so later questions go to the server without another read here.
        if (d->rows.size() >= kMaxDayRows) {
            d->tooLarge = true;
            d->rows.clear();
            continue;
        }
        c.id = rs->value(i, cId).toLongLong();
        c.mailbox = rs->text(i, cMb);
        c.received = rs->text(i, cRecvd); // NULL reads as '', as ifnull() has it
        const QVariant s = rs->value(i, cSubj), f = rs->value(i, cFrom), t = rs->value(i, cTo);
        // In SQL a NULL text equals nothing, while toString() makes it ''. The flag keeps the two
        // apart for matchesTexts().
        c.textNull = !s.isValid() || !f.isValid() || !t.isValid();
        c.subject = s.toString();
        c.sender = f.toString();
        c.recipients = t.toString();
        d->rows.append(std::move(c));
    }
    rs.reset();
    qsizetype incoming = 0;
    for (auto d = read.begin(); d != read.end(); ++d) {
        std::sort(d->rows.begin(), d->rows.end(), [](const Candidate &a, const Candidate &b) { return a.id < b.id; });
        // Dropping before the limits are checked keeps replaced rows from being counted twice.
        dropDay(d.key()); // what the server gave now replaces what was held
        incoming += d->rows.size();
    }
    // Least recently used days go first.
    while (!m_days.isEmpty()
           && (m_days.size() + read.size() > kMaxCachedDays || m_rows + incoming > kMaxCachedRows)) {
        // With 15000 rows held and 6000 incoming, days go until at most 14000 are left.
        auto oldest = std::min_element(m_days.begin(), m_days.end(),
                                       [](const Day &a, const Day &b) { return a.used < b.used; });
        dropDay(oldest.key());
    }
    for (auto d = read.begin(); d != read.end(); ++d) {
        d->used = ++m_clock;
        m_rows += d->rows.size();
        m_days.insert(d.key(), std::move(*d));
    }
    it = m_days.find(key);
    // The loop above stamps days in hash order; this second stamp makes the asked day the newest
    // of its span.
    it->used = ++m_clock;
    return &*it;
}

void DuplicateDays::dropDay(const QString &key)
{
    auto it = m_days.find(key);
    if (it == m_days.end())
        return;
    // Must come before the erase, which frees the rows being counted. `key` may itself lie in
    // m_days, as when day() passes oldest.key(), so it is not read after the erase either.
    m_rows -= it->rows.size();
    m_days.erase(it);
}

bool DuplicateDays::matchesTexts(const Candidate &c, const MessageRow &row) const
{
    if (c.textNull || c.subject != boundText(row.subject) || c.sender != boundText(row.sender))
        return false;
    const QString &re = boundText(row.recipients);
    if (c.recipients == re)
        return true;
    // MailSteward keeps the copy lists in the recipients text: asked for "Ann", a held "Ann,
    // cc:Bob" matches, but "Anna" does not.
    return m_mailSteward
        && (c.recipients.startsWith(re + QStringLiteral(", cc:")) || c.recipients.startsWith(re + QStringLiteral(", bcc:")));
}

// `id` and `mailbox` are written for Found alone.
DuplicateDays::Answer DuplicateDays::answer(const MessageRow &row, qint64 &id, QString &mailbox)
{
    const QString key = row.yyDateSent.left(10);
    if (!isDay(key))
        return Answer::Ask;
    const QString &sentPattern = boundText(row.yyDateSent);
    const QString &receivedPattern = boundText(row.yyDateReceived);
    if (!datePattern(sentPattern) || (!m_mailSteward && !datePattern(receivedPattern)))
        return Answer::Ask;
    Day *d = day(key);
    if (!d || d->tooLarge)
        return Answer::Ask;
    // Rows are in ascending id, so the first date match decides. If ids 7 and 12 both match the
    // dates and 7 differs in its subject, the answer is Ask even when 12 is identical: the
    // collation might still make 7 the server's choice.
    for (const Candidate &c : std::as_const(d->rows)) {
        if (!likeDate(c.sent, sentPattern)
            || (!m_mailSteward && !likeDate(c.received, receivedPattern)))
            continue;
        // The lowest id matching the dates: the server's answer if its texts
        // are the same; if they differ only under the collation, ask.
        if (!matchesTexts(c, row))
            return Answer::Ask;
        id = c.id;
        mailbox = c.mailbox;
        return Answer::Found;
    }
    return Answer::New;
}

// Texts play no part here, so one row with matching dates is enough for false, as is any doubt
// about the patterns or the day.
bool DuplicateDays::holdsNothingAt(const QString &sentPattern, const QString &receivedPattern)
{
    const QString key = sentPattern.left(10);
    if (!isDay(key) || !datePattern(sentPattern) || (!m_mailSteward && !datePattern(receivedPattern)))
        return false;
    const Day *d = day(key);
    if (!d || d->tooLarge)
        return false;
    for (const Candidate &c : d->rows)
        if (likeDate(c.sent, sentPattern) && (m_mailSteward || likeDate(c.received, receivedPattern)))
            return false;
    return true;
}

void DuplicateDays::stored(const MessageRow &row, qint64 id)
{
    const QString key = row.yyDateSent.left(10);
    auto it = m_days.find(key);
    if (it == m_days.end() || it->tooLarge)
        return; // read from the server when first asked, or always asked
    Candidate c;
    c.id = id;
    c.mailbox = row.url;
    c.sent = row.dateSent;
    c.received = m_mailSteward ? QString() : row.dateReceived;
    c.subject = row.subject;
    c.sender = row.sender;
    c.recipients = m_mailSteward ? recipientsLine(row) : row.recipients;
    // The row is kept if the server would return these same texts under this same day. The day
    // comes from yyDateSent but the held text from dateSent, so the two must agree.
    const bool keep = !c.sent.isEmpty() && roundTrips(c.sent) && c.sent.left(10) == key && roundTrips(c.received)
        && safeText(c.subject) && safeText(c.sender) && safeText(c.recipients) && safeMailbox(c.mailbox, m_mailSteward);
    if (!keep) {
        // The server knows what it stored: read the day again when asked.
        dropDay(key);
        return;
    }
    // Inserting in id order keeps answer() stopping at the lowest id.
    auto pos = std::upper_bound(it->rows.begin(), it->rows.end(), id,
                                [](qint64 v, const Candidate &k) { return v < k.id; });
    it->rows.insert(pos, std::move(c));
    ++m_rows;
    if (it->rows.size() > kMaxDayRows) {
        // Subtract before clearing, while the size still includes the row just added.
        m_rows -= it->rows.size();
        it->rows.clear();
        it->tooLarge = true;
    }
}

void DuplicateDays::moved(const MessageRow &row, qint64 id)
{
    const QString key = row.yyDateSent.left(10);
    auto it = m_days.find(key);
    if (it == m_days.end())
        return;
    for (Candidate &c : it->rows)
        if (c.id == id) {
            // Dropping the day destroys the list being walked, so the return has to follow at
            // once.
            if (safeMailbox(row.url, m_mailSteward))
                c.mailbox = row.url;
            else
                dropDay(key);
            return;
        }
}

void DuplicateDays::clear()
{
    // m_clock runs on, since only the order of its stamps matters.
    m_days.clear();
    m_rows = 0;
}
