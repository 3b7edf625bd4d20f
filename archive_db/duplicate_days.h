// In archive_db/ beside the writer: the archive run and the import both
// ask it, and neither includes the other.
// Answers the archive run's duplicate check from the archived rows of one
// sent day, read once per day, where that answer is certain; otherwise it
// says so and the run asks the server. A run over mail already archived
// then costs one query a day instead of one a message, and a day with
// nothing archived none at all.
//
// Only the built-in duplicate statements are answered: their rows must lie
// in the sent day, match both date patterns and have equal subject, sender
// and recipients under the server's collation; the lowest id wins. Equal
// texts are equal under any collation, so a lowest-id row that matches
// exactly is the server's answer; a day with no row matching the dates has
// none. Everything else (texts that differ only by case or accents, two
// candidates, unusual patterns) goes to the server.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class RowSet;
struct MessageRow;

class DuplicateDays
{
public:
    enum class Answer { Ask, New, Found };
    // Reads the rows of `days` days from `day` on with fetchStatement()
    // (values: day, day, days); null when it failed.
    using Fetch = std::function<std::unique_ptr<RowSet>(const QString &day, int days)>;

    DuplicateDays(bool mailSteward, Fetch fetch);

    // Whether `statement` is the built-in duplicate statement of the layout.
    static bool answers(const QString &statement, bool mailSteward);
    static QString fetchStatement(bool mailSteward);
    // Days with more rows than this are left to the server.
    static constexpr int kMaxDayRows = 4000;

    Answer answer(const MessageRow &row, qint64 &id, QString &mailbox);
    // Whether the archive holds no email whose dates match these patterns
    // (the received one unused for MailSteward), whatever its texts, as far
    // as this cache can tell (false when it cannot): no form of a message
    // with those dates needs to be asked for.
    bool holdsNothingAt(const QString &sentPattern, const QString &receivedPattern);
    // A message this run stored (uncommitted rows count: the checks run on
    // the same connection), and archived message `id` moved to row.url.
    void stored(const MessageRow &row, qint64 id);
    void moved(const MessageRow &row, qint64 id);
    // After a rollback or a new connection nothing read before holds.
    void clear();
    // What is held of one sent day (yyyy-MM-dd) is read again when asked.
    void forgetDay(const QString &day) { dropDay(day); }
    // Days another client wrote to (ArchiveWriter::foreignDays): an empty
    // text among them means the check failed, and nothing held stands.
    void forgetDays(const QStringList &days)
    {
        if (days.contains(QString()))
            clear();
        else
            for (const QString &day : days)
                dropDay(day);
    }

    // SQL LIKE on a date text, for patterns of digits, separators and
    // wildcards ("_", "%", "\" escape); false in `decided` for anything else.
    static bool likeDate(const QString &text, const QString &pattern, bool &decided);
    // Whether the check of candidate asks what the check of asked did (the
    // same texts, the dates alike; the received date only withReceived):
    // each form of a message is asked once.
    static bool sameCheck(const MessageRow &candidate, const MessageRow &asked, bool withReceived);

private:
    static bool datePattern(const QString &pattern);
    static bool likeDate(const QString &text, const QString &pattern);

    struct Candidate
    {
        qint64 id = 0;
        QString mailbox, sent, received, subject, sender, recipients;
        bool textNull = false;
    };
    struct Day
    {
        bool tooLarge = false;
        QList<Candidate> rows; // ascending id
        quint64 used = 0;
    };
    Day *day(const QString &key);
    void dropDay(const QString &key);
    bool matchesTexts(const Candidate &c, const MessageRow &row) const;

    bool m_mailSteward;
    Fetch m_fetch;
    QHash<QString, Day> m_days;
    qsizetype m_rows = 0;
    quint64 m_clock = 0;
};
