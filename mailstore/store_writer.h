// Writes a MailMaven store (index database, tag library, message files)
// into a folder. Tests, benchmarks, the demo and tools/make-mailstore build
// their stores with it, so they all agree with the reader on the schema
// written down in store_schema.h.
//
// Usage:
//   mailstore::StoreWriter w(folder);            // folder is created if needed
//   if (!w.create()) qWarning() << w.error();    // fails if a store is already there
//   qint64 mbx = w.addMailbox("imap://me@host/INBOX");
//   mailstore::StoreMessage m;
//   m.mailboxUrl = "imap://me@host/INBOX";
//   m.raw = "From: ...\r\n\r\nbody";             // the message file's bytes
//   m.sender = {"Ann", "ann@example.org"}; m.to = {{"", "bob@example.org"}};
//   m.subject = "Hello"; m.dateSent = m.dateReceived = 1700000000;
//   m.tagJson = R"({"pr":["Alpha"],"kw":["x"]})";
//   w.addMessage(m);                               // returns the message's rowid, -1 on error
//   w.close();                                     // commits; error() says why it failed
//
//   // N synthetic messages (seeded, reproducible):
//   mailstore::GeneratorOptions g; g.count = 1000; g.seed = 7;
//   mailstore::generateStore(w, g);
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace mailstore {

struct StoreAddress
{
    QString name;    // address_comment; may be empty
    QString address;
};

struct StoreMessage
{
    QString mailboxUrl;          // must have been added with addMailbox
    QByteArray raw;              // the whole message file, written byte for byte
    StoreAddress sender;
    QList<StoreAddress> to, cc, bcc;
    QString subjectPrefix;       // such as "Re: "; kept apart from the subject
    QString subject;
    qint64 dateSent = 0;         // seconds since 1970, UTC
    qint64 dateReceived = 0;
    QString snippet;             // start of the body text as the store keeps it
    QString tagJson;             // empty: no tags
    QString messageId;           // the Message-ID header, informational
    // Where the file goes, relative to the store folder; empty: the writer
    // chooses "Messages/<mailbox number>/<n>.eml".
    QString filePath;
};

class StoreWriter
{
public:
    explicit StoreWriter(QString folder);
    ~StoreWriter();
    StoreWriter(const StoreWriter &) = delete;
    StoreWriter &operator=(const StoreWriter &) = delete;

    // Creates the two databases. Fails when either file already exists.
    bool create();
    // Opens an existing store written by create() to add to it.
    bool openExisting();
    qint64 addMailbox(const QString &url, const QString &displayName = {});
    qint64 addMessage(const StoreMessage &message);
    // Commits and closes; the store is readable only after this.
    bool close();

    QString error() const { return m_error; }
    QString folder() const { return m_folder; }
    QString indexPath() const;
    QString tagLibraryPath() const;
    qint64 messageCount() const { return m_messages; }

private:
    struct Db;
    bool openBoth(bool fresh);
    qint64 addressId(const StoreAddress &a);
    qint64 subjectId(const QString &s);
    QString m_folder;
    QString m_error;
    std::unique_ptr<Db> m_db;
    qint64 m_messages = 0;
};

struct GeneratorOptions
{
    int count = 100;
    quint32 seed = 1;
    // Share of messages with at least one attachment (0..1).
    double attachmentRatio = 0.3;
    // Mailboxes to spread the messages over; empty: three default ones
    // ("imap://user@example.test/INBOX", ".../Sent", ".../Archive/2024").
    QStringList mailboxes;
    // Dates fall between these (seconds since 1970, UTC), in increasing order.
    qint64 firstDate = 1672531200;   // 2023-01-01
    qint64 lastDate = 1704067199;    // 2023-12-31
    // Largest body in bytes (plain text part before encoding).
    int maxBodyBytes = 16000;
};

// Writes options.count messages into a created store: plain and HTML
// bodies, UTF-8 / ISO-8859-1 / encoded-word subjects, attachments of text,
// PDF-like and PNG types, inline images, replies, tags on some. Adds the
// mailboxes first. Returns the number written, -1 on error (see w.error()).
int generateStore(StoreWriter &writer, const GeneratorOptions &options);

// One synthetic message (used by generateStore; handy for single fixtures).
StoreMessage generateMessage(quint32 seed, int index, const GeneratorOptions &options,
                             const QString &mailboxUrl);

} // namespace mailstore
