// The one list of hostile texts that every test of outside text reaching a
// statement runs through its place: quotes, backslashes (a trailing one
// too), statement words and the program's own placeholders, LIKE wildcards
// and the "!" the LIKE comparisons escape with, a NUL, comments, non-ASCII
// (four-byte characters too).
// None of them is a part of another (case ignored, spaces as any one
// character), so a search for one finds its own message only.
#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

namespace payloads {

inline const QStringList &list()
{
    static const QStringList texts = {
        QStringLiteral("O'Brien"),
        QStringLiteral("\"double\" quotes"),
        QStringLiteral("back\\slash"),
        QStringLiteral("ends in a backslash\\"),
        QStringLiteral("\\'; drop table brc_emails; -- "),
        QStringLiteral("' or '1'='1"),
        QStringLiteral("x') or ('1'='1"),
        QStringLiteral("%having%"),
        QStringLiteral("%where% %order% %id%"),
        QStringLiteral("%subject%%sender%%recipient%"),
        QStringLiteral("%datesent% %daterecvd%"),
        QStringLiteral("50%_off"),
        QStringLiteral("closing ) parenthesis"),
        QStringLiteral("nul") + QChar(0) + QStringLiteral("byte"),
        QStringLiteral("\\0 \\n \\Z"),
        QStringLiteral("semi; colon"),
        QStringLiteral("`back` ticks"),
        QStringLiteral("/* comment */ --"),
        QString::fromUtf8("\xe2\x80\x98" "curly" "\xe2\x80\x99 \xc3\xa9"),
        QString::fromUtf8("four bytes \xf0\x9f\x98\x80 \xf0\x9d\x84\x9e"),
        QStringLiteral("bang! 100%"),
        QStringLiteral("!!%!_ escape '!'"),
    };
    return texts;
}

// A NUL cannot stand in an SQLite literal (the store reader drops it from
// mailbox names and rule texts) nor in a MIME header or text part (the
// reader ends the text there); values bound from the store keep it.
inline QString withoutNul(const QString &payload)
{
    QString s = payload;
    return s.remove(QChar(0));
}
inline QString upToNul(const QString &payload) { return payload.section(QChar(0), 0, 0); }

} // namespace payloads
