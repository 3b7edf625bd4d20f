// The localized texts of the user interface: each lt constant is looked up
// in the user's language by "App." + its name, with its English default.
// Callers pass the language empty (the user's preferred language).
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

struct AppTexts
{
    static QString ltOpenFile(const QString &language = QString());
    static QString ltOpenFolder(const QString &language = QString());
    static QString ltMenuArchive(const QString &language = QString());
    static QString ltMenuPrefs(const QString &language = QString());
    static QString ltAbout(const QString &language = QString());
    static QString ltWinMain(const QString &language = QString());
    static QString ltHelp(const QString &language = QString());
    static QString ltHelpLog(const QString &language = QString());
    static QString ltWinTitle(const QString &language = QString());
    static QString ltCancel(const QString &language = QString());
    static QString ltClose(const QString &language = QString());
    static QString ltSave(const QString &language = QString());
    static QString ltSaveAndClose(const QString &language = QString());
    static QString ltSearch(const QString &language = QString());
    static QString ltDownload(const QString &language = QString());
    static QString ltOpenFileTitle(const QString &language = QString());
    static QString ltOpenFileButton(const QString &language = QString());
    static QString ltOpenFolderTitle(const QString &language = QString());
    static QString ltExportFolderTitle(const QString &language = QString());
    static QString ltFolderSelect(const QString &language = QString());
    static QString ltFilters(const QString &language = QString());
    static QString ltWinFromEmail(const QString &language = QString());
    static QString ltWinToEmail(const QString &language = QString());
    static QString ltWinCcEmail(const QString &language = QString());
    static QString ltWinDate(const QString &language = QString());
    static QString ltWinSubject(const QString &language = QString());
    static QString ltWinBody(const QString &language = QString());
    static QString ltProject(const QString &language = QString());
    static QString ltKeywords(const QString &language = QString());
    static QString ltNotes(const QString &language = QString());
    static QString ltWinAltSubject(const QString &language = QString());
    static QString ltWinAttachName(const QString &language = QString());
    static QString ltWinAttachContents(const QString &language = QString());
    static QString ltWinMailbox(const QString &language = QString());
    static QString ltWinHeaders(const QString &language = QString());
    static QString ltWinFrom(const QString &language = QString());
    static QString ltWinTo(const QString &language = QString());
    static QString ltWinVersionHTML(const QString &language = QString());
    static QString ltWinHeadersShow(const QString &language = QString());
    static QString ltWinAttachments(const QString &language = QString());
    static QString ltWinMaxResults(const QString &language = QString());
    static QString ltWinFoundResults(const QString &language = QString());
    // Our own: the found-count label when the list statement did not run or failed.
    static QString ltWinNotSearched(const QString &language = QString());
    static QString ltMsgDeleteMsg(const QString &language = QString());
    static QString ltMsgDeleteAtt(const QString &language = QString());
    static QString ltArchFromDate(const QString &language = QString());
    static QString ltArchToDate(const QString &language = QString());
    static QString ltArchToProcess(const QString &language = QString());
    static QString ltArchProcessed(const QString &language = QString());
    static QString ltArchNothingToDo(const QString &language = QString());
    static QString ltArchStart(const QString &language = QString());
    static QString ltImportStart(const QString &language = QString());
    static QString ltArchFinish(const QString &language = QString());
    static QString ltArchNoMbox(const QString &language = QString());
    static QString ltImportToProcess(const QString &language = QString());
    static QString ltImportProcessed(const QString &language = QString());
    static QString ltPanelTitle1(const QString &language = QString());
    static QString ltPanelTitle4(const QString &language = QString());
    static QString ltPanelTitle2(const QString &language = QString());
    static QString ltPanelTitle3(const QString &language = QString());
    static QString ltPanelTitle5(const QString &language = QString());
    static QString ltPanelTab0Label2(const QString &language = QString());
    static QString ltPanelTab0Minutes(const QString &language = QString());
    static QString ltPanelTab0Hours(const QString &language = QString());
    static QString ltCheckMinutes(const QString &language = QString());
    static QString ltCheckHours(const QString &language = QString());
    static QString ltBetween(const QString &language = QString());
    static QString ltKeepPeriod(const QString &language = QString());
    static QString ltKeepUnitD(const QString &language = QString());
    static QString ltKeepUnitW(const QString &language = QString());
    static QString ltKeepUnitM(const QString &language = QString());
    static QString ltKeepUnitY(const QString &language = QString());
    static QString ltPathTesseract(const QString &language = QString());
    static QString ltPathTika(const QString &language = QString());
    static QString ltMaxCharsImport(const QString &language = QString());
    static QString ltSkipAttachments(const QString &language = QString());
    static QString ltSkipInlineAttachments(const QString &language = QString());
    static QString ltSkipAttachments1(const QString &language = QString());
    static QString ltPanelTab4Label1(const QString &language = QString());
    static QString ltPanelTab4Label2(const QString &language = QString());
    static QString ltPanelTab4Archive(const QString &language = QString());
    static QString ltPanelTab4Mailbox(const QString &language = QString());
    static QString ltSkipAttachments2(const QString &language = QString());
    static QString ltSkipInlineAttachments1(const QString &language = QString());
    static QString ltPanelTab4andor(const QString &language = QString());
    static QString ltPanelTab4andor1(const QString &language = QString());
    static QString ltPanelTab4andor2(const QString &language = QString());
    static QString ltPanelTab2Label1(const QString &language = QString());
    static QString ltPanelTab1Label1(const QString &language = QString());
    static QString ltPanelTab2Label2(const QString &language = QString());
    static QString ltPanelTab2Label3(const QString &language = QString());
    static QString ltPanelTab2Label4(const QString &language = QString());
    static QString ltPanelTab2Label5(const QString &language = QString());
    static QString ltPanelTab2Label6(const QString &language = QString());
    static QString ltPanelTab2Label7(const QString &language = QString());
    static QString ltPanelTab2Label7tt(const QString &language = QString());
    static QString ltPanelTab2Btn1(const QString &language = QString());
    static QString ltConnSucces(const QString &language = QString());
    static QString ltErrorMySQL7(const QString &language = QString());
    static QString ltErrorMySQL8(const QString &language = QString());
    static QString ltErrorMySQL1(const QString &language = QString());
    static QString ltErrorMySQL2(const QString &language = QString());
    static QString ltErrorMySQL3(const QString &language = QString());
    static QString ltErrorMySQL4(const QString &language = QString());
    static QString ltErrorMySQL5(const QString &language = QString());
    static QString ltErrorSSH1(const QString &language = QString());
    static QString ltErrorSSH2(const QString &language = QString());
    static QString ltErrorSSH5(const QString &language = QString());
    static QString ltErrorSSH6(const QString &language = QString());
    static QString ltErrorSSH3(const QString &language = QString());
    static QString ltErrorSSH4(const QString &language = QString());
    static QString ltErrorSSH8(const QString &language = QString());
    static QString ltErrorSSH7(const QString &language = QString());
    static QString ltMsgTesseract(const QString &language = QString());
    static QString ltMsgTika(const QString &language = QString());
    static QString ltAboutText(const QString &language = QString());
    static QString ltNewVersion(const QString &language = QString());
    // Our own: told once per run when no secret service keeps the passwords.
    static QString ltNoCredentialStore(const QString &language = QString());
    // Our own: Help > Manual and Help > View log found no program to show
    // the page or the file (%1 its address or path).
    static QString ltHelpNoBrowser(const QString &language = QString());
    static QString ltHelpLogNoViewer(const QString &language = QString());
    // Our own: files of the export and of the attachment download.
    static QString ltFileExistsReplace(const QString &language = QString());
    static QString ltExportStopped(const QString &language = QString());
    static QString ltExportWrittenBefore(const QString &language = QString());
    static QString ltExportNothingWritten(const QString &language = QString());
    static QString ltSaveFailed(const QString &language = QString());
    // Our own: the archive did not answer while the view, the export or the
    // download read it, or while messages or attachments were deleted.
    static QString ltExportUnread(const QString &language = QString());
    static QString ltSaveUnread(const QString &language = QString());
    static QString ltNoArchiveConnection(const QString &language = QString());
    static QString ltNotInArchive(const QString &language = QString());
    static QString ltSaveNoContents(const QString &language = QString());
    static QString ltMsgDeleteFailed(const QString &language = QString());
    static QString ltMsgClearFailed(const QString &language = QString());

    // ---- Texts that callers fill, cut or combine (the constants never change).

    // ltNewVersion with the first "%v" replaced by the newer version.
    static QString newVersionText(const QString &version);
    // ltWinFoundResults with the first "%d" replaced by "shown / total".
    static QString foundResultsText(qint64 shown, qint64 total);
    // ltMaxCharsImport cut at " xxx ": the labels left and right of the field.
    // A text without " xxx " goes whole to the left, the right stays empty.
    struct SplitText { QString left, right; };
    static SplitText maxCharsImportLabels();
    static SplitText cutAt(const QString &text, const QString &mark);
    // The text up to its first blank (all of it when it has none).
    static QString firstWord(const QString &text);
    // The action button of a folder chooser: ltFolderSelect without its first "...".
    static QString folderSelectButton();
    // ltDownload alone while nothing is selected, else followed by " (n)".
    static QString downloadCaption(qint64 selected);
    // The line Save adds for an interval out of range: unit 0 minutes, 1 hours.
    // Ends with a carriage return.
    static QString intervalCheckLine(qint64 unit, qint64 interval);
    // A check's error text followed by its status code: "text (M0)".
    static QString withStatusCode(const QString &text, const QString &code);

    // ---- Lists made of several constants, in their fixed order.
    static QStringList prefsTabTitles();       // tabs of the settings window
    static QStringList archiveEveryUnits();    // index = archiveEveryUnit
    static QStringList keepUnits();            // index = keepPeriodUnit
    static QStringList mailboxGridHeadings();
    static QStringList rulesGridHeadings();
    static QStringList retentionGridHeadings();
    // The unit word of a unit letter "D", "W", "M", "Y" (either case); empty otherwise.
    static QString unitWord(const QString &letter);
};
