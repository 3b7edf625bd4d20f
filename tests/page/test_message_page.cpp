// The message page builder as tables: rows and sources in, page text out.
#include <gtest/gtest.h>

#include "app/App.h"
#include "mime/mime_message.h"
#include "page_fixtures.h"
#include "ui/main/message_page.h"

using namespace page;

namespace {

Labels english()
{
    return {"From", "To", "Subject", "Alternative Subject", "Date", "Project", "Keywords", "Note"};
}

QString tr(const char *label, const QString &value)
{
    return QStringLiteral("<tr><td><b>%1</b></td><td>&nbsp;:&nbsp;</td><td>%2</td></tr>").arg(label, value);
}

} // namespace

TEST(MessagePage, HeaderTableRowsEscapingAndSections)
{
    MessageRow m;
    m.from = "Ann <ann@example.test>";
    m.to = "bob@example.test";
    m.subject = "5 < 6 & \"quoted\"";
    m.date = "2024-05-01 12:34:56<b>";
    m.headings = "Subject: <script>alert(1)</script>\nX-A: b";
    m.attachText = "a < b > c & d";
    m.body = "Hi";

    // Empty optional fields leave their rows out; the date is escaped too.
    const QString table = headerTable(m, english());
    EXPECT_EQ(table, "<table>" + tr("From", "Ann &lt;ann@example.test&gt;") + tr("To", "bob@example.test")
                         + tr("Subject", "5 &lt; 6 &amp; &quot;quoted&quot;") + tr("Date", "2024-05-01 12:34:56&lt;b&gt;")
                         + "</table><hr>");

    m.cc = "cy@example.test";
    m.altSubject = "Alt";
    m.project = "P";
    m.keywords = "K";
    m.note = "N";
    const QString full = headerTable(m, english());
    const QStringList order{"From", "To", "cc", "Subject", "Alternative Subject", "Date", "Project", "Keywords", "Note"};
    qsizetype at = 0;
    for (const QString &label : order) {
        const qsizetype next = full.indexOf("<b>" + label + "</b>", at);
        EXPECT_GT(next, at - 1) << label.toStdString();
        at = next;
    }

    const QString pre = "<pre style='text-wrap:wrap;word-wrap:break-word;'>";
    Switches sw;
    sw.headers = true;
    sw.attachText = true;
    const QString p = assemble(m, sw, "BODY", english());
    // Header block first and as text; the table; the body; the extracted text
    // with only its angle brackets escaped.
    EXPECT_TRUE(p.startsWith(pre + "Subject: &lt;script&gt;alert(1)&lt;/script&gt;\nX-A: b</pre><hr><table>"));
    EXPECT_TRUE(p.endsWith("</table><hr>BODY<hr>" + pre + "a &lt; b &gt; c & d</pre>"));

    m.attachText.clear();
    EXPECT_TRUE(assemble(m, sw, "B", english()).endsWith("B<hr>" + pre + "</pre>"));
    // HTML attachment text belongs to the body, never to a section.
    m.attachText = "<DIV>x</DIV>";
    EXPECT_FALSE(assemble(m, sw, "B", english()).contains("<hr>" + pre + "<DIV>"));
    sw = {};
    EXPECT_EQ(assemble(m, sw, "B", english()), headerTable(m, english()) + "B");
}

TEST(MessagePage, TextVersionBodies)
{
    struct Case
    {
        const char *body;
        const char *attach;
        const char *expected;
    };
    const Case cases[] = {
        {"one\r\ntwo", "", "one<br>two"},
        // Plain text is text, whatever it holds.
        {"x <script>y</script> & 'z'", "", "x &lt;script&gt;y&lt;/script&gt; &amp; &#39;z&#39;"},
        {"<john@example.test> wrote:\nok", "", "&lt;john@example.test&gt; wrote:<br>ok"},
        // A body that starts with a tag is HTML: no escaping, no <br>.
        {"<p>a</p>\n<p>b</p>", "", "<p>a</p>\n<p>b</p>"},
        {"<!DOCTYPE html><b>x</b>", "", "<!DOCTYPE html><b>x</b>"},
        // Links in angle brackets show scheme and host.
        {"see <http://example.com/a/b?c=1> now", "", "see <a href='http://example.com/a/b?c=1'>http://example.com</a> now"},
        {"<https://example.com>", "", "<a href='https://example.com'>https://example.com</a>"},
        {"<p><HTTP:host/x></p>", "", "<p><a href='HTTP:host/x'>HTTP:host</a></p>"},
        {"x <http://a.test/'onmouseover='1> y", "",
         "x <a href='http://a.test/&#39;onmouseover=&#39;1'>http://a.test</a> y"},
        {"<p><http://a.test/'x></p>", "", "<p><a href='http://a.test/&#39;x'>http://a.test</a></p>"},
        // Without a closing ">" the rewrite ends; the text stays.
        {"a <http://x.test and <http://y.test", "", "a &lt;http://x.test and &lt;http://y.test"},
        // Markers and object replacement characters go.
        {"pic [cid:image001.png@01D] here\xef\xbf\xbc!", "", "pic  here!"},
        {"[cid:imag without end", "", "[cid:imag without end"},
        // HTML attachment text joins the body, keeps its markup, follows its breaks.
        {"body\n", "<div>A\nB</div>", "body<br><div>A<br>B</div>"},
        {"", "<div>A\nB</div>", "<div>A\nB</div>"},
        {"plain", "not html", "plain"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(textVersionBody(QString::fromUtf8(c.body), QString::fromUtf8(c.attach)), QString::fromUtf8(c.expected))
            << c.body;
}

TEST(MessagePage, RewritesEndOnHostileInput)
{
    // Each of these made the search-from-the-start rewrites quadratic or
    // worse; a single pass is done at once.
    const int n = 200000;
    QString links, markers, mixed;
    for (int i = 0; i < n; ++i) {
        links += "<http";
        markers += "[cid:imag";
        mixed += "<http://a>[cid:imagx]";
    }
    EXPECT_EQ(textVersionBody(links, {}).size(), n * 8); // each "<" escaped
    EXPECT_EQ(textVersionBody("<p>" + markers, {}), "<p>" + markers);
    const QString out = textVersionBody(mixed, {});
    EXPECT_EQ(out.count("<a href='http://a'>http://a</a>"), n);
    EXPECT_FALSE(out.contains("[cid:"));
}

TEST(MessagePage, HtmlVersionFromSources)
{
    // Inline picture referenced twice: only the first reference is replaced.
    const QString related = QString::fromUtf8(fixtures::relatedWithImage());
    const QString body = htmlVersionBody(related, {});
    const QString dataUrl = "data:image/png;base64," + QString::fromLatin1(fixtures::tinyPng().toBase64());
    EXPECT_EQ(body.count(dataUrl), 1);
    EXPECT_EQ(body.count("cid:logo@x"), 1);
    EXPECT_LT(body.indexOf(dataUrl), body.indexOf("cid:logo@x"));
    EXPECT_FALSE(body.startsWith(' '));

    // Plain only: the text as text, its line breaks left alone.
    const QString plain = htmlVersionBody(QString::fromUtf8(fixtures::plainOnly("<b>not bold</b>\r\nline 2")), "<div>att</div>");
    EXPECT_TRUE(plain.startsWith("&lt;b&gt;not bold&lt;/b&gt;\r\nline 2")) << plain.toStdString();
    EXPECT_TRUE(plain.endsWith("<div>att</div>"));

    // Latin-1 as the archive stores it (its characters as text), bare and quoted.
    for (const char *charset : {"ISO-8859-1", "\"iso-8859-1\""}) {
        const QString stored = mime::bytesToText(fixtures::latin1(charset));
        EXPECT_TRUE(htmlVersionBody(stored, {}).contains(QString::fromUtf8("Grüße aus Köln"))) << charset;
    }
    const QString utf8 = QString::fromUtf8(fixtures::utf8Html());
    EXPECT_TRUE(htmlVersionBody(utf8, {}).contains(QString::fromUtf8("Grüße 😀")));

    // Fewer than 10 characters: parsed as stored.
    EXPECT_EQ(sourceForParsing("charset=iso"), QByteArray("charset=iso"));
    EXPECT_EQ(sourceForParsing(QString::fromUtf8("x charset=iso-8859-1\nü")), QByteArray("x charset=iso-8859-1\n\xfc"));
    EXPECT_EQ(sourceForParsing(QString::fromUtf8("charset=utf-8\nü")), QString::fromUtf8("charset=utf-8\nü").toUtf8());

    // The MailSteward prefix as the archive run writes it.
    EXPECT_EQ(stripStoredPrefix(QString("0         \nFrom: a\r\n\r\nbody\r\n\n")), "From: a\r\n\r\nbody");
    EXPECT_EQ(stripStoredPrefix(QString("\n\nno-blank\r\n")), "no-blank");

    // Switches and layout together; a missing source falls back to the stored text.
    MessageRow m;
    m.subject = "S";
    m.body = "stored text";
    Switches sw;
    sw.html = true;
    StoredSource ms;
    ms.text = "0         \n" + related;
    EXPECT_TRUE(messagePage(m, sw, &ms, true, english()).contains(dataUrl));
    // The message file's own bytes, in any charset, are parsed as they are.
    StoredSource raw;
    raw.isRaw = true;
    raw.raw = "0         \n" + fixtures::latin1("windows-1252");
    EXPECT_TRUE(messagePage(m, sw, &raw, true, english()).contains(QString::fromUtf8("Grüße aus Köln")));
    EXPECT_EQ(raw.bytes(true), fixtures::latin1("windows-1252").trimmed());
    EXPECT_TRUE(messagePage(m, sw, nullptr, false, english()).endsWith("stored text"));
}

// The HTML version shows the message's own characters, and each inline
// picture only where its Content-ID is named.
TEST(MessagePage, HtmlVersionKeepsCharactersAndPicturesInPlace)
{
    // An ASCII part that says ISO beside a UTF-8 part: common, and UTF-8 throughout.
    const QByteArray mixed =
        "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: Mixed\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/alternative; boundary=\"ALT\"\r\n\r\n"
        "--ALT\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n\r\nGreetings\r\n"
        "--ALT\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        "<p>Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xc5\x91 \xf0\x9f\x98\x80</p>\r\n--ALT--\r\n";
    EXPECT_TRUE(htmlVersionBody(QString::fromUtf8(mixed), {}).contains(QString::fromUtf8("Grüße € ő 😀")))
        << htmlVersionBody(QString::fromUtf8(mixed), {}).toStdString();

    // A picture without a Content-ID is named by nothing; the one with it is.
    const QByteArray png = fixtures::tinyPng().toBase64();
    const QByteArray related =
        "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: Pictures\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=\"REL\"\r\n\r\n"
        "--REL\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
        "<p>Write cid:anything in a text</p><img src=\"cid:logo@x\">\r\n"
        "--REL\r\nContent-Type: image/png\r\nContent-Disposition: inline\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + png + "\r\n--REL\r\nContent-Type: image/png\r\nContent-ID: <logo@x>\r\nContent-Disposition: inline\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" + png + "\r\n--REL--\r\n";
    const QString body = htmlVersionBody(QString::fromUtf8(related), {});
    EXPECT_TRUE(body.contains("<p>Write cid:anything in a text</p><img src=\"data:image/png;base64,")) << body.toStdString();
    EXPECT_FALSE(body.contains("cid:logo@x"));
}
