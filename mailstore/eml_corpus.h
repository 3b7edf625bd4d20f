// A folder of message files that reach the archive both ways: through the
// mail client's store (make-mailstore --eml) and as .eml files to import.
// They are written to catch what makes the two ways store one message
// differently: senders in every kind of time zone (half- and
// quarter-hour ones, both ends of the range), times near midnight on either
// side, folded subjects (a TAB or blanks after the line break, encoded
// words), display names that need quotes, Reply-To, copy recipients,
// messages without a Received line; and pairs of distinct messages that
// differ only by seconds or a minute, which must stay two messages.
#pragma once

#include <QString>

namespace mailstore {

struct EmlCorpusResult
{
    bool ok = false;
    int written = 0;    // all of them distinct messages
    QString error;
};

// Writes `count` files "NNNN.eml" into `folder` (created when missing).
EmlCorpusResult writeEmlCorpus(const QString &folder, int count, quint32 seed);

} // namespace mailstore
