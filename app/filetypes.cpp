/*
 * Keeps the file types in two lists and answers questions about them by name or extension.
 * _Initialize fills one record, appends a copy to the list of all types and then registers it
 * through textOf. Finding the type of a file looks at registered types alone, while the dialog
 * filter falls back to the full list when nothing is registered. It must therefore run before any
 * file is matched.
 */
#include "app/filetypes.h"

#include <QFileInfo>
#include <QStringList>

namespace {

FileType *g_applicationText = nullptr;
QList<FileType> g_allFileTypes;
// What the platform knows once a type has been turned into text.
QList<FileType> g_registered;

QStringList extensionsOf(const FileType &t)
{
    QStringList out;
    // ".eml; .txt" gives "eml" and "txt": the dot goes because QFileInfo::suffix() returns the
    // extension without one.
    for (const QString &e : t.Extensions.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString x = e.trimmed();
        out << (x.startsWith(QLatin1Char('.')) ? x.mid(1) : x);
    }
    return out;
}

// Turning a type into text registers it (once) and gives its name.
QString textOf(const FileType &t)
{
    bool known = false;
    // Types are told apart by Name alone, so a second record with a known name is not added and
    // the first copy keeps its values.
    for (const FileType &r : g_registered)
        known = known || r.Name == t.Name;
    if (!known)
        g_registered.append(t);
    return t.Name;
}

} // namespace

namespace FileTypes {

void _Initialize()
{
    if (g_applicationText)
        return; // once per run: the type stays registered
    // Static, because g_applicationText goes on pointing to it after this function returns.
    static FileType applicationText;
    g_applicationText = &applicationText;
    applicationText.Name = QStringLiteral("application/text");
    applicationText.Extensions = QStringLiteral(".eml");
    applicationText.MacType = QStringLiteral("TEXT");
    applicationText.MacCreator = QString();
    applicationText.MIMEType = QString();
    applicationText.Imported = true;
    applicationText.ConformsTo = QStringLiteral(", public.data");
    // The list takes a copy, so every field has to be filled before this line.
    g_allFileTypes.append(applicationText);
    textOf(*ApplicationText());
}

const FileType *ApplicationText() { return g_applicationText; }

QString All() { return QStringLiteral("application/text"); }

QList<FileType> allFileTypes() { return g_allFileTypes; }

QString dialogFilter(const QString &filterText)
{
    QStringList parts;
    for (const QString &name : filterText.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        for (const FileType &t : g_registered.isEmpty() ? g_allFileTypes : g_registered) {
            if (t.Name != name.trimmed())
                continue;
            QStringList globs;
            for (const QString &e : extensionsOf(t))
                globs << QStringLiteral("*.") + e;
            parts << t.Name + QStringLiteral(" (") + globs.join(QLatin1Char(' ')) + QLatin1Char(')');
        }
    }
    // A filter text that names no known type still yields a usable filter instead of an empty one.
    if (parts.isEmpty())
        parts << QStringLiteral("application/text (*.eml)");
    // Qt's file dialog expects ";;" between filters, unlike the single ";" that separates names in
    // the filter text.
    return parts.join(QStringLiteral(";;"));
}

QString typeNameOf(const QString &fileName)
{
    // Only what follows the last dot counts: "a.b.EML" gives "EML", which matches "eml" below
    // because case is ignored.
    const QString ext = QFileInfo(fileName).suffix();
    if (ext.isEmpty())
        return QString();
    for (const FileType &t : g_registered)
        for (const QString &e : extensionsOf(t))
            if (e.compare(ext, Qt::CaseInsensitive) == 0)
                return t.Name;
    return QString();
}

bool hasRegisteredType(const QString &fileName, const QString &filterText)
{
    const QString name = typeNameOf(fileName);
    if (name.isEmpty())
        return false;
    for (const QString &n : filterText.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (n.trimmed() == name)
            return true;
    return false;
}

} // namespace FileTypes

void _InitFileTypes() { FileTypes::_Initialize(); }
