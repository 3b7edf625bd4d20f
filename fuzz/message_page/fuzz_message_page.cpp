// Any message row and stored source through the message-page builder, in
// both versions and with every switch: nothing taken from a header field
// becomes markup, and a text body stays text.
#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "mime/mime_message.h"
#include "ui/main/message_page.h"
#include "ui/main/view_limits.h"

namespace {

const QString kMark = QStringLiteral("<x-inj>");

void require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        __builtin_trap();
    }
}

} // namespace

// Input: one byte of switches, then the fields (row fields, then the stored
// source) separated by 0x01.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int flags = data[0];
    const QList<QByteArray> f = QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1)).split('\x01');
    auto field = [&](int i) { return QString::fromUtf8(f.value(i)); };

    page::MessageRow row;
    QString *values[] = {&row.from, &row.to, &row.cc, &row.subject, &row.altSubject, &row.date,
                         &row.project, &row.keywords, &row.note, &row.headings};
    for (int i = 0; i < 10; ++i)
        *values[i] = field(i) + kMark;
    row.attachText = field(10);
    row.body = field(11);
    const QString source = field(12);
    const page::Labels labels{"From", "To", "Subject", "Alt", "Date", "Project", "Keywords", "Note"};
    const page::Switches sw{bool(flags & 1), bool(flags & 2), bool(flags & 4)};

    require(!page::escapeText(field(0) + kMark).contains(QLatin1Char('<')), "escapeText left a '<'");
    require(!page::headerTable(row, labels).contains(kMark), "a header value became markup");

    // A body that does not start with a tag stays text: our mark is escaped.
    const QString textBody = QStringLiteral("text ") + row.body + kMark;
    if (!page::isHtmlAttachText(row.attachText))
        require(!page::textVersionBody(textBody, row.attachText).contains(kMark), "a text body became markup");

    page::StoredSource stored;
    stored.text = source;
    if (flags & 32) {
        stored.raw = source.toUtf8();
        stored.isRaw = true;
    }
    const QString page = page::messagePage(row, sw, (flags & 8) ? &stored : nullptr, flags & 16, labels);
    // The mark enters only through header values and the header block.
    require(!page.contains(kMark), "a header value became markup in the page");
    // What the view shows of the page (and of the raw source as a page), with
    // limits small enough to be met: a cut inside the text, never between the
    // halves of a character, and the part before it under the notice.
    const viewlimits::Limits small{qsizetype(1 + (flags >> 6) * 40), qsizetype(1 + (flags >> 3) % 16), 1 + int(flags % 8)};
    for (const QString &shown : {page, source}) {
        const qsizetype cut = viewlimits::cutPosition(shown, small);
        require(cut >= -1 && cut <= shown.size(), "the view's cut fell outside the page");
        require(cut <= 0 || !shown.at(cut).isLowSurrogate(), "the view's cut split a character");
        const QString viewed = viewlimits::viewablePage(shown, small);
        require(cut < 0 ? viewed == shown : viewed.endsWith(shown.first(cut)) && viewed.contains(viewlimits::notice()),
                "the view shows other than the page up to its cut");
    }
    (void)page::stripStoredPrefix(source);
    (void)page::sourceForParsing(source);
    (void)page::htmlVersionBody(page::stripStoredPrefix(source), row.attachText);
    const mime::MimeMessage m = mime::MimeMessage::parse(source.toUtf8());
    (void)page::inlineImages(m.htmlText(), m.inlines());
    return 0;
}
