// The mail client's tags of one message (its tag_json object) as the seven
// values the archive stores.
#pragma once

#include <QString>

struct TagValues
{
    QString as, im, keywords, mc, note, project, tk;
    // Any tag that earns a MailSteward tag row (mc does not count).
    bool anyForMailSteward() const
    {
        return !as.isEmpty() || !im.isEmpty() || !keywords.isEmpty() || !note.isEmpty()
            || !project.isEmpty() || !tk.isEmpty();
    }
    // as value, note and tk value, the non-empty ones joined with "; ".
    QString mailStewardNote() const;
};

// Reads tag_json. Empty, "{}" and "{ }" give no tags without parsing. A text
// that is not a JSON object gives false and the parser's reason in *error.
bool readTags(const QString &tagJson, TagValues &out, QString *error = nullptr);
