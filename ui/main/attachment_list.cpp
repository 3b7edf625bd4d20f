/*
 * Turns the rows of a message's attachment statement into list entries, and later finds the bytes
 * behind an entry again. An entry carries the stored name, type and position taken from those
 * rows. Reading and clearing build a condition from the name, plus the type for a nameless part,
 * and bind the values along with the message id. When the matching row holds no bytes, the
 * message's stored source is parsed and the entry is matched to one of its parts by position, name
 * and type. Which of two table layouts applies is read from the app's settings on each call.
 */
#include "ui/main/attachment_list.h"

#include <QMimeDatabase>

#include "app/App.h"
#include "extract/text_clean.h"
#include "platform/platform.h"
#include "mime/mime_message.h"
#include "platform/rowset.h"
#include "ui/main/message_page.h"
#include "ui/export/export_files.h"

namespace attachments {

namespace {

// This one setting picks both the column names and the statement templates, so a condition always
// fits the statement it is put into.
bool mailSteward(const App &app) { return app.MySQL.value(5) == QLatin1String("1"); }

// The condition that takes the place of "%id%": the message id and the
// exact name (the tables compare without regard to case, which would read
// or empty "Report.PDF" together with "report.pdf"); a nameless part is
// told apart from other nameless parts of the message by its type.
QString idAndName(const App &app, const Entry &e, qint64 id, QList<QVariant> &values)
{
    const bool ms = mailSteward(app);
    // The first "?" stands where "%id%" was, so the template's own comparison takes the message
    // id.
    QString cond = QStringLiteral("? and %1 = ? collate utf8mb4_bin")
                       .arg(ms ? QLatin1String("filename_fld") : QLatin1String("atfile_name"));
    // Values are bound by position: id, name, then the type if added. This assignment also drops
    // whatever the caller's list held.
    values = {QVariant(id), QVariant(e.storedName)};
    if (e.storedName.isEmpty()) {
        cond += QStringLiteral(" and %1 = ?").arg(ms ? QLatin1String("mimetype_fld") : QLatin1String("atmime_type"));
        values.append(QVariant(e.mimeType));
    }
    return cond;
}

} // namespace

QString shownName(const QString &storedName, const QString &mimeType)
{
    if (!storedName.isEmpty())
        return storedName;
    // Trimmed and lowered so that " Text/Calendar" still gets "ics".
    const QString type = mimeType.trimmed().toLower();
    // The calendar's usual extension; the type database prefers the old one.
    const QString suffix = type == QLatin1String("text/calendar")
        ? QStringLiteral("ics")
        : QMimeDatabase().mimeTypeForName(type).preferredSuffix();
    return suffix.isEmpty() ? QStringLiteral("attachment") : QLatin1String("attachment.") + suffix;
}

QList<Entry> entries(const RowSet &rows)
{
    QList<Entry> out;
    const int name = rows.columnIndex(QStringLiteral("zzfilename"));
    const int type = rows.columnIndex(QStringLiteral("zzmimetype"));
    for (qsizetype r = 0; r < rows.rowCount(); ++r) {
        Entry e;
        e.storedName = rows.text(r, name);
        // Without a type column the type stays empty, and a nameless row is then shown by the
        // fallback name.
        e.mimeType = type >= 0 ? rows.text(r, type) : QString();
        e.shownName = shownName(e.storedName, e.mimeType);
        e.place = int(r);
        // Names compare exactly, types without case: three "a.png" rows of type image/png get 0, 1
        // and 2. partOf() counts the same way.
        for (const Entry &before : std::as_const(out))
            if (before.storedName == e.storedName && before.mimeType.compare(e.mimeType, Qt::CaseInsensitive) == 0)
                ++e.sameBefore;
        out.append(e);
    }
    return out;
}

int columnWidth(const QList<Entry> &list, int listWidth)
{
    int width = listWidth - 2;
    for (const Entry &e : list) {
        const qsizetype w = 8 * e.shownName.size();
        // With listWidth 200 the start is 198; a 30-character name raises it to 240. The cap of
        // 1048576 keeps the conversion to int in range.
        if (w > width)
            width = int(qMin<qsizetype>(w, 1 << 20));
    }
    return width;
}

QString saveSuggestion(const Entry &e)
{
    const QString &name = e.shownName;
    // With no separator both searches give -1, so the mid() below starts at 0 and keeps the whole
    // name.
    const qsizetype cut = qMax(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    QString base = name.mid(cut + 1);
    // Keep a short extension whole when a long name has to be cut; a lone
    // dot is none (".." gives "attachment", not "attachment.").
    QString ext;
    const qsizetype dot = base.lastIndexOf(u'.');
    // An extension is the dot and 1 to 15 characters: "report.pdf" splits into "report" and
    // ".pdf". A leading dot, as in ".profile", starts none.
    if (dot > 0 && base.size() - dot <= 16 && base.size() - dot > 1) {
        ext = base.mid(dot);
        base.truncate(dot);
    }
    return exportfiles::safeFileName(base, ext, QStringLiteral("attachment"));
}

QString contentsStatement(const App &app, const Entry &e, qint64 messageId, QList<QVariant> &values)
{
    const bool ms = mailSteward(app);
    // The name column is swapped for the bytes column in the select list, so the result has
    // "zzcontents" in place of "zzfilename".
    QString s = platform::replaceFirst(ms ? app.dbQueryMSAtt : app.dbQueryBRAtt,
                                       ms ? QStringLiteral("filename_fld as zzfilename")
                                          : QStringLiteral("atfile_name as zzfilename"),
                                       ms ? QStringLiteral("attach_fld as zzcontents")
                                          : QStringLiteral("atfile_contents as zzcontents"));
    return platform::replaceFirst(s, QStringLiteral("%id%"), idAndName(app, e, messageId, values));
}

QString clearingStatement(const App &app, const Entry &e, qint64 messageId, QList<QVariant> &values)
{
    const QString &s = mailSteward(app) ? app.dbQueryMSAttClear : app.dbQueryBRAttClear;
    return platform::replaceFirst(s, QStringLiteral("%id%"), idAndName(app, e, messageId, values));
}

std::optional<QList<Entry>> list(App &app, qint64 messageId)
{
    // The id is a number, so its digits go straight into the text and nothing needs binding.
    const QString s = platform::replaceFirst(mailSteward(app) ? app.dbQueryMSAtt : app.dbQueryBRAtt,
                                             QStringLiteral("%id%"), QString::number(messageId));
    std::unique_ptr<RowSet> rows = app.execSQL(s, QStringLiteral("S"));
    if (!rows)
        return std::nullopt;
    return entries(*rows);
}

Contents fetchContents(App &app, const Entry &e, qint64 messageId)
{
    Contents c;
    QList<QVariant> values;
    const QString s = contentsStatement(app, e, messageId, values);
    std::unique_ptr<RowSet> rows = app.execSQL(s, QStringLiteral("S"), values);
    if (!rows)
        return c;
    // Set before reading rows, so a caller can tell "no row matched" (ran, but empty) from "the
    // statement failed".
    c.ran = true;
    for (qsizetype r = 0; r < rows->rowCount(); ++r)
        c.rows.append(rows->bytes(r, QStringLiteral("zzcontents")));
    return c;
}

const mime::Part *partOf(const QList<mime::Part> &parts, const Entry &e)
{
    // A stored name may be a cut form of the part's name, hence the prefix test. An empty name is
    // a prefix of everything, so it must match exactly.
    const auto agrees = [&e](const mime::Part &p) {
        return p.mimeType.compare(e.mimeType, Qt::CaseInsensitive) == 0
            && (p.fileName == e.storedName || (!e.storedName.isEmpty() && p.fileName.startsWith(e.storedName)));
    };
    // The range check also covers the default place of -1 and an original with fewer parts than
    // rows.
    if (e.place >= 0 && e.place < parts.size() && agrees(parts[e.place]))
        return &parts[e.place];
    // The count moves only on parts whose name and type match, because && stops early: with
    // sameBefore 1 the second match is returned. Here the name must be equal, not just a prefix.
    int seen = 0;
    for (const mime::Part &p : parts)
        if (p.fileName == e.storedName && p.mimeType.compare(e.mimeType, Qt::CaseInsensitive) == 0
            && seen++ == e.sameBefore)
            return &p;
    return nullptr;
}

PartBytes partBytes(App &app, const Entry &e, qint64 messageId)
{
    PartBytes out;
    const Contents c = fetchContents(app, e, messageId);
    out.ran = c.ran;
    out.found = !c.rows.isEmpty();
    if (!out.found)
        return out;
    // If several rows match, the last one returned decides, and an empty last row leads on to the
    // original.
    out.bytes = c.rows.last();
    if (!out.bytes.isEmpty())
        return out;
    // Parts are stored attachments first, then inline parts, each in the
    // order the message holds them.
    std::unique_ptr<RowSet> orig = app.execSQL(page::sourceStatement(app, messageId), QStringLiteral("S"));
    // From here on ran and found stay true while bytes may remain empty, which tells the caller
    // the row exists without contents.
    if (!orig || orig->isEmpty())
        return out;
    const mime::MimeMessage m =
        page::parseStoredSource(page::StoredSource::fromRowSet(*orig), page::mailStewardLayout(app));
    // The order of this sum matters, since partOf() uses the entry's row position as an index into
    // it.
    const QList<mime::Part> parts = m.attachments() + m.inlines();
    // The pointer leads into the local list, so the data is copied out before that list goes away.
    if (const mime::Part *p = partOf(parts, e)) {
        out.bytes = p->data;
        out.fromOriginal = !out.bytes.isEmpty();
    }
    return out;
}

// The condition holds no occurrence number, so rows of one message that share a name are matched
// together. Success means a row set came back; the number of rows changed is not looked at.
bool clearContents(App &app, const Entry &e, qint64 messageId)
{
    QList<QVariant> values;
    const QString s = clearingStatement(app, e, messageId, values);
    return app.execSQL(s, QStringLiteral("S"), values) != nullptr;
}

QImage previewPicture(const QByteArray &contents)
{
    return contents.isEmpty() ? QImage() : extract::rasterPicture(contents);
}

} // namespace attachments
