// HTML made readable as plain text, for searching and for the archive's body
// column. libxml2's HTML parser does the reading behind this header; nothing
// of it is seen outside html_text.cpp.
#pragma once

#include <QString>

namespace mime {

// Text nodes in document order, white space collapsed as a browser shows it
// (kept inside <pre>), a line break at block elements and <br>, a blank
// between table cells; script, style, head, template and comments dropped,
// every entity and character reference decoded. Linear in the input.
QString htmlToText(const QString &html);

} // namespace mime
