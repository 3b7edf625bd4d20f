/*
 * Walks the tokens of a printed PDF and overwrites in place the link actions that the caller's
 * keep function refuses. filter gives a Reader a copy of the file, and run reads it through value,
 * which recurses through arrays and dict, so an inner dictionary is judged before the one that
 * holds it. The verdict travels outwards in Value as keptAction, dropped and removable. All
 * reading shares one cursor, m_at, and the object numbers the first pass notes in m_dropped steer
 * the second. The caller's bytes change only once the whole walk has succeeded.
 */
#include "ui/main/pdf_links.h"

#include <QHash>
#include <QSet>

namespace pdflinks {

namespace {

bool isWhite(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool isDelimiter(char c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/'
        || c == '%';
}

// One value of the file as far as the filter needs it.
struct Value
{
    // A number starts as Other and becomes Ref in dict, once referenceEnd has found its generation
    // and R. The array branch steps over references without changing the kind.
    enum Kind { Other, Name, String, Dict, Array, Ref } kind = Other;
    qsizetype start = 0, end = 0; // its bytes
    QByteArray text;              // a name without "/", a string decoded
    // For a dictionary: whether it is an action the view would take, and
    // its stream's length when one follows.
    bool keptAction = false;
    // Set in the first pass only, as dict returns early in the second.
    bool dropped = false; // an action or an address of its own went
    // A page or the catalog can lose an entry too but is not removable, so the references that
    // hold the document together stay.
    bool removable = false; // an annotation or an action: references to it may go
    // -1 without a direct number, as with "/Length 8 0 R"; skipStream then searches for the end.
    qint64 length = -1;
};

// Keeps references to the buffer, the keep function and the counters, so all three must outlive
// it. One Reader serves one run: error and m_dropped are not cleared at the start.
class Reader
{
public:
    Reader(QByteArray &pdf, const Keep &keep, Outcome &out) : m_pdf(pdf), m_keep(keep), m_out(out) {}

    // The first pass takes actions away and notes the objects that lost one;
    // the second takes every reference to those out of the arrays that
    // list them (a page's annotations), and makes any other one null: a
    // link left without an action trips some readers up.
    bool run()
    {
        // Two passes, because a page may list "7 0 R" before object 7 has been read.
        for (m_pass = 1; m_pass <= 2; ++m_pass) {
            m_at = 0;
            // The last two plain tokens: when the "obj" of "12 0 obj" arrives they hold 12 and 0,
            // which makes m_object "12 0".
            QByteArray last[2];
            while (skipWhite()) {
                Value v;
                if (!value(v, 0))
                    return false;
                if (v.kind == Value::Other && v.text == "obj")
                    m_object = last[0] + ' ' + last[1];
                else if (v.kind == Value::Other && v.text == "endobj")
                    m_object.clear();
                // Only the outermost dictionary of a numbered object gets here, the one a
                // reference can reach; nested ones are settled where they stand.
                if (m_pass == 1 && v.dropped && v.removable && !m_object.isEmpty())
                    m_dropped.insert(m_object);
                // Stream data has to be jumped over: read as tokens, a stray bracket in it would
                // end the walk with an error.
                if (v.kind == Value::Dict && atKeyword("stream") && !skipStream(v))
                    return false;
                last[0] = last[1];
                last[1] = v.kind == Value::Other ? v.text : QByteArray();
            }
            if (m_dropped.isEmpty())
                break;
        }
        return true;
    }

    QString error;

private:
    // Returns false so that callers can pass it straight on, and keeps the first message, which
    // names the byte where reading stopped.
    bool fail(const QString &why)
    {
        if (error.isEmpty())
            error = QStringLiteral("%1 at byte %2").arg(why).arg(m_at);
        return false;
    }

    // Past white space and comments; false at the end.
    bool skipWhite()
    {
        while (m_at < m_pdf.size()) {
            const char c = m_pdf[m_at];
            if (isWhite(c)) {
                ++m_at;
            } else if (c == '%') {
                while (m_at < m_pdf.size() && m_pdf[m_at] != '\n' && m_pdf[m_at] != '\r')
                    ++m_at;
            } else {
                return true;
            }
        }
        return false;
    }

    // Takes the word only on a whole match, so "stream" does not match "streams"; otherwise m_at
    // goes back to before the white space.
    bool atKeyword(const char *word)
    {
        const qsizetype save = m_at;
        skipWhite();
        const QByteArray w(word);
        if (m_pdf.mid(m_at, w.size()) == w
            && (m_at + w.size() >= m_pdf.size() || isWhite(m_pdf[m_at + w.size()])
                || isDelimiter(m_pdf[m_at + w.size()]))) {
            m_at += w.size();
            return true;
        }
        m_at = save;
        return false;
    }

    // The stream after its dictionary: its Length bytes when that is given
    // and "endstream" follows them, else up to the first "endstream".
    bool skipStream(const Value &dict)
    {
        // The line end after "stream" is not counted in Length, so it is passed first.
        if (m_at < m_pdf.size() && m_pdf[m_at] == '\r')
            ++m_at;
        if (m_at < m_pdf.size() && m_pdf[m_at] == '\n')
            ++m_at;
        // Compared with the bytes that are left, because adding a huge Length to m_at could
        // overflow.
        if (dict.length >= 0 && dict.length <= m_pdf.size() - m_at) {
            const qsizetype save = m_at;
            m_at += qsizetype(dict.length);
            if (atKeyword("endstream"))
                return true;
            m_at = save;
        }
        const qsizetype end = m_pdf.indexOf("endstream", m_at);
        if (end < 0)
            return fail(QStringLiteral("a stream without its end"));
        m_at = end + 9;
        return true;
    }

    // Reads one value and leaves m_at just behind it. False means the whole file is given up, with
    // error already set.
    bool value(Value &v, int depth)
    {
        // Each level uses call stack; the limit turns runaway nesting into an error.
        if (depth > 200)
            return fail(QStringLiteral("values nested too deep"));
        if (!skipWhite())
            return fail(QStringLiteral("the file ends inside a value"));
        v.start = m_at;
        const char c = m_pdf[m_at];
        bool ok = true;
        if (c == '/') {
            v.kind = Value::Name;
            ++m_at;
            while (m_at < m_pdf.size() && !isWhite(m_pdf[m_at]) && !isDelimiter(m_pdf[m_at]))
                v.text += m_pdf[m_at++];
            // In a name "#" and two hex digits spell one byte: "/#55RI" has to read as URI, or
            // dict would not find the key.
            v.text = QByteArray::fromPercentEncoding(v.text, '#');
        } else if (c == '(') {
            v.kind = Value::String;
            ok = literal(v.text);
        } else if (c == '<' && m_at + 1 < m_pdf.size() && m_pdf[m_at + 1] == '<') {
            ok = dict(v, depth);
        } else if (c == '<') {
            v.kind = Value::String;
            const qsizetype close = m_pdf.indexOf('>', m_at);
            if (close < 0)
                return fail(QStringLiteral("a string without its end"));
            QByteArray hex;
            for (qsizetype i = m_at + 1; i < close; ++i)
                if (!isWhite(m_pdf[i]))
                    hex += m_pdf[i];
            // A missing last digit counts as 0: <414> is read as 41 40, the text "A@".
            if (hex.size() % 2)
                hex += '0';
            v.text = QByteArray::fromHex(hex);
            m_at = close + 1;
        } else if (c == '[') {
            v.kind = Value::Array;
            ++m_at;
            for (;;) {
                if (!skipWhite())
                    return fail(QStringLiteral("an array without its end"));
                if (m_pdf[m_at] == ']') {
                    ++m_at;
                    break;
                }
                Value item;
                if (!value(item, depth + 1))
                    return false;
                // A link written out in the list of a page's links goes whole.
                if (item.kind == Value::Dict && item.dropped && item.removable)
                    blank(item.start, item.end);
                if (item.kind == Value::Other) {
                    // Taking "N G R" as a whole keeps the generation and the R from being read as
                    // items of their own.
                    const qsizetype end = referenceEnd(m_at);
                    if (end > 0) {
                        // Blanks are enough here, as an array just gets shorter; a dictionary key
                        // would need a value in its place.
                        if (m_pass == 2 && m_dropped.contains(reference(item.start, end)))
                            blank(item.start, end);
                        m_at = end;
                    }
                }
            }
        } else if (c == ')' || c == '>' || c == ']' || c == '{' || c == '}') {
            return fail(QStringLiteral("an unexpected \"%1\"").arg(QChar::fromLatin1(c)));
        } else {
            // A number or a keyword; "N G R" reads as three of them, and
            // the dictionary that holds it sees the R.
            while (m_at < m_pdf.size() && !isWhite(m_pdf[m_at]) && !isDelimiter(m_pdf[m_at]))
                ++m_at;
            v.text = m_pdf.mid(v.start, m_at - v.start);
            if (v.text == "R")
                v.kind = Value::Ref;
        }
        v.end = m_at;
        return ok;
    }

    // Decodes the string at m_at and stops behind its closing bracket. Only the outermost pair is
    // left out, so "(a(b)c)" gives "a(b)c".
    bool literal(QByteArray &out)
    {
        int open = 0;
        while (m_at < m_pdf.size()) {
            const char c = m_pdf[m_at++];
            if (c == '\\') {
                if (m_at >= m_pdf.size())
                    break;
                const char e = m_pdf[m_at++];
                switch (e) {
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case '\r':
                    if (m_at < m_pdf.size() && m_pdf[m_at] == '\n')
                        ++m_at;
                    break;
                case '\n': break;
                default:
                    if (e >= '0' && e <= '7') {
                        int n = e - '0';
                        // Takes up to two more octal digits: \101 is 64 + 1 = 65, the letter A.
                        for (int k = 0; k < 2 && m_at < m_pdf.size() && m_pdf[m_at] >= '0' && m_pdf[m_at] <= '7'; ++k)
                            n = n * 8 + (m_pdf[m_at++] - '0');
                        // Three digits can reach 511, so only the low eight bits are used: \501 is
                        // 321 and gives 65 as well.
                        out += char(n & 0xff);
                    } else {
                        out += e;
                    }
                }
                continue;
            }
            if (c == '(' && open++ == 0)
                continue;
            if (c == ')' && --open == 0)
                return true;
            out += c;
        }
        return fail(QStringLiteral("a string without its end"));
    }

    // Where " G R" that follows a number ends; -1 when none follows.
    qsizetype referenceEnd(qsizetype at) const
    {
        const auto white = [&] {
            const qsizetype from = at;
            while (at < m_pdf.size() && isWhite(m_pdf[at]))
                ++at;
            return at > from;
        };
        if (!white())
            return -1;
        const qsizetype digits = at;
        while (at < m_pdf.size() && m_pdf[at] >= '0' && m_pdf[at] <= '9')
            ++at;
        if (at == digits || !white() || at >= m_pdf.size() || m_pdf[at] != 'R')
            return -1;
        ++at;
        // The R has to stand alone, so "1 0 RG" is no reference.
        return at >= m_pdf.size() || isWhite(m_pdf[at]) || isDelimiter(m_pdf[at]) ? at : -1;
    }

    // "N G" of the reference "N G R" at from..to.
    QByteArray reference(qsizetype from, qsizetype to) const
    {
        // Drops the R and folds the spacing, so "12  0 R" gives "12 0", the spelling run uses for
        // m_object.
        return m_pdf.mid(from, to - from).chopped(1).simplified();
    }

    // The callers pass ranges that have been read already, so the walk does not meet these blanks
    // before the next pass.
    void blank(qsizetype from, qsizetype to)
    {
        for (qsizetype i = from; i < to; ++i)
            m_pdf[i] = ' ';
    }

    // The reverse of literal. Octal escapes get three digits so that a digit after them is not
    // drawn in: a line feed before "7" becomes \0127.
    static QByteArray literalOf(const QByteArray &text)
    {
        QByteArray out("(");
        for (char c : text) {
            const auto u = uchar(c);
            if (c == '(' || c == ')' || c == '\\')
                out += '\\' + QByteArray(1, c);
            else if (u < 0x20 || u >= 0x7f)
                out += '\\' + QByteArray::number(u, 8).rightJustified(3, '0');
            else
                out += c;
        }
        return out + ')';
    }

    // Reads all entries first and judges them afterwards, because the verdict on an action depends
    // on both S and URI, which can stand in either order.
    bool dict(Value &v, int depth)
    {
        v.kind = Value::Dict;
        m_at += 2;
        struct Entry
        {
            // Key and value are blanked together, which keeps the remaining entries in pairs.
            qsizetype keyStart;
            Value value;
        };
        QHash<QByteArray, Entry> entries;
        QList<qsizetype> references; // the ends of "N G R" values, which stand in three
        for (;;) {
            if (!skipWhite())
                return fail(QStringLiteral("a dictionary without its end"));
            if (m_pdf[m_at] == '>') {
                if (m_at + 1 >= m_pdf.size() || m_pdf[m_at + 1] != '>')
                    return fail(QStringLiteral("a dictionary without its end"));
                m_at += 2;
                break;
            }
            Value key;
            if (!value(key, depth + 1))
                return false;
            if (key.kind != Value::Name)
                return fail(QStringLiteral("a dictionary key that is no name"));
            Value val;
            if (!value(val, depth + 1))
                return false;
            // An indirect reference: the number read, then its generation and R.
            if (val.kind == Value::Other) {
                const qsizetype end = referenceEnd(m_at);
                if (end > 0) {
                    val.kind = Value::Ref;
                    // Without this step the generation number would be read as the next key.
                    val.end = m_at = end;
                    if (m_pass == 2 && m_dropped.contains(reference(val.start, end))) {
                        blank(val.start, end);
                        // "N G R" takes at least five bytes, so null fits: "7 0 R" becomes "null
                        // ". The key still has a value.
                        m_pdf.replace(val.start, 4, "null");
                    }
                }
            }
            entries.insert(key.text, {key.start, val});
        }
        v.end = m_at;

        const auto name = [&](const char *key) {
            const auto it = entries.constFind(key);
            return it != entries.constEnd() && it->value.kind == Value::Name ? it->value.text : QByteArray();
        };
        if (const auto it = entries.constFind("Length"); it != entries.constEnd() && it->value.kind == Value::Other)
            v.length = it->value.text.toLongLong();

        // An action may leave out its Type, hence the test for S alone; S beside another Type does
        // not count.
        v.removable = name("Type") == "Annot" || name("Type") == "Action" || name("Subtype") == "Link"
            || name("Subtype") == "Widget" || (entries.contains("S") && !entries.contains("Type"));
        // The second pass needs only the references replaced above and the stream length.
        if (m_pass != 1)
            return true;
        // A link's address: kept, kept shorter, or taken away.
        bool uriKept = false;
        if (const auto it = entries.constFind("URI"); it != entries.constEnd()) {
            const Entry &e = *it;
            QString keptAs;
            // Only a string written here is shown to keep. With a reference or another kind keptAs
            // stays empty and the entry goes.
            if (e.value.kind == Value::String)
                keptAs = m_keep(QString::fromLatin1(e.value.text));
            // Empty when the address is unchanged, so its spelling in the file, hex or escaped, is
            // left alone.
            const QByteArray written = keptAs == QString::fromLatin1(e.value.text) ? QByteArray()
                                                                                  : literalOf(keptAs.toLatin1());
            // The new text has to fit in the old bytes: "(abcdef)" has eight, so "(abc)" goes in
            // with three blanks after it. One that needs more room costs the link its address.
            if (keptAs.isEmpty() || written.size() > e.value.end - e.value.start) {
                blank(e.keyStart, e.value.end);
                v.dropped = true;
            } else {
                uriKept = true;
                if (!written.isEmpty()) {
                    blank(e.value.start, e.value.end);
                    m_pdf.replace(e.value.start, written.size(), written);
                    ++m_out.rewritten;
                }
            }
        }
        const QByteArray kind = name("S");
        // Read by the dictionary that holds this one. GoTo jumps within the document; other kinds,
        // such as Launch or JavaScript, stay false.
        v.keptAction = (kind == "URI" && uriKept) || kind == "GoTo";
        // Actions that stand in this dictionary: a kept one stays (its own
        // Next was looked at when it was read), anything else goes.
        for (const char *key : {"A", "PA", "OpenAction", "Next"}) {
            const auto it = entries.constFind(key);
            if (it == entries.constEnd())
                continue;
            // Only an action written in place can be kept: "/A 5 0 R" is a Ref, whose keptAction
            // is false. An array under OpenAction is a destination in the document, not an action.
            const bool kept = (it->value.kind == Value::Dict && it->value.keptAction)
                || (QByteArrayView(key) == "OpenAction" && it->value.kind == Value::Array);
            if (!kept) {
                blank(it->keyStart, it->value.end);
                v.dropped = true;
            }
        }
        if (const auto it = entries.constFind("AA"); it != entries.constEnd()) {
            blank(it->keyStart, it->value.end);
            v.dropped = true;
        }
        // Adds one per dictionary, however many entries it lost. A refused address in an inline
        // action counts twice, for the action and for the annotation that then loses its A.
        m_out.removed += v.dropped;
        return true;
    }

    QByteArray &m_pdf;
    const Keep &m_keep;
    Outcome &m_out;
    qsizetype m_at = 0;
    int m_pass = 1;
    QByteArray m_object;          // "N G" of the object being read
    QSet<QByteArray> m_dropped;   // objects that lost an action
};

} // namespace

Outcome filter(QByteArray &pdf, const Keep &keep)
{
    Outcome out;
    if (!pdf.startsWith("%PDF-")) {
        out.error = QStringLiteral("the printed file is no PDF");
        return out;
    }
    QByteArray copy = pdf;
    Reader r(copy, keep, out);
    if (!r.run()) {
        out.error = r.error;
        // The counts grew while reading, but the edits they stand for are thrown away with the
        // copy.
        out.removed = out.rewritten = 0;
        return out;
    }
    pdf = std::move(copy);
    out.ok = true;
    return out;
}

} // namespace pdflinks
