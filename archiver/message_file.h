// Reading one message file of the mail client's store: its bytes as they
// stand, the header block cut from them, and both as text for the archive.
#pragma once

#include <QByteArray>
#include <QString>

struct MessageFile
{
    bool missing = true;        // no file at the path
    // A file of 0 bytes: the mail client has not fetched the message yet.
    // Stored as it stands, the empty copy would be taken for the message by
    // every later duplicate check.
    bool empty = false;
    QString error;              // the file exists but could not be read
    QByteArray raw;             // the file's bytes, unchanged (the parser's input)
    // The source as UTF-8: raw itself when it is valid UTF-8, otherwise read
    // as Windows-1252, so no byte of an 8-bit message turns into "?".
    QByteArray source;
    QString headerBlock;        // head of the message up to its first boundary line
};

// Reads the file at path (following a symbolic link).
MessageFile readMessageFile(const QString &path);

// Why the file cannot be archived now, or "" when it can. Each reason is
// one a later run may no longer meet (the file fetched, made readable).
QString notArchivableReason(const MessageFile &file, const QString &path);
