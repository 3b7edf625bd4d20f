/*
 * Creates or reopens a mail store in a folder and fills it, with messages the caller hands over or
 * with synthetic ones made from a seed. A store here is two SQLite databases, the message index
 * and the tag library, plus one raw file per message. Opening begins a transaction on both
 * databases, mailboxes and messages are then inserted inside it, and close() commits; the message
 * files are written straight away, outside any transaction. A mailbox has to be added before the
 * messages that name it. The second half composes MIME messages from small random pickers and
 * encoders, and generateStore() feeds them to an open StoreWriter.
 */
#include "mailstore/store_writer.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimeZone>

#include "mailstore/store_db.h"
#include "mailstore/store_schema.h"

namespace mailstore {

// The two databases are separate files, so each has its own connection and its own transaction.
// The other methods take a non-null m_db to mean that the store is open.
struct StoreWriter::Db
{
    StoreDb index;
    StoreDb tags;
    // Set once "begin" has succeeded on both databases; close() commits only when it is set.
    bool inTransaction = false;
};

StoreWriter::StoreWriter(QString folder) : m_folder(std::move(folder)) {}

// Commits what was added when the caller has not called close(). The result is lost here, so a
// caller that must know whether the commit worked has to call close() itself.
StoreWriter::~StoreWriter()
{
    if (m_db)
        close();
}

QString StoreWriter::indexPath() const { return QDir(m_folder).filePath(indexFileName()); }
QString StoreWriter::tagLibraryPath() const { return QDir(m_folder).filePath(tagLibraryFileName()); }

// With fresh set, the schema statements run before "begin", so the tables do not depend on the
// later commit. Each failure path resets m_db, which leaves the writer in its "not open" state.
bool StoreWriter::openBoth(bool fresh)
{
    m_db = std::make_unique<Db>();
    if (!m_db->index.openReadWrite(indexPath(), fresh)) {
        // The error text is copied before reset(), which destroys the connection it is read from.
        m_error = QStringLiteral("index: ") + m_db->index.error();
        m_db.reset();
        return false;
    }
    if (!m_db->tags.openReadWrite(tagLibraryPath(), fresh)) {
        m_error = QStringLiteral("tag library: ") + m_db->tags.error();
        m_db.reset();
        return false;
    }
    if (fresh) {
        for (const QString &s : indexSchema())
            if (!m_db->index.exec(s)) {
                m_error = m_db->index.error();
                m_db.reset();
                return false;
            }
        for (const QString &s : tagLibrarySchema())
            if (!m_db->tags.exec(s)) {
                m_error = m_db->tags.error();
                m_db.reset();
                return false;
            }
    }
    if (!m_db->index.exec(QStringLiteral("begin")) || !m_db->tags.exec(QStringLiteral("begin"))) {
        m_error = m_db->index.error() + m_db->tags.error();
        m_db.reset();
        return false;
    }
    m_db->inTransaction = true;
    // The row count seeds the numbering of new messages: a reopened store with 41 messages goes on
    // with number 42. This relies on the existing keys running from m1 without gaps.
    if (auto rs = m_db->index.query(QStringLiteral("select count(*) from messages")))
        m_messages = rs->value(0, 0).toLongLong();
    return true;
}

bool StoreWriter::create()
{
    m_error.clear();
    if (!QDir().mkpath(m_folder)) {
        m_error = QStringLiteral("cannot create folder %1").arg(m_folder);
        return false;
    }
    // One of the two files is enough to refuse, so an incomplete store is not built over;
    // openExisting() in turn requires both.
    if (QFileInfo::exists(indexPath()) || QFileInfo::exists(tagLibraryPath())) {
        m_error = QStringLiteral("a store already exists in %1").arg(m_folder);
        return false;
    }
    return openBoth(true);
}

bool StoreWriter::openExisting()
{
    m_error.clear();
    if (!QFileInfo::exists(indexPath()) || !QFileInfo::exists(tagLibraryPath())) {
        m_error = QStringLiteral("no store in %1").arg(m_folder);
        return false;
    }
    return openBoth(false);
}

// Returns the new rowid, or -1 with m_error set. Without a display name the part after the last
// slash is used, so ".../Archive/2024" is shown as "2024". url_string is unique in the schema, so
// adding the same URL twice fails.
qint64 StoreWriter::addMailbox(const QString &url, const QString &displayName)
{
    if (!m_db) {
        m_error = QStringLiteral("store not open");
        return -1;
    }
    if (!m_db->index.exec(QStringLiteral("insert into mailboxes (url_string, display_name) values (?, ?)"),
                          {url, displayName.isEmpty() ? url.section(QLatin1Char('/'), -1) : displayName})) {
        m_error = m_db->index.error();
        return -1;
    }
    return m_db->index.lastInsertId();
}

// Finds or inserts the row for an address and name pair. The pair is the unique key, so one
// address under two names takes two rows. Both statements bind the same list, so their
// placeholders must keep the order address, name. It returns -1 without touching m_error.
qint64 StoreWriter::addressId(const StoreAddress &a)
{
    const QList<QVariant> key{a.address, a.name};
    auto rs = m_db->index.query(
        QStringLiteral("select rowid from addresses where address = ? and address_comment = ?"), key);
    if (rs && !rs->isEmpty())
        return rs->value(0, 0).toLongLong();
    if (!m_db->index.exec(QStringLiteral("insert into addresses (address, address_comment) values (?, ?)"), key))
        return -1;
    return m_db->index.lastInsertId();
}

// Finds or inserts a subject. It is given the text without its prefix, so "Re: Budget" and
// "Budget" share one row and the prefix stays with the message.
qint64 StoreWriter::subjectId(const QString &s)
{
    auto rs = m_db->index.query(QStringLiteral("select rowid from subjects where subject = ?"), {s});
    if (rs && !rs->isEmpty())
        return rs->value(0, 0).toLongLong();
    if (!m_db->index.exec(QStringLiteral("insert into subjects (subject) values (?)"), {s}))
        return -1;
    return m_db->index.lastInsertId();
}

// Writes the message file first, then the index rows, then the tags, and returns the message's
// rowid or -1. The inserts join the transaction begun at opening; they become permanent at
// close().
qint64 StoreWriter::addMessage(const StoreMessage &m)
{
    if (!m_db) {
        m_error = QStringLiteral("store not open");
        return -1;
    }
    StoreDb &ix = m_db->index;
    auto mb = ix.query(QStringLiteral("select rowid from mailboxes where url_string = ?"), {m.mailboxUrl});
    if (!mb || mb->isEmpty()) {
        m_error = QStringLiteral("unknown mailbox %1").arg(m.mailboxUrl);
        return -1;
    }
    const qint64 mailbox = mb->value(0, 0).toLongLong();
    // The same number names the default file and the message key: number 42 in the mailbox with
    // rowid 2 gives "Messages/2/42.eml" and "m42".
    const qint64 n = m_messages + 1;
    QString rel = m.filePath;
    if (rel.isEmpty())
        rel = QStringLiteral("%1/%2/%3.eml").arg(messagesFolderName()).arg(mailbox).arg(n);
    rel = QDir::cleanPath(rel);
    // Checked after cleanPath() because that resolves inner dots: "a/../../x" becomes "../x" and
    // is refused here, though it does not start with "..".
    if (QDir::isAbsolutePath(rel) || rel == QLatin1String("..") || rel.startsWith(QLatin1String("../"))) {
        m_error = QStringLiteral("message file outside the store: %1").arg(m.filePath);
        return -1;
    }
    const QString abs = QDir(m_folder).filePath(rel);
    if (!QDir().mkpath(QFileInfo(abs).path())) {
        m_error = QStringLiteral("cannot create folder for %1").arg(abs);
        return -1;
    }
    QFile f(abs);
    // NewOnly makes the open fail if the file already exists, so an earlier message's file is
    // never overwritten. A short write counts as failure too.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) || f.write(m.raw) != m.raw.size()) {
        m_error = QStringLiteral("cannot write %1: %2").arg(abs, f.errorString());
        return -1;
    }
    f.close();

    // A message with neither sender address nor name stores a null sender; the list query's left
    // join then shows it as an empty text.
    const qint64 sender = m.sender.address.isEmpty() && m.sender.name.isEmpty() ? -1 : addressId(m.sender);
    const qint64 subject = subjectId(m.subject);
    if (subject < 0) {
        m_error = ix.error();
        return -1;
    }
    const QString key = QStringLiteral("m%1").arg(n);
    // file_path gets the relative path, because the list query puts the store folder in front of
    // it when reading.
    if (!ix.exec(QStringLiteral("insert into messages (message_key, mailbox, sender, subject, subject_prefix, "
                                "date_sent, date_received, snippet, file_path, size, header_message_id) "
                                "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                 {key, mailbox, sender < 0 ? QVariant() : QVariant(sender), subject, m.subjectPrefix,
                  m.dateSent, m.dateReceived, m.snippet, rel, qint64(m.raw.size()), m.messageId})) {
        m_error = ix.error();
        return -1;
    }
    const qint64 id = ix.lastInsertId();
    // The order of this array is the stored kind: 0 is To, 1 is Cc and 2 is Bcc, matching
    // RecipientKind. The position restarts at 0 for each list and keeps the recipients in the
    // caller's order when they are read back.
    const QList<StoreAddress> *lists[] = {&m.to, &m.cc, &m.bcc};
    for (int kind = 0; kind < 3; ++kind) {
        int pos = 0;
        for (const StoreAddress &a : *lists[kind]) {
            const qint64 aid = addressId(a);
            if (aid < 0 || !ix.exec(QStringLiteral("insert into recipients (message, address, kind, position) "
                                                   "values (?, ?, ?, ?)"),
                                    {id, aid, kind, pos++})) {
                m_error = ix.error();
                return -1;
            }
        }
    }
    // The tag row is tied to the message by message_key alone, across the two databases. A message
    // without tags gets no row, and the list query reads that as "{}".
    if (!m.tagJson.isEmpty()
        && !m_db->tags.exec(QStringLiteral("insert into message_tags (message_key, tag_json) values (?, ?)"),
                            {key, m.tagJson})) {
        m_error = m_db->tags.error();
        return -1;
    }
    // The number advances only after all inserts have succeeded.
    m_messages = n;
    return id;
}

// Commits the two databases one after the other; a failure of the first does not keep the second
// from being tried, and m_error then holds the latest failure. With no store open it reports
// whether an earlier error is pending.
bool StoreWriter::close()
{
    if (!m_db)
        return m_error.isEmpty();
    bool ok = true;
    if (m_db->inTransaction) {
        if (!m_db->index.exec(QStringLiteral("commit"))) {
            m_error = m_db->index.error();
            ok = false;
        }
        if (!m_db->tags.exec(QStringLiteral("commit"))) {
            m_error = m_db->tags.error();
            ok = false;
        }
    }
    m_db.reset();
    return ok;
}

// ---------------------------------------------------------------------------
// Synthetic messages

namespace {

const char *const kFirst[] = {"Ann", "Bruno", "Chiara", "Dmitri", "Eléonore", "Farid", "Greta", "Hiroshi",
                              "Ines", "Jonas", "Kalinda", "Lukas", "Małgorzata", "Nils", "Oona", "Pedro"};
const char *const kLast[] = {"Abbott", "Brandt", "Castellano", "Dvořák", "Eriksen", "Fontaine", "Gärtner",
                             "Horvath", "Ibáñez", "Jansen", "Kowalski", "Lindqvist", "Moreau", "Novak"};
const char *const kDomains[] = {"example.test", "mail.example.org", "corp.example.net", "lists.example.com"};
// The accented words here all fit ISO-8859-1, which lets generateMessage() use that charset for a
// body. Changing any of these lists changes what a given seed produces.
const char *const kWords[] = {"invoice", "meeting", "project", "budget", "draft", "review", "schedule",
                              "report", "quarter", "design", "release", "customer", "contract", "summary",
                              "update", "travel", "agenda", "minutes", "proposal", "feedback", "server",
                              "archive", "backup", "deadline", "Zürich", "café", "naïve", "résumé"};
const char *const kProjects[] = {"Alpha", "Beacon", "Cormorant", "Delta Works"};
const char *const kKeywords[] = {"urgent", "finance", "legal", "travel", "hr", "ops"};

struct Rng
{
    QRandomGenerator g;
    explicit Rng(quint32 seed) : g(seed) {}
    // Gives 0 to n-1. For n of 0 or less it returns 0 and draws nothing.
    int below(int n) { return n <= 0 ? 0 : int(g.bounded(quint32(n))); }
    // generateDouble() is below 1, so chance(0) is never true and chance(1) is always true.
    bool chance(double p) { return g.generateDouble() < p; }
    template<size_t N> const char *pick(const char *const (&a)[N]) { return a[below(int(N))]; }
};

QString words(Rng &r, int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QString::fromUtf8(r.pick(kWords));
    return out.join(QLatin1Char(' '));
}

// Makes a name and a matching address, for example "first.last@domain". About 15 in 100 have no
// name, which exercises the bare-address form in headers and in the store.
StoreAddress person(Rng &r)
{
    const QString first = QString::fromUtf8(r.pick(kFirst));
    const QString last = QString::fromUtf8(r.pick(kLast));
    QString local = (first + QLatin1Char('.') + last).toLower();
    // Addresses stay ASCII: fold the accented letters the lists hold.
    local = local.normalized(QString::NormalizationForm_D);
    QString ascii;
    // Decomposition has split "é" into "e" and a combining accent, and the accent is dropped here.
    // A letter without a decomposition is lost whole, so "małgorzata" becomes "magorzata".
    for (QChar c : local)
        if (c.unicode() < 128)
            ascii += c;
    StoreAddress a;
    a.name = r.chance(0.85) ? first + QLatin1Char(' ') + last : QString();
    a.address = ascii + QLatin1Char('@') + QString::fromUtf8(r.pick(kDomains));
    return a;
}

QByteArray encodedWord(const QString &s)
{
    return "=?UTF-8?B?" + s.toUtf8().toBase64() + "?=";
}

bool isAscii(const QString &s)
{
    for (QChar c : s)
        if (c.unicode() >= 128)
            return false;
    return true;
}

// ASCII text goes into the header as it is; anything else becomes a base64 encoded word, since raw
// header lines are kept to ASCII.
QByteArray headerText(const QString &s)
{
    return isAscii(s) ? s.toLatin1() : encodedWord(s);
}

QByteArray addressHeader(const StoreAddress &a)
{
    if (a.name.isEmpty())
        return a.address.toLatin1();
    return headerText(a.name) + " <" + a.address.toLatin1() + ">";
}

QByteArray addressList(const QList<StoreAddress> &l)
{
    QList<QByteArray> parts;
    for (const auto &a : l)
        parts << addressHeader(a);
    return parts.join(", ");
}

// Splits at 76 characters, the MIME line limit. 100 bytes encode to 136 characters and so give
// lines of 76 and 60.
QByteArray base64Lines(const QByteArray &data)
{
    const QByteArray b = data.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < b.size(); i += 76)
        out += b.mid(i, 76) + "\r\n";
    return out;
}

// Turns "\n" into a CRLF line break and escapes "=" and bytes outside printable ASCII. The result
// depends on the charset of the input: "é" becomes "=C3=A9" from UTF-8 but "=E9" from ISO-8859-1.
QByteArray quotedPrintable(const QByteArray &data)
{
    QByteArray out;
    int col = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const uchar c = uchar(data[i]);
        if (c == '\n') {
            out += "\r\n";
            col = 0;
            continue;
        }
        QByteArray piece;
        if ((c >= 33 && c <= 126 && c != '=') || c == ' ')
            piece = QByteArray(1, char(c));
        else
            piece = "=" + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
        // Breaks before a piece that would pass column 75, which leaves room for the "=" of the
        // soft break within 76 and never splits an escape. At column 73 a three-character escape
        // moves to the next line.
        if (col + piece.size() > 75) {
            out += "=\r\n";
            col = 0;
        }
        out += piece;
        col += int(piece.size());
    }
    return out;
}

QByteArray pngWithText(const QString &text, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        // The inner block ends the painter before the image is saved, so that drawing is finished
        // by then.
        QPainter p(&img);
        p.setPen(Qt::black);
        p.drawText(img.rect(), Qt::AlignCenter, text);
    }
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return png;
}

// Has a PDF header, a catalog and an end marker but no page; the text sits in a comment line.
QByteArray fakePdf(const QString &text)
{
    const QByteArray t = text.toLatin1();
    return "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n% " + t + "\n%%EOF\n";
}

QByteArray rfc2822(qint64 secs)
{
    // Fixed offsets keep the files the same whatever zone the test runs in.
    static const int offsets[] = {0, 3600, -18000, 19800};
    // The remainder picks the zone: 0 is UTC, 1 is +01:00, 2 is -05:00 and 3 is +05:30. Only the
    // written form varies; the instant stays secs.
    const int off = offsets[secs % 4];
    return QDateTime::fromSecsSinceEpoch(secs, QTimeZone(off))
        .toString(Qt::RFC2822Date)
        .toLatin1();
}

} // namespace

// Fills both the fields that go to the store and the raw MIME text from the same values, so the
// two agree. The order of the random draws is part of the result: a draw added early on shifts
// everything after it.
StoreMessage generateMessage(quint32 seed, int index, const GeneratorOptions &o, const QString &mailboxUrl)
{
    // Each message has its own generator, so message 7 comes out the same whether or not messages
    // 0 to 6 were made. The unsigned arithmetic may wrap, which is well defined.
    Rng r(seed * 2654435761u + quint32(index) * 40503u + 17u);
    StoreMessage m;
    m.mailboxUrl = mailboxUrl;
    m.sender = person(r);
    const int nTo = 1 + r.below(3);
    for (int i = 0; i < nTo; ++i)
        m.to << person(r);
    if (r.chance(0.3))
        m.cc << person(r);
    if (r.chance(0.1))
        m.bcc << person(r);
    if (r.chance(0.25))
        m.subjectPrefix = r.chance(0.7) ? QStringLiteral("Re: ") : QStringLiteral("Fwd: ");
    QString subj = words(r, 2 + r.below(5));
    subj[0] = subj[0].toUpper();
    if (r.chance(0.1))
        subj += QStringLiteral(" — ✓ 😀");
    m.subject = subj;
    const qint64 span = qMax<qint64>(1, o.lastDate - o.firstDate);
    // Spreads the messages evenly over the time frame, with an offset of up to one slot, capped
    // below a day. For a frame of 0 to 1000 and 10 messages, index 3 starts at 300 and lands
    // between 300 and 400.
    const qint64 base = o.firstDate + span * index / qMax(1, o.count);
    m.dateReceived = qMin(o.lastDate, base + r.below(int(qMin<qint64>(span / qMax(1, o.count) + 1, 86400))));
    m.dateSent = m.dateReceived - r.below(3600);
    m.messageId = QStringLiteral("<gen.%1.%2@%3>").arg(seed).arg(index).arg(QString::fromUtf8(r.pick(kDomains)));

    // Body text.
    QStringList paras;
    // With maxBodyBytes at 2000 the target is 60 to 1999 characters. The paragraph that reaches it
    // is kept whole, so a body can run longer.
    const int target = 60 + r.below(qMax(1, o.maxBodyBytes - 60));
    int len = 0;
    while (len < target) {
        QString p = words(r, 8 + r.below(30));
        p[0] = p[0].toUpper();
        p += QLatin1Char('.');
        len += int(p.size()) + 2;
        paras << p;
    }
    const QString body = paras.join(QStringLiteral("\n\n")) + QLatin1Char('\n');
    m.snippet = body.left(200).simplified();

    const bool latin1 = r.chance(0.15);
    const bool html = r.chance(0.3);
    const bool attach = r.chance(o.attachmentRatio);
    const bool inlineImg = html && r.chance(0.3);

    QByteArray charset = "UTF-8";
    QByteArray bodyBytes = body.toUtf8();
    if (latin1) {
        bool fits = true;
        // A single character above 255 keeps the whole body in UTF-8, because toLatin1() could not
        // represent it.
        for (QChar c : body)
            if (c.unicode() > 255)
                fits = false;
        if (fits) {
            charset = "ISO-8859-1";
            bodyBytes = body.toLatin1();
        }
    }

    // The header block is left open, without its blank line. What gets appended starts with its
    // own Content-Type header and brings the blank line along.
    QByteArray head;
    head += "Return-Path: <" + m.sender.address.toLatin1() + ">\r\n";
    head += "Received: from mx.example.test by mail.example.test; " + rfc2822(m.dateReceived) + "\r\n";
    head += "Message-ID: " + m.messageId.toLatin1() + "\r\n";
    head += "Date: " + rfc2822(m.dateSent) + "\r\n";
    head += "From: " + addressHeader(m.sender) + "\r\n";
    head += "To: " + addressList(m.to) + "\r\n";
    if (!m.cc.isEmpty())
        head += "Cc: " + addressList(m.cc) + "\r\n";
    if (!m.bcc.isEmpty())
        head += "Bcc: " + addressList(m.bcc) + "\r\n";
    head += "Subject: " + headerText(m.subjectPrefix + m.subject) + "\r\n";
    head += "MIME-Version: 1.0\r\n";

    // The boundaries cannot occur in the encoded parts: quoted-printable output never has "_"
    // after "=", and base64 has no "_" at all. Three are needed because the multiparts nest: mixed
    // around related around alternative.
    const QByteArray b1 = "=_b1_" + QByteArray::number(index);
    const QByteArray b2 = "=_b2_" + QByteArray::number(index);
    const QByteArray b3 = "=_b3_" + QByteArray::number(index);
    auto textPart = [&]() {
        return "Content-Type: text/plain; charset=" + charset + "\r\n"
               "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + quotedPrintable(bodyBytes);
    };
    auto htmlPart = [&]() {
        QByteArray h = "<html><body>";
        for (const QString &p : paras)
            h += "<p>" + p.toHtmlEscaped().toUtf8() + "</p>\n";
        if (inlineImg)
            h += "<p><img src=\"cid:img" + QByteArray::number(index) + "@gen\"></p>\n";
        h += "</body></html>\n";
        return "Content-Type: text/html; charset=UTF-8\r\n"
               "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + quotedPrintable(h);
    };
    QByteArray alt;
    if (html) {
        // Plain text comes before HTML, as multipart/alternative lists its versions from the
        // simplest to the preferred one.
        alt = "Content-Type: multipart/alternative; boundary=\"" + b2 + "\"\r\n\r\n"
              "--" + b2 + "\r\n" + textPart() + "\r\n--" + b2 + "\r\n" + htmlPart() + "\r\n--" + b2 + "--\r\n";
        if (inlineImg) {
            const QByteArray png = pngWithText(QStringLiteral("INLINE %1").arg(index), 160, 40);
            // Wraps the alternative part together with its picture. The Content-ID has to match
            // the cid: link written by htmlPart, such as img7@gen for index 7.
            alt = "Content-Type: multipart/related; boundary=\"" + b3 + "\"\r\n\r\n"
                  "--" + b3 + "\r\n" + alt + "\r\n--" + b3 + "\r\n"
                  "Content-Type: image/png; name=\"inline" + QByteArray::number(index) + ".png\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n"
                  "Content-ID: <img" + QByteArray::number(index) + "@gen>\r\n"
                  "Content-Disposition: inline; filename=\"inline" + QByteArray::number(index) + ".png\"\r\n\r\n"
                  + base64Lines(png) + "\r\n--" + b3 + "--\r\n";
        }
    } else {
        // alt carries its own part headers in all cases, so it can serve as the whole message or
        // as the first part of a mixed one.
        alt = textPart();
    }

    QByteArray raw;
    if (attach) {
        raw = head + "Content-Type: multipart/mixed; boundary=\"" + b1 + "\"\r\n\r\n"
              "This is a multi-part message in MIME format.\r\n\r\n"
              "--" + b1 + "\r\n" + alt + "\r\n";
        const int nAtt = 1 + r.below(3);
        // Index and a together keep the file names distinct within a message and between messages.
        // The PDF name holds a space, so the quotes around names in the headers are needed.
        for (int a = 0; a < nAtt; ++a) {
            QByteArray type, name, data;
            switch (r.below(3)) {
            case 0:
                type = "text/plain";
                name = "notes-" + QByteArray::number(index) + "-" + QByteArray::number(a) + ".txt";
                data = (words(r, 20 + r.below(200)) + QLatin1Char('\n')).toUtf8();
                break;
            case 1:
                type = "application/pdf";
                name = "report " + QByteArray::number(index) + "-" + QByteArray::number(a) + ".pdf";
                data = fakePdf(words(r, 10));
                break;
            default:
                type = "image/png";
                name = "scan_" + QByteArray::number(index) + "_" + QByteArray::number(a) + ".png";
                data = pngWithText(QStringLiteral("SCAN %1").arg(index), 200, 50);
            }
            raw += "--" + b1 + "\r\nContent-Type: " + type + "; name=\"" + name + "\"\r\n"
                   "Content-Transfer-Encoding: base64\r\n"
                   "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n"
                   + base64Lines(data) + "\r\n";
        }
        raw += "--" + b1 + "--\r\n";
    } else {
        raw = head + alt;
    }
    m.raw = raw;

    if (r.chance(0.3)) {
        QStringList kws;
        const int nk = r.below(3);
        for (int i = 0; i < nk; ++i)
            kws << QStringLiteral("\"%1\"").arg(QString::fromUtf8(r.pick(kKeywords)));
        // The values go into the JSON unescaped, which works because the word lists hold no quotes
        // or backslashes; new entries must keep to that. With nk at 0, "kw" is an empty array.
        m.tagJson = QStringLiteral("{\"pr\":[\"%1\"],\"kw\":[%2],\"nt\":\"%3\",\"as\":\"%4\",\"im\":\"%5\","
                                   "\"mc\":\"%6\",\"tk\":\"%7\"}")
                        .arg(QString::fromUtf8(r.pick(kProjects)), kws.join(QLatin1Char(',')),
                             r.chance(0.5) ? words(r, 3) : QString(), r.chance(0.2) ? words(r, 2) : QString())
                        .arg(r.below(2))
                        .arg(r.below(7))
                        .arg(r.chance(0.5) ? QStringLiteral("1") : QString());
    }
    return m;
}

// Needs a writer that is already open, and leaves the commit to the caller. It returns -1 at the
// first failure, with the reason in the writer. The mailboxes must be new to the store, as
// addMailbox() refuses a known URL.
int generateStore(StoreWriter &w, const GeneratorOptions &o)
{
    QStringList boxes = o.mailboxes;
    if (boxes.isEmpty())
        boxes = {QStringLiteral("imap://user@example.test/INBOX"), QStringLiteral("imap://user@example.test/Sent"),
                 QStringLiteral("imap://user@example.test/Archive/2024")};
    for (const QString &b : boxes)
        if (w.addMailbox(b) < 0)
            return -1;
    // Mailboxes are chosen from a separate random stream, so the choice does not disturb the draws
    // that make up a message.
    Rng pickBox(o.seed ^ 0x5bd1e995u);
    for (int i = 0; i < o.count; ++i) {
        const StoreMessage m = generateMessage(o.seed, i, o, boxes[pickBox.below(int(boxes.size()))]);
        if (w.addMessage(m) < 0)
            return -1;
    }
    return o.count;
}

} // namespace mailstore
