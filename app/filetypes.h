// The one kind of file the import commands read: message files ".eml",
// registered once at start-up under the type name "application/text".
#pragma once

#include <QList>
#include <QString>

// Our stand-in for the platform's file type record.
struct FileType
{
    QString Name;
    QString Extensions;   // with the leading dot, several joined by ";"
    QString MacType;
    QString MacCreator;
    QString MIMEType;
    bool Imported = false;
    QString ConformsTo;
    QString UTI;
};

namespace FileTypes {

// Creates and registers the type (start-up step _InitFileTypes).
void _Initialize();
// The type, or nullptr before _Initialize has run.
const FileType *ApplicationText();
// The filter text of all the types: their names, here "application/text".
QString All();
// The types that _Initialize appended (exactly one after start-up).
QList<FileType> allFileTypes();

// A Qt file-dialog filter for a filter text such as All(): "application/text (*.eml)".
QString dialogFilter(const QString &filterText);
// The name of the registered type whose extensions hold the file's
// extension, or empty when none does (nor before _Initialize).
QString typeNameOf(const QString &fileName);
// Whether the file's type is one of the types named in the filter text.
bool hasRegisteredType(const QString &fileName, const QString &filterText = All());

} // namespace FileTypes

// The start-up step.
void _InitFileTypes();
