// Placeholders until the store reader lands.
#include "app/App.h"
// Gives a fixed list of two entries, the text "0" and then a null string, so code that reads both
// positions finds them without any store.
QStringList App::getEmailsFromMM() { return {QStringLiteral("0"), QString()}; }
qint64 App::getLastDateFromMM() { return 0; }
QString App::getSelectedMBoxes(const QString &) { return {}; }
QString App::loadMBoxes() { return {}; }
#include "mailstore/store_schema.h"
QString mailstore::indexFileName() { return {}; }
QString mailstore::tagLibraryFileName() { return {}; }
QString mailstore::messageListStatement() { return {}; }
QString mailstore::lastDateStatement() { return {}; }
