/*
 * Builds the HTML of one archived message from its database row and, for the HTML version, its
 * stored source. An archive id is turned into statements, their results into a MessageRow and a
 * StoredSource, and messagePage makes the page from these two. The body takes one of two paths:
 * the source is parsed as a MIME message, or the row's stored text is rewritten; assemble then
 * puts the header block, field table, body and attachment text together in that order. The layout
 * setting decides both which statement is run and whether a stored prefix is cut, so the two
 * choices must agree. The builders keep no state between calls.
 */
#include "ui/main/message_page.h"

#include "app/App.h"
#include "mime/mime_message.h"
#include "platform/platform.h"
#include "platform/rowset.h"

namespace page {

namespace {

// Long lines wrap instead of widening the page. The element is left open, so whoever writes this
// must also write the closing tag after the text, as assemble does twice.
const QString kPreOpen = QStringLiteral("<pre style='text-wrap:wrap;word-wrap:break-word;'>");

// Compares without regard to case. The caller keeps at within the text; the length test comes
// first because sliced must not reach past the end.
bool startsAt(QStringView text, qsizetype at, QLatin1StringView what)
{
    return text.size() - at >= what.size()
        && text.sliced(at, what.size()).compare(what, Qt::CaseInsensitive) == 0;
}

// Escapes for a value inside a single-quoted attribute. Plain text is
// escaped whole; an address already written as HTML keeps its entities and
// only loses the quote that would end the attribute.
QString attributeValue(QStringView address, bool plain)
{
    // The plain branch turns & into an entity as well; in HTML that would escape the entities of
    // the address a second time. Both branches replace the single quote, which the anchor written
    // by rewrite uses as its delimiter.
    if (plain)
        return escapeText(address.toString());
    QString out;
    out.reserve(address.size());
    for (QChar c : address) {
        if (c == u'\'')
            out += QLatin1String("&#39;");
        else
            out += c;
    }
    return out;
}

// Scheme and host of a link address: up to the first "/" after its first
// "//" (the first "/" when it has no "//", all of it when there is none).
QStringView hostPart(QStringView address)
{
    // For "ab//cd/ef" the double slash is at 2, the search starts at 4 and finds the slash at 6,
    // which gives "ab//cd". Starting after the double slash keeps its own slashes from ending the
    // result; "ab/cd" gives "ab".
    const qsizetype slashes = address.indexOf(QLatin1String("//"));
    const qsizetype from = slashes < 0 ? 0 : slashes + 2;
    const qsizetype cut = address.indexOf(u'/', from);
    return cut < 0 ? address : address.first(cut);
}

// One left-to-right pass over a text: links in angle brackets become
// anchors, inline-image markers and U+FFFC go; with plain set the rest is
// escaped, carriage returns dropped and line feeds become <br>. Each search
// for a closing character starts where the last one ended and its failure
// ends that rewrite for the rest of the text, so the pass is linear.
void rewrite(QStringView text, bool plain, QString &out)
{
    // Each flag stays true while a closing character may still lie ahead. Once a search from i
    // finds none, no later position can find one either, so clearing the flag spares repeated
    // scans to the end of the text.
    bool links = true, markers = true;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text[i];
        if (c == u'<' && links && startsAt(text, i, QLatin1StringView("<http"))) {
            const qsizetype close = text.indexOf(u'>', i + 1);
            if (close < 0) {
                links = false;
            } else {
                const QStringView address = text.sliced(i + 1, close - i - 1);
                // The whole address goes into the link but only its host part is shown. In plain
                // mode both are escaped here, because the jump past the closing bracket bypasses
                // the escaping further down.
                out += QLatin1String("<a href='") + attributeValue(address, plain) + QLatin1String("'>");
                const QStringView host = hostPart(address);
                out += plain ? escapeText(host.toString()) : host.toString();
                out += QLatin1String("</a>");
                i = close + 1;
                continue;
            }
        }
        // A complete marker is skipped with nothing written, so the text on both sides of it
        // closes up.
        if (c == u'[' && markers && startsAt(text, i, QLatin1StringView("[cid:imag"))) {
            const qsizetype close = text.indexOf(u']', i + 1);
            if (close < 0) {
                markers = false;
            } else {
                i = close + 1;
                continue;
            }
        }
        // A "<" or "[" that opens no complete link or marker also arrives here and is treated as
        // an ordinary character, so in plain text an unclosed link stays visible as escaped text.
        ++i;
        if (c.unicode() == 0xFFFC)
            continue;
        // HTML passes through unchanged from here, line breaks included; escaping it would show
        // its tags as text.
        if (!plain) {
            out += c;
            continue;
        }
        switch (c.unicode()) {
        case '\r': break;
        case '\n': out += QLatin1String("<br>"); break;
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
}

// An HTML text of the text version: a body that starts with a tag
// ("<b>", "<!DOCTYPE", "</p>"), not a plain text that happens to start
// with "<" ("<http://...>", "<name@host> wrote:").
bool startsWithTag(const QString &text)
{
    if (!text.startsWith(u'<') || text.size() < 2)
        return false;
    // For "<b>" the name ends at index 2 on ">", which makes it a tag. A web link in angle
    // brackets stops at ":" and a mail address at "@", so both count as plain text. A name that
    // runs to the end of the text is no tag.
    qsizetype i = 1;
    if (text[i] == u'!')
        return true;
    if (text[i] == u'/')
        ++i;
    if (i >= text.size() || !(text[i].isLetter() && text[i].unicode() < 128))
        return false;
    while (i < text.size() && text[i].unicode() < 128 && (text[i].isLetterOrNumber() || text[i] == u'-'))
        ++i;
    if (i >= text.size())
        return false;
    const QChar after = text[i];
    return after == u'>' || after == u'/' || after.isSpace();
}

// Neither argument is escaped here, so a value has to arrive as finished HTML; headerTable encodes
// each one first.
QString row(const QString &label, const QString &value)
{
    return QLatin1String("<tr><td><b>") + label + QLatin1String("</b></td><td>&nbsp;:&nbsp;</td><td>") + value
        + QLatin1String("</td></tr>");
}

// Only the characters a MIME type has, so it cannot leave its attribute.
QString cleanMimeType(const QString &type)
{
    // Quotes, semicolons, colons and blanks are dropped rather than escaped: "image/svg+xml" stays
    // whole, while "image/png; x" becomes "image/pngx".
    QString out;
    for (QChar c : type)
        if (c.unicode() < 128 && (c.isLetterOrNumber() || c == u'/' || c == u'.' || c == u'+' || c == u'-'))
            out += c;
    return out;
}

} // namespace

// Only the exact text "1" selects the MailSteward layout; any other value means the other one.
bool mailStewardLayout(const App &app) { return app.MySQL.value(5) == QLatin1String("1"); }

QString listStatement(const App &app, qint64 id)
{
    // The two layouts name the id column differently, so the condition and the statement it is put
    // into must be chosen by the same flag. The order and having places get empty text, as a
    // single message needs neither.
    const bool ms = mailStewardLayout(app);
    const QString where = (ms ? QStringLiteral("where a.`id` = ") : QStringLiteral("where a.emid = "))
        + QString::number(id);
    return platform::fillFirst(ms ? app.dbQueryMSList : app.dbQueryBRList,
                               {{QStringLiteral("%where%"), where},
                                {QStringLiteral("%order%"), QString()},
                                {QStringLiteral("%having%"), QString()}});
}

QString sourceStatement(const App &app, qint64 id)
{
    return platform::replaceFirst(mailStewardLayout(app) ? app.dbQueryMSOrig : app.dbQueryBROrig,
                                  QStringLiteral("%id%"), QString::number(id));
}

StoredSource StoredSource::fromRowSet(const RowSet &rows, qsizetype r)
{
    StoredSource s;
    const QVariant bytes = rows.value(r, QStringLiteral("zzbytes"));
    const QVariant original = rows.value(r, QStringLiteral("zzoriginal"));
    // Bytes in zzbytes win over zzoriginal, even when they are empty, as long as the value is not
    // null. Otherwise the type of zzoriginal decides: a byte array is kept undecoded, anything
    // else is taken as text.
    if (bytes.isValid() && !bytes.isNull()) {
        s.raw = bytes.toByteArray();
        s.isRaw = true;
    } else if (original.typeId() == QMetaType::QByteArray) {
        s.raw = original.toByteArray();
        s.isRaw = true;
    } else {
        s.text = original.toString();
    }
    return s;
}

QByteArray StoredSource::bytes(bool mailSteward) const
{
    // With the MailSteward layout white space is trimmed at both ends too, which suits parsing but
    // not export; fileBytes is for that. A stored text comes out as UTF-8 without regard to its
    // charset, which is why parseStoredSource does not use this method for text.
    if (isRaw)
        return mailSteward ? stripStoredPrefix(raw) : raw;
    return (mailSteward ? stripStoredPrefix(text) : text).toUtf8();
}

QByteArray StoredSource::fileBytes(bool mailSteward) const
{
    // Without the MailSteward layout nothing is cut at all, so raw bytes come back exactly as
    // stored.
    const QByteArray all = isRaw ? raw : text.toUtf8();
    return mailSteward ? cutStoredPrefix(all) : all;
}

QString pageFromArchive(App &app, qint64 id, const Switches &sw, bool *found)
{
    *found = false;
    // An id of zero or less runs no statement and leaves found false.
    if (id <= 0)
        return QString();
    std::unique_ptr<RowSet> rows = app.execSQL(listStatement(app, id), QStringLiteral("S"));
    if (!rows || rows->isEmpty())
        return QString();
    *found = true;
    const MessageRow m = MessageRow::fromRowSet(*rows);
    StoredSource source;
    bool haveSource = false;
    // The source is read only when the HTML version is wanted. If it has no row, messagePage gets
    // a null pointer and shows the stored text instead; found stays true, since the message itself
    // exists.
    if (sw.html) {
        std::unique_ptr<RowSet> orig = app.execSQL(sourceStatement(app, id), QStringLiteral("S"));
        if (orig && !orig->isEmpty()) {
            source = StoredSource::fromRowSet(*orig);
            haveSource = true;
        }
    }
    return messagePage(m, sw, haveSource ? &source : nullptr, mailStewardLayout(app), Labels::current());
}

QString escapeText(const QString &text)
{
    // Working character by character keeps the ampersands of entities just written from being
    // escaped again, as chained replacements could do: "a<b" becomes "a&lt;b", not "a&amp;lt;b".
    QString out;
    out.reserve(text.size() + text.size() / 16);
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

MessageRow MessageRow::fromRowSet(const RowSet &rows, qsizetype r)
{
    // The column names must match those the list statement of either layout gives its results.
    MessageRow m;
    m.from = rows.text(r, QStringLiteral("from_fld"));
    m.to = rows.text(r, QStringLiteral("to_fld"));
    m.cc = rows.text(r, QStringLiteral("emcc"));
    m.subject = rows.text(r, QStringLiteral("subj_fld"));
    m.altSubject = rows.text(r, QStringLiteral("emtag_altsubject"));
    m.date = rows.text(r, QStringLiteral("date_fld"));
    m.project = rows.text(r, QStringLiteral("emtag_project"));
    m.keywords = rows.text(r, QStringLiteral("emtag_keywords"));
    m.note = rows.text(r, QStringLiteral("emtag_note"));
    m.headings = rows.text(r, QStringLiteral("headings"));
    m.attachText = rows.text(r, QStringLiteral("attachText"));
    m.body = rows.text(r, QStringLiteral("body_fld"));
    return m;
}

Labels Labels::current()
{
    return {App::ltWinFrom(), App::ltWinTo(), App::ltWinSubject(), App::ltWinAltSubject(),
            App::ltWinDate(), App::ltProject(), App::ltKeywords(), App::ltNotes()};
}

bool isHtmlAttachText(const QString &attachText)
{
    // The test looks at the very first character, so white space in front makes the text a plain
    // one. The answer decides where it appears: HTML joins the body whatever the attachment switch
    // says, and plain text goes below the body only with the switch on.
    return attachText.startsWith(QLatin1String("<div"), Qt::CaseInsensitive);
}

namespace {
// Without bothEnds only the front is cut: the message file's own end (its
// last line break) stays.
template<typename View, typename Char>
View cutPrefix(View rest, Char blank, Char cr, Char lf, bool bothEnds)
{
    // The token ends at the first blank of the whole text, so this may run only on sources that
    // carry one: "Subject: x" without a token would lose "Subject:". A text with no blank loses
    // nothing here.
    const qsizetype at = rest.indexOf(blank);
    if (at >= 0)
        rest = rest.sliced(at + 1);
    if (bothEnds) {
        rest = rest.trimmed();
    } else {
        // Skips white space at the front only, since trimmed would also take the end. With "tok
        // Subject: x" and a line break after it, this branch keeps that line break and the other
        // one drops it.
        qsizetype start = 0;
        while (start < rest.size() && (rest[start] == blank || rest[start] == Char('\t') || rest[start] == cr
                                       || rest[start] == lf || rest[start] == Char('\v') || rest[start] == Char('\f')))
            ++start;
        rest = rest.sliced(start);
    }
    for (Char cut : {cr, lf}) {
        while (!rest.isEmpty() && rest.front() == cut)
            rest = rest.sliced(1);
        while (bothEnds && !rest.isEmpty() && rest.back() == cut)
            rest.chop(1);
    }
    return rest;
}
} // namespace

QString stripStoredPrefix(const QString &stored)
{
    // The cut works on a view into stored; the conversion at the end makes the result a copy of
    // its own, independent of the argument.
    return cutPrefix(QStringView(stored), QChar(u' '), QChar(u'\r'), QChar(u'\n'), true).toString();
}

QByteArray stripStoredPrefix(const QByteArray &stored)
{
    return cutPrefix(QByteArrayView(stored), ' ', '\r', '\n', true).toByteArray();
}

QByteArray cutStoredPrefix(const QByteArray &stored)
{
    return cutPrefix(QByteArrayView(stored), ' ', '\r', '\n', false).toByteArray();
}

QByteArray sourceForParsing(const QString &source)
{
    const QByteArray utf8 = source.toUtf8();
    // Only the first charset named in the source counts, and only its first three letters are
    // compared, so an opening quote has to go before the test.
    QByteArray charset = mime::firstCharsetValue(utf8);
    // charset="iso-8859-1" is as common as the bare form.
    if (charset.startsWith('"') || charset.startsWith('\''))
        charset.remove(0, 1);
    if (charset.left(3).compare("iso", Qt::CaseInsensitive) == 0) {
        // The text was decoded when it was stored, but the parser will decode it again by the
        // charset the message names. An é in UTF-8 is the two bytes C3 A9, which an ISO-8859-1
        // reading shows as two characters; as the single byte E9 it is read correctly.
        const QByteArray ansi = mime::toWindows1252(source);
        // A character Windows-1252 lacks ("?" in its place) says the source
        // never came from those bytes: a UTF-8 message whose first charset
        // is an ISO one (an ASCII part beside a UTF-8 one) stays UTF-8.
        bool lossless = true;
        // A question mark that the source itself has at that place is no loss. The comparison
        // pairs byte i with character i, so it relies on the conversion writing one byte for each
        // QChar.
        for (qsizetype i = 0; lossless && i < ansi.size(); ++i)
            lossless = ansi[i] != '?' || source[i] == u'?';
        if (lossless && ansi.size() >= 10)
            return ansi;
    }
    return utf8;
}

QString inlineImages(const QString &html, const QList<mime::Part> &inlines)
{
    QString body = html;
    for (const mime::Part &p : inlines) {
        // Inline parts of other types keep their references untouched.
        if (!p.contentType.startsWith(QLatin1String("image"), Qt::CaseInsensitive))
            continue;
        // A picture without a Content-ID has no reference: its key would be
        // the bare "cid:" found anywhere in the body.
        const QString id = p.contentId.mid(1, p.contentId.size() - 2);
        if (id.isEmpty())
            continue;
        const QString key = QLatin1String("cid:") + id;
        // The search starts at the front for each picture, so the order of the parts need not
        // follow the order in the body. Data inserted earlier cannot match, because neither base64
        // nor the cleaned type contains the colon that the key needs.
        const qsizetype at = body.indexOf(key, 0, Qt::CaseInsensitive);
        if (at < 0)
            continue;
        body.replace(at, key.size(),
                     QLatin1String("data:") + cleanMimeType(p.mimeType) + QLatin1String(";base64,")
                         + QString::fromLatin1(p.data.toBase64()));
    }
    return body;
}

namespace {
QString htmlBody(const mime::MimeMessage &msg, const QString &attachText)
{
    // An HTML part made of white space alone counts as missing, so the plain text is shown instead
    // of an empty page.
    QString body = msg.htmlText().trimmed();
    if (!body.isEmpty())
        body = inlineImages(body, msg.inlines());
    else
        body = escapeText(msg.plainText());
    // Appended after the pictures are filled in, so references inside the attachment text are not
    // replaced.
    if (isHtmlAttachText(attachText))
        body += attachText;
    return body;
}
} // namespace

QString htmlVersionBody(const QString &source, const QString &attachText)
{
    // Expects a text without the stored prefix; parseStoredSource is the way in for sources that
    // may still have it.
    return htmlBody(mime::MimeMessage::parse(sourceForParsing(source)), attachText);
}

QString textVersionBody(const QString &body, const QString &attachText)
{
    const bool htmlAttach = isHtmlAttachText(attachText);
    // With an empty body the HTML attachment text is all there is to show, so it decides the mode.
    // It then counts as HTML and its line feeds are not turned into breaks.
    const QString &first = body.isEmpty() && htmlAttach ? attachText : body;
    const bool html = startsWithTag(first);
    QString out;
    out.reserve(body.size() + body.size() / 8 + (htmlAttach ? attachText.size() : 0));
    rewrite(body, !html, out);
    if (htmlAttach) {
        // HTML of its own: not escaped, but its line breaks follow the body's.
        if (html) {
            rewrite(attachText, false, out);
        } else {
            // The breaks are put in beforehand because rewrite leaves line feeds alone in HTML
            // mode, and plain mode would escape the attachment's own tags. Passing it through
            // rewrite still turns its bracketed links into anchors and removes its image markers.
            QString withBreaks;
            withBreaks.reserve(attachText.size());
            for (QChar c : attachText) {
                if (c == u'\n')
                    withBreaks += QLatin1String("<br>");
                else if (c != u'\r')
                    withBreaks += c;
            }
            rewrite(withBreaks, false, out);
        }
    }
    return out;
}

QString headerTable(const MessageRow &m, const Labels &l)
{
    // Sender, recipient, subject and date always get a row, even when empty; the other fields
    // appear only when they hold something. Labels go in as they are.
    QString t = QStringLiteral("<table>");
    t += row(l.from, App::HTMLEncode(m.from));
    t += row(l.to, App::HTMLEncode(m.to));
    if (!m.cc.isEmpty())
        t += row(QStringLiteral("cc"), App::HTMLEncode(m.cc));
    t += row(l.subject, App::HTMLEncode(m.subject));
    if (!m.altSubject.isEmpty())
        t += row(l.altSubject, App::HTMLEncode(m.altSubject));
    t += row(l.date, App::HTMLEncode(m.date));
    if (!m.project.isEmpty())
        t += row(l.project, App::HTMLEncode(m.project));
    if (!m.keywords.isEmpty())
        t += row(l.keywords, App::HTMLEncode(m.keywords));
    if (!m.note.isEmpty())
        t += row(l.note, App::HTMLEncode(m.note));
    t += QLatin1String("</table><hr>");
    return t;
}

QString assemble(const MessageRow &m, const Switches &sw, const QString &body, const Labels &labels)
{
    QString page;
    if (sw.headers)
        page = kPreOpen + escapeText(m.headings) + QLatin1String("</pre><hr>");
    page += headerTable(m, labels);
    page += body;
    // HTML attachment text is left out here because the body already ends with it; adding it would
    // show it twice.
    if (sw.attachText && !isHtmlAttachText(m.attachText)) {
        QString text = m.attachText;
        text.replace(u'<', QLatin1String("&lt;")).replace(u'>', QLatin1String("&gt;"));
        page += QLatin1String("<hr>") + kPreOpen + text + QLatin1String("</pre>");
    }
    return page;
}

mime::MimeMessage parseStoredSource(const StoredSource &source, bool mailSteward)
{
    // Raw bytes still have the encoding the message names and go to the parser without conversion.
    // Stored text loses its prefix first, so that the charset search and the conversion see only
    // the message.
    if (source.isRaw)
        return mime::MimeMessage::parse(source.bytes(mailSteward));
    return mime::MimeMessage::parse(sourceForParsing(mailSteward ? stripStoredPrefix(source.text) : source.text));
}

QString messagePage(const MessageRow &m, const Switches &sw, const StoredSource *source, bool mailSteward,
                    const Labels &labels)
{
    QString body;
    // Both conditions are needed: with the HTML switch on but no stored source, the page falls
    // back to the text version rather than an empty body.
    if (sw.html && source)
        body = htmlBody(parseStoredSource(*source, mailSteward), m.attachText);
    else
        body = textVersionBody(m.body, m.attachText);
    return assemble(m, sw, body, labels);
}

} // namespace page
