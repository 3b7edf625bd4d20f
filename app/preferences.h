// The settings file "brind-prefs.ini" (folder "Kestrune" in Application
// Support): its line format, the encoded form of its values, and the hooks
// through which Preferences talks to the user. App::Preferences is the one
// reader and writer.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class App;

namespace prefs {

// Names of the two secrets in the credential store.
QString credentialService();
QString mysqlAccount();
QString sshAccount();

QString folderPath();   // <Application Support>/Kestrune
QString filePath();     // <folderPath>/brind-prefs.ini

// A value as stored: its UTF-8 bytes in Base64, each Base64 character as two
// upper-case hex digits. decode() reverses it, skipping what is not hex.
QString encode(const QString &value);
QString decode(const QString &line);

// The file written when none exists (18 lines).
QByteArray defaultFile();

// The column switches of a new settings file.
QStringList defaultShowCols();

// Splits at CR, LF or CR LF; a line break at the very end starts no new line.
QStringList splitLines(const QString &text);

// The leading whole number of a text (blanks and a sign allowed), 0 when none.
qint64 toWholeNumber(const QString &text);

// The settings file alone, for an end without the desktop (the display has
// gone): the passwords stay where the last save put them, and nothing is
// shown. Returns why the file could not be written, or an empty text.
QString writeFileAlone(App &app);

// Where Preferences reaches the user. Tests replace them; nullptr restores
// the defaults (a plain message box, and the notice dialog).
using Sink = std::function<void(const QString &text)>;
void setPlainMessageBox(Sink sink);
void setUserNotice(Sink sink);

} // namespace prefs
