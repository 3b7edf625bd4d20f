/*
 * Turns an HTML string into plain text: libxml2 parses it into a tree, a loop with its own stack
 * visits the nodes in document order, and a small writer collects the text. Name tests sort
 * elements into dropped ones, block ones, table cells and the rest, and the loop asks the writer
 * for a separator on entering and on leaving an element. The writer looks at the last character it
 * wrote to decide whether one is needed, so nested blocks do not pile up breaks. The tree must
 * outlive the walk, since the stack holds bare pointers into it.
 */
#include "mime/html_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace mime {

namespace {

struct DocFree { void operator()(xmlDoc *d) const { xmlFreeDoc(d); } };
using Doc = std::unique_ptr<xmlDoc, DocFree>;

bool named(const xmlNode *n, const char *name)
{
    return n->name && xmlStrcasecmp(n->name, reinterpret_cast<const xmlChar *>(name)) == 0;
}

bool skipped(const xmlNode *n)
{
    for (const char *name : {"script", "style", "head", "template", "noscript", "title"})
        if (named(n, name))
            return true;
    return false;
}

bool block(const xmlNode *n)
{
    for (const char *name : {"p", "div", "br", "tr", "li", "ul", "ol", "dl", "dt", "dd", "table", "blockquote",
                             "pre", "hr", "h1", "h2", "h3", "h4", "h5", "h6", "section", "article", "header",
                             "footer", "nav", "aside", "main", "address", "center", "form", "fieldset",
                             "figure", "figcaption", "caption", "body", "html"})
        if (named(n, name))
            return true;
    return false;
}

class Writer
{
public:
    void lineBreak()
    {
        if (!m_out.isEmpty() && !m_out.endsWith(u'\n')) {
            // A collapsed blank before the break would otherwise stay at the end of the line.
            if (m_out.endsWith(u' '))
                m_out.chop(1);
            m_out += u'\n';
        }
    }
    void cellGap()
    {
        if (!m_out.isEmpty() && !m_out.endsWith(u'\n') && !m_out.endsWith(u' '))
            m_out += u' ';
    }
    void text(const xmlChar *content, bool pre)
    {
        if (!content)
            return;
        const QString s = QString::fromUtf8(reinterpret_cast<const char *>(content));
        if (pre) {
            m_out += s;
            return;
        }
        for (QChar c : s) {
            // A no-break space is a blank to anyone searching the text.
            if (c.isSpace()) {
                // The test looks at m_out and not at s, so a run of white space that spans two
                // text nodes still gives one blank, and white space at the start of a line gives
                // none.
                if (!m_out.isEmpty() && !m_out.endsWith(u'\n') && !m_out.endsWith(u' '))
                    m_out += u' ';
            } else {
                m_out += c;
            }
        }
    }
    QString take()
    {
        while (m_out.endsWith(u' ') || m_out.endsWith(u'\n'))
            m_out.chop(1);
        return std::move(m_out);
    }

private:
    QString m_out;
};

} // namespace

QString htmlToText(const QString &html)
{
    if (html.isEmpty())
        return {};
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });

    const QByteArray utf8 = html.toUtf8();
    // The text is already decoded: a charset the markup names is not applied
    // again, and nothing outside the text is ever fetched.
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET
                        | HTML_PARSE_IGNORE_ENC | HTML_PARSE_NODEFDTD | HTML_PARSE_COMPACT
                        | XML_PARSE_HUGE; // no depth or text-size limit: nothing of a long body is lost
    const Doc doc(htmlReadMemory(utf8.constData(), int(utf8.size()), nullptr, "UTF-8", options));
    if (!doc)
        return {};

    // Walked without recursion: nesting depth costs no stack.
    Writer out;
    struct Frame { const xmlNode *node; bool leaving; bool pre; };
    std::vector<Frame> stack;
    // Children are pushed in reverse, so the first comes off first.
    for (const xmlNode *n = doc->children; n; n = n->next)
        stack.push_back({n, false, false});
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        const Frame f = stack.back();
        stack.pop_back();
        const xmlNode *n = f.node;
        if (f.leaving) {
            if (block(n))
                out.lineBreak();
            else if (named(n, "td") || named(n, "th"))
                out.cellGap();
            continue;
        }
        switch (n->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            out.text(n->content, f.pre);
            continue;
        case XML_ELEMENT_NODE:
            break;
        default:
            continue; // comments, processing instructions, the doctype
        }
        if (skipped(n))
            continue;
        if (block(n))
            out.lineBreak();
        else if (named(n, "td") || named(n, "th"))
            out.cellGap();
        const bool pre = f.pre || named(n, "pre") || named(n, "textarea") || named(n, "plaintext");
        // The element goes back as a leaving frame beneath its children, so its closing break or
        // gap is written after all of them. For <p>a</p>b the pops are: enter p, a, leave p, b,
        // which gives "a", a line break and "b".
        stack.push_back({n, true, pre});
        const size_t mark = stack.size();
        for (const xmlNode *c = n->children; c; c = c->next)
            stack.push_back({c, false, pre});
        // Only the entries from mark on are this element's children; the frames below belong to
        // later siblings and to elements still open, and must keep their order.
        std::reverse(stack.begin() + std::ptrdiff_t(mark), stack.end());
    }
    return out.take();
}

} // namespace mime
