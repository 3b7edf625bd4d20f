// The MailMaven store as this program reads it: file names, the statements
// run on it, and the schema (which the fixture builder writes).
#pragma once

#include <QString>

namespace mailstore {
QString indexFileName();     // dbMessageIndex
QString tagLibraryFileName(); // dbTagLibrary
QString messageListStatement(); // dbQueryMMList
QString lastDateStatement();    // dbQueryMMLastDate
} // namespace mailstore
