// The settings window: five tabs (General, Mailboxes, SSH Connection,
// MySQL Connection, Archive) over App's settings, with Cancel, "Save and
// close" and "Save" below. The window reads its controls into the plain
// structs of prefs_values.h and the three grid models, and calls App.
#pragma once

#include <QHash>
#include <QPointer>
#include <QStringList>

#include <functional>

#include "ui/common/menu_dialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class MailboxGridModel;
class RuleGridModel;
class RetentionGridModel;
class PrefsGridView;
class PrefsGridDelegate;

class wPrefs : public MenuDialog
{
    Q_OBJECT
public:
    // The open settings window, or a new one (built and opened).
    static wPrefs *instance();
    static wPrefs *existing();
    // Shows the single instance: modal (returns after it closed) or modeless.
    static void showWindow(bool modal);
    // "Save and close" asks the main window to search; tests put their own
    // search here (empty: the main window's).
    static void setMainWindowSearch(std::function<void()> search);

    // Properties.
    QStringList orgMboxes;
    QStringList orgMboxesBR;
    bool prefOpening = false;

    // Controls, first group.
    QPushButton *btnPrefOk() const { return m_btnPrefOk; }
    QPushButton *btnPrefCancel() const { return m_btnPrefCancel; }
    QTabWidget *TabPanel1() const { return m_tabs; }
    QLineEdit *prefMySQLserver() const { return m_mysqlServer; }
    QLineEdit *prefMySQLport() const { return m_mysqlPort; }
    QLineEdit *prefMySQLuser() const { return m_mysqlUser; }
    QLineEdit *prefMySQLpass() const { return m_mysqlPass; }
    QLineEdit *prefMySQLdb() const { return m_mysqlDb; }
    QLabel *infoMySQLerror() const { return m_infoMySQL; }
    QCheckBox *prefUseSSH() const { return m_useSSH; }
    QLineEdit *prefSSHserver() const { return m_sshServer; }
    QLineEdit *prefSSHport() const { return m_sshPort; }
    QLineEdit *prefSSHuser() const { return m_sshUser; }
    QLineEdit *prefSSHpass() const { return m_sshPass; }
    QCheckBox *prefSSHsavepw() const { return m_sshSavePw; }
    QLabel *infoSSHerror() const { return m_infoSSH; }
    QPushButton *btnSSHtest() const { return m_btnSSHtest; }
    QLineEdit *tfArchiveEvery() const { return m_archiveEvery; }
    QComboBox *pmArchiveEvery() const { return m_archiveEveryUnit; }
    QCheckBox *prefMySQLtables() const { return m_mysqlTables; }
    // Second group.
    QPushButton *btnMySQLtest() const { return m_btnMySQLtest; }
    QLineEdit *tfPathToTess() const { return m_pathTess; }
    QLineEdit *tfPathToTika() const { return m_pathTika; }
    QLabel *lblMCIl() const { return m_mciLeft; }
    QLineEdit *tfMaxCharsImport() const { return m_maxChars; }
    QLabel *lblMCIr() const { return m_mciRight; }
    QTableView *ListBoxMMmboxes() const;
    QCheckBox *cbAutoAddNewMBoxes() const { return m_autoAdd; }
    QTableView *ListBoxMMrules() const;
    QCheckBox *cbSkipAttachments() const { return m_skipAtt; }
    QCheckBox *cbSkipInlineAttachments() const { return m_skipInline; }
    QTableView *ListBoxBRrules() const;
    QLineEdit *tfKeepPeriod() const { return m_keepPeriod; }
    QComboBox *pmKeepUnit() const { return m_keepUnit; }
    QLineEdit *tfArchiveBetween1() const { return m_between1; }
    QLineEdit *tfArchiveBetween2() const { return m_between2; }
    QLabel *infoMySQLerror5() const { return m_infoMySQL5; }
    QPushButton *btnPrefOk1() const { return m_btnPrefOk1; }
    // Any control by its name (labels included).
    QWidget *control(const QString &name) const;

    MailboxGridModel *mailboxModel() const { return m_mboxModel; }
    RuleGridModel *ruleModel() const { return m_ruleModel; }
    RetentionGridModel *retentionModel() const { return m_brModel; }
    // The mailbox row whose rules the rule grid shows (-1: none).
    int rulesRow() const { return m_rulesRow; }

    // Handlers.
    void btnPrefOk_Pressed();
    void btnPrefCancel_Pressed();
    void btnPrefOk1_Pressed();
    void TabPanel1_PanelChanged();
    void prefUseSSH_ValueChanged();
    void prefMySQLtables_ValueChanged();
    void btnSSHtest_Pressed();
    void btnMySQLtest_Pressed() { testMySQL(); }
    void tfPathToTess_TextChanged();
    void tfPathToTika_TextChanged();
    void ListBoxMMmboxes_SelectionChanged();
    void ListBoxMMmboxes_CellAction(int row, int column);
    void cbAutoAddNewMBoxes_ValueChanged();
    void ListBoxMMrules_CellFocusLost(int row, int column);
    bool ListBoxMMrules_KeyDown(int code);
    // The connector menu's pick for (row, col) of the rule grid: the text
    // goes into the cell and the text cell to its right opens.
    void connectorPicked(int row, int col, const QString &text);
    void ListBoxBRrules_CellFocusLost(int row, int column);
    void tfArchiveBetween_FocusLost(QLineEdit *field);

    // Own methods.
    void listMBoxes();
    void listMBoxesArchived();
    void loadRules(qint64 row);
    void savePrefs();
    void setgetMySQL(const QString &mode);
    void setgetSSH(const QString &mode);
    void setSaveBtn(bool enable);
    void testMySQL();
    void updateRules();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    wPrefs();
    void _Layout();
    void CreateControls();
    void _CreateControls0();
    void _CreateControls1();
    void Event_Opening();
    void Event_Closing() override;

    void onTab(QWidget *w, int tab);
    void showTabControls(int tab);
    void relayout();
    void setFocusOrder();
    void setStatus(QLabel *label, const QString &text);
    bool runUnderway() const;
    // Whether a Tab, Return or Enter in a rule cell editor was handled.
    bool ruleEditorKey(QWidget *editor, int row, int col, int code, bool shift);
    bool keepEditorKey(QWidget *editor, int code);
    QList<int> selectedMailboxRows() const;

    QWidget *m_content = nullptr;
    QHash<QWidget *, int> m_tabOf;
    QPushButton *m_btnPrefOk = nullptr, *m_btnPrefCancel = nullptr, *m_btnPrefOk1 = nullptr;
    QPushButton *m_btnSSHtest = nullptr, *m_btnMySQLtest = nullptr;
    QTabWidget *m_tabs = nullptr;
    QLineEdit *m_mysqlServer = nullptr, *m_mysqlPort = nullptr, *m_mysqlUser = nullptr, *m_mysqlPass = nullptr,
              *m_mysqlDb = nullptr;
    QLineEdit *m_sshServer = nullptr, *m_sshPort = nullptr, *m_sshUser = nullptr, *m_sshPass = nullptr;
    QLineEdit *m_archiveEvery = nullptr, *m_pathTess = nullptr, *m_pathTika = nullptr, *m_maxChars = nullptr;
    QLineEdit *m_keepPeriod = nullptr, *m_between1 = nullptr, *m_between2 = nullptr;
    QLabel *m_infoMySQL = nullptr, *m_infoSSH = nullptr, *m_infoMySQL5 = nullptr, *m_mciLeft = nullptr,
           *m_mciRight = nullptr;
    QCheckBox *m_useSSH = nullptr, *m_sshSavePw = nullptr, *m_mysqlTables = nullptr, *m_autoAdd = nullptr,
              *m_skipAtt = nullptr, *m_skipInline = nullptr;
    QComboBox *m_archiveEveryUnit = nullptr, *m_keepUnit = nullptr;
    PrefsGridView *m_mboxView = nullptr, *m_ruleView = nullptr, *m_brView = nullptr;
    PrefsGridDelegate *m_ruleDelegate = nullptr, *m_brDelegate = nullptr;
    MailboxGridModel *m_mboxModel = nullptr;
    RuleGridModel *m_ruleModel = nullptr;
    RetentionGridModel *m_brModel = nullptr;
    int m_rulesRow = -1;
    // The two lists as App held them when the window opened, for Cancel.
    QStringList m_openingMM, m_openingBRC;
    // Whether the retention grid holds the rows of a listing that worked
    // (else Save keeps the stored overrides).
    bool m_brListed = false;

    static QPointer<wPrefs> s_instance;
    static std::function<void()> s_search;
};
