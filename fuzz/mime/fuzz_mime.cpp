// Any bytes through the MIME reader and everything callers read from it.
#include <QByteArray>

#include <cstddef>
#include <cstdint>

#include "mime/html_text.h"
#include "mime/mime_message.h"

// Most results are thrown away: those calls just have to return on any input. The one value
// compared is the source, which must equal the bytes given.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Copies the input; with size 0 this is an empty array, even if data is null.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const mime::MimeMessage m = mime::MimeMessage::parse(bytes);
    if (m.source() != bytes)
        __builtin_trap();
    // Looks each header up by its own name, so odd and repeated names reach the search too.
    for (const auto &h : m.headers())
        (void)m.header(h.name);
    (void)m.rawHeaderBlock();
    (void)m.fromText();
    (void)m.toText();
    (void)m.ccText();
    (void)m.bccText();
    (void)m.replyToText();
    (void)m.subject();
    (void)m.dateSql();
    (void)m.receivedDateSql();
    (void)m.plainText();
    (void)m.htmlText();
    // Uses the charset name each part carries, whether or not it is a known one.
    for (const auto &p : m.parts())
        (void)mime::decodeText(p.data, p.charset.toLatin1());
    (void)m.attachments();
    (void)m.inlines();
    (void)mime::headerBlock(bytes);
    (void)mime::firstCharsetValue(bytes);
    (void)mime::MimeMessage::parseDate(bytes.left(200));
    (void)mime::MimeMessage::addressListText(bytes.left(2000));
    (void)mime::htmlToText(mime::bytesToText(bytes));
    (void)mime::toWindows1252(mime::bytesToText(bytes));
    return 0;
}
