// The archive-now window's count of its selection on a large store: the
// count statements, the run's paged reader and getEmailsFromMM (which the
// window once counted with) side by side, with time and memory, then the
// window itself from a changed date to the count shown.
#pragma once

#include <QString>

#include "archive_db/archive_connection.h"

namespace wcount {

// storeFolder empty: an index of `messages` messages is written first (no
// message files). withRule: the first mailbox gets a rule on its senders.
// 1 on a failure.
int timeWindowCount(const ArchiveConnection::Params &server, const QString &storeFolder, qint64 messages,
                    bool withRule);

} // namespace wcount
