// The page that shows one archived message: the message row (and, for the
// HTML version, its stored source) in, the page's HTML out. No widget and no
// database here: Window1::loadEmail fetches, this builds, the view shows.
//
// Everything that is not HTML (plain bodies, the header block, header
// values, the date) is escaped, so mail text never turns into markup.
#pragma once

#include <QList>
#include <QString>

class App;
class RowSet;

namespace mime { struct Part; class MimeMessage; }

namespace page {

// The columns of the list statement's row that the page uses.
struct MessageRow
{
    QString from, to, cc, subject, altSubject, date;
    QString project, keywords, note;
    QString headings;   // the stored header block
    QString attachText; // text extracted from the attachments
    QString body;       // the stored text of the message

    static MessageRow fromRowSet(const RowSet &rows, qsizetype row = 0);
};

// The three view switches of the main window.
struct Switches
{
    bool html = false;       // scEmailVersion: HTML version instead of text version
    bool headers = false;    // scEmailHeaders: header block above the table
    bool attachText = false; // scEmailAttachtext: extracted text below the body
};

// The localized labels of the header table.
struct Labels
{
    QString from, to, subject, altSubject, date, project, keywords, note;
    static Labels current();
};

// Whether an attachment text is HTML of its own that joins the body
// ("<div" at its start, any case).
bool isHtmlAttachText(const QString &attachText);

// The source as the parser gets it. MailSteward keeps a token and a blank
// before the message; it is dropped, then white space, carriage returns and
// line feeds are trimmed from both ends (in that order).
QString stripStoredPrefix(const QString &stored);
QByteArray stripStoredPrefix(const QByteArray &stored);
// The same cut at the front only: the message as its file held it, last
// line break included (the .eml export).
QByteArray cutStoredPrefix(const QByteArray &stored);
// The bytes to parse: a source whose first charset value is an ISO one goes
// back into Windows-1252 bytes (how the archive read it), unless that gives
// fewer than 10 characters or loses a character Windows-1252 lacks; any
// other source is parsed as UTF-8.
QByteArray sourceForParsing(const QString &source);

// Replaces the first "cid:" reference of each inline picture by its data:
// address; parts that are no picture, have no Content-ID or are not
// referenced change nothing.
QString inlineImages(const QString &html, const QList<mime::Part> &inlines);

// The body of the HTML version from a stored source (already without the
// MailSteward prefix): the message's HTML with inline pictures as data:
// addresses, or, without HTML, its plain text escaped. An HTML attachment
// text is appended.
QString htmlVersionBody(const QString &source, const QString &attachText);

// The body of the text version: the stored text with an HTML attachment text
// appended; plain text escaped, line feeds as <br>, carriage returns
// dropped; "<http...>" links as anchors showing scheme and host;
// "[cid:imag...]" markers and U+FFFC removed. A body that starts with an
// HTML tag stays HTML (no escaping, no <br>). One pass, linear on any input.
QString textVersionBody(const QString &body, const QString &attachText);

// The table of header fields (with its closing "</table><hr>").
QString headerTable(const MessageRow &row, const Labels &labels);

// The whole page from the row, the switches and the body built above.
QString assemble(const MessageRow &row, const Switches &sw, const QString &body, const Labels &labels);

// A stored source: the message file's own bytes where the archive kept
// them, else the text it stored.
struct StoredSource
{
    QString text;
    QByteArray raw;
    bool isRaw = false;
    static StoredSource fromRowSet(const RowSet &rows, qsizetype row = 0);
    // The source's bytes to parse, the MailSteward prefix cut when asked.
    QByteArray bytes(bool mailSteward) const;
    // The source's bytes for a message file: only the prefix in front cut.
    QByteArray fileBytes(bool mailSteward) const;
};

// The stored source parsed as the HTML version reads it: bytes of the
// message file as they are, a stored text with the MailSteward prefix cut
// and its ISO charset's bytes restored (sourceForParsing).
mime::MimeMessage parseStoredSource(const StoredSource &source, bool mailSteward);

// The same with the body built here: the HTML version from source (when
// given; without a stored source it falls back to the stored text). Bytes
// of the message file are parsed as they are.
QString messagePage(const MessageRow &row, const Switches &sw, const StoredSource *source,
                    bool mailSteward, const Labels &labels);

// ---- The statements of one message, for the layout App.MySQL[5] chooses.
bool mailStewardLayout(const App &app);
// The list statement reduced to the message with this archive id.
QString listStatement(const App &app, qint64 id);
// The source statement of the message.
QString sourceStatement(const App &app, qint64 id);

// The page of archive id as the switches ask, read through App::execSQL;
// found is false (and the page empty) when the message has no row.
QString pageFromArchive(App &app, qint64 id, const Switches &sw, bool *found);

// Text shown as text inside HTML.
QString escapeText(const QString &text);

} // namespace page
