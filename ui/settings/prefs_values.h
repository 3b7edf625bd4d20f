// What the settings window moves between App and its controls, and every
// rule of that move that a test should see: the loading and storing of the
// general settings, the two connection lists, the save's checks, the key
// filters of the time and keep fields, and the retention listing. No
// widget in here; the window reads its controls into these structs.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class App;

namespace prefsui {

// The numeric value of a stored text: the number at its start, 0 when none.
double numericValue(const QString &text);
// A stored flag text ticks its box when its numeric value is 1.
bool ticks(const QString &stored);
// A field read as a whole number ("" or no number: 0; "12.7" -> 12).
qint64 wholeNumber(const QString &text);
// "08:30" -> 830 (the colon taken out, the rest read as a number).
qint64 timeValue(const QString &hhmm);

// The fields of the General tab and the default retention period.
struct GeneralValues
{
    QString archiveEvery;
    int archiveEveryUnit = 0;   // 0 minutes, 1 hours
    QString between1, between2; // HH:MM
    QString pathToTess, pathToTika;
    QString maxChars;
    bool skipAttachments = false, skipInlineAttachments = false, autoAddNewMbx = false;
    QString keepPeriod;
    int keepUnit = 3;           // 0 days .. 3 years
};
GeneralValues loadGeneral(const App &app);
// The interval line of the save's notice ("" when the interval passes).
QString intervalProblem(qint64 interval, int unit);
// Look the program up for the path App now holds. A stale path that the
// look-up replaced by an installed program is no problem: "" then, else
// the look-up's message (errMsg is left as returned).
QString lookUpTesseract(App &app);
QString lookUpTika(App &app);
// Stores the three boxes, the interval, the daily window, the character
// limit and the keep period (the save's steps 7, 8, 9 and 12).
void storeGeneral(App &app, const GeneralValues &v);

// The MySQL Connection tab; the list is App::MySQL (seven texts).
struct MySqlTab
{
    QString server, port, user, password, database;
    bool mailStewardTables = false, useSSH = false;
};
MySqlTab mysqlFromList(const QStringList &list);
// Trimmed texts, except the password, which is kept as typed.
QStringList mysqlToList(const MySqlTab &tab);

// The SSH Connection tab; the list is App::SSH (six texts, the sixth emptied).
struct SshTab
{
    QString server, port, user, password;
    bool savePassword = false;
};
SshTab sshFromList(const QStringList &list);
QStringList sshToList(const SshTab &tab);

// Character codes of keys as the key filters see them: 3 Enter, 8
// Backspace, 9 Tab, 13 Return, 27 Escape, 28-31 arrows, 127 Delete; any
// other key its first character (0 when it has none).
int keyCode(int qtKey, const QString &text);
// The daily window fields let digits, ":" and the editing keys through.
bool timeKeyAllowed(int code);

// A Keep cell's key filter, given the cell's text before the key.
enum class KeepKey { Refuse, Accept, CheckThenAccept };
KeepKey keepKey(const QString &cellText, int code);
// The keep check at the end of an edit: the keep code in its valid form, or "".
QString keepCheck(const QString &cellText);
// "6M" -> "6 Months"; any unit letter but D, W, M reads as years.
QString keepTooltip(const QString &keep);

// A stored mailbox name as shown: %XX escapes decoded, read as UTF-8.
QString displayName(const QString &stored);

// One row of the retention override grid.
struct RetentionRow
{
    QString stored;  // as the archive stores it
    QString display;
    QString keep;    // exactly as found in the overrides
    QString tooltip; // "" without a keep code
};
// The listing: the selected names, then the archive's names that none of
// them equals (case ignored), sorted; each with the last matching override.
QList<RetentionRow> retentionRows(const QStringList &selectedNames, const QStringList &archiveNames,
                                  const QStringList &overrides);
// The element of orgMboxesBR for a row: name, "{~}", its keep code.
QString retentionOrigin(const RetentionRow &row);
// The overrides rebuilt from the rows (stored names) and their Keep cells;
// a cell that holds no valid keep code gives none.
QStringList rebuildOverrides(const QStringList &storedNames, const QStringList &keepCells);

// The entry of a mailbox grid row rebuilt at Save: four own fields (flag and
// the two tags set), the rules kept with their connectors tidied, fields
// that hold no rule dropped.
QString rebuiltEntry(const QString &entry, bool archive, const QString &attachTag, const QString &inlineTag);

// Where the entry of a grid row stands in entries now: at row when its URL
// is still there, else wherever that URL went; -1 when it is gone.
int entryIndex(const QStringList &entries, int row, const QString &url);

// The statement that lists the archive's mailboxes (column "zzmbx").
QString archivedMailboxesStatement(bool mailSteward);

} // namespace prefsui
