// GMime behind MimeMessage: the only file that includes GMime headers.
#include "mime/mime_message.h"
#include "mime/html_text.h"

#include <QFile>
#include <QStringDecoder>

#include <gmime/gmime.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>
#include <mutex>

namespace mime {

namespace {

// ---- RAII for GObjects and g_malloc'd strings
struct GObjectUnref
{
    void operator()(gpointer p) const
    {
        if (p)
            g_object_unref(p);
    }
};
// Holds one reference and drops it at the end. Use it for objects GMime hands over (new, parse and
// construct calls), not for borrowed ones such as the result of g_mime_multipart_get_part, which
// belongs to its container.
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeStr
{
    void operator()(char *p) const { g_free(p); }
};
using GStr = std::unique_ptr<char, GFreeStr>;

// A raw header value may fold over lines; unfold it and trim both ends.
// A line break and the blanks or tabs that begin the next line stand for
// one blank, as the mail client's store keeps a folded subject; with
// foldToBlank false they keep their own white space (a TAB stays a TAB), as
// this reader gave them before.
QByteArray unfold(const char *raw, bool foldToBlank = true)
{
    if (!raw)
        return {};
    QByteArray v(raw);
    QByteArray out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c != '\r' && c != '\n') {
            out.append(c);
            continue;
        }
        // Only the line end is dropped here; the white space after it is copied by the next turns,
        // so "a\r\n\tb" becomes "a\tb".
        if (!foldToBlank)
            continue;
        // The whole run of CR and LF is taken first, then the blanks and tabs after it: "a\r\n\t
        // b" becomes "a b". A line end with no white space behind it just disappears. The loop
        // adds one to i, hence j - 1.
        qsizetype j = i;
        while (j < v.size() && (v[j] == '\r' || v[j] == '\n'))
            ++j;
        if (j < v.size() && (v[j] == ' ' || v[j] == '\t')) {
            while (j < v.size() && (v[j] == ' ' || v[j] == '\t'))
                ++j;
            out.append(' ');
        }
        i = j - 1;
    }
    return out.trimmed();
}

// A read-only GMime stream over the bytes handed to parse(): the parser and
// every part read them in place, so a large message is not copied.
struct BrcBufferStream
{
    // Must stay the first field: the casts between GMimeStream and this struct rely on both
    // starting at the same address.
    GMimeStream parent;
    const char *data;
    gint64 size;
    QByteArray *owned;  // the root keeps the bytes alive
    GMimeStream *root;  // a substream keeps the root alive
};
struct BrcBufferStreamClass
{
    GMimeStreamClass parent_class;
};

// The macro defines brc_buffer_stream_get_type() and brc_buffer_stream_parent_class and expects
// the class_init and init functions below under exactly these names.
G_DEFINE_TYPE(BrcBufferStream, brc_buffer_stream, GMIME_TYPE_STREAM)

gint64 boundEnd(GMimeStream *stream)
{
    const auto *b = reinterpret_cast<BrcBufferStream *>(stream);
    // The offset in the whole buffer where this stream stops. A bound_end of -1 means open, so the
    // buffer's size counts; a bound past the data, say 500 over 300 bytes, is cut to 300.
    return stream->bound_end != -1 ? qMin(stream->bound_end, b->size) : b->size;
}

ssize_t bufferRead(GMimeStream *stream, char *buf, size_t len)
{
    const auto *b = reinterpret_cast<BrcBufferStream *>(stream);
    // The position counts from the start of the whole buffer, in a substream too, so it indexes
    // data directly. At the end n is 0, which tells the caller the stream is finished; a position
    // past the end gives -1.
    const gint64 n = qMin(boundEnd(stream) - stream->position, gint64(len));
    if (n <= 0)
        return n < 0 ? -1 : 0;
    memcpy(buf, b->data + stream->position, size_t(n));
    stream->position += n;
    return ssize_t(n);
}

ssize_t bufferWrite(GMimeStream *, const char *, size_t)
{
    errno = EBADF;
    return -1;
}

int bufferFlush(GMimeStream *) { return 0; }
// Closing releases nothing. The bytes go in bufferFinalize, when the last reference is dropped, so
// substreams can still read them.
int bufferClose(GMimeStream *) { return 0; }
gboolean bufferEos(GMimeStream *stream) { return stream->position >= boundEnd(stream); }
int bufferReset(GMimeStream *) { return 0; }

gint64 bufferSeek(GMimeStream *stream, gint64 offset, GMimeSeekWhence whence)
{
    gint64 real = stream->position;
    switch (whence) {
    case GMIME_STREAM_SEEK_SET: real = offset; break;
    case GMIME_STREAM_SEEK_CUR: real = stream->position + offset; break;
    case GMIME_STREAM_SEEK_END: real = boundEnd(stream) + offset; break;
    }
    // A target outside the bounds leaves the position unchanged; the end itself is allowed. In a
    // stream bounded 100 to 300, an offset of -10 from the end gives 290, and any target below 100
    // fails.
    if (real < stream->bound_start || real > boundEnd(stream)) {
        errno = EINVAL;
        return -1;
    }
    stream->position = real;
    return real;
}

gint64 bufferTell(GMimeStream *stream) { return stream->position; }
gint64 bufferLength(GMimeStream *stream) { return boundEnd(stream) - stream->bound_start; }

// Makes a view on the same bytes; start and end are offsets in the whole buffer, not in the
// parent's range. The reference is taken on the root, which owns the bytes, and not on the direct
// parent, so nested substreams form no chain and a part stays readable after the other streams are
// gone.
GMimeStream *bufferSubstream(GMimeStream *stream, gint64 start, gint64 end)
{
    auto *parent = reinterpret_cast<BrcBufferStream *>(stream);
    auto *sub = static_cast<BrcBufferStream *>(g_object_new(brc_buffer_stream_get_type(), nullptr));
    g_mime_stream_construct(GMIME_STREAM(sub), start, end);
    sub->data = parent->data;
    sub->size = parent->size;
    sub->root = GMIME_STREAM(g_object_ref(parent->root ? parent->root : stream));
    return GMIME_STREAM(sub);
}

void bufferFinalize(GObject *object)
{
    auto *b = reinterpret_cast<BrcBufferStream *>(object);
    // Only a root has owned set and only a substream has root set, so one of the two releases does
    // nothing. The parent class's finalize has to be called too and comes last, when this type's
    // fields are done with.
    delete b->owned;
    b->owned = nullptr;
    if (b->root)
        g_object_unref(b->root);
    b->root = nullptr;
    G_OBJECT_CLASS(brc_buffer_stream_parent_class)->finalize(object);
}

void brc_buffer_stream_class_init(BrcBufferStreamClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = bufferFinalize;
    GMimeStreamClass *s = GMIME_STREAM_CLASS(klass);
    s->read = bufferRead;
    s->write = bufferWrite;
    s->flush = bufferFlush;
    s->close = bufferClose;
    s->eos = bufferEos;
    s->reset = bufferReset;
    s->seek = bufferSeek;
    s->tell = bufferTell;
    s->length = bufferLength;
    s->substream = bufferSubstream;
}

void brc_buffer_stream_init(BrcBufferStream *b)
{
    b->data = nullptr;
    b->size = 0;
    b->owned = nullptr;
    b->root = nullptr;
}

// Returns a new root stream whose one reference belongs to the caller. The bounds 0 and -1 stand
// for the whole buffer, with the end worked out in boundEnd().
GMimeStream *newBufferStream(const QByteArray &bytes)
{
    auto *b = static_cast<BrcBufferStream *>(g_object_new(brc_buffer_stream_get_type(), nullptr));
    b->owned = new QByteArray(bytes); // shares the caller's bytes, no copy
    b->data = b->owned->constData();
    b->size = b->owned->size();
    g_mime_stream_construct(GMIME_STREAM(b), 0, -1);
    return GMIME_STREAM(b);
}

GMimeParserOptions *parserOptions()
{
    // One set of options for the whole program, made right after g_mime_init.
    static GMimeParserOptions *options = nullptr;
    static std::once_flag once;
    // Threads that arrive during the first call wait until the options are complete; afterwards
    // they are only read. Calling this function is also how g_mime_init() gets run, which is why
    // some callers ignore the result.
    std::call_once(once, [] {
        g_mime_init();
        options = g_mime_parser_options_new();
        // Undeclared 8-bit header text: UTF-8 when it is valid, else Windows-1252.
        const char *fallback[] = {"UTF-8", "windows-1252", nullptr};
        g_mime_parser_options_set_fallback_charsets(options, fallback);
        g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_address_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_parameter_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_allow_addresses_without_domain(options, TRUE);
    });
    return options;
}

QString fromUtf8C(const char *s)
{
    return s ? QString::fromUtf8(s) : QString();
}

// Expands RFC 2047 encoded words: "=?utf-8?q?Caf=C3=A9?=" reads "Café". If GMime returns nothing,
// the raw bytes are read as text instead, so the header is not lost.
QString decodeHeaderText(const QByteArray &raw)
{
    if (raw.isEmpty())
        return {};
    GStr decoded(g_mime_utils_header_decode_text(parserOptions(), raw.constData()));
    if (!decoded)
        return bytesToText(raw);
    // GMime gives UTF-8; raw 8-bit it could not place comes through as is.
    return bytesToText(QByteArray(decoded.get()));
}

// The part's content, decoded from its transfer encoding straight into one
// buffer sized up front: a large attachment is held once, not copied.
QByteArray wrapperBytes(GMimeDataWrapper *wrapper)
{
    if (!wrapper)
        return {};
    // The stream is borrowed from the wrapper, so it is not unreferenced here. It is reset before
    // and after reading, so that a later read of the same part begins at its first byte.
    GMimeStream *stream = g_mime_data_wrapper_get_stream(wrapper);
    if (!stream)
        return {};
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(wrapper);
    const bool decode = encoding == GMIME_CONTENT_ENCODING_BASE64
                        || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE
                        || encoding == GMIME_CONTENT_ENCODING_UUENCODE;
    GMimeEncoding state;
    if (decode)
        g_mime_encoding_init_decode(&state, encoding);
    g_mime_stream_reset(stream);
    QByteArray out;
    const gint64 length = g_mime_stream_length(stream);
    // Base64 turns four characters into three bytes: 8000 encoded bytes reserve 8000 / 4 * 3 + 16
    // = 6016. The other encodings do not grow when decoded, so their encoded length is enough.
    if (length > 0)
        out.reserve(qsizetype(decode && encoding == GMIME_CONTENT_ENCODING_BASE64 ? length / 4 * 3 + 16 : length + 16));
    std::vector<char> in(64 * 1024);
    std::vector<char> decoded;
    for (;;) {
        const ssize_t n = g_mime_stream_read(stream, in.data(), in.size());
        if (n <= 0)
            break;
        if (!decode) {
            out.append(in.data(), qsizetype(n));
            continue;
        }
        // The decoder keeps an unfinished group in state, so a base64 group cut at the border of
        // two chunks is completed by the next step. The step is not told the size of the output
        // buffer, so the room must be made before each call.
        decoded.resize(g_mime_encoding_outlen(&state, size_t(n)) + 16);
        const size_t m = g_mime_encoding_step(&state, in.data(), size_t(n), decoded.data());
        out.append(decoded.data(), qsizetype(m));
    }
    // Gives out what the decoder still holds after the last chunk.
    if (decode) {
        decoded.resize(g_mime_encoding_outlen(&state, 0) + 16);
        const size_t m = g_mime_encoding_flush(&state, in.data(), 0, decoded.data());
        out.append(decoded.data(), qsizetype(m));
    }
    g_mime_stream_reset(stream);
    return out;
}

// Lets GMime write the object into memory. The memory stream owns the byte array, so the result
// has to be a copy taken before mem goes away.
QByteArray objectBytes(GMimeObject *object)
{
    GPtr<GMimeStream> mem(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(object, nullptr, mem.get());
    GByteArray *arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    if (!arr || arr->len == 0)
        return {};
    return QByteArray(reinterpret_cast<const char *>(arr->data), qsizetype(arr->len));
}

QString lowerMimeType(GMimeContentType *ct)
{
    // Without a content type the MIME default text/plain is used, and an empty half is filled in
    // the same way. The result is lower case because callers compare it with exact literals.
    if (!ct)
        return QStringLiteral("text/plain");
    const char *type = g_mime_content_type_get_media_type(ct);
    const char *sub = g_mime_content_type_get_media_subtype(ct);
    QString t = type && *type ? QString::fromUtf8(type) : QStringLiteral("text");
    QString s = sub && *sub ? QString::fromUtf8(sub) : QStringLiteral("plain");
    return (t + u'/' + s).toLower();
}

// Windows-1252 0x80..0x9F; the five undefined bytes map to the C1 controls.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString fromWindows1252(const QByteArray &bytes)
{
    // One byte gives one UTF-16 unit, so the size is known beforehand. Bytes 0x80 to 0x9F go
    // through the table (0x80 gives U+20AC); the others equal their code point.
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *dst = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        dst[i] = (b >= 0x80 && b < 0xA0) ? QChar(kCp1252High[b - 0x80]) : QChar(char16_t(b));
    }
    return out;
}

// Sorts the leaves of a message in document order: unnamed text and HTML that is not marked as an
// attachment goes to plain or html, other leaves and attached messages go to parts. parse() runs
// it once and moves the three lists out.
struct Walker
{
    QStringList plain;
    QStringList html;
    QList<Part> parts;

    void walk(GMimeObject *object, bool inRelated, int depth)
    {
        if (!object || depth > 64) // a crafted nesting cannot exhaust the stack
            return;
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart *mp = GMIME_MULTIPART(object);
            GMimeContentType *ct = g_mime_object_get_content_type(object);
            const bool related = ct && g_mime_content_type_is_type(ct, "multipart", "related");
            const int n = g_mime_multipart_get_count(mp);
            // Once set, inRelated holds for all levels below, so an image in a multipart nested
            // inside multipart/related still counts as belonging to it.
            for (int i = 0; i < n; ++i)
                walk(g_mime_multipart_get_part(mp, i), inRelated || related, depth + 1);
            return;
        }
        if (GMIME_IS_MESSAGE_PART(object)) {
            // An attached message becomes one part and is not walked, so its bodies and
            // attachments do not mix with those of the outer message.
            addMessagePart(GMIME_MESSAGE_PART(object));
            return;
        }
        if (GMIME_IS_PART(object))
            addLeaf(GMIME_PART(object), inRelated);
    }

    static Part describe(GMimeObject *object)
    {
        Part p;
        GMimeContentType *ct = g_mime_object_get_content_type(object);
        p.mimeType = lowerMimeType(ct);
        // contentType keeps the header with its parameters, while mimeType is the bare pair that
        // decisions are made on. Without a Content-Type header both are the same.
        p.contentType = QString::fromUtf8(unfold(g_mime_object_get_header(object, "Content-Type")));
        if (p.contentType.isEmpty())
            p.contentType = p.mimeType;
        p.contentId = QString::fromUtf8(unfold(g_mime_object_get_header(object, "Content-ID")));
        if (ct)
            p.charset = fromUtf8C(g_mime_content_type_get_parameter(ct, "charset"));
        if (GMimeContentDisposition *disp = g_mime_object_get_content_disposition(object))
            p.disposition = fromUtf8C(g_mime_content_disposition_get_disposition(disp)).toLower().trimmed();
        return p;
    }

    // The file name is sought in turn in the part, the disposition, the content type's "name" and
    // at last the inner message's subject: "Plan" gives "Plan.eml", a blank subject "message.eml".
    // Without an inner message, data stays empty.
    void addMessagePart(GMimeMessagePart *mp)
    {
        Part p = describe(GMIME_OBJECT(mp));
        if (GMIME_IS_PART(mp))
            p.fileName = fromUtf8C(g_mime_part_get_filename(GMIME_PART(mp)));
        if (GMimeContentDisposition *disp = g_mime_object_get_content_disposition(GMIME_OBJECT(mp)))
            if (p.fileName.isEmpty())
                p.fileName = fromUtf8C(g_mime_content_disposition_get_parameter(disp, "filename"));
        if (p.fileName.isEmpty())
            if (const char *name = g_mime_content_type_get_parameter(
                    g_mime_object_get_content_type(GMIME_OBJECT(mp)), "name"))
                p.fileName = QString::fromUtf8(name);
        GMimeMessage *inner = g_mime_message_part_get_message(mp);
        if (inner) {
            p.data = objectBytes(GMIME_OBJECT(inner));
            if (p.fileName.isEmpty()) {
                QString subject = decodeHeaderText(unfold(g_mime_object_get_header(GMIME_OBJECT(inner), "Subject")));
                p.fileName = (subject.trimmed().isEmpty() ? QStringLiteral("message") : subject.trimmed())
                             + QStringLiteral(".eml");
            }
        }
        // Holds even when the disposition says inline, so attachments() lists every attached
        // message.
        p.isInline = false;
        parts.append(std::move(p));
    }

    void addLeaf(GMimePart *part, bool inRelated)
    {
        GMimeObject *object = GMIME_OBJECT(part);
        Part p = describe(object);
        p.fileName = fromUtf8C(g_mime_part_get_filename(part));
        const bool isAttachmentDisp = p.disposition == QLatin1String("attachment");
        const bool isBodyType = p.mimeType == QLatin1String("text/plain") || p.mimeType == QLatin1String("text/html");
        // A body must meet all three conditions. A text/plain part named "notes.txt" is kept as a
        // part even when its disposition is inline, while an unnamed inline text is a body.
        if (isBodyType && !isAttachmentDisp && p.fileName.isEmpty()) {
            const QString text = decodeText(wrapperBytes(g_mime_part_get_content(part)), p.charset.toUtf8());
            (p.mimeType == QLatin1String("text/plain") ? plain : html).append(text);
            return;
        }
        // An explicit disposition decides. Otherwise a part is inline only inside
        // multipart/related and with a Content-ID, the means by which HTML refers to embedded
        // images; an image with a Content-ID in a plain multipart/mixed stays an attachment.
        if (isAttachmentDisp)
            p.isInline = false;
        else if (p.disposition == QLatin1String("inline"))
            p.isInline = true;
        else
            p.isInline = inRelated && !p.contentId.isEmpty();
        p.data = wrapperBytes(g_mime_part_get_content(part));
        parts.append(std::move(p));
    }
};

// ASCII is a subset of UTF-8, so both labels can share one way of decoding. The argument must
// already be in lower case.
bool isCharsetUtf8OrAscii(const QByteArray &lower)
{
    return lower == "utf-8" || lower == "utf8" || lower == "us-ascii" || lower == "ascii";
}

} // namespace

// ---------------------------------------------------------------------------

struct MimeMessage::Data
{
    QByteArray source;
    QList<HeaderField> headers;
    QByteArray rawHeaderBlock;
    QByteArray legacySubject; // the first Subject unfolded the earlier way
    QStringList plain;
    QStringList html;
    QList<Part> parts;
};

// A default message gets an empty Data too, so the accessors can read through d without a null
// test.
MimeMessage::MimeMessage() : d(std::make_shared<Data>()) {}

MimeMessage MimeMessage::parse(const QByteArray &bytes)
{
    auto data = std::make_shared<Data>();
    data->source = bytes;
    GMimeParserOptions *options = parserOptions();

    parserOptions(); // registers the GMime types before our stream type
    GPtr<GMimeStream> stream(newBufferStream(bytes));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options));
    if (message) {
        const gint64 headersEnd = g_mime_parser_get_headers_end(parser.get());
        // The block is cut from the original bytes rather than written anew by GMime. An offset
        // outside the source leaves it empty.
        if (headersEnd > 0 && headersEnd <= bytes.size()) {
            QByteArray block = bytes.left(qsizetype(headersEnd));
            while (block.endsWith('\n') || block.endsWith('\r'))
                block.chop(1);
            data->rawHeaderBlock = block;
        }
        GMimeHeaderList *list = g_mime_object_get_header_list(GMIME_OBJECT(message.get()));
        const int n = list ? g_mime_header_list_get_count(list) : 0;
        data->headers.reserve(n);
        for (int i = 0; i < n; ++i) {
            GMimeHeader *h = g_mime_header_list_get_header_at(list, i);
            if (!h)
                continue;
            const QByteArray name(g_mime_header_get_name(h));
            // Repeated headers are all kept, in the order of the message; rawHeader() relies on
            // that order to find the first.
            data->headers.append({name, unfold(g_mime_header_get_raw_value(h))});
            if (data->legacySubject.isNull() && name.compare("Subject", Qt::CaseInsensitive) == 0)
                data->legacySubject = unfold(g_mime_header_get_raw_value(h), false);
        }
        Walker w;
        w.walk(g_mime_message_get_mime_part(message.get()), false, 0);
        data->plain = std::move(w.plain);
        data->html = std::move(w.html);
        data->parts = std::move(w.parts);
    } else if (data->rawHeaderBlock.isEmpty()) {
        // Not even a header could be read: keep the text as a plain body.
        if (!bytes.trimmed().isEmpty())
            data->plain.append(bytesToText(bytes));
    }
    // By now data holds Qt copies of all that the accessors need; the GMime message, parser and
    // stream are released on return.
    MimeMessage m;
    m.d = std::move(data);
    return m;
}

// ok and error may each be null. A failure returns a default message, so ok is what tells it apart
// from a file with little in it.
MimeMessage MimeMessage::parseFile(const QString &path, bool *ok, QString *error)
{
    QFile f(path);
    if (!f.exists()) {
        if (ok)
            *ok = false;
        if (error)
            *error = QStringLiteral("File not found: %1").arg(path);
        return {};
    }
    if (!f.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        if (error)
            *error = QStringLiteral("Cannot read %1: %2").arg(path, f.errorString());
        return {};
    }
    const QByteArray bytes = f.readAll();
    // readAll() returns whatever it got before a read error, so the error state is checked and a
    // partly read file is not parsed.
    if (f.error() != QFileDevice::NoError) {
        if (ok)
            *ok = false;
        if (error)
            *error = QStringLiteral("Cannot read %1: %2").arg(path, f.errorString());
        return {};
    }
    if (ok)
        *ok = true;
    if (error)
        error->clear();
    return parse(bytes);
}

const QByteArray &MimeMessage::source() const { return d->source; }
const QList<HeaderField> &MimeMessage::headers() const { return d->headers; }

bool MimeMessage::hasHeader(const QByteArray &name) const
{
    for (const HeaderField &h : d->headers)
        if (h.name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Takes the first header of that name, ignoring case. An absent header and an empty one both give
// an empty value; hasHeader() tells them apart.
QByteArray MimeMessage::rawHeader(const QByteArray &name) const
{
    for (const HeaderField &h : d->headers)
        if (h.name.compare(name, Qt::CaseInsensitive) == 0)
            return h.rawValue;
    return {};
}

QString MimeMessage::header(const QByteArray &name) const { return decodeHeaderText(rawHeader(name)); }
QByteArray MimeMessage::rawHeaderBlock() const { return d->rawHeaderBlock; }

namespace {

// The addresses of a list, groups flattened; false when nothing in it reads
// as an address or a group. *earlierText: GMime's own text of the list.
// *shown: the same addresses with each group that has none in its place as
// "name:;" ("undisclosed-recipients:;"), so the name stays searchable.
bool readAddresses(const QByteArray &rawValue, QList<Address> &out, QString *earlierText = nullptr,
                   QStringList *shown = nullptr)
{
    if (rawValue.trimmed().isEmpty())
        return false;
    GPtr<InternetAddressList> list(internet_address_list_parse(parserOptions(), rawValue.constData()));
    if (!list || internet_address_list_length(list.get()) == 0)
        return false;
    // GMime writes a list of mailboxes whose names are letters, digits,
    // blanks and hyphens as our line has it; anything else it may quote.
    bool plain = true;
    std::function<void(InternetAddressList *, int)> add = [&](InternetAddressList *l, int depth) {
        // The lambda sits in a std::function so that it can call itself for a group's members.
        // Groups are followed down to a fixed depth, which bounds the recursion, and their members
        // land in out at the group's place in the list.
        const int n = internet_address_list_length(l);
        for (int i = 0; i < n; ++i) {
            InternetAddress *a = internet_address_list_get_address(l, i);
            if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
                const char *name = internet_address_get_name(a);
                // One other character, such as the comma in "Smith, Ann", clears plain for the
                // whole list, and the loop condition then stops further tests.
                for (const char *c = name; plain && c && *c; ++c)
                    plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')
                        || *c == ' ' || *c == '-' || uchar(*c) >= 0x80;
                out.append({bytesToText(QByteArray(name)),
                            bytesToText(QByteArray(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))))});
                // An entry with neither name nor address adds an empty string here, which
                // addressForms() removes before joining. out must have been filled first, as its
                // last entry is read.
                if (shown)
                    shown->append(addressLine({out.back()}));
            } else if (INTERNET_ADDRESS_IS_GROUP(a) && depth < 4) {
                plain = false;
                InternetAddressList *members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a));
                const QString name = bytesToText(QByteArray(internet_address_get_name(a))).trimmed();
                if (shown && (!members || internet_address_list_length(members) == 0) && !name.isEmpty())
                    shown->append(name + QStringLiteral(":;"));
                if (members)
                    add(members, depth + 1);
            }
        }
    };
    add(list.get(), 0);
    if (earlierText && plain) {
        *earlierText = addressLine(out);
    } else if (earlierText) {
        // FALSE asks for readable names instead of encoded words. The string is handed over by
        // GMime, so GStr frees it.
        GStr text(internet_address_list_to_string(list.get(), nullptr, FALSE));
        *earlierText = text ? bytesToText(QByteArray(text.get())) : QString();
    }
    return true;
}

} // namespace

QList<Address> MimeMessage::parseAddresses(const QByteArray &rawValue)
{
    QList<Address> out;
    readAddresses(rawValue, out);
    return out;
}

// Unlike parseAddresses(), this does not drop a value that cannot be read as addresses: it returns
// the decoded text.
QString MimeMessage::addressListText(const QByteArray &rawValue)
{
    if (rawValue.trimmed().isEmpty())
        return {};
    GPtr<InternetAddressList> list(internet_address_list_parse(parserOptions(), rawValue.constData()));
    if (!list || internet_address_list_length(list.get()) == 0)
        return decodeHeaderText(rawValue);
    GStr text(internet_address_list_to_string(list.get(), nullptr, FALSE));
    return text ? bytesToText(QByteArray(text.get())) : QString();
}

QList<Address> MimeMessage::from() const { return parseAddresses(rawHeader("From")); }
QList<Address> MimeMessage::to() const { return parseAddresses(rawHeader("To")); }
QList<Address> MimeMessage::cc() const { return parseAddresses(rawHeader("Cc")); }
QList<Address> MimeMessage::bcc() const { return parseAddresses(rawHeader("Bcc")); }
QList<Address> MimeMessage::replyTo() const { return parseAddresses(rawHeader("Reply-To")); }
QString MimeMessage::fromText() const { return addressListText(rawHeader("From")); }
QString MimeMessage::toText() const { return addressListText(rawHeader("To")); }
QString MimeMessage::ccText() const { return addressListText(rawHeader("Cc")); }
QString MimeMessage::bccText() const { return addressListText(rawHeader("Bcc")); }
QString MimeMessage::replyToText() const { return addressListText(rawHeader("Reply-To")); }

QString MimeMessage::subject() const { return header("Subject"); }
QString MimeMessage::subjectTabsKept() const
{
    // Equal raw forms mean that both ways of unfolding agree and the ordinary subject serves. For
    // "Hello\r\n\tworld" they differ: one has a blank, the other the TAB.
    return d->legacySubject == rawHeader("Subject") ? subject() : decodeHeaderText(d->legacySubject);
}

// True only when the two unfoldings differ. A fold that continues with exactly one blank gives the
// same bytes both ways and so does not count; one with a TAB or two blanks does.
bool MimeMessage::subjectFolded() const { return d->legacySubject != rawHeader("Subject"); }

// An entry without a name gives the bare address, others "name <address>". Entries with neither
// are skipped, so they leave no stray comma.
QString addressLine(const QList<Address> &list)
{
    QStringList out;
    for (const Address &a : list) {
        if (a.name.isEmpty() && a.address.isEmpty())
            continue;
        out << (a.name.isEmpty() ? a.address : a.name + QStringLiteral(" <") + a.address + u'>');
    }
    return out.join(QStringLiteral(", "));
}

// Gets several texts of one header from a single parse: storeLine has the mailboxes only, line
// also shows groups without members. For "Friends:;" alone, storeLine is empty, line is
// "Friends:;" and hasAddress is false.
MimeMessage::AddressForms MimeMessage::addressForms(const QByteArray &name) const
{
    AddressForms f;
    const QByteArray raw = rawHeader(name);
    if (raw.trimmed().isEmpty())
        return f;
    QList<Address> list;
    QStringList shown;
    if (readAddresses(raw, list, &f.earlierText, &shown)) {
        f.storeLine = mime::addressLine(list);
        shown.removeAll(QString());
        f.line = shown.join(QStringLiteral(", "));
        f.hasAddress = !list.isEmpty();
    } else {
        // What could not be read as addresses is kept as written.
        f.line = f.storeLine = f.earlierText = decodeHeaderText(raw);
    }
    return f;
}

QString MimeMessage::addressLine(const QByteArray &name) const { return addressForms(name).storeLine; }

namespace {

// "06:09:22 PM" (or "6:09PM") as the 24-hour time GMime reads: its parser
// takes the time and drops the AM/PM word. Other texts stay as they are.
QByteArray twentyFourHour(const QByteArray &text)
{
    for (qsizetype colon = text.indexOf(':'); colon > 0; colon = text.indexOf(':', colon + 1)) {
        qsizetype start = colon;
        while (start > 0 && std::isdigit(uchar(text[start - 1])))
            --start;
        // The hour must be one or two digits at the start of the text or after white space;
        // otherwise the next colon is tried.
        if (colon - start < 1 || colon - start > 2 || (start > 0 && text[start - 1] != ' ' && text[start - 1] != '\t'))
            continue;
        qsizetype end = colon;
        while (end < text.size() && (text[end] == ':' || std::isdigit(uchar(text[end]))))
            ++end;
        qsizetype word = end;
        while (word < text.size() && (text[word] == ' ' || text[word] == '\t'))
            ++word;
        if (text.size() - word < 2)
            return text;
        const char half = char(std::toupper(uchar(text[word])));
        // The word must be exactly AM or PM in either case, with no letter or digit right behind
        // it. If not, the text goes back unchanged and no further colon is tried, so a time
        // followed by "+0200" is left alone.
        if ((half != 'A' && half != 'P') || std::toupper(uchar(text[word + 1])) != 'M'
            || (word + 2 < text.size() && std::isalnum(uchar(text[word + 2]))))
            return text;
        int hour = text.mid(start, colon - start).toInt();
        // An hour outside 1 to 12 cannot belong to a 12-hour time, so "18:09 PM" is not shifted
        // again.
        if (hour < 1 || hour > 12)
            return text;
        // Twelve is the special case: 12 AM is hour 0 and 12 PM stays 12. "06:09:22 PM -0500"
        // becomes "18:09:22 -0500"; what follows the word, such as the zone, is kept.
        hour = half == 'P' ? (hour == 12 ? 12 : hour + 12) : (hour == 12 ? 0 : hour);
        return text.left(start) + QByteArray::number(hour).rightJustified(2, '0') + text.mid(colon, end - colon)
            + text.mid(word + 2);
    }
    return text;
}

} // namespace

std::optional<qint64> MimeMessage::parseDate(const QByteArray &text, QString *sqlText)
{
    // Cleared before anything can fail, so a caller that looks only at the text sees an empty one
    // when there is no date.
    if (sqlText)
        sqlText->clear();
    const QByteArray t = twentyFourHour(text.trimmed());
    if (t.isEmpty())
        return std::nullopt;
    parserOptions(); // g_mime_init
    GDateTime *dt = g_mime_utils_header_decode_date(t.constData());
    if (!dt)
        return std::nullopt;
    const qint64 secs = g_date_time_to_unix(dt);
    // The text shows the clock time in the zone of the header, while secs is absolute: for
    // 18:09:22 -0500 the text says 18:09:22 and secs stands for 23:09:22 UTC. The two must not be
    // compared without the offset.
    if (sqlText) {
        *sqlText = QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", g_date_time_get_year(dt),
                                     g_date_time_get_month(dt), g_date_time_get_day_of_month(dt),
                                     g_date_time_get_hour(dt), g_date_time_get_minute(dt),
                                     g_date_time_get_second(dt));
    }
    g_date_time_unref(dt);
    return secs;
}

std::optional<qint64> MimeMessage::date() const { return parseDate(rawHeader("Date")); }

QString MimeMessage::dateSql() const
{
    QString s;
    parseDate(rawHeader("Date"), &s);
    return s;
}

namespace {
QByteArray receivedDateText(const QByteArray &received)
{
    // The date follows the last semicolon of a Received header. Without one the result is empty,
    // which parseDate() answers with no date.
    const qsizetype semi = received.lastIndexOf(';');
    return semi < 0 ? QByteArray() : received.mid(semi + 1).trimmed();
}
} // namespace

// Reads the first Received header. Mail servers add theirs at the top, so this is the time of the
// last recorded hop.
std::optional<qint64> MimeMessage::receivedDate() const
{
    return parseDate(receivedDateText(rawHeader("Received")));
}

QString MimeMessage::receivedDateSql() const
{
    QString s;
    parseDate(receivedDateText(rawHeader("Received")), &s);
    return s;
}

// A plain part wins whenever there is one, even if its text is empty; HTML is converted only when
// there is none. The conversion runs anew at each call.
QString MimeMessage::plainText() const
{
    if (!d->plain.isEmpty())
        return d->plain.join(u'\n');
    if (!d->html.isEmpty())
        return htmlToText(d->html.join(u'\n'));
    return {};
}

QString MimeMessage::htmlText() const { return d->html.join(u'\n'); }
bool MimeMessage::hasPlainPart() const { return !d->plain.isEmpty(); }

QList<Part> MimeMessage::attachments() const
{
    QList<Part> out;
    for (const Part &p : d->parts)
        if (!p.isInline)
            out.append(p);
    return out;
}

QList<Part> MimeMessage::inlines() const
{
    QList<Part> out;
    for (const Part &p : d->parts)
        if (p.isInline)
            out.append(p);
    return out;
}

const QList<Part> &MimeMessage::parts() const { return d->parts; }

// ---------------------------------------------------------------------------

bool isValidUtf8(const QByteArray &bytes)
{
    // Checked in place: decoding to find out would hold the text twice over.
    return bytes.isValidUtf8();
}

QString bytesToText(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    // The choice is made for the whole text: one invalid sequence makes all of it Windows-1252, so
    // the bytes 43 61 66 E9 read "Café". Stateless makes an incomplete character at the end an
    // error instead of something held for a next call.
    QStringDecoder dec(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString s = dec.decode(bytes);
    if (!dec.hasError())
        return s;
    return fromWindows1252(bytes);
}

QString decodeText(const QByteArray &bytes, const QByteArray &charset)
{
    if (bytes.isEmpty())
        return {};
    QByteArray cs = charset.trimmed().toLower();
    // Takes off quotes left around the name, but only when the same mark stands at both ends:
    // 'koi8-r' in single quotes becomes koi8-r.
    if (cs.size() >= 2 && (cs.front() == '"' || cs.front() == '\'') && cs.back() == cs.front())
        cs = cs.mid(1, cs.size() - 2).trimmed();
    if (cs.isEmpty() || isCharsetUtf8OrAscii(cs))
        return bytesToText(bytes);
    // Mail labelled Latin-1 is in practice often Windows-1252; the latter is a superset.
    if (cs == "iso-8859-1" || cs == "iso8859-1" || cs == "latin1" || cs == "latin-1" || cs == "windows-1252"
        || cs == "cp1252" || cs == "x-cp1252")
        return isValidUtf8(bytes) && !bytes.contains('\0') ? bytesToText(bytes) : fromWindows1252(bytes);
    parserOptions();
    const char *iconvName = g_mime_charset_iconv_name(cs.constData());
    if (!iconvName)
        return bytesToText(bytes);
    gsize read = 0, written = 0;
    GError *err = nullptr;
    char *out = g_convert(bytes.constData(), gssize(bytes.size()), "UTF-8", iconvName, &read, &written, &err);
    // g_convert() reports no error when the input ends in the middle of a character, but then read
    // is short of the size. This case, like a failed conversion, falls back to bytesToText().
    if (err || !out || read != gsize(bytes.size())) {
        if (err)
            g_error_free(err);
        g_free(out);
        return bytesToText(bytes);
    }
    QString s = QString::fromUtf8(out, qsizetype(written));
    g_free(out);
    return s;
}

// The reverse of fromWindows1252(): U+20AC is found at index 0 of the table and gives 0x80. A
// character without a place becomes "?"; the loop goes by UTF-16 units, so an emoji outside the
// basic plane gives two.
QByteArray toWindows1252(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out.append(char(u));
            continue;
        }
        int hit = -1;
        for (int i = 0; i < 32; ++i)
            if (kCp1252High[i] == u) {
                hit = i;
                break;
            }
        out.append(hit >= 0 ? char(0x80 + hit) : '?');
    }
    return out;
}

namespace {

bool hasEightBit(const char *text)
{
    for (const char *c = text; c && *c; ++c)
        if (uchar(*c) >= 0x80)
            return true;
    return false;
}

bool hasEightBit(const QByteArray &bytes)
{
    for (char c : bytes)
        if (uchar(c) >= 0x80)
            return true;
    return false;
}

// Header values with 8-bit bytes, written again from the text they read as
// (RFC 2047 words, RFC 2231 parameters).
void sevenBitHeaders(GMimeObject *object)
{
    GMimeHeaderList *list = g_mime_object_get_header_list(object);
    const int n = list ? g_mime_header_list_get_count(list) : 0;
    for (int i = 0; i < n; ++i) {
        GMimeHeader *h = g_mime_header_list_get_header_at(list, i);
        // Headers that are plain ASCII are skipped and keep the form they had in the source.
        if (!h || !hasEightBit(g_mime_header_get_raw_value(h)))
            continue;
        const QByteArray text = decodeHeaderText(unfold(g_mime_header_get_raw_value(h))).toUtf8();
        g_mime_header_set_value(h, nullptr, text.constData(), "utf-8");
    }
}

// Visits the same tree as Walker::walk but also goes into attached messages, since their bytes are
// part of what sevenBitForm() writes. The parts are changed in place.
void sevenBitParts(GMimeObject *object, int depth)
{
    if (!object || depth > 64)
        return;
    sevenBitHeaders(object);
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *mp = GMIME_MULTIPART(object);
        // Text no reader shows, kept readable.
        for (const bool prologue : {true, false}) {
            const char *text = prologue ? g_mime_multipart_get_prologue(mp) : g_mime_multipart_get_epilogue(mp);
            if (hasEightBit(text)) {
                // Makes its own copy before the setter replaces the text. A prologue or epilogue
                // has no transfer encoding to declare, so the aim here is valid UTF-8, not ASCII.
                const QByteArray utf8 = bytesToText(QByteArray(text)).toUtf8();
                prologue ? g_mime_multipart_set_prologue(mp, utf8.constData())
                         : g_mime_multipart_set_epilogue(mp, utf8.constData());
            }
        }
        const int n = g_mime_multipart_get_count(mp);
        for (int i = 0; i < n; ++i)
            sevenBitParts(g_mime_multipart_get_part(mp, i), depth + 1);
        return;
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
        if (GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object))) {
            // The inner message has a header list apart from that of its MIME part, so both need
            // the call.
            sevenBitHeaders(GMIME_OBJECT(inner));
            sevenBitParts(g_mime_message_get_mime_part(inner), depth + 1);
        }
        return;
    }
    if (!GMIME_IS_PART(object))
        return;
    GMimePart *part = GMIME_PART(object);
    const GMimeContentEncoding encoding = g_mime_part_get_content_encoding(part);
    // These encodings already carry their content as ASCII, so such a part is left as it is.
    if (encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE
        || encoding == GMIME_CONTENT_ENCODING_UUENCODE)
        return;
    const QByteArray data = wrapperBytes(g_mime_part_get_content(part));
    if (!hasEightBit(data))
        return;
    GMimeContentType *ct = g_mime_object_get_content_type(object);
    const bool text = !ct || g_mime_content_type_is_type(ct, "text", "*");
    // A charset that is declared is kept; only a missing one is chosen from the bytes, before the
    // encoding makes them ASCII.
    if (text && !(ct && g_mime_content_type_get_parameter(ct, "charset")))
        g_mime_object_set_content_type_parameter(object, "charset", isValidUtf8(data) ? "utf-8" : "windows-1252");
    // Quoted-printable keeps most text legible in the file, base64 suits other data. The content
    // itself is not touched here; GMime encodes it when the message is written.
    g_mime_part_set_content_encoding(part, text ? GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE
                                                : GMIME_CONTENT_ENCODING_BASE64);
}

} // namespace

QByteArray sevenBitForm(const QByteArray &bytes)
{
    // Valid UTF-8, which includes plain ASCII, goes back byte for byte. Only other input is parsed
    // and written again, so 8-bit bytes alone do not cause a rewrite.
    if (isValidUtf8(bytes))
        return bytes;
    GMimeParserOptions *options = parserOptions();
    GPtr<GMimeStream> stream(newBufferStream(bytes));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options));
    if (!message)
        return bytes;
    GMimeObject *top = GMIME_OBJECT(message.get());
    sevenBitHeaders(top);
    sevenBitParts(g_mime_message_get_mime_part(message.get()), 0);
    // A transfer encoding means nothing to a reader without it.
    if (!g_mime_object_get_header(top, "MIME-Version"))
        g_mime_object_set_header(top, "MIME-Version", "1.0", nullptr);
    GMimeFormatOptions *format = g_mime_format_options_new();
    // The first line decides the line ends of the output: if it ends in CRLF, so do all lines
    // written.
    const qsizetype lf = bytes.indexOf('\n');
    if (lf > 0 && bytes[lf - 1] == '\r')
        g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
    GPtr<GMimeStream> mem(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(top, format, mem.get());
    g_mime_format_options_free(format);
    GByteArray *arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    return arr ? QByteArray(reinterpret_cast<const char *>(arr->data), qsizetype(arr->len)) : QByteArray();
}

// A case-sensitive search over the whole source, bodies included. The rest of the line is returned
// as it stands, with quotes, further parameters and a CR: "charset=utf-8; format=flowed" gives
// "utf-8; format=flowed".
QByteArray firstCharsetValue(const QByteArray &source)
{
    const qsizetype p = source.indexOf("charset=");
    if (p < 0)
        return {};
    const qsizetype e = source.indexOf('\n', p);
    return e < 0 ? source.mid(p + 8) : source.mid(p + 8, e - p - 8);
}

// Tries three cuts in turn: before the first delimiter if a boundary is named, after a
// "MIME-Version: 1.0" that ends the header, or at the first blank line. When a cut point is not
// found the whole source is returned. With a boundary, any text ahead of the first delimiter is
// included.
QByteArray headerBlock(const QByteArray &source)
{
    const qsizetype b = source.indexOf("boundary=");
    if (b >= 0) {
        qsizetype s = b + 9;
        QByteArray boundary;
        if (s < source.size() && source[s] == '"') {
            ++s;
            const qsizetype e = source.indexOf('"', s);
            // A line end before the closing quote means it is missing.
            const qsizetype nl = source.indexOf('\n', s);
            // An unclosed value ends at the line feed, or at the end of the source when no line
            // feed follows; trimmed() then takes off a CR.
            const qsizetype end = (e < 0 || (nl >= 0 && nl < e)) ? (nl < 0 ? source.size() : nl) : e;
            boundary = source.mid(s, end - s).trimmed();
        } else {
            // An unquoted value is a token: it ends at ";", white space or the line end.
            qsizetype e = s;
            while (e < source.size()) {
                const char c = source[e];
                if (c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n')
                    break;
                ++e;
            }
            boundary = source.mid(s, e - s);
        }
        if (!boundary.isEmpty()) {
            // A delimiter is the boundary with two hyphens in front, which the value in the header
            // lacks; the cut lies before these hyphens.
            const qsizetype at = source.indexOf("--" + boundary);
            return at < 0 ? source : source.left(at);
        }
        return source;
    }
    const qsizetype m = source.indexOf("MIME-Version: 1.0\n\n");
    // 17 is the length of "MIME-Version: 1.0", so both line feeds are left out.
    if (m >= 0)
        return source.left(m + 17);
    // Neither rule applies (CRLF files, other headers after MIME-Version):
    // the top-level header up to its blank line.
    qsizetype lf = source.indexOf("\n\n");
    qsizetype crlf = source.indexOf("\r\n\r\n");
    if (lf < 0 && crlf < 0)
        return source;
    // A source may hold both kinds of blank line, for instance one in the body; the earlier one
    // ends the header.
    if (crlf >= 0 && (lf < 0 || crlf < lf))
        return source.left(crlf);
    return source.left(lf);
}

} // namespace mime
