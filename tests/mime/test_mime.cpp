/*
 * Feeds mail sources, built as byte strings in the code, to the mime parser and compares what
 * comes out: decoded headers, addresses, dates, body texts and the list of parts. Many tests are
 * tables of cases: a loop builds a message from the fields of a case, parses it and checks the
 * accessors, usually with the case's label added to a failure through SCOPED_TRACE. The free
 * functions beside the parser (HTML to text, header cut, charset helpers, 7-bit form) are called
 * directly. Messages are parsed from memory, except in the test that writes a temporary file. The
 * tests share only constant data, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "mime/html_text.h"
#include "mime/mime_message.h"

using mime::MimeMessage;

// Readable failure messages for Qt texts.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Keeps the LF line ends as written. The length is taken from the terminating zero, so a text with
// a NUL inside would end there; such data needs a QByteArray built with an explicit length or byte
// by byte.
QByteArray lf(const char *text) { return QByteArray(text); }
// Gives the same text with network line ends. The text passed in must have bare LF only: an
// existing "\r\n" would become "\r\r\n", because every LF is replaced without a look at the byte
// before it.
QByteArray crlf(const char *text)
{
    QByteArray b(text);
    b.replace("\n", "\r\n");
    return b;
}

// The tree is mixed( related( alternative( plain, html ), png ), pdf, octet-stream, named text ).
// The html body points at the png through cid:pic1@x, which is why the image sits in
// multipart/related. The pdf carries two competing names, the octet-stream none at all, and the
// last part is text that has a name and so is listed as a part instead of being read as a body.
// Changing a header here affects both tests that parse this message.
const char *kMixed =
    "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <juergen@example.org>\n"
    "Reply-To: Help Desk <help@example.org>\n"
    "To: Anna <anna@example.org>, bob@example.org\n"
    "Cc: \"Doe, Jane\" <jane@example.org>\n"
    "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= aus =?UTF-8?B?8J+YgA==?=\n"
    "Date: Tue, 03 Mar 2020 14:05:09 +0100\n"
    "Received: from mx by host; Tue, 03 Mar 2020 13:06:10 +0000\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"XYZ42\"\n"
    "\n"
    "This is a multi-part message in MIME format.\n"
    "--XYZ42\n"
    "Content-Type: multipart/related; boundary=\"REL\"\n"
    "\n"
    "--REL\n"
    "Content-Type: multipart/alternative; boundary=\"ALT\"\n"
    "\n"
    "--ALT\n"
    "Content-Type: text/plain; charset=ISO-8859-1\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "Sch=F6ne Gr=FC=DFe\n"
    "--ALT\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<p>Sch\xC3\xB6ne <img src=\"cid:pic1@x\"></p>\n"
    "--ALT--\n"
    "--REL\n"
    "Content-Type: image/png\n"
    "Content-ID: <pic1@x>\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "iVBORw0KGgo=\n"
    "--REL--\n"
    "--XYZ42\n"
    "Content-Type: application/pdf; name=\"ignored.pdf\"\n"
    "Content-Disposition: attachment; filename*=UTF-8''R%C3%A9sum%C3%A9.pdf\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "JVBERi0xLjQK\n"
    "--XYZ42\n"
    "Content-Type: application/octet-stream\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "AAEC\n"
    "--XYZ42\n"
    "Content-Type: text/plain; name=\"=?UTF-8?B?w6Rw?=.txt\"\n"
    "Content-Disposition: inline\n"
    "\n"
    "note text\n"
    "--XYZ42--\n";

} // namespace

// Each header of the sample exercises another decoding step: encoded words in two charsets, a
// display name with a comma, a list of two addresses and two different dates. Sizes are checked
// with ASSERT before an element is read, since an index into a list that is too short would end
// the whole test program.
TEST(MimeMessage, ReadsHeadersAddressesDatesAndSubject)
{
    const MimeMessage m = MimeMessage::parse(lf(kMixed));
    // Two encoded words with plain text between them: the blanks around "aus" stay. White space
    // would be dropped only between two adjacent encoded words.
    EXPECT_EQ(m.subject(), QString::fromUtf8("Grüße aus 😀"));
    ASSERT_EQ(m.from().size(), 1);
    EXPECT_EQ(m.from()[0].name, QString::fromUtf8("Jürgen Müller"));
    EXPECT_EQ(m.from()[0].address, QString("juergen@example.org"));
    EXPECT_EQ(m.fromText(), QString::fromUtf8("Jürgen Müller <juergen@example.org>"));
    EXPECT_EQ(m.replyToText(), QString("Help Desk <help@example.org>"));
    ASSERT_EQ(m.to().size(), 2);
    EXPECT_EQ(m.to()[1].address, QString("bob@example.org"));
    ASSERT_EQ(m.cc().size(), 1);
    // The quotes are removed from the name, and the comma inside them does not split the entry, so
    // the header gives one address and not two.
    EXPECT_EQ(m.cc()[0].name, QString("Doe, Jane"));
    EXPECT_TRUE(m.bcc().isEmpty());
    EXPECT_TRUE(m.bccText().isEmpty());
    EXPECT_FALSE(m.hasHeader("Bcc"));
    // The sample writes "Reply-To", so this holds only while header names are compared without
    // regard to case.
    EXPECT_TRUE(m.hasHeader("reply-to"));

    // The time as written, no zone conversion; the Unix time is exact.
    EXPECT_EQ(m.dateSql(), QString("2020-03-03 14:05:09"));
    ASSERT_TRUE(m.date().has_value());
    // 14:05:09 at +0100 is 13:05:09 UTC, which is 47109 seconds after that day's midnight at
    // 1583193600; together that gives 1583240709. The zone counts here, while dateSql() above
    // ignores it.
    EXPECT_EQ(*m.date(), 1583240709);
    // The date of a Received header is the text after its semicolon; the words before it name the
    // hosts. It differs from the Date header by design of the sample, so a mix-up of the two would
    // show.
    EXPECT_EQ(m.receivedDateSql(), QString("2020-03-03 13:06:10"));
    EXPECT_TRUE(m.rawHeaderBlock().startsWith("From: "));
    // The block stops before the line break of the last header line; neither that break nor the
    // blank line belongs to it.
    EXPECT_TRUE(m.rawHeaderBlock().endsWith("boundary=\"XYZ42\""));
}

// Bodies and parts are separate results: the plain and html alternatives are reachable as texts
// only, and parts() holds the four remaining leaves. Those four divide into inlines() and
// attachments(), and both keep the message order, which the indexes below rely on.
TEST(MimeMessage, DecodesBodiesAndSplitsAttachmentsFromInlineParts)
{
    const MimeMessage m = MimeMessage::parse(lf(kMixed));
    // Quoted-printable is undone first and gives Latin-1 bytes (=F6 becomes 0xF6), which the
    // declared charset then turns into "ö". Trimming leaves open whether the line break before the
    // next delimiter belongs to the body.
    EXPECT_EQ(m.plainText().trimmed(), QString::fromUtf8("Schöne Grüße"));
    EXPECT_TRUE(m.htmlText().contains(QString::fromUtf8("<p>Schöne")));

    // message order: related image, pdf, unnamed octet-stream, named inline text
    ASSERT_EQ(m.parts().size(), 4);
    const QList<mime::Part> inl = m.inlines();
    const QList<mime::Part> att = m.attachments();
    ASSERT_EQ(inl.size(), 2);
    ASSERT_EQ(att.size(), 2);

    EXPECT_EQ(inl[0].mimeType, QString("image/png"));
    // The id keeps its angle brackets. The html refers to the same image as cid:pic1@x without
    // them, so code that matches the two has to allow for the difference.
    EXPECT_EQ(inl[0].contentId, QString("<pic1@x>"));
    EXPECT_EQ(inl[0].data, QByteArray::fromBase64("iVBORw0KGgo="));
    EXPECT_TRUE(inl[0].fileName.isEmpty());
    // The name is an encoded word inside a quoted parameter, followed by plain ".txt". It is
    // decoded all the same, and it comes from the Content-Type, as the disposition of this part
    // has no filename.
    EXPECT_EQ(inl[1].fileName, QString::fromUtf8("äp.txt"));
    EXPECT_EQ(inl[1].data.trimmed(), QByteArray("note text"));

    EXPECT_EQ(att[0].fileName, QString::fromUtf8("Résumé.pdf")); // RFC 2231 beats name=
    EXPECT_EQ(att[0].mimeType, QString("application/pdf"));
    EXPECT_EQ(att[0].disposition, QString("attachment"));
    EXPECT_EQ(att[0].data, QByteArray("%PDF-1.4\n"));
    EXPECT_TRUE(att[1].fileName.isEmpty()); // a part without a name
    // The explicit length is needed because the first byte is NUL: without it the expected array
    // would be empty.
    EXPECT_EQ(att[1].data, QByteArray("\x00\x01\x02", 3));
}

// Pins how a part is sorted. A disposition decides first: attachment or inline. Without one, a
// Content-ID makes a part inline, but only inside multipart/related; otherwise it is an
// attachment. Plain and html text without a file name is a body and is not listed at all, even
// when marked inline, while text/calendar is listed like any other file.
TEST(MimeMessage, InlineOrAttachmentRule)
{
    struct Case
    {
        // Label of the case, shown with a failure inside the loop.
        const char *what;
        const char *container;   // multipart subtype
        // Every line, the last one included, has to end with LF, because the loop adds one more LF
        // to form the blank line that ends the part's headers.
        const char *partHeaders;
        // False for a part that is read as body text; isInline then has no meaning and is not
        // checked.
        bool listed;
        bool isInline;
    };
    const Case cases[] = {
        {"disposition attachment", "mixed", "Content-Type: image/png\nContent-Disposition: attachment\n", true, false},
        {"disposition inline", "mixed", "Content-Type: image/png\nContent-Disposition: inline\n", true, true},
        {"cid in related", "related", "Content-Type: image/png\nContent-ID: <a@b>\n", true, true},
        {"cid outside related", "mixed", "Content-Type: image/png\nContent-ID: <a@b>\n", true, false},
        {"no disposition, no cid", "related", "Content-Type: image/png\n", true, false},
        {"attachment beats cid", "related", "Content-Type: image/png\nContent-ID: <a@b>\nContent-Disposition: attachment\n", true, false},
        {"text body", "mixed", "Content-Type: text/plain\n", false, false},
        {"inline text body", "mixed", "Content-Type: text/html\nContent-Disposition: inline\n", false, false},
        {"text with file name", "mixed", "Content-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n", true, false},
        {"calendar text", "mixed", "Content-Type: text/calendar\n", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray msg = "Subject: t\nMIME-Version: 1.0\nContent-Type: multipart/";
        msg += c.container;
        // A plain body comes first in every message, so the part under test is the second one. For
        // the text cases this means that a further text part without a name is still taken as body
        // and not as an attachment.
        msg += "; boundary=\"B\"\n\n--B\nContent-Type: text/plain\n\nbody\n--B\n";
        msg += c.partHeaders;
        msg += "\nPAYLOAD\n--B--\n";
        const MimeMessage m = MimeMessage::parse(msg);
        if (!c.listed) {
            EXPECT_TRUE(m.parts().isEmpty());
            // There is no part to look at here, so the index access further down must be skipped.
            continue;
        }
        ASSERT_EQ(m.parts().size(), 1);
        EXPECT_EQ(m.parts()[0].isInline, c.isInline);
        // The two lists must complement each other: the single part is in exactly one of them, as
        // its flag says.
        EXPECT_EQ(m.inlines().size(), c.isInline ? 1 : 0);
        EXPECT_EQ(m.attachments().size(), c.isInline ? 0 : 1);
    }
}

// The declared charset is a hint that the bytes may overrule. Bytes 0xFC 0xDF are not valid UTF-8,
// so a utf-8 label on them is dropped and they read as "üß". Byte 0x80 under a Latin-1 label reads
// as the euro sign, its meaning in Windows-1252. With no label, an unknown one or us-ascii, valid
// UTF-8 is read as such and other 8-bit text as a single-byte charset.
TEST(MimeMessage, CharsetsAndFallbacks)
{
    struct Case
    {
        const char *what;
        // Goes straight behind "text/plain", so it brings its own semicolon; the empty string
        // stands for a header without any charset.
        const char *charsetParam;
        QByteArray body;
        const char *expected; // UTF-8
    };
    // Some literals are split before an "e" because a hex escape takes all hex digits that follow:
    // "\xDFe" would be a single escape that is too large for a char.
    const Case cases[] = {
        {"declared latin-1", "; charset=iso-8859-1", "Gr\xFC\xDF" "e", "Grüße"},
        {"latin-1 label, 1252 bytes", "; charset=ISO-8859-1", "\x80 5", "€ 5"},
        {"declared utf-8", "; charset=\"utf-8\"", "Gr\xC3\xBC\xC3\x9F" "e", "Grüße"},
        {"utf-8 label, latin-1 bytes", "; charset=utf-8", "Gr\xFC\xDF" "e", "Grüße"},
        {"no charset, utf-8 bytes", "", "\xF0\x9F\x98\x80 ok", "😀 ok"},
        {"no charset, 8-bit bytes", "", "caf\xE9", "café"},
        {"unknown charset", "; charset=x-unknown-42", "caf\xE9", "café"},
        {"koi8-r", "; charset=koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
        {"ascii label, utf-8 bytes", "; charset=us-ascii", "\xC3\xA9t\xC3\xA9", "été"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray msg = "Subject: c\nContent-Type: text/plain";
        msg += c.charsetParam;
        // With 8bit the body bytes reach the charset step unchanged, so a wrong result cannot come
        // from a transfer decoding.
        msg += "\nContent-Transfer-Encoding: 8bit\n\n";
        msg += c.body;
        const MimeMessage m = MimeMessage::parse(msg);
        EXPECT_EQ(m.plainText(), QString::fromUtf8(c.expected));
    }
    // Raw 8-bit header text: UTF-8 when valid, else Windows-1252.
    EXPECT_EQ(MimeMessage::parse("Subject: Gr\xC3\xBC\xC3\x9F" "e\n\nx").subject(), QString::fromUtf8("Grüße"));
    EXPECT_EQ(MimeMessage::parse("Subject: Gr\xFC\xDF" "e\n\nx").subject(), QString::fromUtf8("Grüße"));
}

// plainText() falls back to the converted html when a message has no plain part. hasPlainPart() is
// what tells the two situations apart, since the text alone does not. The style content is
// dropped, and the end of the paragraph together with the <br> gives one line break, not two.
TEST(MimeMessage, HtmlOnlyMessageGivesPlainTextFromHtml)
{
    const MimeMessage m = MimeMessage::parse(
        "Subject: h\nContent-Type: text/html; charset=utf-8\n\n"
        "<html><head><style>p{}</style></head><body><p>One &amp; two</p><br>three&#x21;</body></html>");
    EXPECT_FALSE(m.hasPlainPart());
    EXPECT_EQ(m.plainText().trimmed(), QString("One & two\nthree!"));
    EXPECT_TRUE(m.htmlText().contains("<p>One"));
}

// Covers the conversion rules one at a time. References are decoded exactly once, so "&amp;lt;"
// ends as the text "&lt;". Unknown ones such as "&D;" and angle brackets that open no tag stay as
// written. A comment ends at "-->" and not at the first ">". Runs of white space shrink to one
// blank except in pre, blocks and table rows start new lines, and cells are separated by a blank.
TEST(HtmlText, ReadsMarkupAsABrowserWould)
{
    struct Case { const char *what, *html, *text; };
    const Case cases[] = {
        {"named entities", "caf&eacute; &hellip; it&rsquo;s &euro;5 &copy;", "café … it’s €5 ©"},
        {"numeric references", "&#x1F600;&#128512; &#65;", "😀😀 A"},
        {"bare ampersands", "AT&T &amp;&amp; R&D; a & b", "AT&T && R&D; a & b"},
        {"escaped markup stays text", "x &amp;lt; y &lt;p&gt;", "x &lt; y <p>"},
        {"comment with markup in it", "a<!-- <p>hidden</p> > still hidden -->b", "ab"},
        {"script, style and head", "<head><title>t</title></head><style>p{}</style>"
                                   "<script>if (a<b) x('</p>')</script>text", "text"},
        {"lone angle brackets", "a < b and c > d", "a < b and c > d"},
        {"blocks and breaks", "<div>one</div><p>two<br>three</p>  <p>\n four  five </p>",
         "one\ntwo\nthree\nfour five"},
        {"table cells", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc"},
        {"preformatted", "<pre>a  b\n c</pre>", "a  b\n c"},
        {"unclosed and stray tags", "<b>bold <i>both</b> after</span>", "bold both after"},
        {"no-break spaces are blanks", "a&nbsp;b\xC2\xA0" "c", "a b c"},
        {"empty", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mime::htmlToText(QString::fromUtf8(c.html)).toStdString(), std::string(c.text));
    }
    // Markup that once took minutes: every byte is kept as text, and deep
    // nesting costs no stack.
    EXPECT_EQ(mime::htmlToText(QString(200000, u'&')), QString(200000, u'&'));
    // The divs are never closed and hold no text before the last word, so the result must be that
    // word alone, with no line breaks in front. A conversion that called itself for each level
    // would run out of stack here.
    QString deep;
    for (int i = 0; i < 100000; ++i)
        deep += QStringLiteral("<div>");
    EXPECT_EQ(mime::htmlToText(deep + QStringLiteral("deep")), QStringLiteral("deep"));
}

// Checks decoding on data far larger than a typical buffer: a base64 part that must come back byte
// for byte and a quoted-printable text full of escapes. State carried from one piece of input to
// the next, such as half an escape, has to survive for either to match.
TEST(MimeMessage, LargePartsDecodeExactlyAcrossReadChunks)
{
    // 1048909 bytes is one more than a multiple of three, so the base64 text ends with "==" and
    // the padding is tested too.
    QByteArray binary(1024 * 1024 + 333, Qt::Uninitialized);
    quint32 x = 12345;
    for (char &c : binary) {
        // A fixed seed and unsigned 32-bit arithmetic, which wraps by definition, give the same
        // bytes in every run, so a failure can be repeated. The top byte is used because the low
        // bits of such a generator repeat after a short period.
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    const QByteArray b64 = binary.toBase64();
    QByteArray wrapped;
    for (qsizetype i = 0; i < b64.size(); i += 76)
        wrapped += b64.mid(i, 76) + "\r\n";
    // Quoted-printable whose soft breaks and escapes straddle read chunks.
    QByteArray text, qp;
    // Each "é" is two bytes and becomes "=C3=A9". The running number makes every word different,
    // so lost or repeated text cannot go unnoticed.
    for (int i = 0; i < 20000; ++i)
        text += "caf\xC3\xA9 " + QByteArray::number(i) + " ";
    // A small quoted-printable encoder that works on bytes, not characters. One "é" may therefore
    // be split over two lines, as "=C3", a soft break and "=A9", and the decoder must join the
    // bytes before it applies the charset.
    for (qsizetype i = 0, col = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Only "=" (0x3D) and bytes from 0x80 up are escaped, so the hex number always has two
        // digits and needs no leading zero.
        const QByteArray piece = c >= 0x80 || c == '=' ? "=" + QByteArray::number(c, 16).toUpper() : QByteArray(1, char(c));
        // Checked before the piece is added, so an escape is never cut in two. The limit of 75
        // leaves room for the "=" of the soft break, which makes 76 characters, the longest line
        // the encoding allows.
        if (col + piece.size() > 75) {
            qp += "=\r\n";
            col = 0;
        }
        qp += piece;
        col += piece.size();
    }
    // The quoted-printable text does not end in a line break and gets one before the delimiter;
    // the wrapped base64 already ends with CRLF, so the closing delimiter can follow directly. A
    // delimiter counts only at the start of a line.
    const QByteArray msg = "Subject: big\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
                           "--B\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                           + qp + "\r\n--B\r\nContent-Type: application/octet-stream\r\n"
                           "Content-Disposition: attachment; filename=blob.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                           + wrapped + "--B--\r\n";
    const MimeMessage m = MimeMessage::parse(msg);
    ASSERT_EQ(m.attachments().size(), 1);
    // Compared as a bool, so a failure says that the bytes differ without printing them.
    EXPECT_TRUE(m.attachments()[0].data == binary);
    // The encoded text ends in a blank right before a line break. Trimming both sides keeps the
    // handling of that line end out of the comparison.
    EXPECT_EQ(m.plainText().trimmed(), QString::fromUtf8(text).trimmed());
}

// A forwarded message is kept whole. Its own parts do not mix with those of the outer message: the
// inner text is not added to plainText(), and x.gif is not listed. It has no file name of its own,
// so the name is made from the inner subject plus ".eml". To reach its contents, a caller parses
// the data of the part again.
TEST(MimeMessage, NestedMessageIsOneAttachment)
{
    const QByteArray msg =
        "Subject: fwd\nContent-Type: multipart/mixed; boundary=\"O\"\n\n"
        "--O\nContent-Type: text/plain\n\nsee below\n"
        "--O\nContent-Type: message/rfc822\n\n"
        "Subject: inner one\nContent-Type: multipart/mixed; boundary=\"I\"\n\n"
        "--I\nContent-Type: text/plain\n\ninner body\n"
        "--I\nContent-Type: image/gif\nContent-Disposition: attachment; filename=x.gif\n\nGIF\n--I--\n"
        "--O--\n";
    const MimeMessage m = MimeMessage::parse(msg);
    EXPECT_EQ(m.plainText().trimmed(), QString("see below"));
    ASSERT_EQ(m.parts().size(), 1);
    EXPECT_EQ(m.parts()[0].mimeType, QString("message/rfc822"));
    EXPECT_EQ(m.parts()[0].fileName, QString("inner one.eml"));
    EXPECT_FALSE(m.parts()[0].isInline);
    EXPECT_TRUE(m.parts()[0].data.contains("inner body"));
}

// Damaged and hostile-looking structures must still give a message object. Most cases expect
// nothing beyond that; where readable text comes before or inside the damage, it has to be found.
TEST(MimeMessage, BrokenInputNeverCrashesOrHangs)
{
    // 200 multiparts, each opened inside the one before and none closed, with different boundaries
    // so that every level is a container of its own.
    QByteArray nested;
    for (int i = 0; i < 200; ++i)
        nested += "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(i) + "\"\n\n--b"
                  + QByteArray::number(i) + "\n";
    nested += "Content-Type: text/plain\n\ndeep\n";
    // The same idea with forwarded messages: each of the 100 levels is the whole body of the level
    // above it.
    QByteArray deepRfc822 = "Subject: top\nContent-Type: message/rfc822\n\n";
    for (int i = 0; i < 100; ++i)
        deepRfc822 += "Subject: level\nContent-Type: message/rfc822\n\n";
    deepRfc822 += "Subject: last\n\nbottom\n";

    struct Case
    {
        const char *what;
        QByteArray bytes;
        const char *plainContains; // nullptr: no expectation beyond "no crash"
    };
    // Cases with an expected text show how far reading goes: a part that is cut off or never
    // closed keeps what is there, here "half a li", and an attachment with broken base64 does not
    // harm the text part beside it. The header line of 2 MiB must not swallow the body after it.
    const Case cases[] = {
        {"empty", QByteArray(), nullptr},
        {"only blanks", "\n\n\n", nullptr},
        {"no header at all", "just some words", nullptr},
        {"truncated in header", "Subject: trunc\nContent-Type: multipart/mixed; bound", nullptr},
        {"truncated in part",
         "Subject: t\nContent-Type: multipart/mixed; boundary=\"B\"\n\n--B\nContent-Type: text/plain\n\nhalf a li",
         "half a li"},
        {"missing boundary parameter",
         "Subject: t\nContent-Type: multipart/mixed\n\n--B\nContent-Type: text/plain\n\nx\n--B--\n", nullptr},
        {"boundary never closed",
         "Subject: t\nContent-Type: multipart/mixed; boundary=\"B\"\n\n--B\nContent-Type: text/plain\n\nopen\n",
         "open"},
        {"unquoted boundary",
         "Subject: t\nContent-Type: multipart/mixed; boundary=simple\n\n--simple\nContent-Type: text/plain\n\nbody u\n--simple--\n",
         "body u"},
        {"bad base64",
         "Subject: t\nContent-Type: multipart/mixed; boundary=\"B\"\n\n--B\nContent-Type: text/plain\n\nok\n--B\n"
         "Content-Type: image/png\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment\n\n"
         "!!!not*base64###\n--B--\n",
         "ok"},
        {"huge header line", "Subject: " + QByteArray(2 * 1024 * 1024, 'x') + "\n\nafter huge", "after huge"},
        {"NUL bytes", QByteArray("Subject: a\0b\nContent-Type: text/plain\n\nbo\0dy end\n", 45), nullptr},
        {"deep multipart nesting", "Subject: n\n" + nested, nullptr},
        {"deep rfc822 nesting", deepRfc822, nullptr},
        {"garbage bytes", QByteArray(4096, '\xFF'), nullptr},
        {"bad date and addresses", "From: <<<@@>\nTo: ,,,;;\nDate: yesterday at noon\n\nx", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const MimeMessage m = MimeMessage::parse(c.bytes);
        // Touch every accessor once.
        (void)m.subject();
        (void)m.from();
        (void)m.toText();
        (void)m.date();
        (void)m.dateSql();
        (void)m.receivedDate();
        (void)m.htmlText();
        (void)m.attachments();
        (void)mime::headerBlock(c.bytes);
        // The source is kept byte for byte, whatever the parser made of it, so a damaged message
        // can still be stored or exported as it came.
        EXPECT_EQ(m.source(), c.bytes);
        if (c.plainContains) {
            EXPECT_TRUE(m.plainText().contains(QString::fromUtf8(c.plainContains))) << m.plainText().toStdString();
        }
    }
    // A date the parser cannot read gives no date rather than a made-up one.
    EXPECT_FALSE(MimeMessage::parse("Date: yesterday at noon\n\nx").date().has_value());
    // Both date forms agree: when there is no time value, the SQL text is empty as well.
    EXPECT_TRUE(MimeMessage::parse("Date: yesterday at noon\n\nx").dateSql().isEmpty());
}

// Goes through parseFile() with a file that exists and one that does not. The result is reported
// through the two out parameters; the test reads nothing from the message returned for the missing
// file.
TEST(MimeMessage, ReadsFilesAndReportsMissingOnes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("m.eml");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(crlf("Subject: crlf file\nContent-Type: text/plain\n\nline one\nline two\n"));
    // Closing writes the buffered bytes to disk. Without it the parser could open a file that is
    // still empty.
    f.close();
    bool ok = false;
    QString error;
    const MimeMessage m = MimeMessage::parseFile(path, &ok, &error);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(m.subject(), QString("crlf file"));
    EXPECT_TRUE(m.plainText().contains("line one"));
    // Line ends inside the block stay CRLF as in the file; only the one after the last header line
    // is cut.
    EXPECT_EQ(m.rawHeaderBlock(), QByteArray("Subject: crlf file\r\nContent-Type: text/plain"));

    // The same variables are used again on purpose: ok is true and error is empty from the call
    // before, so the checks below pass only if both are set anew.
    MimeMessage::parseFile(dir.filePath("gone.eml"), &ok, &error);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.isEmpty());
}

// This cut is not the one of rawHeaderBlock(). If a lower-case boundary= is present and its
// delimiter occurs, the block runs up to that delimiter, so the blank line and the preamble are
// part of it. Otherwise it ends after the MIME-Version line or at the blank line. A boundary that
// is declared but never used gives the whole source back.
TEST(HeaderBlock, CutRules)
{
    struct Case
    {
        const char *what;
        QByteArray source;
        QByteArray expected;
    };
    // The expected values are exact about line ends: after the boundary rule the last LF or CRLF
    // before the delimiter is kept, after the other rules none is left at the end. A header that
    // follows MIME-Version, like X-A, is still included in the block.
    const Case cases[] = {
        {"quoted boundary with preamble",
         "Subject: R\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\npre\n--b1\nx\n--b1--\n",
         "Subject: R\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\npre\n"},
        {"unquoted boundary",
         "Subject: U\nContent-Type: multipart/mixed; boundary=b2; charset=x\n\n--b2\nx\n",
         "Subject: U\nContent-Type: multipart/mixed; boundary=b2; charset=x\n\n"},
        {"crlf multipart",
         crlf("Subject: C\nContent-Type: multipart/mixed; boundary=\"c\"\n\n--c\nx\n--c--\n"),
         crlf("Subject: C\nContent-Type: multipart/mixed; boundary=\"c\"\n\n")},
        {"single part through MIME-Version",
         "Subject: Hi\nMIME-Version: 1.0\n\nHello\n", "Subject: Hi\nMIME-Version: 1.0"},
        {"capital Boundary falls back to MIME-Version",
         "Content-Type: multipart/mixed; Boundary=\"q\"\nMIME-Version: 1.0\n\n--q\n",
         "Content-Type: multipart/mixed; Boundary=\"q\"\nMIME-Version: 1.0"},
        {"neither rule: header up to blank line",
         crlf("Subject: S\nMIME-Version: 1.0\nX-A: 1\n\nbody\n"), crlf("Subject: S\nMIME-Version: 1.0\nX-A: 1")},
        {"boundary never used", "Content-Type: multipart/mixed; boundary=\"zz\"\n\nno parts",
         "Content-Type: multipart/mixed; boundary=\"zz\"\n\nno parts"},
        {"empty", QByteArray(), QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mime::headerBlock(c.source), c.expected);
    }
    // The value is the raw rest of the line after the first "charset=". Only LF ends it, so a CR,
    // quotes and further parameters stay in, and a caller has to clean the value before using it
    // as a charset name.
    EXPECT_EQ(mime::firstCharsetValue("a\ncharset=ISO-8859-1\r\nb charset=utf-8\n"), QByteArray("ISO-8859-1\r"));
    EXPECT_EQ(mime::firstCharsetValue("charset=\"x\"; y"), QByteArray("\"x\"; y"));
    EXPECT_TRUE(mime::firstCharsetValue("none").isEmpty());
}

TEST(TextConversion, Windows1252BothWays)
{
    EXPECT_EQ(mime::bytesToText("\x80\x9F\xE9"), QString::fromUtf8("€Ÿé"));
    // The emoji lies outside the 16-bit range and takes two QChar units in a QString. Each unit
    // without a Windows-1252 byte becomes "?", hence two question marks for one character.
    EXPECT_EQ(mime::toWindows1252(QString::fromUtf8("€Ÿé😀")), QByteArray("\x80\x9F\xE9??"));
    EXPECT_TRUE(mime::isValidUtf8("plain \xC3\xA9"));
    // 0xC3 opens a two-byte sequence and needs a byte from 0x80 to 0xBF after it; "(" is 0x28.
    EXPECT_FALSE(mime::isValidUtf8("\xC3("));
}

TEST(MimeMessage, FoldedSubjectsAndNamesInTheStoresForm)
{
    // A fold (a line break and the white space after it) reads as one blank;
    // subjectTabsKept() gives the earlier reading, white space as written.
    struct Subject
    {
        const char *what;
        QByteArray header;
        const char *subject, *tabsKept;
    };
    // In the encoded case both readings agree, because the white space between two encoded words
    // is dropped; the blank in "Grüße aus" comes from the underscore. A tab within a line is no
    // fold and stays in both. For the other folds, tabsKept removes the line break only and keeps
    // the tab or all three blanks.
    const Subject subjects[] = {
        {"tab fold", "Subject: Quarterly figures for\r\n\tthe region", "Quarterly figures for the region",
         "Quarterly figures for\tthe region"},
        {"blank fold", "Subject: Minutes of\r\n   the meeting", "Minutes of the meeting", "Minutes of   the meeting"},
        {"encoded words folded", "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n =?UTF-8?Q?_aus?=", "Grüße aus", "Grüße aus"},
        {"a tab that is no fold", "Subject: a\tb  c", "a\tb  c", "a\tb  c"},
        {"lf only", "Subject: one\n\ttwo", "one two", "one\ttwo"},
    };
    for (const Subject &c : subjects) {
        SCOPED_TRACE(c.what);
        const MimeMessage m = MimeMessage::parse(c.header + "\r\n\r\nbody\r\n");
        EXPECT_EQ(m.subject(), QString::fromUtf8(c.subject));
        EXPECT_EQ(m.subjectTabsKept(), QString::fromUtf8(c.tabsKept));
    }
    // Names as the mail client's store keeps them: never quoted. The archive's
    // line keeps the name of a group without addresses, where it stands.
    struct List
    {
        const char *what;
        QByteArray value;
        // line is the form without empty groups, kept the form with them. A null kept means that
        // both are the same, which is so for every value without an empty group.
        const char *line, *kept;
    };
    const List lists[] = {
        {"comma", "\"Doe, John\" <jd@x.test>", "Doe, John <jd@x.test>", nullptr},
        {"dot and quotes", "\"J. \\\"Jay\\\" R.\" <j@x.test>, bob@x.test", "J. \"Jay\" R. <j@x.test>, bob@x.test",
         nullptr},
        {"encoded word", "=?UTF-8?Q?J=C3=BCrgen?= <j@x.test>", "Jürgen <j@x.test>", nullptr},
        {"angle brackets alone", "<only@x.test>", "only@x.test", nullptr},
        {"group", "team: a@x.test, \"B, C\" <b@x.test>;", "a@x.test, B, C <b@x.test>", nullptr},
        {"no address at all", "undisclosed-recipients:;", "", "undisclosed-recipients:;"},
        {"empty group and a comment", "unlisted-recipients:; (no To-header on input)", "", "unlisted-recipients:;"},
        {"empty group beside addresses", "a@x.test, Friends: ;, \"B\" <b@x.test>", "a@x.test, B <b@x.test>",
         "a@x.test, Friends:;, B <b@x.test>"},
    };
    for (const List &c : lists) {
        SCOPED_TRACE(c.what);
        const MimeMessage m = MimeMessage::parse("To: " + c.value + "\r\n\r\nbody\r\n");
        const MimeMessage::AddressForms forms = m.addressForms("To");
        EXPECT_EQ(m.addressLine("To"), QString::fromUtf8(c.line));
        EXPECT_EQ(forms.storeLine, QString::fromUtf8(c.line));
        EXPECT_EQ(forms.line, QString::fromUtf8(c.kept ? c.kept : c.line));
        // True exactly when the store line has text. forms.line is no substitute for this test:
        // for "undisclosed-recipients:;" it is not empty although there is no address.
        EXPECT_EQ(forms.hasAddress, *c.line != 0);
    }
    EXPECT_EQ(MimeMessage::parse("From: \"Doe, John\" <jd@x.test>\r\n\r\nx").fromText(),
              QString("\"Doe, John\" <jd@x.test>")); // the earlier text form
    // addressForms() gives that earlier form too, from the same reading.
    for (const char *from : {"Ann Example <a@x.test>", "J\xC3\xBCrgen M\xC3\xBCller <j@x.test>", "Anne-Marie <a@x.test>",
                             "=?UTF-8?B?5pel5pys?= <n@x.test>", "\"Doe, John\" <jd@x.test>", "O'Brien <o@x.test>",
                             "Dr. Who <w@x.test>", "team: a@x.test;", "bare@x.test", "A <a@x.test>, B C <b@x.test>"}) {
        const MimeMessage m = MimeMessage::parse(QByteArray("From: ") + from + "\r\n\r\nx");
        // The values differ in what makes a name need quotes or decoding: raw UTF-8, an encoded
        // word, a comma, a dot, an apostrophe, a hyphen. Both calls have to quote alike for each
        // of them.
        EXPECT_EQ(m.addressForms("From").earlierText, m.fromText()) << from;
        EXPECT_EQ(m.addressForms("From").line, m.addressLine("From")) << from;
    }
}

// Dates with a 12-hour time read their AM or PM; the rest as GMime reads them.
TEST(MimeMessage, TwelveHourDatesReadTheirHalfOfTheDay)
{
    struct Case
    {
        const char *date, *sql;
        // Seconds since 1970 in UTC, so it depends on the zone in the date text, while sql holds
        // the clock time without it.
        qint64 unix;
    };
    // 06:09:22 PM EDT is 18:09:22 at four hours behind UTC, so 22:09:22 UTC, or 79762 seconds
    // after midnight at 1559088000, which gives 1559167762. Twelve is the special hour: 12 AM
    // becomes 00 and 12 PM stays 12. An hour above 12 ignores the PM after it. The half may be in
    // lower case or stand right behind the digits, but "PMT" is not taken for PM.
    const Case cases[] = {
        {"Wed 29 May 2019 06:09:22 PM EDT", "2019-05-29 18:09:22", 1559167762},
        {"Wed, 29 May 2019 06:09:22 AM -0400", "2019-05-29 06:09:22", 1559124562},
        {"Wed, 29 May 2019 12:09:22 AM -0400", "2019-05-29 00:09:22", 1559102962},
        {"Wed, 29 May 2019 12:09:22 PM -0400", "2019-05-29 12:09:22", 1559146162},
        {"Wed, 29 May 2019 6:09 pm +0000", "2019-05-29 18:09:00", 1559153340},
        {"Wed, 29 May 2019 06:09:22PM +0000", "2019-05-29 18:09:22", 1559153362},
        {"Wed, 29 May 2019 18:09:22 -0400", "2019-05-29 18:09:22", 1559167762},
        {"Wed, 29 May 2019 18:09:22 PM -0400", "2019-05-29 18:09:22", 1559167762}, // no 12-hour time
        {"Wed, 29 May 2019 06:09:22 PMT", "2019-05-29 06:09:22", 1559110162},      // a zone, no half
    };
    for (const Case &c : cases) {
        QString sql;
        const std::optional<qint64> at = MimeMessage::parseDate(c.date, &sql);
        EXPECT_EQ(sql, QString::fromLatin1(c.sql)) << c.date;
        // A date that cannot be read would appear as 0, a value that no case expects.
        EXPECT_EQ(at.value_or(0), c.unix) << c.date;
    }
}

// A message that is not UTF-8 in 7-bit form reads the same: the same texts,
// addresses and parts, whatever the structure.
TEST(SevenBitForm, ReadsAsTheOriginalDoes)
{
    // Holds each byte value once, including NUL, CR and LF, so a part with this content survives
    // only if it is carried in an encoding that keeps every byte. The counter is an int because an
    // 8-bit one could not reach 256 and the loop would not end.
    QByteArray binary;
    for (int b = 0; b < 256; ++b)
        binary.append(char(b));
    struct Case
    {
        const char *what;
        QByteArray bytes;
    };
    // Each source has bytes that are not UTF-8, in headers, bodies, file names, a preamble or a
    // forwarded message. The binary block is joined after crlf() has run on the text around it:
    // inside crlf() it would end at its NUL and its LF would be changed.
    const Case cases[] = {
        {"latin-1 text and headers",
         lf("From: Ren\xe9 Dupont <rene@example.org>\nTo: team@example.org\nSubject: R\xe9union\n"
            "Date: Tue, 03 Mar 2020 14:05:09 +0100\nMIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=ISO-8859-1\nContent-Transfer-Encoding: 8bit\n\n"
            "Jean a \xe9" "crit :\n> Ch\xe8re \xe9quipe\n")},
        {"parts of three kinds, CRLF",
         crlf("From: a@example.org\nSubject: parts\nMIME-Version: 1.0\n"
              "Content-Type: multipart/mixed; boundary=\"B1\"\n\npr\xe9" "ambule\n--B1\n"
              "Content-Type: text/html; charset=windows-1252\nContent-Transfer-Encoding: 8bit\n\n<p>\x80 5 \x93quoted\x94</p>\n"
              "--B1\nContent-Type: text/plain; charset=utf-8\n\nGr\xc3\xbc\xc3\x9f" "e\n--B1\n"
              "Content-Type: application/octet-stream; name=\"caf\xe9.bin\"\nContent-Disposition: attachment; "
              "filename=\"caf\xe9.bin\"\nContent-Transfer-Encoding: binary\n\n")
             + binary + crlf("\n--B1\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n"
                             "Content-Disposition: attachment; filename=\"p.png\"\n\niVBORw0KGgo=\n--B1--\n")},
        {"no MIME header and no charset", lf("From: x@example.org\nSubject: bare\n\nna\xefve caf\xe9\n")},
        {"a forwarded message inside",
         lf("From: a@example.org\nSubject: fwd\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"O\"\n\n"
            "--O\nContent-Type: text/plain; charset=iso-8859-15\nContent-Transfer-Encoding: 8bit\n\nVoil\xe0 \xa4\n--O\n"
            "Content-Type: message/rfc822\n\nFrom: b@example.org\nSubject: d\xe9j\xe0\nMIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=ISO-8859-1\nContent-Transfer-Encoding: 8bit\n\nd\xe9j\xe0 vu\n--O--\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // sevenBitForm() returns valid UTF-8 unchanged, so with such a source the comparisons
        // below would prove nothing.
        ASSERT_FALSE(mime::isValidUtf8(c.bytes));
        const QByteArray seven = mime::sevenBitForm(c.bytes);
        // 8-bit only in the preamble no reader shows, there as UTF-8.
        const qsizetype body = seven.indexOf("\n--");
        qsizetype eightBit = 0;
        for (char b : seven.mid(body < 0 ? 0 : body))
            eightBit += uchar(b) >= 0x80;
        EXPECT_EQ(eightBit, 0) << seven.toStdString();
        EXPECT_TRUE(mime::isValidUtf8(seven));
        const MimeMessage was = MimeMessage::parse(c.bytes), is = MimeMessage::parse(seven);
        EXPECT_EQ(is.subject(), was.subject());
        EXPECT_EQ(is.addressLine("From"), was.addressLine("From"));
        EXPECT_EQ(is.plainText(), was.plainText());
        EXPECT_EQ(is.htmlText(), was.htmlText());
        // Fatal on purpose: the loop below uses the same index in both lists.
        ASSERT_EQ(is.parts().size(), was.parts().size());
        for (qsizetype i = 0; i < was.parts().size(); ++i) {
            EXPECT_EQ(is.parts()[i].fileName, was.parts()[i].fileName);
            EXPECT_EQ(is.parts()[i].mimeType, was.parts()[i].mimeType);
            const MimeMessage inner = MimeMessage::parse(is.parts()[i].data);
            // The bytes of a forwarded message do change, as its own headers and bodies are
            // converted too, so it is compared by what a reader gets from it. For other parts the
            // decoded data must be identical.
            if (was.parts()[i].mimeType == "message/rfc822")
                EXPECT_EQ(inner.plainText(), MimeMessage::parse(was.parts()[i].data).plainText());
            else
                EXPECT_EQ(is.parts()[i].data, was.parts()[i].data);
        }
    }
    const QByteArray utf8 = lf("Subject: Gr\xc3\xbc\xc3\x9f" "e\n\nGr\xc3\xbc\xc3\x9f" "e\n");
    // Valid UTF-8 comes back as it is, 8-bit bytes and all, so the result is not 7-bit for every
    // input.
    EXPECT_EQ(mime::sevenBitForm(utf8), utf8);
}
