// The attachment list of the shown message without its widgets: what each
// row shows and how it is found again in the archive, the column width, the
// name a save dialog suggests, and the statements that read and empty the
// stored contents. Every call names the message it works on; the window
// passes the message whose list it shows.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

class App;
class RowSet;

namespace mime { struct Part; }

namespace attachments {

// One row of the list.
struct Entry
{
    QString storedName; // the name as stored (may be empty); the archive knows it by this
    QString mimeType;   // the stored type, used to name and find a nameless part
    QString shownName;  // what the row shows: the stored name, or one made from the type
    int place = -1;     // its row in the attachment statement's result (the order parts were stored in)
    int sameBefore = 0; // rows before it with the same name and type
};

// The rows of the attachment statement's result, in order.
QList<Entry> entries(const RowSet &rows);
// The stored name, or "attachment" with the type's usual extension
// ("attachment.ics" for text/calendar) when there is none.
QString shownName(const QString &storedName, const QString &mimeType);
// The list's column width: the list's width minus 2, widened to 8 points per
// character of the longest name.
int columnWidth(const QList<Entry> &list, int listWidth);
// The name a save dialog suggests: the shown name without any directory
// part (after its last "/" or "\"), made safe as a file name.
QString saveSuggestion(const Entry &e);

// The contents statement: the layout's attachment statement returning the
// stored bytes as "zzcontents" for one message id and one name; names are
// matched exactly (letter case and all), a nameless part also by its type.
// Values to bind come back in values.
QString contentsStatement(const App &app, const Entry &e, qint64 messageId, QList<QVariant> &values);
// The clearing statement of the layout for the same values.
QString clearingStatement(const App &app, const Entry &e, qint64 messageId, QList<QVariant> &values);

// The attachment statement for a message: its rows, or nullopt when the
// statement gave no row set.
std::optional<QList<Entry>> list(App &app, qint64 messageId);

// Runs the contents statement: the stored bytes of each matching row, in the
// order returned; ran is false when the statement gave no row set.
struct Contents
{
    bool ran = false;
    QList<QByteArray> rows;
};
Contents fetchContents(App &app, const Entry &e, qint64 messageId);
// What the preview and the download take of an entry: the stored bytes of
// its last row, or, where that row holds none (attachments not kept, or
// emptied), the same part of the message's stored original, decoded as the
// message's reader decodes it. Empty bytes when neither holds any.
struct PartBytes
{
    bool ran = false;          // the archive answered
    bool found = false;        // a row of that name is there
    bool fromOriginal = false; // the bytes came from the original
    QByteArray bytes;
};
PartBytes partBytes(App &app, const Entry &e, qint64 messageId);
// The part of a parsed original that an entry stands for: the part at its
// place when its name and type agree (a name cut to fit a column counts),
// else the entry's occurrence among parts of that name and type; null when
// the original holds none.
const mime::Part *partOf(const QList<mime::Part> &storedOrder, const Entry &e);

// Empties the stored contents of the entry's rows (their names stay); false
// when the statement failed (App::errMsg says why).
bool clearContents(App &app, const Entry &e, qint64 messageId);

// The preview of stored contents: raster pictures only, decided by the
// bytes, so a drawing named "photo.png" draws nothing (nor the files it
// names). A null image for everything else.
QImage previewPicture(const QByteArray &contents);

} // namespace attachments
