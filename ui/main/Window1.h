// The main window: the search form on the left, the result list, the
// message view with its switches, the attachment list with its preview,
// two splitter grips, the status row and the connection lamp. One instance,
// reached through Window1::instance().
//
// The statement building, the column setup and the row mapping are plain
// code in search_query.*; this class reads its controls, calls it, runs the
// statement through the archive connection and fills the list. What a
// selected message shows (the page, the attachment actions, deletion) lives
// in Window1_page.cpp.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QPointer>

#include <array>

#include "app/menubar.h"
#include "ui/main/search_query.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class HtmlView;
class SwitchControl;

// The connection lamp: an oval with a border and a fill colour.
class Oval : public QWidget
{
public:
    explicit Oval(QWidget *parent) : QWidget(parent) {}
    QColor BorderColor() const { return m_border; }
    QColor FillColor() const { return m_fill; }
    void setBorderColor(const QColor &c) { m_border = c; update(); }
    void setFillColor(const QColor &c) { m_fill = c; update(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_border = QColor(0, 0, 0);
    QColor m_fill = QColor(255, 255, 255);
};

class Window1 : public QMainWindow, public MenuAccessors
{
    Q_OBJECT
public:
    // The open main window, or a new one, which is visible once created.
    static Window1 *instance();
    // The open main window, or nullptr; creates nothing.
    static Window1 *existing();
    ~Window1() override;

    // ---- State
    bool busy = false;
    qint64 docLoaded = 0;
    qint64 maxResults = 0;
    qint64 recid = 0;
    qint64 ResizeX = 0;
    qint64 ResizeY = 0;
    qint64 sortcol = 0;

    // ---- Controls
    QGroupBox *GroupBox1() const { return m_groupBox; }
    QLabel *Label1() const { return m_label[1]; }
    QLabel *Label2() const { return m_label[2]; }
    QLabel *Label3() const { return m_label[3]; }
    QLabel *Label4() const { return m_label[4]; }
    QLabel *Label5() const { return m_label[5]; }
    QLabel *Label6() const { return m_label[6]; }
    QLabel *Label7() const { return m_label[7]; }
    QLabel *Label8() const { return m_label[8]; }
    QLabel *Label9() const { return m_label[9]; }
    QLabel *Label10() const { return m_label[10]; }
    QLabel *Label11() const { return m_label[11]; }
    QLabel *Label12() const { return m_label[12]; }
    QLabel *Label14() const { return m_label[14]; }
    QLabel *Label15() const { return m_label[15]; }
    QLabel *Label16() const { return m_label[16]; }
    QLabel *Label18() const { return m_label[18]; }
    QLabel *Label19() const { return m_label[19]; }
    QLabel *Label20() const { return m_label[20]; }
    QLabel *Label21() const { return m_label[21]; }
    QLineEdit *tfID() const { return m_field[search::FieldID]; }
    QLineEdit *tfFromAddress() const { return m_field[search::FieldFrom]; }
    QLineEdit *tfToAddress() const { return m_field[search::FieldTo]; }
    QLineEdit *tfCcAddress() const { return m_field[search::FieldCc]; }
    QLineEdit *tfDate() const { return m_field[search::FieldDate]; }
    QLineEdit *tfSubject() const { return m_field[search::FieldSubject]; }
    QLineEdit *tfBody() const { return m_field[search::FieldBody]; }
    QLineEdit *tfProject() const { return m_field[search::FieldProject]; }
    QLineEdit *tfKeywords() const { return m_field[search::FieldKeywords]; }
    QLineEdit *tfNote() const { return m_field[search::FieldNote]; }
    QLineEdit *tfAltSubject() const { return m_field[search::FieldAltSubject]; }
    QLineEdit *tfAttachName() const { return m_field[search::FieldAttachName]; }
    QLineEdit *tfAttachContent() const { return m_field[search::FieldAttachContent]; }
    QLineEdit *tfMailbox() const { return m_field[search::FieldMailbox]; }
    QLineEdit *tfHeaders() const { return m_field[search::FieldHeaders]; }
    QLineEdit *searchField(search::Field f) const { return m_field[f]; }
    QPushButton *btnSearch() const { return m_btnSearch; }
    // Column switches by result position (0 to 4, 6 to 15).
    SwitchControl *scID() const { return m_switch[0]; }
    SwitchControl *scFromAddress() const { return m_switch[1]; }
    SwitchControl *scToAddress() const { return m_switch[2]; }
    SwitchControl *scCcAddress() const { return m_switch[3]; }
    SwitchControl *scDate() const { return m_switch[4]; }
    SwitchControl *scSubject() const { return m_switch[6]; }
    SwitchControl *scBody() const { return m_switch[7]; }
    SwitchControl *scProject() const { return m_switch[8]; }
    SwitchControl *scKeywords() const { return m_switch[9]; }
    SwitchControl *scNote() const { return m_switch[10]; }
    SwitchControl *scAltSubject() const { return m_switch[11]; }
    SwitchControl *scAttachName() const { return m_switch[12]; }
    SwitchControl *scAttachContent() const { return m_switch[13]; }
    SwitchControl *scMailbox() const { return m_switch[14]; }
    SwitchControl *scHeaders() const { return m_switch[15]; }
    SwitchControl *columnSwitch(int position) const;
    QCheckBox *scBccAddress() const { return m_bcc; }
    QTableWidget *lbEmails() const { return m_lbEmails; }
    QLabel *lblVersion() const { return m_lblVersion; }
    QLabel *lblResizer() const { return m_lblResizer; }
    QPushButton *btnDownloadEmail() const { return m_btnDownloadEmail; }
    Oval *Oval1() const { return m_oval; }
    QLabel *lblResizer1() const { return m_lblResizer1; }
    SwitchControl *scEmailVersion() const { return m_scEmailVersion; }
    SwitchControl *scEmailHeaders() const { return m_scEmailHeaders; }
    SwitchControl *scEmailAttachtext() const { return m_scEmailAttachtext; }
    QTableWidget *lbAttachments() const { return m_lbAttachments; }
    QPushButton *btnDownloadAttachment() const { return m_btnDownloadAttachment; }
    QLabel *lblFound() const { return m_lblFound; }
    QLineEdit *tfMaxResults() const { return m_tfMaxResults; }
    QLabel *ImageViewer1() const { return m_imageViewer; }

    // ---- Operations
    void checkConnection();
    // Connects to the archive when MySQL 0 to 4 are all set, shows a
    // failure in a notice, and searches. Otherwise does nothing.
    void openConnection();
    void posFoundInfo();
    // One search; a call while a search runs is refused.
    void Search();
    bool searching() const { return m_searching; }

    // ---- Handlers of the search form and the result list
    void btnSearch_Pressed();
    void column_Action(int position); // the fifteen switches and the check box
    void scBccAddress_ValueChanged() { Search(); }
    bool lbEmails_RowComparison(int row1, int row2, int column, qint64 &result);
    bool lbEmails_ColumnSorted(int column);
    void lblResizer_MouseEnter();
    bool lblResizer_MouseDown(int x, int y);
    void lblResizer_MouseDrag(int x, int y);
    void lblResizer1_MouseEnter();
    bool lblResizer1_MouseDown(int x, int y);
    void lblResizer1_MouseDrag(int x, int y);
    void tfMaxResults_FocusLost();
    bool tfMaxResults_KeyDown(const QString &key);

    // ---- Message view (Window1_page.cpp). The area keeps the HTML view's
    // place, size and locked edges; the view lives inside it.
    QWidget *hvEmailsArea() const { return m_hvArea; }
    HtmlView *hvEmails() const;
    // Builds the view inside hvEmailsArea, once, while the controls are made
    // (when the web engine cannot start, a text that says why; hvEmails()
    // is then nullptr).
    void createMessageView();
    // The search's view reset: an empty page.
    void blankMessageView();
    // Gives the view a page (nothing when the view could not start).
    void showPage(const QString &html);
    // The page of message id (-1: the selected row of lbEmails).
    QString loadEmail(qint64 id);
    void lbEmails_SelectionChanged();
    bool lbEmails_KeyDown(const QString &key);
    void hvEmails_DocumentComplete(const QString &url);
    void btnDownloadEmail_Pressed();
    bool Label14_MouseDown(int x, int y);
    bool Label15_MouseDown(int x, int y);
    bool Label16_MouseDown(int x, int y);
    void scEmailVersion_Action();
    void scEmailHeaders_Action();
    void scEmailAttachtext_Action();
    void lbAttachments_SelectionChanged();
    bool lbAttachments_KeyDown(const QString &key);
    void btnDownloadAttachment_Pressed();

    // Design size of the content area.
    static constexpr int kWidth = 1501, kHeight = 1000;

protected:
    QMenuBar *accessorMenuBar() const override { return m_bar; }
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    Window1();
    void _Layout();
    void CreateControls();
    void _CreateControls0();
    void _CreateControls1();
    void _CreateControls2();
    void setTabChain();

    void Event_Opening();
    void Event_Activated();
    void Event_Deactivated();
    void Event_Closing();
    void Event_Resized();

    enum Edge { L = 1, T = 2, R = 4, B = 8 };
    // Places w at window coordinates (x, y) inside parent p, remembering
    // which edges keep their distance to the parent's edges.
    void place(QWidget *w, int x, int y, int width, int height, int edges);
    void applyLocks(QWidget *parent, QSize newSize);
    QLabel *makeLabel(QWidget *parent, const QString &name, const QString &text);
    QLineEdit *makeField(QWidget *parent, const QString &name, int maxChars);
    SwitchControl *makeSwitch(QWidget *parent, const QString &name);

    search::SearchForm readForm() const;
    bool mailStewardLayout() const;
    void setLamp(const QColor &c);
    // Shows errMsg in the notice and empties it; false when the window went.
    bool showError();
    void sortList(int column);

    QMenuBar *m_bar = nullptr;
    QWidget *m_content = nullptr;
    QGroupBox *m_groupBox = nullptr;
    std::array<QLabel *, 22> m_label{};
    std::array<QLineEdit *, search::FieldCount> m_field{};
    std::array<SwitchControl *, 16> m_switch{};
    QPushButton *m_btnSearch = nullptr;
    QCheckBox *m_bcc = nullptr;
    QTableWidget *m_lbEmails = nullptr;
    QLabel *m_lblVersion = nullptr;
    QWidget *m_hvArea = nullptr;
    QLabel *m_lblResizer = nullptr;
    QPushButton *m_btnDownloadEmail = nullptr;
    Oval *m_oval = nullptr;
    QLabel *m_lblResizer1 = nullptr;
    SwitchControl *m_scEmailVersion = nullptr;
    SwitchControl *m_scEmailHeaders = nullptr;
    SwitchControl *m_scEmailAttachtext = nullptr;
    QTableWidget *m_lbAttachments = nullptr;
    QPushButton *m_btnDownloadAttachment = nullptr;
    QLabel *m_lblFound = nullptr;
    QLineEdit *m_tfMaxResults = nullptr;
    QLabel *m_imageViewer = nullptr;

    struct Lock { QPointer<QWidget> widget; int edges; };
    QHash<QWidget *, QList<Lock>> m_locks;   // by parent
    QHash<QWidget *, QSize> m_lockSize;      // the parent's size the places refer to

    HtmlView *m_view = nullptr;
    qint64 m_listedId = 0; // the message whose attachments lbAttachments lists

    bool m_searching = false;
    search::ArchiveColumns m_archiveColumns;
    QHash<int, Qt::SortOrder> m_sortOrder;    // the direction each list column sorts in
    int m_sortedColumn = -1;
    // Closing a notice of ours brings the window back to the front; that
    // activation does not connect again (or it would loop).
    QElapsedTimer m_noticeClosed;
    bool m_noticeOpen = false;

    static QPointer<Window1> s_instance;
};
