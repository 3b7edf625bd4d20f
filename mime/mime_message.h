// The one reader of MIME messages. GMime does the parsing behind this
// header; callers only see Qt types. A MimeMessage is a plain value: parsing
// copies out everything callers need, so no library object outlives parse().
//
// Attachments versus inline parts (the rule every caller relies on):
//  - a leaf part with "Content-Disposition: attachment" is an attachment;
//  - a leaf part with "Content-Disposition: inline" is an inline part, unless
//    it is a body text (see below);
//  - a leaf part without a disposition is an inline part when it has a
//    Content-ID and sits inside a multipart/related, otherwise an attachment;
//  - body texts are text/plain and text/html leaves that have neither an
//    "attachment" disposition nor a file name; they feed plainText() and
//    htmlText() and are in neither list;
//  - a nested message/rfc822 part is one attachment (its source as data,
//    "<subject>.eml" when it has no file name); its parts are not walked;
//  - a single-part message whose body is not text is one attachment.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace mime {

// One mailbox of an address header, encoded words decoded.
struct Address
{
    QString name;      // display name, may be empty
    QString address;   // addr-spec, may be empty for a bare group name
};

// One attachment or inline part.
struct Part
{
    QString fileName;      // RFC 2231 / 2047 decoded; empty when the part has none
    QString mimeType;      // "type/subtype", lower case, e.g. "image/png"
    QString contentType;   // the Content-Type header value as written (unfolded)
    QString contentId;     // Content-ID as written, angle brackets included ("<x@y>")
    QString disposition;   // "attachment", "inline" or "" (lower case)
    QString charset;       // the part's charset parameter, may be empty
    bool isInline = false; // see the rule at the top of this file
    QByteArray data;       // decoded from its transfer encoding (base64, quoted-printable ...)
};

// A header field as it stands in the message.
struct HeaderField
{
    QByteArray name;
    QByteArray rawValue;   // unfolded, not decoded
};

class MimeMessage
{
public:
    MimeMessage();

    // Parses bytes. Never throws; broken input gives whatever could be read
    // (at worst a message with no headers and an empty body).
    static MimeMessage parse(const QByteArray &bytes);
    // Reads and parses a file. On a missing or unreadable file: ok == false,
    // error set, everything else empty.
    static MimeMessage parseFile(const QString &path, bool *ok = nullptr, QString *error = nullptr);

    // The bytes that were parsed, unchanged.
    const QByteArray &source() const;

    // ---- Headers of the top level
    const QList<HeaderField> &headers() const;
    bool hasHeader(const QByteArray &name) const;            // case-insensitive
    QByteArray rawHeader(const QByteArray &name) const;      // first occurrence, unfolded
    QString header(const QByteArray &name) const;            // first occurrence, encoded words decoded
    // The top-level header as written, up to (not including) the blank line.
    QByteArray rawHeaderBlock() const;

    // ---- Address lists. The text forms are the decoded lists as one line,
    // "Name <addr>, other@x" with a name quoted where it needs quotes (the
    // form the import stored before); empty when the header is absent or empty.
    QList<Address> from() const;
    QList<Address> to() const;
    QList<Address> cc() const;
    QList<Address> bcc() const;
    QList<Address> replyTo() const;
    QString fromText() const;
    QString toText() const;
    QString ccText() const;
    QString bccText() const;
    QString replyToText() const;
    static QList<Address> parseAddresses(const QByteArray &rawValue);
    static QString addressListText(const QByteArray &rawValue);

    // The address list of header `name` ("From", "To", ...) in the form the
    // mail client's store keeps it (see mime::addressLine); a value that
    // holds no address as written, decoded; empty when absent.
    QString addressLine(const QByteArray &name) const;
    // From one reading of the header: the line the archive keeps (the
    // store's, with each group that has no addresses as "name:;" where it
    // stands, so "undisclosed-recipients:;" stays searchable), the store's
    // line itself, the list's text as addressListText() gives it, and
    // whether the list holds an address.
    struct AddressForms
    {
        QString line, storeLine, earlierText;
        bool hasAddress = false;
    };
    AddressForms addressForms(const QByteArray &name) const;

    // ---- Subject, encoded words decoded (not trimmed). A folded subject is
    // unfolded with each line break and the white space after it as one
    // blank. subjectTabsKept() keeps that white space as written (a TAB
    // stays a TAB), as the import stored subjects before.
    QString subject() const;
    QString subjectTabsKept() const;
    // Whether the two differ in what was parsed (a fold with more than one blank).
    bool subjectFolded() const;

    // ---- Dates. Unix seconds (UTC) and the SQL date-time text
    // "YYYY-MM-DD HH:MM:SS" of the time as written in the message (its own
    // zone, no conversion). nullopt / empty when absent or unreadable.
    std::optional<qint64> date() const;
    QString dateSql() const;
    // The received date: the date after the last ";" of the first Received
    // header (the newest hop).
    std::optional<qint64> receivedDate() const;
    QString receivedDateSql() const;
    // Parses an RFC 5322 date text.
    static std::optional<qint64> parseDate(const QByteArray &text, QString *sqlText = nullptr);

    // ---- Bodies, decoded to UTF-8 from the part's charset (a missing or wrong
    // charset: UTF-8 when the bytes are valid UTF-8, else Windows-1252).
    // All text/plain body parts joined by a line feed; when the message has
    // none, the HTML body turned into plain text.
    QString plainText() const;
    // All text/html body parts joined; empty when there is none.
    QString htmlText() const;
    bool hasPlainPart() const;

    // ---- Parts in message order
    QList<Part> attachments() const;
    QList<Part> inlines() const;
    const QList<Part> &parts() const;          // both kinds, in message order

private:
    struct Data;
    std::shared_ptr<const Data> d;
};

// ---- Helpers shared by the archive run, the import and the message view

// Addresses as the mail client's store lists them and the archive run stores
// them: "Name <address>", or the address alone, joined by ", "; the name is
// never quoted, so the import stores the same text.
QString addressLine(const QList<Address> &list);

// Bytes to text: with a charset, converted from it (aliases and legacy names
// understood); when the charset is empty, unknown or the bytes do not fit it:
// UTF-8 when valid, else Windows-1252. Never fails.
QString decodeText(const QByteArray &bytes, const QByteArray &charset = {});
// UTF-8 when valid, else Windows-1252.
QString bytesToText(const QByteArray &bytes);
bool isValidUtf8(const QByteArray &bytes);
// Text to Windows-1252 bytes; characters it lacks become "?".
QByteArray toWindows1252(const QString &text);

// A message whose bytes are not all UTF-8, as a message of 7-bit text that
// reads the same: each 8-bit part in quoted-printable (text) or base64 of
// its own bytes, a text part that names no charset labelled with the one it
// reads in, and 8-bit header values as encoded words. Bytes that are UTF-8
// already, or that hold no message, come back unchanged.
QByteArray sevenBitForm(const QByteArray &bytes);

// The stored header block of a message source: everything before the first
// "--" + boundary line, where the boundary is the first "boundary=" value
// (quoted or not); without a boundary, everything through the first
// "MIME-Version: 1.0" that two line feeds follow; failing both, the top-level
// header up to its blank line (the whole text when there is none).
QByteArray headerBlock(const QByteArray &source);
// The bytes after the first "charset=" up to the next line feed.
QByteArray firstCharsetValue(const QByteArray &source);

} // namespace mime
