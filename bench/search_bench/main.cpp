// Times the main window's searches on an archive of N synthetic messages in
// each table layout, through our own code (criteria, statement, archive
// connection, row mapping) and, for the same statement, through the plain
// mariadb client. Prints the median of several runs of each.
//
//   search_bench [--messages N] [--million] [--runs K] [--layout own|ms|both]
//                [--fulltext] [--keep] [--reuse] [--only 1,2,...] [--no-searches]
//                [--page K] [--export M] [--window] [--tags LIST] [--host H] [--port P] [--user U]
//   search_bench --crafted S
//
// N defaults to 100,000 (--million: 1,000,000). The archive is filled with
// multi-row inserts: bodies of 300 to 3,000 characters, 10 % of the
// messages with an attachment that carries text (their sources are HTML
// with an inline picture beside the attachment). --keep leaves the database
// (named sbench_<layout>_<N>) in place and --reuse takes such a database as
// it is (and leaves it in place). --fulltext also times what a FULLTEXT index on the bodies gives
// for the rare word. --page times the message page of K messages of each
// kind (newest, oldest, random, with attachments) as the main window reads,
// builds and shows it; --export times the export run of M messages spread
// over the archive (.eml, .html, both; one with .pdf) with the peak memory;
// --window times the main window's own Search and clicks on result rows.
// --crafted times only small crafted messages that lay out slowly in the
// message view (shown, the message selected after one, the .pdf), each
// wait capped at S seconds; it needs no archive.
// In the MailSteward layout the searches run once for each state of `tags`
// in --tags (default "filled,0,1"): as the fill left it (a row for every
// 20th message), empty, and one row; the filled rows are set aside for the
// others and put back at the end.
// The server defaults to BRC_TEST_MYSQL_*; the password
// comes from BRC_TEST_MYSQL_PASSWORD only.
#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <cstdio>
#include <random>

#include "app/App.h"
#include "archive_db/archive_connection.h"
#include "ui/main/search_query.h"
#include "bench/common/mailsteward_tables.h"
#include "bench/search_bench/page_bench.h"

namespace {

struct Server
{
    QString host, port, user, password;
};

using bench::kMailStewardTables;

// Words: a few thousand made of syllables, the first ones the most common.
class Words
{
public:
    explicit Words(std::mt19937_64 &rng) : m_rng(rng)
    {
        const char *syl[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "be", "da", "fe", "gu", "ho", "ji",
                             "pa", "qua", "ri", "so", "tu", "ze"};
        std::uniform_int_distribution<int> s(0, 19), n(2, 4);
        while (m_words.size() < 4000) {
            QByteArray w;
            for (int i = n(rng); i > 0; --i)
                w += syl[s(rng)];
            m_words << w;
        }
        m_words[0] = "meeting"; // the common word: in nearly every body
    }
    const QByteArray &pick()
    {
        // Skewed towards the front, so some words are in most bodies.
        const double u = std::uniform_real_distribution<double>(0, 1)(m_rng);
        return m_words[int(u * u * u * (m_words.size() - 1))];
    }
    QByteArray text(int chars)
    {
        QByteArray t;
        t.reserve(chars + 16);
        int sentence = 0;
        while (t.size() < chars) {
            t += pick();
            t += (++sentence % 12 == 0) ? ". " : " ";
            if (sentence % 60 == 0)
                t += "\n";
        }
        return t;
    }

private:
    std::mt19937_64 &m_rng;
    QList<QByteArray> m_words;
};

const QByteArray kRareWord = "quixotrynth";     // about 1 body in 50,000
const QByteArray kAttachWord = "ledgerbalance"; // 1 attachment text in 100
const QByteArray kSubjectWord = "Budgetreview";  // 1 subject in 500

bool run(ArchiveConnection &c, const QByteArray &sql)
{
    if (c.exec(QString::fromUtf8(sql)))
        return true;
    std::fprintf(stderr, "search_bench: %s\n  in: %s\n", qPrintable(c.lastError()), sql.left(300).constData());
    return false;
}

QByteArray quoted(const ArchiveConnection &c, const QByteArray &v)
{
    return "'" + c.escape(QString::fromUtf8(v)).toUtf8() + "'";
}

// The source of a message with an attachment: an HTML body with an inline
// picture (multipart/related) and the attachment, as mail clients send it.
QByteArray mimeBody(const QByteArray &boundary, const QByteArray &text, const QByteArray &attName)
{
    static const QByteArray picture = [] {
        QImage img(96, 64, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                img.setPixel(x, y, qRgb(x * 2, y * 3, (x * y) % 256));
        QByteArray png;
        QBuffer b(&png);
        b.open(QIODevice::WriteOnly);
        img.save(&b, "PNG");
        return png;
    }();
    auto lines = [](const QByteArray &data) {
        const QByteArray b64 = data.toBase64();
        QByteArray out;
        for (qsizetype p = 0; p < b64.size(); p += 76)
            out += b64.mid(p, 76) + "\n";
        return out;
    };
    QByteArray html = text;
    html.replace('&', "&amp;").replace('<', "&lt;").replace('\n', "</p>\n<p>");
    const QByteArray cid = "pic." + boundary + "@example.test";
    return "--" + boundary + "\nContent-Type: multipart/related; boundary=\"r" + boundary + "\"\n\n--r" + boundary +
        "\nContent-Type: text/html; charset=utf-8\n\n<html><body><p>" + html + "</p><p><img src=\"cid:" + cid +
        "\"></p></body></html>\n--r" + boundary + "\nContent-Type: image/png\nContent-ID: <" + cid +
        ">\nContent-Disposition: inline\nContent-Transfer-Encoding: base64\n\n" + lines(picture) + "--r" +
        boundary + "--\n--" + boundary + "\nContent-Type: application/pdf; name=\"" + attName +
        "\"\nContent-Disposition: attachment; filename=\"" + attName +
        "\"\nContent-Transfer-Encoding: base64\n\n" + lines(QByteArray(512, 'p')) + "--" + boundary + "--\n";
}

// Fills the archive: message i is sent i * 5 minutes after 2015-01-01 (a
// million messages span about ten years), with a little disorder.
bool fill(ArchiveConnection &c, bool ms, qint64 n)
{
    std::mt19937_64 rng(42);
    Words words(rng);
    std::uniform_int_distribution<int> bodyLen(300, 3000), sender(0, 4999), pct(0, 99), jitter(-600, 600);
    std::uniform_int_distribution<int> rare(0, 49999), subj(0, 499);
    const qint64 start = QDateTime(QDate(2015, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    run(c, "set unique_checks = 0");
    QByteArray msg, att, orig, tags;
    auto flush = [&]() {
        bool ok = true;
        for (QByteArray *s : {&msg, &att, &orig, &tags}) {
            if (!s->isEmpty() && ok)
                ok = run(c, *s);
            s->clear();
        }
        return ok;
    };
    QElapsedTimer t;
    t.start();
    for (qint64 i = 1; i <= n; ++i) {
        const QByteArray from = "Person " + QByteArray::number(sender(rng)) + " <user" +
            QByteArray::number(sender(rng)) + "@example" + QByteArray::number(i % 37) + ".test>";
        const QByteArray to = "me@example.test";
        const QByteArray cc = pct(rng) < 20 ? "colleague" + QByteArray::number(sender(rng)) + "@example.test" : "";
        const QByteArray subject = (subj(rng) == 0 ? kSubjectWord + " " : QByteArray()) + words.text(30).trimmed();
        QByteArray body = words.text(bodyLen(rng));
        if (rare(rng) == 0)
            body += " " + kRareWord;
        const QByteArray date = QDateTime::fromSecsSinceEpoch(start + i * 300 + jitter(rng), Qt::UTC)
                                    .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
        const bool hasAtt = pct(rng) < 10;
        const QByteArray boundary = "b" + QByteArray::number(i);
        const QByteArray header = "From: " + from + "\nTo: " + to + "\nSubject: " + subject + "\nDate: " + date +
            "\nMessage-ID: <" + QByteArray::number(i) + "@example.test>\nMIME-Version: 1.0\nContent-Type: " +
            (hasAtt ? "multipart/mixed; boundary=\"" + boundary + "\"" : QByteArray("text/plain; charset=utf-8")) +
            "\nReceived: from mx.example.test by mail.example.test\n";
        const QByteArray attName = hasAtt ? "report-" + QByteArray::number(i) + ".pdf" : QByteArray();
        const QByteArray attText = hasAtt ? words.text(800) + (pct(rng) < 10 ? " " + kAttachWord : QByteArray())
                                          : QByteArray();
        const QByteArray mailbox = pct(rng) < 70 ? "imap://me@example.test/INBOX" : "imap://me@example.test/Work";
        // A message with an attachment is sent as HTML with an inline picture.
        const QByteArray original = hasAtt ? header + "\n" + mimeBody(boundary, body, attName) : header + "\n" + body;
        if (!ms) {
            msg += msg.isEmpty() ? "insert into brc_emails (emid, emmailbox, emdate_sent, emdate_received, emfrom, "
                                   "emto, emcc, embcc, emsubject, embody, emheader, emtags, emoriginal, "
                                   "emtag_project, emtag_keywords, emtag_note, emtag_mc, emtag_im, "
                                   "emtag_altsubject) values "
                                 : ",";
            msg += "(" + QByteArray::number(i) + "," + quoted(c, mailbox) + ",'" + date + "','" + date +
                "'," + quoted(c, from) + "," + quoted(c, to) + "," + quoted(c, cc) + ",''," + quoted(c, subject) +
                "," + quoted(c, body) + "," + quoted(c, header) + ",''," + quoted(c, original) + ",'','','','','','')";
            if (hasAtt) {
                att += att.isEmpty() ? "insert into brc_attachments (atemid, atmime_type, atfile_name, "
                                       "atfile_contents, attext) values "
                                     : ",";
                att += "(" + QByteArray::number(i) + ",'application/pdf'," + quoted(c, attName) + ",X'" +
                    QByteArray(512, 'p').toHex() + "'," + quoted(c, attText) + ")";
            }
        } else {
            msg += msg.isEmpty() ? "insert into email (`id`, mailbox, date_fld, from_fld, to_fld, subj_fld, "
                                   "body_fld, headings, attachNames, attachText, numAttach, notes_fld) values "
                                 : ",";
            const QByteArray toLine = cc.isEmpty() ? to : to + ", cc:" + cc;
            msg += "(" + QByteArray::number(i) + "," + quoted(c, mailbox.mid(mailbox.lastIndexOf('/') + 1)) +
                ",'" + date + "'," + quoted(c, from) + "," + quoted(c, toLine) + "," + quoted(c, subject) + "," +
                quoted(c, body) + "," + quoted(c, header) + "," + quoted(c, attName) + "," + quoted(c, attText) +
                "," + (hasAtt ? "1" : "0") + ",'')";
            orig += orig.isEmpty() ? "insert into origemail (`id`, orig_fld) values " : ",";
            orig += "(" + QByteArray::number(i) + "," + quoted(c, original) + ")";
            if (hasAtt) {
                att += att.isEmpty() ? "insert into attachments (`id`, filename_fld, mimetype_fld, size_fld, "
                                       "attach_fld) values "
                                     : ",";
                att += "(" + QByteArray::number(i) + "," + quoted(c, attName) + ",'application/pdf',512,X'" +
                    QByteArray(512, 'p').toHex() + "')";
            }
            if (i % 20 == 0) {
                tags += tags.isEmpty() ? "insert into tags (`id`, project, keywords, importance, note) values "
                                       : ",";
                tags += "(" + QByteArray::number(i) + ",'Project " + QByteArray::number(i % 7) + "','k','','')";
            }
        }
        if (msg.size() > 8 * 1024 * 1024 && !flush())
            return false;
        if (i % 100000 == 0)
            std::fprintf(stderr, "  %lld messages, %.0f s\n", qint64(i), t.elapsed() / 1000.0);
    }
    if (!flush())
        return false;
    run(c, ms ? "analyze table email, attachments, tags" : "analyze table brc_emails, brc_attachments");
    return true;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

// The statement with its values as quoted literals, for the plain client.
QString inlined(const ArchiveConnection &c, const search::Statement &s)
{
    QString out;
    qsizetype v = 0;
    for (QChar ch : s.text) {
        if (ch == QLatin1Char('?') && v < s.values.size())
            out += QStringLiteral("'") + c.escape(s.values[v++].toString()) + QStringLiteral("'");
        else
            out += ch;
    }
    return out;
}

// The plain client's own time for the statement ("(0.012 sec)"), in ms.
double clientMs(const Server &s, const QString &db, const QString &sql)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MYSQL_PWD"), s.password);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("mariadb"), {QStringLiteral("--no-defaults"), QStringLiteral("-h"), s.host,
                                        QStringLiteral("-P"), s.port, QStringLiteral("-u"), s.user,
                                        QStringLiteral("-D"), db, QStringLiteral("--batch"),
                                        QStringLiteral("-vvv"), QStringLiteral("-e"), sql});
    p.waitForFinished(600000);
    static const QRegularExpression re(QStringLiteral("\\((\\d+(?:\\.\\d+)?) sec\\)"));
    QRegularExpressionMatch last;
    auto it = re.globalMatch(QString::fromUtf8(p.readAllStandardOutput()));
    while (it.hasNext())
        last = it.next();
    return last.hasMatch() ? last.captured(1).toDouble() * 1000.0 : -1;
}

struct Extras
{
    bool searches = true;
    int pagePicks = 0;   // 0: no message pages
    int exportCount = 0; // 0: no export
    bool window = false;
    QStringList tagStates{QStringLiteral("filled"), QStringLiteral("0"), QStringLiteral("1")};
};

// The rows the fill wrote to `tags` wait in this table while the searches
// run with fewer; a run cut short leaves them there for the next to put back.
const QByteArray kTagsAside = "sbench_tags_filled";

bool tagsAside(ArchiveConnection &c)
{
    auto rows = c.query(QStringLiteral("select count(*) from information_schema.tables where table_schema = "
                                       "database() and table_name = ?"),
                        {QString::fromLatin1(kTagsAside)});
    return rows && rows->value(0, 0).toLongLong() > 0;
}

bool restoreTags(ArchiveConnection &c)
{
    if (!tagsAside(c))
        return true;
    return run(c, "drop table tags") && run(c, "rename table " + kTagsAside + " to tags");
}

// `tags` as state says: "filled", or that many of the filled rows (lowest ids).
bool setTags(ArchiveConnection &c, const QString &state)
{
    if (state == QLatin1String("filled"))
        return restoreTags(c);
    bool ok = false;
    const qint64 keep = state.toLongLong(&ok);
    if (!ok || keep < 0) {
        std::fprintf(stderr, "search_bench: --tags takes \"filled\" or a number of rows, not %s\n", qPrintable(state));
        return false;
    }
    if (!tagsAside(c)
        && !(run(c, "rename table tags to " + kTagsAside) && run(c, "create table tags like " + kTagsAside)))
        return false;
    return run(c, "delete from tags")
        && run(c, "insert into tags select * from " + kTagsAside + " order by `id` limit " + QByteArray::number(keep))
        && run(c, "analyze table tags");
}

struct Case
{
    const char *name;
    search::Field field;
    QString text;
};

int benchLayout(const Server &s, bool ms, qint64 n, int runs, bool keep, bool reuse, bool fulltext,
                const QStringList &only, const Extras &extras)
{
    const QString db = QStringLiteral("sbench_%1_%2").arg(ms ? "ms" : "own").arg(n);
    ArchiveConnection admin;
    ArchiveConnection::Params ap{s.host, s.port.toUInt(), s.user, s.password, QString(), 5, 14400};
    if (!admin.connect(ap)) {
        std::fprintf(stderr, "search_bench: %s\n", qPrintable(admin.lastError()));
        return 1;
    }
    auto exists = admin.query(QStringLiteral("select count(*) from information_schema.schemata where schema_name = ?"),
                              {db});
    const bool have = exists && exists->value(0, 0).toLongLong() > 0;
    App app;
    app.loadStatements();
    app.MySQL = {s.host, s.port, s.user, s.password, db, ms ? QStringLiteral("1") : QStringLiteral("0"),
                 QStringLiteral("0")};
    // A database this run did not make is never dropped, --keep or not.
    const bool made = !(reuse && have);
    if (made) {
        run(admin, "drop database if exists " + db.toUtf8());
        run(admin, "create database " + db.toUtf8() + " character set utf8mb4");
        ArchiveConnection c;
        ap.database = db;
        if (!c.connect(ap))
            return 1;
        if (ms) {
            for (const char *t : kMailStewardTables)
                if (!run(c, t))
                    return 1;
        } else if (!c.exec(app.dbCreateTable1) || !c.exec(app.dbCreateTable2)) {
            return 1;
        }
        QElapsedTimer t;
        t.start();
        if (!fill(c, ms, n))
            return 1;
        std::printf("%s layout: filled %lld messages in %.1f s\n", ms ? "MailSteward" : "own", n,
                    t.elapsed() / 1000.0);
    } else {
        std::printf("%s layout: reusing %s\n", ms ? "MailSteward" : "own", qPrintable(db));
    }

    // The month of the message a third of the way into the archive.
    const QString datePrefix = QDateTime(QDate(2015, 1, 1), QTime(0, 0), Qt::UTC)
                                   .addSecs(n / 3 * 300)
                                   .toString(QStringLiteral("yyyy-MM"));
    QList<Case> cases = {
        {"unfiltered list", search::FieldCount, QString()},
        {"sender", search::FieldFrom, QStringLiteral("user4242@")},
        {"subject", search::FieldSubject, QString::fromLatin1(kSubjectWord)},
        {"date prefix", search::FieldDate, datePrefix},
        {"body, common word", search::FieldBody, QStringLiteral("meeting")},
        {"body, rare word", search::FieldBody, QString::fromLatin1(kRareWord)},
        {"attachment text", search::FieldAttachContent, QString::fromLatin1(kAttachWord)},
    };
    const QString list = ms ? app.dbQueryMSList : app.dbQueryBRList;
    QStringList show = QStringLiteral("1,1,1,0,1,0,1,1,1,0,0,0,0,0,0,0,0,0,0").split(QLatin1Char(','));
    if (!extras.searches)
        cases.clear();
    // MailSteward: the searches once for each state of `tags`.
    ArchiveConnection tags;
    const bool tagStates = ms && extras.searches;
    if (tagStates) {
        ap.database = db;
        if (!tags.connect(ap) || !restoreTags(tags))
            return 1;
    }
    const auto putBack = qScopeGuard([&] {
        if (tagStates)
            restoreTags(tags);
    });
    for (const QString &state : tagStates ? extras.tagStates : QStringList{QString()}) {
        if (!state.isEmpty()) {
            if (!setTags(tags, state))
                return 1;
            auto held = tags.query(QStringLiteral("select count(*) from tags"));
            std::printf("\ntags: %lld rows (%s)\n", held ? held->value(0, 0).toLongLong() : -1LL, qPrintable(state));
        }
        if (extras.searches)
            std::printf("%-20s %8s %12s %12s %9s %10s\n", "search (limit 500)", "rows", "ours ms", "client ms",
                        "overhead", "mapping");
        for (const Case &k : cases) {
            if (!only.isEmpty() && !only.contains(QString::number(&k - cases.data() + 1)))
                continue;
            search::SearchForm form;
            if (k.field != search::FieldCount)
                form.text[size_t(k.field)] = k.text;
            const search::Statement st = search::assemble(list, ms, search::buildCriteria(form, ms), 500);
            QList<double> ours, client, mapping;
            qsizetype rows = 0;
            for (int r = 0; r <= runs; ++r) { // the first run warms the caches
                QElapsedTimer t;
                t.start();
                auto rs = app.execSQL(st.text, QStringLiteral("S"), st.values);
                const qint64 queried = t.nsecsElapsed();
                QStringList widths(search::kWidthListSize, QStringLiteral("50"));
                const QList<QStringList> cells = rs ? search::mapRows(*rs, show, widths) : QList<QStringList>();
                const double ms_ = t.nsecsElapsed() / 1e6;
                if (r > 0)
                    mapping << (t.nsecsElapsed() - queried) / 1e6;
                if (!rs) {
                    std::fprintf(stderr, "search_bench: %s\n", qPrintable(app.errMsg));
                    return 1;
                }
                rows = cells.size();
                if (r > 0)
                    ours << ms_;
            }
            const QString text = inlined(*app.dbConnectionBR, st);
            for (int r = 0; r <= runs; ++r) {
                const double c = clientMs(s, db, text);
                if (r > 0)
                    client << c;
            }
            const double o = median(ours), c = median(client);
            std::printf("%-20s %8lld %12.1f %12.1f %8.0f%% %10.1f\n", k.name, qint64(rows), o, c,
                        c > 0 ? (o / c - 1) * 100 : 0.0, median(mapping));
            std::fflush(stdout);
        }
        if (extras.searches) {
            QList<double> t;
            for (int r = 0; r <= runs; ++r) {
                QElapsedTimer e;
                e.start();
                auto rs = app.execSQL(ms ? app.dbQueryMSCount : app.dbQueryBRCount, QStringLiteral("S"));
                if (r > 0)
                    t << e.nsecsElapsed() / 1e6;
            }
            std::printf("%-20s %8s %12.1f\n", "count statement", "", median(t));
        }

    }

    if (fulltext) {
        // What an index on the words of the bodies would give for the rare
        // word: the same rows when the word stands alone, as here.
        const QString table = ms ? QStringLiteral("email") : QStringLiteral("brc_emails");
        const QString col = ms ? QStringLiteral("body_fld") : QStringLiteral("embody");
        QElapsedTimer t;
        t.start();
        app.execSQL(QStringLiteral("alter table %1 add fulltext index sbench_ft (%2)").arg(table, col),
                    QStringLiteral("A"));
        std::printf("fulltext index built in %.1f s%s\n", t.elapsed() / 1000.0,
                    app.errMsg.isEmpty() ? "" : qPrintable(QStringLiteral(" (") + app.errMsg + ")"));
        app.errMsg.clear();
        search::Clauses c;
        c.where = QStringLiteral("(match(a.%1) against (? in boolean mode))").arg(col);
        c.whereValues << QString::fromLatin1("+" + kRareWord);
        const search::Statement st = search::assemble(list, ms, c, 500);
        QList<double> ours;
        qsizetype rows = 0;
        for (int r = 0; r <= runs; ++r) {
            QElapsedTimer e;
            e.start();
            auto rs = app.execSQL(st.text, QStringLiteral("S"), st.values);
            if (r > 0)
                ours << e.nsecsElapsed() / 1e6;
            rows = rs ? rs->rowCount() : -1;
        }
        std::printf("%-20s %8lld %12.1f\n", "body rare, fulltext", qint64(rows), median(ours));
        app.execSQL(QStringLiteral("alter table %1 drop index sbench_ft").arg(table), QStringLiteral("A"));
    }
    int rc = 0;
    if (extras.pagePicks > 0)
        rc |= sbench::timePages(app, ms, extras.pagePicks);
    if (extras.exportCount > 0)
        rc |= sbench::timeExport(app, ms, extras.exportCount);
    if (extras.window)
        rc |= sbench::timeWindow(app, runs);
    app.MySQLClose();
    if (made && !keep)
        run(admin, "drop database if exists " + db.toUtf8());
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    // The message view needs a widget application; no display is used.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qapp(argc, argv);
    QCommandLineParser cl;
    cl.addHelpOption();
    cl.addOptions({{"messages", "Messages in the archive.", "N", "100000"},
                   {"million", "1,000,000 messages."},
                   {"runs", "Timed runs of each search.", "K", "5"},
                   {"layout", "own, ms or both.", "L", "both"},
                   {"fulltext", "Also time a FULLTEXT index for the rare word."},
                   {"keep", "Keep the database."},
                   {"reuse", "Use an existing database of that name as it is."},
                   {"only", "Only these searches (1 to 7, comma-separated).", "LIST"},
                   {"no-searches", "No searches (with --page or --export)."},
                   {"page", "Time the message page of K messages of each kind.", "K"},
                   {"export", "Time the export run of M messages.", "M"},
                   {"window", "Time the main window's search and row clicks."},
                   {"crafted", "Only time crafted messages that lay out slowly in the view (no archive); "
                               "each wait capped at S seconds.", "S"},
                   {"tags", "MailSteward: the states of tags to search with (filled or a row count).", "LIST",
                    "filled,0,1"},
                   {"host", "Server.", "H", qEnvironmentVariable("BRC_TEST_MYSQL_HOST", "127.0.0.1")},
                   {"port", "Port.", "P", qEnvironmentVariable("BRC_TEST_MYSQL_PORT", "3306")},
                   {"user", "User.", "U", qEnvironmentVariable("BRC_TEST_MYSQL_USER", "root")}});
    cl.process(qapp);
    if (cl.isSet("crafted"))
        return sbench::timeCrafted(std::max(1, cl.value("crafted").toInt()));
    const Server s{cl.value("host"), cl.value("port"), cl.value("user"), qEnvironmentVariable("BRC_TEST_MYSQL_PASSWORD")};
    const qint64 n = cl.isSet("million") ? 1000000 : cl.value("messages").toLongLong();
    const int runs = std::max(1, cl.value("runs").toInt());
    const QString layout = cl.value("layout");
    const QStringList only = cl.value("only").split(QLatin1Char(','), Qt::SkipEmptyParts);
    Extras extras;
    extras.searches = !cl.isSet("no-searches");
    extras.pagePicks = cl.value("page").toInt();
    extras.exportCount = cl.value("export").toInt();
    extras.window = cl.isSet("window");
    extras.tagStates = cl.value("tags").split(QLatin1Char(','), Qt::SkipEmptyParts);
    int rc = 0;
    if (layout != QLatin1String("ms"))
        rc |= benchLayout(s, false, n, runs, cl.isSet("keep"), cl.isSet("reuse"), cl.isSet("fulltext"), only, extras);
    if (layout != QLatin1String("own"))
        rc |= benchLayout(s, true, n, runs, cl.isSet("keep"), cl.isSet("reuse"), cl.isSet("fulltext"), only, extras);
    return rc;
}
