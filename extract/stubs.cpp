// Placeholders until text extraction lands.
#include "app/App.h"
void App::getPathApacheTika() {}
void App::getPathTesseract() {}
QString App::GetTextFromFile(const QString &, const QByteArray &, const QString &) { return {}; }
// Markup characters such as "<" and "&" reach the caller unescaped here.
QString App::HTMLEncode(const QString &text) { return text; }
