/*
 * Produces the user-interface strings. The BRC_TEXT lines generate one getter per text, and each
 * getter passes its own name and English default through lookup() to platform::localized(). The
 * functions after them build on those getters: some fill in, cut or extend a text, others return
 * several texts as a list whose order matters to the caller. Nothing is stored here, so each call
 * looks its text up again and no order of calls is needed.
 */
#include "app/texts.h"

#include "platform/platform.h"

namespace {
// The lookup knows one language, the user's; a language code given here
// selects nothing more until translations exist.
QString lookup(const char *name, const QString &englishDefault, const QString &language)
{
    Q_UNUSED(language);
    // Getter names are plain ASCII identifiers, so QLatin1String converts them without loss.
    return platform::localized(QStringLiteral("App.") + QLatin1String(name), englishDefault);
}
} // namespace

// The # operator turns the getter's name into the lookup name: BRC_TEXT(ltSave, "Save") defines
// AppTexts::ltSave(), which asks for "App.ltSave" and has "Save" as its default. Renaming a getter
// therefore also changes its key, and a translation stored under the old key is no longer found.
// QStringLiteral takes only string literals, so a default cannot be computed at run time, though
// it may be split over adjacent literals.
#define BRC_TEXT(name, english) \
    QString AppTexts::name(const QString &language) { return lookup(#name, QStringLiteral(english), language); }

// Each entry needs its declaration in AppTexts: an entry without one does not compile, and a
// declaration without an entry fails to link once it is used. Markers such as %d, %v, %1 and xxx
// are ordinary characters until a helper or caller replaces them, so a translation has to keep
// them exactly.
BRC_TEXT(ltOpenFile, "Import email file(s)...")
BRC_TEXT(ltOpenFolder, "Import folder(s)...")
BRC_TEXT(ltMenuArchive, "Archive email...")
BRC_TEXT(ltMenuPrefs, "Preferences...")
BRC_TEXT(ltAbout, "About Brindlecot")
BRC_TEXT(ltWinMain, "Main Window")
BRC_TEXT(ltHelp, "Manual ...")
BRC_TEXT(ltHelpLog, "View log...")
BRC_TEXT(ltWinTitle, "Email Archive")
BRC_TEXT(ltCancel, "Cancel")
BRC_TEXT(ltClose, "Close")
BRC_TEXT(ltSave, "Save")
BRC_TEXT(ltSaveAndClose, "Save and close")
BRC_TEXT(ltSearch, "Search")
BRC_TEXT(ltDownload, "Download")
BRC_TEXT(ltOpenFileTitle, "Select one or more email files")
BRC_TEXT(ltOpenFileButton, "Import selected files")
BRC_TEXT(ltOpenFolderTitle, "Select a folder containing email files")
BRC_TEXT(ltExportFolderTitle, "Select a folder to store the downloads in")
BRC_TEXT(ltFolderSelect, "Select Folder...")
BRC_TEXT(ltFilters, "Filters")
BRC_TEXT(ltWinFromEmail, "From email address")
BRC_TEXT(ltWinToEmail, "To email address")
BRC_TEXT(ltWinCcEmail, "CC email address")
BRC_TEXT(ltWinDate, "Date")
BRC_TEXT(ltWinSubject, "Subject")
BRC_TEXT(ltWinBody, "Email body")
BRC_TEXT(ltProject, "Project")
BRC_TEXT(ltKeywords, "Keywords")
BRC_TEXT(ltNotes, "Note")
BRC_TEXT(ltWinAltSubject, "Alternative Subject")
BRC_TEXT(ltWinAttachName, "Attachment name")
BRC_TEXT(ltWinAttachContents, "Attachment contents")
BRC_TEXT(ltWinMailbox, "Mailbox name")
BRC_TEXT(ltWinHeaders, "Email headers")
BRC_TEXT(ltWinFrom, "From")
BRC_TEXT(ltWinTo, "To")
BRC_TEXT(ltWinVersionHTML, "HTML version")
BRC_TEXT(ltWinHeadersShow, "Headers")
BRC_TEXT(ltWinAttachments, "Attachments")
BRC_TEXT(ltWinMaxResults, "Maximum number of results")
BRC_TEXT(ltWinFoundResults, "%d found.")
BRC_TEXT(ltWinNotSearched, "Archive not searched.")
BRC_TEXT(ltMsgDeleteMsg, "Are you sure that you want to delete the selected messages?")
BRC_TEXT(ltMsgDeleteAtt, "Are you sure that you want to delete the selected attachments?")
BRC_TEXT(ltArchFromDate, "From date")
BRC_TEXT(ltArchToDate, "To date")
BRC_TEXT(ltArchToProcess, "Number of emails found")
BRC_TEXT(ltArchProcessed, "Number of processed emails")
BRC_TEXT(ltArchNothingToDo, "Nothing to do.")
BRC_TEXT(ltArchStart, "Begin archiving")
BRC_TEXT(ltImportStart, "Start import")
BRC_TEXT(ltArchFinish, "Done!")
BRC_TEXT(ltArchNoMbox, "You have not yet selected any mailboxes for archiving. The Settings-window will be opened after you dismiss this message.")
BRC_TEXT(ltImportToProcess, "Number of emails to import")
BRC_TEXT(ltImportProcessed, "Number of imported emails")
BRC_TEXT(ltPanelTitle1, "General")
BRC_TEXT(ltPanelTitle4, "Mailboxes")
BRC_TEXT(ltPanelTitle2, "SSH Connection")
BRC_TEXT(ltPanelTitle3, "MySQL Connection")
BRC_TEXT(ltPanelTitle5, "Archive")
BRC_TEXT(ltPanelTab0Label2, "Archive mail every")
BRC_TEXT(ltPanelTab0Minutes, "Minutes")
BRC_TEXT(ltPanelTab0Hours, "Hours")
BRC_TEXT(ltCheckMinutes, "Incorrect number of minutes")
BRC_TEXT(ltCheckHours, "Incorrect number of hours")
BRC_TEXT(ltBetween, "between")
BRC_TEXT(ltKeepPeriod, "Keep emails for")
BRC_TEXT(ltKeepUnitD, "Days")
BRC_TEXT(ltKeepUnitW, "Weeks")
BRC_TEXT(ltKeepUnitM, "Months")
BRC_TEXT(ltKeepUnitY, "Years")
BRC_TEXT(ltPathTesseract, "Path to 'tesseract'")
BRC_TEXT(ltPathTika, "Path to 'tika'")
BRC_TEXT(ltMaxCharsImport, "After OCR, import a maximum of xxx characters")
BRC_TEXT(ltSkipAttachments, "Do not archive attachments")
BRC_TEXT(ltSkipInlineAttachments, "Do not archive inline attachments")
BRC_TEXT(ltSkipAttachments1, "(OCR text will be saved for searching)")
BRC_TEXT(ltPanelTab4Label1, "Automatically include new mailboxes")
BRC_TEXT(ltPanelTab4Label2, "Archiving rules for selected mailbox")
BRC_TEXT(ltPanelTab4Archive, "Archive?")
BRC_TEXT(ltPanelTab4Mailbox, "Mailboxes")
BRC_TEXT(ltSkipAttachments2, "Attachments")
BRC_TEXT(ltSkipInlineAttachments1, "Inline")
BRC_TEXT(ltPanelTab4andor, "a/o")
BRC_TEXT(ltPanelTab4andor1, "or")
BRC_TEXT(ltPanelTab4andor2, "and")
BRC_TEXT(ltPanelTab2Label1, "Use SSH")
BRC_TEXT(ltPanelTab1Label1, "Save password")
BRC_TEXT(ltPanelTab2Label2, "Server (IP-address or Domain name)")
BRC_TEXT(ltPanelTab2Label3, "Port")
BRC_TEXT(ltPanelTab2Label4, "Username")
BRC_TEXT(ltPanelTab2Label5, "Password")
BRC_TEXT(ltPanelTab2Label6, "Database name")
BRC_TEXT(ltPanelTab2Label7, "Use MailSteward tables")
BRC_TEXT(ltPanelTab2Label7tt, "Use MailSteward tables, if present")
BRC_TEXT(ltPanelTab2Btn1, "Test connection")
BRC_TEXT(ltConnSucces, "Connection successful!")
BRC_TEXT(ltErrorMySQL7, "Error getting column names")
BRC_TEXT(ltErrorMySQL8, "Error getting data")
BRC_TEXT(ltErrorMySQL1, "Please enter a MySQL server IP or domain name.")
BRC_TEXT(ltErrorMySQL2, "Please enter the MySQL port number.")
BRC_TEXT(ltErrorMySQL3, "Please enter a MySQL username.")
BRC_TEXT(ltErrorMySQL4, "Please enter the MySQL user's password.")
BRC_TEXT(ltErrorMySQL5, "Enter the name of an existing MySQL database.")
BRC_TEXT(ltErrorSSH1, "Please enter a SSH server IP address.")
BRC_TEXT(ltErrorSSH2, "Please enter the SSH port number.")
BRC_TEXT(ltErrorSSH5, "Failed to connect. Review server address and port combination.")
BRC_TEXT(ltErrorSSH6, "Failure establishing SSH session.")
BRC_TEXT(ltErrorSSH3, "Please enter a SSH username.")
BRC_TEXT(ltErrorSSH4, "Please enter the SSH user's password.")
BRC_TEXT(ltErrorSSH8, "SSH server does not allow authentication with Username/Password.")
BRC_TEXT(ltErrorSSH7, "Authentication failed!")
BRC_TEXT(ltMsgTesseract, "Could not find a valid 'tesseract' installation.")
BRC_TEXT(ltMsgTika, "")
BRC_TEXT(ltAboutText, "Archive email from MailMaven to a MySQL/MariaDB database.")
BRC_TEXT(ltNewVersion, "A new version (v%v) is available. Would like to go to the download page?")

BRC_TEXT(ltNoCredentialStore, "No password store could be reached. Your passwords are kept for this session only "
                              "and must be entered again after the next start.")

// Our own: Help > Manual and Help > View log (%1 the page's address, the log file's path).
BRC_TEXT(ltHelpNoBrowser, "No web browser could be started to show the manual. It is at %1")
BRC_TEXT(ltHelpLogNoViewer, "No program could be started to show the log file. It is at %1")

// Our own: files of the export and of the attachment download (%1 the file, %2 why).
BRC_TEXT(ltFileExistsReplace, "\"%1\" already exists. Do you want to replace it?")
BRC_TEXT(ltExportStopped, "The export stopped: \"%1\" could not be written (%2).")
BRC_TEXT(ltExportWrittenBefore, "Written before that: %1.")
BRC_TEXT(ltExportNothingWritten, "Nothing was written before that.")
BRC_TEXT(ltSaveFailed, "\"%1\" could not be saved (%2).")
// Our own: the archive did not answer (%1 and %2 count, %3 why).
BRC_TEXT(ltExportUnread, "The export stopped at message %1 of the %2 selected: the archive could not be read (%3).")
BRC_TEXT(ltSaveUnread, "\"%1\" was not saved: the attachment could not be read from the archive (%2).")
BRC_TEXT(ltNoArchiveConnection, "no connection to the archive")
BRC_TEXT(ltNotInArchive, "it is no longer in the archive")
BRC_TEXT(ltSaveNoContents, "\"%1\" was not saved: the archive does not hold the contents of this attachment.")
BRC_TEXT(ltMsgDeleteFailed, "%1 of the %2 selected messages were not deleted: the archive could not be changed (%3).")
BRC_TEXT(ltMsgClearFailed, "%1 of the %2 selected attachments were not emptied: the archive could not be changed (%3).")

#undef BRC_TEXT

QString AppTexts::newVersionText(const QString &version)
{
    // QString::arg() knows only numbered markers such as %1, hence the text replacement. The v
    // before the marker belongs to the text: version 2.1 turns "(v%v)" into "(v2.1)".
    return platform::replaceFirst(ltNewVersion(), QStringLiteral("%v"), version);
}

QString AppTexts::foundResultsText(qint64 shown, qint64 total)
{
    // Both numbers go in at the single marker: 50 shown of 1200 gives "50 / 1200 found." in
    // English. QString::number() adds no thousands separators.
    return platform::replaceFirst(ltWinFoundResults(), QStringLiteral("%d"),
                                  QString::number(shown) + QStringLiteral(" / ") + QString::number(total));
}

AppTexts::SplitText AppTexts::cutAt(const QString &text, const QString &mark)
{
    // indexOf() finds an empty string at position 0, which would move the whole text to the right
    // half. An empty mark is therefore treated as not found.
    const qsizetype at = mark.isEmpty() ? -1 : text.indexOf(mark);
    if (at < 0)
        return {text, QString()};
    // The mark itself lands in neither half. Cutting "a xxx b" at " xxx " finds position 1 and
    // skips 5 characters, leaving "a" and "b". Only the first occurrence cuts; a later one stays
    // in the right half.
    return {text.left(at), text.mid(at + mark.size())};
}

AppTexts::SplitText AppTexts::maxCharsImportLabels()
{
    // The blanks belong to the mark, so the English labels are "After OCR, import a maximum of"
    // and "characters", without loose blanks beside the field. A translation that begins or ends
    // with xxx lacks one of those blanks and is not split.
    return cutAt(ltMaxCharsImport(), QStringLiteral(" xxx "));
}

QString AppTexts::firstWord(const QString &text)
{
    // Only an ordinary space ends the word; a tab or a no-break space stays part of it. A text
    // that starts with a space gives an empty word, because the position is then 0.
    const qsizetype at = text.indexOf(QLatin1Char(' '));
    return at < 0 ? text : text.left(at);
}

QString AppTexts::folderSelectButton()
{
    // The mark is three full stops, so the single ellipsis character in a translation does not
    // match it. The English result is "Select Folder".
    return platform::replaceFirst(ltFolderSelect(), QStringLiteral("..."), QString());
}

QString AppTexts::downloadCaption(qint64 selected)
{
    // A negative count is treated like zero, so the caption never shows one.
    if (selected <= 0)
        return ltDownload();
    // Three selected attachments give "Download (3)" in English.
    return ltDownload() + QStringLiteral(" (") + QString::number(selected) + QLatin1Char(')');
}

QString AppTexts::intervalCheckLine(qint64 unit, qint64 interval)
{
    // Only unit 1 means hours; any other value falls through to the minutes line. The interval is
    // printed, not checked: 30 gives "Incorrect number of hours : 30. Use 1 ... 24." The limits
    // are part of the text, so a change to the accepted range has to be repeated here.
    if (unit == 1)
        return ltCheckHours() + QStringLiteral(" : ") + QString::number(interval) + QStringLiteral(". Use 1 ... 24.")
               + QLatin1Char('\r');
    // An interval of 3 gives "Incorrect number of minutes : 3. Use 5 ... 1440." The upper limit is
    // the same length of time as in the hours line, since 1440 minutes are 24 hours.
    return ltCheckMinutes() + QStringLiteral(" : ") + QString::number(interval) + QStringLiteral(". Use 5 ... 1440.")
           + QLatin1Char('\r');
}

QString AppTexts::withStatusCode(const QString &text, const QString &code)
{
    // The parentheses are added even when the code is empty, so a caller without a code should use
    // the plain text.
    return text + QStringLiteral(" (") + code + QLatin1Char(')');
}

QStringList AppTexts::prefsTabTitles()
{
    // The digits in the names are not tab positions: ltPanelTitle4, "Mailboxes", comes second,
    // before the SSH and MySQL tabs.
    return {ltPanelTitle1(), ltPanelTitle4(), ltPanelTitle2(), ltPanelTitle3(), ltPanelTitle5()};
}

// Minutes is 0 and hours is 1, the same numbering intervalCheckLine() uses for its unit. Swapping
// the entries would show the wrong word for a stored choice.
QStringList AppTexts::archiveEveryUnits() { return {ltPanelTab0Minutes(), ltPanelTab0Hours()}; }

// Positions 0 to 3 stand for the same units as the letters D, W, M and Y in unitWord(), so a new
// unit belongs in both places.
QStringList AppTexts::keepUnits() { return {ltKeepUnitD(), ltKeepUnitW(), ltKeepUnitM(), ltKeepUnitY()}; }

QStringList AppTexts::mailboxGridHeadings()
{
    // The last two columns use the short texts "Attachments" and "Inline", not the full sentences
    // of ltSkipAttachments and ltSkipInlineAttachments.
    return {ltPanelTab4Archive(), ltPanelTab4Mailbox(), ltSkipAttachments2(), ltSkipInlineAttachments1()};
}

QStringList AppTexts::rulesGridHeadings()
{
    // Connector columns stand between the four field columns, so the row reads: from a/o to, and
    // subject a/o body. The a/o heading occurs twice, so a column can be identified by its
    // position but not by its heading.
    return {ltWinFromEmail(), ltPanelTab4andor(), ltWinToEmail(), ltPanelTab4andor2(),
            ltWinSubject(),   ltPanelTab4andor(), ltWinBody()};
}

// The second heading is cut from a longer label: "Keep emails for" becomes "Keep". In a
// translation, whatever word comes first becomes the heading.
QStringList AppTexts::retentionGridHeadings() { return {ltPanelTab4Mailbox(), firstWord(ltKeepPeriod())}; }

QString AppTexts::unitWord(const QString &letter)
{
    // The whole string is compared, not just its first character: "d" gives the word for days,
    // while "Days" or "D " matches nothing.
    const QString u = letter.toUpper();
    if (u == QLatin1String("D"))
        return ltKeepUnitD();
    if (u == QLatin1String("W"))
        return ltKeepUnitW();
    if (u == QLatin1String("M"))
        return ltKeepUnitM();
    if (u == QLatin1String("Y"))
        return ltKeepUnitY();
    return QString();
}
