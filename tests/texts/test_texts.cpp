/*
 * Pins the exact English wording of the interface texts and shows that an installed QTranslator
 * can replace one text without touching another. A table drives the plain texts; the later tests
 * cover texts filled with numbers, texts cut at a mark, and lists whose order counts. The
 * translator test installs its translator for the whole application, so it removes it again before
 * the test ends.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

#include "app/App.h"

namespace {

struct Expected
{
    // Default arguments are not part of a function pointer's type, so calls through this member
    // must pass the QString explicitly, unlike App::ltCancel() further down.
    QString (*text)(const QString &);
    const char *english;
};

// Answers one key in the "App" context, as a translation file would.
class OneKeyTranslator : public QTranslator
{
public:
    // Copies the key but keeps just the pointer to the text, so the text must outlive the
    // translator; string literals do.
    OneKeyTranslator(const char *key, const char *text) : m_key(key), m_text(text) {}
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (QByteArray(context) == "App" && m_key == sourceText)
            return QString::fromUtf8(m_text);
        // A null QString means not found, and Qt then falls back to other translators and finally
        // to the source text.
        return QString();
    }

private:
    QByteArray m_key;
    const char *m_text;
};

} // namespace

TEST(Texts, EnglishDefaultsExactly)
{
    // The ones whose blanks and dots are easy to get wrong, and the empty one.
    const Expected cases[] = {
        {&App::ltHelp, "Manual ..."},
        {&App::ltHelpLog, "View log..."},
        {&App::ltAbout, "About Brindlecot"},
        {&App::ltCancel, "Cancel"},
        {&App::ltOpenFile, "Import email file(s)..."},
        {&App::ltFolderSelect, "Select Folder..."},
        {&App::ltPathTesseract, "Path to 'tesseract'"},
        {&App::ltErrorMySQL4, "Please enter the MySQL user's password."},
        {&App::ltNewVersion, "A new version (v%v) is available. Would like to go to the download page?"},
        {&App::ltArchNoMbox, "You have not yet selected any mailboxes for archiving. The Settings-window will "
                             "be opened after you dismiss this message."},
        {&App::ltConnSucces, "Connection successful!"},
        {&App::ltMsgTika, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text(QString()), QString::fromUtf8(c.english));
}

TEST(Texts, TranslationReplacesOnlyItsOwnKey)
{
    OneKeyTranslator tr("App.ltCancel", "Abbrechen");
    QCoreApplication::installTranslator(&tr);
    const QString cancel = App::ltCancel();
    const QString close = App::ltClose();
    QCoreApplication::removeTranslator(&tr);
    EXPECT_EQ(cancel, QString("Abbrechen"));
    EXPECT_EQ(close, QString("Close"));
    // English is back after the removal, so the text is looked up per call and not kept from the
    // first one.
    EXPECT_EQ(App::ltCancel(), QString("Cancel"));
}

TEST(Texts, FilledAndCutTexts)
{
    EXPECT_EQ(App::foundResultsText(25, 300), QString("25 / 300 found."));
    EXPECT_EQ(App::newVersionText("1.71"),
              QString("A new version (v1.71) is available. Would like to go to the download page?"));
    // ltFolderSelect() ends in three dots, which the button text drops.
    EXPECT_EQ(App::folderSelectButton(), QString("Select Folder"));
    EXPECT_EQ(App::downloadCaption(0), QString("Download"));
    EXPECT_EQ(App::downloadCaption(3), QString("Download (3)"));
    // The first argument picks the unit and its range: 0 is minutes with 5 to 1440, 1 is hours
    // with 1 to 24. So 3 and 30 both fall outside.
    EXPECT_EQ(App::intervalCheckLine(0, 3), QString("Incorrect number of minutes : 3. Use 5 ... 1440.\r"));
    EXPECT_EQ(App::intervalCheckLine(1, 30), QString("Incorrect number of hours : 30. Use 1 ... 24.\r"));
    EXPECT_EQ(App::withStatusCode(App::ltErrorMySQL1(), "M0"),
              QString("Please enter a MySQL server IP or domain name. (M0)"));

    const auto mci = App::maxCharsImportLabels();
    EXPECT_EQ(mci.left, QString("After OCR, import a maximum of"));
    EXPECT_EQ(mci.right, QString("characters"));
    // A translation without the mark keeps its whole text on the left.
    const auto whole = App::cutAt("Maximal Zeichen", " xxx ");
    EXPECT_EQ(whole.left, QString("Maximal Zeichen"));
    EXPECT_TRUE(whole.right.isEmpty());
    // Only the first mark cuts.
    EXPECT_EQ(App::cutAt("a xxx b xxx c", " xxx ").right, QString("b xxx c"));
}

TEST(Texts, ListsInTheirFixedOrder)
{
    EXPECT_EQ(App::prefsTabTitles(),
              QStringList({"General", "Mailboxes", "SSH Connection", "MySQL Connection", "Archive"}));
    EXPECT_EQ(App::archiveEveryUnits(), QStringList({"Minutes", "Hours"}));
    EXPECT_EQ(App::keepUnits(), QStringList({"Days", "Weeks", "Months", "Years"}));
    EXPECT_EQ(App::mailboxGridHeadings(), QStringList({"Archive?", "Mailboxes", "Attachments", "Inline"}));
    EXPECT_EQ(App::retentionGridHeadings(), QStringList({"Mailboxes", "Keep"}));
    EXPECT_EQ(App::rulesGridHeadings(),
              QStringList({"From email address", "a/o", "To email address", "and", "Subject", "a/o", "Email body"}));

    // Letter case differs between the units, and an unknown or empty letter gives an empty word.
    const struct { const char *letter, *word; } units[] = {
        {"D", "Days"}, {"w", "Weeks"}, {"M", "Months"}, {"y", "Years"}, {"X", ""}, {"", ""}};
    for (const auto &u : units)
        EXPECT_EQ(App::unitWord(u.letter), QString(u.word)) << u.letter;
}
