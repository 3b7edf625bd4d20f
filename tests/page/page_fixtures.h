// Small messages of our own for the message page, the attachment list and
// the export.
#pragma once

#include <QByteArray>

namespace fixtures {

// A 1 x 1 PNG picture.
inline QByteArray tinyPng()
{
    return QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
}

// multipart/related: an HTML body that shows one inline picture twice.
inline QByteArray relatedWithImage(const QByteArray &subject = "Inline picture")
{
    return "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: " + subject
        + "\r\nDate: Wed, 01 May 2024 12:34:56 +0200\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/related; boundary=\"REL\"\r\n\r\n"
          "--REL\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
          "  <html><body><h1>Hello</h1><img src=\"cid:logo@x\"><p>again</p><img src=\"cid:logo@x\"></body></html>\r\n"
          "--REL\r\nContent-Type: image/png; name=\"logo.png\"\r\nContent-ID: <logo@x>\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\n"
        + tinyPng().toBase64() + "\r\n--REL--\r\n";
}

inline QByteArray plainOnly(const QByteArray &body, const QByteArray &subject = "Plain")
{
    return "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: " + subject
        + "\r\nDate: Wed, 01 May 2024 12:34:56 +0200\r\nMIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n\r\n"
        + body + "\r\n";
}

// 8-bit Latin-1 bytes; charset as written in the header ("ISO-8859-1", quoted or not).
inline QByteArray latin1(const QByteArray &charset)
{
    return "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: Latin\r\n"
           "Date: Wed, 01 May 2024 12:34:56 +0200\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset="
        + charset + "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n<p>Gr\xfc\xdf" "e aus K\xf6ln</p>\r\n";
}

inline QByteArray utf8Html()
{
    return "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: UTF\r\n"
           "Date: Wed, 01 May 2024 12:34:56 +0200\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
           "<p>Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80</p>\r\n";
}

// A plain message with attachments: a named PDF, the same name in other
// letter case, a calendar and a signature without names, and a name with a
// directory part and quotes.
inline QByteArray withAttachments(const QByteArray &subject = "Attachments")
{
    auto part = [](const QByteArray &type, const QByteArray &disposition, const QByteArray &data) {
        return "--MIX\r\nContent-Type: " + type + "\r\nContent-Disposition: " + disposition
            + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + data.toBase64() + "\r\n";
    };
    return "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: " + subject
        + "\r\nDate: Wed, 01 May 2024 12:34:56 +0200\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=\"MIX\"\r\n\r\n"
          "--MIX\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the files.\r\n"
        + part("application/pdf", "attachment; filename=\"Report.pdf\"", "PDF-ONE")
        + part("application/pdf", "attachment; filename=\"report.PDF\"", "PDF-TWO")
        + part("text/calendar", "attachment", "BEGIN:VCALENDAR")
        + part("application/pkcs7-signature", "attachment", "SIGNATURE")
        + part("image/png", "attachment; filename=\"C:\\\\pics\\\\it's \\\"q\\\".png\"", tinyPng())
        + "--MIX--\r\n";
}

} // namespace fixtures
