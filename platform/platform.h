// Our stand-in for the desktop services the program was designed around:
// special folders, localized text lookup, the wait cursor, letting the event
// loop run, and first-occurrence placeholder filling. Nothing here knows mail.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace platform {

// ---- Special folders (HOME / XDG variables honoured, so tests can use a private home)
// Application Support: ~/.local/share on Linux, ~/Library/Application Support on macOS.
QString applicationSupportDir();
// Library/Logs: $XDG_STATE_HOME (default ~/.local/state) on Linux, ~/Library/Logs on macOS.
QString logsDir();
// The desktop folder when it exists, else the home folder.
QString desktopDir();
QString homeFolder();
// Where a chooser opens that was last left in folder: that folder, or the
// nearest one above it that still exists, else the home folder (never the
// program's working folder).
QString chooserFolder(const QString &folder);
QString tempDir();
// The running system's version, as text.
QString osVersionText();

// ---- Localized texts: the translation for key, or the English default.
QString localized(const QString &key, const QString &englishDefault);

// ---- Mouse cursor: set absolutely (never stacks). wait=false restores the pointer.
void setWaitCursor(bool wait);
bool waitCursorShown();

// ---- Let the event loop run for at most ms milliseconds (never sleeps idle).
void yieldEvents(int ms);
// Runs the user watches (an archive run started by hand, an import) hand
// the event loop its turn after at most this much work: often enough to
// repaint and answer, seldom enough to cost little.
inline constexpr qint64 kWorkBetweenYieldsMs = 30;

// ---- Numbers in setting texts: the leading number ("3306" -> 3306,
// "12.7x" -> 12.7, "abc" -> 0), and its whole part held to 64 bits.
double leadingNumber(const QString &text);
qint64 wholeNumber(const QString &text);

// ---- One line of a log: every control character and line or paragraph
// separator becomes a blank, so no value can start a line of its own.
QString singleLine(const QString &text);

// ---- Placeholders: replaces only the first occurrence of placeholder in text.
QString replaceFirst(const QString &text, const QString &placeholder, const QString &value);
// Where each placeholder first stands in templ, ordered by position (index
// is the placeholder's place in the list; absent ones are left out).
struct PlaceholderHit { qsizetype at; qsizetype length; int index; };
QList<PlaceholderHit> firstOccurrences(const QString &templ, const QStringList &placeholders);
// Fills several placeholders in one pass over the template: each placeholder's
// first occurrence is replaced, inserted text is never scanned again.
QString fillFirst(const QString &templ, const QList<QPair<QString, QString>> &values);

} // namespace platform
