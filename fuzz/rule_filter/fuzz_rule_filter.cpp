// Any rule texts (one rule per line) through the store's rule filter, and the
// message query it goes into run on an empty store: whatever the texts hold,
// the query stays one valid statement.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "mailstore/store_db.h"
#include "mailstore/store_reader.h"
#include "mailstore/store_schema.h"
#include "platform/platform.h"

namespace {

// Builds both databases with writable connections, then opens them together read-only. The folder
// is static because the returned connection, which is not deleted, goes on using the files in it.
mailstore::StoreDb *openStore()
{
    static QTemporaryDir dir;
    const QString index = dir.filePath(QStringLiteral("index.db"));
    const QString tags = dir.filePath(QStringLiteral("tags.db"));
    {
        // Lives in its own block, so the writable connection is gone before the read-only one
        // opens the same file.
        mailstore::StoreDb w;
        if (!w.openReadWrite(tags, true))
            __builtin_trap();
        for (const QString &s : mailstore::tagLibrarySchema())
            w.exec(s);
    }
    {
        mailstore::StoreDb w;
        if (!w.openReadWrite(index, true))
            __builtin_trap();
        for (const QString &s : mailstore::indexSchema())
            w.exec(s);
    }
    auto *db = new mailstore::StoreDb;
    if (!db->openReadOnly(index) || !db->attach(tags, QStringLiteral("tl")))
        __builtin_trap();
    return db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Opened on the first input and reused. The connection is read-only, so one input cannot
    // change the store for the next.
    static mailstore::StoreDb *db = openStore();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    // Four fixed fields come before the rules, and the first is also the mailbox in the query
    // below. Empty input still adds one empty rule, since split then returns a single empty
    // string.
    QStringList fields{QStringLiteral("imap://u@h/INBOX"), QStringLiteral("1"), QStringLiteral("0"),
                       QStringLiteral("0")};
    fields += text.split(QLatin1Char('\n'));
    QString error;
    const QString other = mailstore::ruleFilter(fields, &error);
    if (!error.isEmpty()) {
        // A refused rule set must give no filter at all, so that half a condition cannot end up in
        // a query.
        if (!other.isEmpty())
            __builtin_trap();
        return 0;
    }
    // All values but %other% are the same for each input, so a query that fails points to the
    // filter text.
    const QString sql = platform::fillFirst(mailstore::messageListStatement(), {
        {QStringLiteral("%hfldr%"), mailstore::sqlQuoted(QStringLiteral("/h/"))},
        {QStringLiteral("%dtf%"), QStringLiteral("0")},
        {QStringLiteral("%dtt%"), QStringLiteral("2000000000")},
        {QStringLiteral("%mbx%"), mailstore::sqlQuoted(fields.at(0))},
        {QStringLiteral("%other%"), other},
    });
    // With no messages stored, the rows do not matter; what counts is that the database accepts
    // the statement. A quote in a rule that ended its string early would show up here as an error.
    if (!db->query(sql)) {
        fprintf(stderr, "%s\n", qPrintable(db->error()));
        __builtin_trap();
    }
    return 0;
}
