// What the archive run hands the archive writer for one new message of the
// mail client's store.
#pragma once

#include <QString>

#include "archive_db/archive_writer.h"
#include "archive_db/message_row.h"
#include "archiver/tags.h"

namespace mime { class MimeMessage; }
struct MessageFile;

// The writer's values of a message of the store. `body` is the message's
// plain text, trimmed.
archivedb::MessageValues runMessageValues(const MessageRow &row, const MessageFile &file,
                                          const mime::MimeMessage &msg, const QString &body, const TagValues &tags,
                                          bool skipAttachments, bool skipInlines);
