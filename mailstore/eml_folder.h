// Fills a store from a folder of .eml files: one mailbox per sub-folder
// (files directly in the folder go to "INBOX"), tags optionally from a side
// file of lines "relative/path.eml<TAB>{json object}".
#pragma once

#include <QString>
#include <QStringList>

namespace mailstore {

class StoreWriter;

struct EmlFolderResult
{
    bool ok = false;
    int messages = 0;
    int mailboxes = 0;
    QStringList warnings;   // files or tag lines skipped, and why
    QString error;          // set when ok is false
};

// tagsFile empty: "tags.tsv" in the folder when it is there.
EmlFolderResult addEmlFolder(StoreWriter &writer, const QString &folder, const QString &tagsFile = {});

// The mailbox URL of a sub-folder path ("" for the folder itself).
QString emlMailboxUrl(const QString &relativeDir);

// Splits "Re: Fwd: Subject" into its reply/forward prefix and the rest.
void splitSubjectPrefix(const QString &subject, QString *prefix, QString *rest);

} // namespace mailstore
