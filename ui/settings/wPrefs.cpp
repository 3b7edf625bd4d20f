/*
 * Drives the settings window: on opening it copies the stored settings from App into controls, and
 * Save checks them and copies them back. The controls lie on one content widget above an empty tab
 * widget, and a map from control to tab decides which are visible. Edits enable the two Save
 * buttons, except while prefOpening is set and the controls are filled from code. The rule grid
 * writes into App's mailbox list during editing, so Cancel puts back the lists copied at the start
 * of Event_Opening(). Connection tests and the retention listing work through App's own connection
 * settings, so the tests set those aside and put them back as needed.
 */
#include "ui/settings/wPrefs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFocusEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>

#include "app/App.h"
#include "archive_db/archive_connection.h"
#include "mailstore/mailbox_entry.h"
#include "platform/platform.h"
#include "ui/common/screen_fit.h"
#include "ui/main/Window1.h"
#include "ui/settings/mailbox_grid.h"
#include "ui/settings/prefs_grid.h"
#include "ui/settings/prefs_values.h"
#include "ui/settings/retention_grid.h"
#include "ui/settings/rule_grid.h"

// A QPointer turns null when the dialog object is destroyed, so no code here has to reset it. A
// window that is closed but not yet destroyed is told apart by closed() in existing().
QPointer<wPrefs> wPrefs::s_instance;
// When set, this replaces Window1::Search() as the step that follows Save and Close.
std::function<void()> wPrefs::s_search;

namespace {

// The design size that the coordinates below are written for. relayout() takes its offsets from
// these two numbers, so a change here must go together with the geometry of the controls.
constexpr int kWidth = 820;
constexpr int kHeight = 700;

// The values are tab indexes: they are compared with currentIndex() and stored in m_tabOf. They
// must keep the order of App::prefsTabTitles(), which creates the tabs.
enum Tab { General = 0, Mailboxes = 1, SshTab = 2, MySqlTab = 3, Archive = 4 };

const QColor kBlack(0x00, 0x00, 0x00);
const QColor kWhite(0xFF, 0xFF, 0xFF);

void setColour(QWidget *w, QPalette::ColorRole role, const QColor &c)
{
    QPalette p = w->palette();
    p.setColor(role, c);
    w->setPalette(p);
}

bool darkAppearance()
{
    // QColor::lightness() runs from 0 to 255, so 128 splits the range in the middle.
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

// Texts of ours: a refused test, and the host-key question.
QString ltTestRunUnderway()
{
    return platform::localized(QStringLiteral("App.ltTestRunUnderway"),
                               QStringLiteral("An archive run or an import is using the archive connection. "
                                              "Test the connection again when it has finished."));
}

// Picks the wording by the code at the end of the report: "(S7.b)" gives the warning about a
// changed key, and any other ending gives the text for an unknown server. btnSSHtest_Pressed()
// calls it for "(S7.a)" and "(S7.b)". Both arguments go into one arg() call, so a percent sign in
// the server name is not taken for a place marker when the fingerprint is filled in.
QString hostKeyQuestion(const QString &report, const QString &server, const QString &port, const QString &fp)
{
    const QString where = server + QLatin1Char(':') + port;
    if (report.endsWith(QLatin1String("(S7.b)")))
        return platform::localized(
                   QStringLiteral("App.ltSSHKeyChangedAsk"),
                   QStringLiteral("The host key of the SSH server %1 has CHANGED. Its new fingerprint is\r%2\r"
                                  "Someone may be intercepting the connection. Accept the new key only if you "
                                  "know that the server's key was changed on purpose."))
            .arg(where, fp);
    return platform::localized(QStringLiteral("App.ltSSHKeyUnknownAsk"),
                               QStringLiteral("The SSH server %1 is not known yet. Its host key has the fingerprint\r"
                                              "%2\rAccept this key only if it is the fingerprint of your server."))
        .arg(where, fp);
}

} // namespace

// ---------------------------------------------------------------------------
// The single instance

wPrefs *wPrefs::existing() { return (s_instance && !s_instance->closed()) ? s_instance.data() : nullptr; }

// Gives the open window or builds a new one. s_instance is set before Event_Opening() runs, so
// code reached during the opening already finds the pointer. A closed window is not filled again:
// the next call makes a new object with its design values.
wPrefs *wPrefs::instance()
{
    if (wPrefs *w = existing())
        return w;
    auto *w = new wPrefs;
    s_instance = w;
    w->Event_Opening();
    return w;
}

void wPrefs::showWindow(bool modal)
{
    // Held as a QPointer because the opening can show messages and run other code; the test below
    // covers a window that was closed or destroyed in the meantime.
    QPointer<wPrefs> w = instance();
    if (!w || w->closed())
        return;
    // A window already on screen is brought to the front and keeps the modality it was opened
    // with, whatever the caller asks for now.
    if (w->isVisible()) {
        w->raise();
        w->activateWindow();
        return;
    }
    // exec() returns when the window is closed, while the show() path below returns at once. The
    // modality has to be set before the window is shown.
    if (modal) {
        w->setWindowModality(Qt::ApplicationModal);
        w->exec();
        return;
    }
    w->setWindowModality(Qt::NonModal);
    w->show();
    w->raise();
    w->activateWindow();
}

void wPrefs::setMainWindowSearch(std::function<void()> search) { s_search = std::move(search); }

wPrefs::wPrefs() : MenuDialog(QStringLiteral("wPrefs"))
{
    _Layout();
    CreateControls();
}

QTableView *wPrefs::ListBoxMMmboxes() const { return m_mboxView; }
QTableView *wPrefs::ListBoxMMrules() const { return m_ruleView; }
QTableView *wPrefs::ListBoxBRrules() const { return m_brView; }

// Looks a control up by the object name given in Builder and returns null when no control has it.
// relayout() uses the result for Label8 without a test, so that name must stay.
QWidget *wPrefs::control(const QString &name) const { return m_content->findChild<QWidget *>(name); }

// ---------------------------------------------------------------------------
// Building

void wPrefs::_Layout()
{
    setWindowTitle(App::ltMenuPrefs());
    installMenuBar();
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Unlike the other dialogs, the settings window can be resized.
    m_content = addScrollingContent(kWidth, kHeight);
    m_content->setMinimumSize(kWidth, 500);
    m_content->setMaximumSize(1500, 1000);
    // Resizes of the content widget reach eventFilter(), which calls relayout(); there is no
    // layout manager that would move the controls.
    m_content->installEventFilter(this);
    // The sizes handed to screenfit are those of the whole window, so the height of the menu bar
    // is added to the preferred, smallest and largest content height. It counts as 0 when the
    // layout has no menu bar.
    const int bar = layout()->menuBar() ? layout()->menuBar()->sizeHint().height() : 0;
    const screenfit::Placement p = screenfit::fit(
        this, {QSize(kWidth, kHeight + bar), QSize(kWidth, 500 + bar), QSize(1500, 1000 + bar)}, false, false);
    // Below its design height the Archive tab's grid and label leave the
    // window: on a screen that small the tabs scroll at their design size.
    if (!p.fits)
        m_content->setMinimumSize(kWidth, kHeight);
}

void wPrefs::CreateControls()
{
    // Both creation steps must come before the calls below: the focus chain, the tab map and
    // relayout() use controls from each of them, such as m_tabs from the first and m_mboxView from
    // the second.
    _CreateControls0();
    _CreateControls1();
    m_tabs->setCurrentIndex(General);
    // Called directly because the first tab added is already the current one, so selecting General
    // above emits no currentChanged signal. Without this call the controls of all tabs would show
    // on top of each other.
    showTabControls(General);
    setFocusOrder();
    relayout();
}

// The map is the one link between a control and its tab. A control left out of it, such as the
// Save and Cancel buttons, stays visible on every tab.
void wPrefs::onTab(QWidget *w, int tab) { m_tabOf.insert(w, tab); }

namespace {
// Makes the controls as children of one parent, which owns them. Each gets an object name, for
// control(), and a rectangle in design coordinates.
struct Builder
{
    QWidget *parent;

    QLabel *label(const char *name, const QString &text, QRect g, Qt::Alignment align = Qt::AlignRight)
    {
        auto *l = new QLabel(text, parent);
        l->setObjectName(QLatin1String(name));
        setColour(l, QPalette::WindowText, kBlack);
        l->setGeometry(g);
        l->setAlignment(align | Qt::AlignVCenter);
        l->setTextInteractionFlags(Qt::NoTextInteraction);
        l->setFocusPolicy(Qt::NoFocus);
        return l;
    }
    QLabel *status(const char *name, QRect g, const QColor &colour, Qt::Alignment align = Qt::AlignLeft)
    {
        auto *l = label(name, QString(), g, align);
        // Replaces the vertical centring that label() has just set, so that a long wrapped report
        // starts at the top of its box.
        l->setAlignment(align | Qt::AlignTop);
        l->setWordWrap(true);
        setColour(l, QPalette::WindowText, colour);
        return l;
    }
    QLineEdit *field(const char *name, QRect g, const QString &text = QString())
    {
        auto *f = new QLineEdit(text, parent);
        f->setObjectName(QLatin1String(name));
        // Background and text colour are set as a pair; with one of them left to the system
        // palette, the text could become unreadable in a dark appearance.
        QPalette p = f->palette();
        p.setColor(QPalette::Base, kWhite);
        p.setColor(QPalette::Text, kBlack);
        f->setPalette(p);
        f->setGeometry(g);
        f->setFrame(true);
        return f;
    }
    QCheckBox *check(const char *name, const QString &caption, QRect g)
    {
        auto *c = new QCheckBox(caption, parent);
        c->setObjectName(QLatin1String(name));
        c->setGeometry(g);
        return c;
    }
    QPushButton *button(const char *name, const QString &caption, QRect g)
    {
        auto *b = new QPushButton(caption, parent);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(g);
        // Buttons in a dialog are auto-default unless told otherwise, and then Return presses the
        // one that has the focus. With this off, Return goes to the button made the default, which
        // is btnPrefOk1.
        b->setAutoDefault(false);
        return b;
    }
    QComboBox *popup(const char *name, const QStringList &rows, int selected, QRect g)
    {
        auto *c = new QComboBox(parent);
        c->setObjectName(QLatin1String(name));
        c->addItems(rows);
        c->setCurrentIndex(selected);
        c->setGeometry(g);
        return c;
    }
};
} // namespace

void wPrefs::_CreateControls0()
{
    Builder b{m_content};
    m_btnPrefOk = b.button("btnPrefOk", App::ltSaveAndClose(), {518, 661, 190, 20});
    // Stays off until setSaveBtn() reports a change; btnPrefOk1 starts the same way.
    m_btnPrefOk->setEnabled(false);
    m_btnPrefCancel = b.button("btnPrefCancel", App::ltCancel(), {20, 661, 90, 20});
    m_tabs = new QTabWidget(m_content);
    m_tabs->setObjectName(QStringLiteral("TabPanel1"));
    // The pages are empty widgets that provide the tabs and the frame. The controls are siblings
    // of the tab widget, and showTabControls() raises those of the current tab above it.
    for (const QString &t : App::prefsTabTitles())
        m_tabs->addTab(new QWidget, t);
    m_tabs->setGeometry(20, 11, 780, 633);

    // MySQL Connection tab.
    m_mysqlServer = b.field("prefMySQLserver", {322, 90, 272, 22}, QStringLiteral("127.0.0.1"));
    onTab(b.label("Label1", App::ltPanelTab2Label2(), {40, 91, 275, 20}), MySqlTab);
    onTab(b.label("Label2", App::ltPanelTab2Label3(), {40, 118, 275, 20}), MySqlTab);
    m_mysqlPort = b.field("prefMySQLport", {322, 117, 73, 22}, QStringLiteral("3306"));
    onTab(b.label("Label3", App::ltPanelTab2Label4(), {40, 145, 275, 20}), MySqlTab);
    m_mysqlUser = b.field("prefMySQLuser", {322, 144, 272, 22});
    onTab(b.label("Label4", App::ltPanelTab2Label5(), {40, 172, 275, 20}), MySqlTab);
    m_mysqlPass = b.field("prefMySQLpass", {322, 171, 272, 22});
    m_mysqlPass->setEchoMode(QLineEdit::Password);
    onTab(b.label("Label5", App::ltPanelTab2Label6(), {40, 199, 275, 20}), MySqlTab);
    m_mysqlDb = b.field("prefMySQLdb", {322, 198, 272, 22});
    m_infoMySQL = b.status("infoMySQLerror", {327, 315, 335, 121}, QColor(0xFF, 0x00, 0x00));
    for (QWidget *w : std::initializer_list<QWidget *>{m_mysqlServer, m_mysqlPort, m_mysqlUser, m_mysqlPass, m_mysqlDb,
                                                       m_infoMySQL})
        onTab(w, MySqlTab);

    // The interval row of the General tab.
    auto *l27 = b.label("Label27", App::ltPanelTab0Label2(), {40, 92, 272, 20});
    l27->setAutoFillBackground(true);
    onTab(l27, General);

    m_useSSH = b.check("prefUseSSH", App::ltPanelTab2Label1(), {322, 66, 273, 20});
    onTab(m_useSSH, MySqlTab);

    // SSH Connection tab.
    m_sshServer = b.field("prefSSHserver", {322, 90, 272, 22});
    m_sshPort = b.field("prefSSHport", {322, 117, 73, 22});
    m_sshUser = b.field("prefSSHuser", {322, 144, 272, 22});
    m_sshPass = b.field("prefSSHpass", {322, 171, 272, 22});
    m_sshPass->setEchoMode(QLineEdit::Password);
    m_sshSavePw = b.check("prefSSHsavepw", App::ltPanelTab1Label1(), {320, 198, 274, 20});
    const char *sshLabels[] = {"Label28", "Label29", "Label30", "Label31"};
    const QString sshTexts[] = {App::ltPanelTab2Label2(), App::ltPanelTab2Label3(), App::ltPanelTab2Label4(),
                                App::ltPanelTab2Label5()};
    // The rows are 27 apart, so the labels land at y = 91, 118, 145 and 172, each one pixel below
    // the top of its field.
    for (int i = 0; i < 4; ++i) {
        QLabel *l = b.label(sshLabels[i], sshTexts[i], {40, 91 + 27 * i, 275, 20});
        l->setAutoFillBackground(true);
        onTab(l, SshTab);
    }
    m_infoSSH = b.status("infoSSHerror", {322, 300, 335, 120}, QColor(0xFF, 0x26, 0x00));
    m_btnSSHtest = b.button("btnSSHtest", App::ltPanelTab2Btn1(), {322, 268, 160, 20});
    for (QWidget *w : std::initializer_list<QWidget *>{m_sshServer, m_sshPort, m_sshUser, m_sshPass, m_sshSavePw,
                                                       m_infoSSH, m_btnSSHtest})
        onTab(w, SshTab);

    m_archiveEvery = b.field("tfArchiveEvery", {322, 90, 36, 22}, QStringLiteral("30"));
    m_archiveEveryUnit = b.popup("pmArchiveEvery", App::archiveEveryUnits(), 0, {370, 93, 144, 20});
    onTab(m_archiveEvery, General);
    onTab(m_archiveEveryUnit, General);
    m_mysqlTables = b.check("prefMySQLtables", App::ltPanelTab2Label7(), {322, 229, 350, 20});
    m_mysqlTables->setToolTip(App::ltPanelTab2Label7tt());
    onTab(m_mysqlTables, MySqlTab);

    // Events, bound after the design values.
    connect(m_btnPrefOk, &QPushButton::clicked, this, &wPrefs::btnPrefOk_Pressed);
    connect(m_btnPrefCancel, &QPushButton::clicked, this, &wPrefs::btnPrefCancel_Pressed);
    connect(m_tabs, &QTabWidget::currentChanged, this, &wPrefs::TabPanel1_PanelChanged);
    // textChanged also fires when code sets the text, so filling the fields in Event_Opening()
    // comes through here too. setSaveBtn() ignores those calls because prefOpening is set.
    for (QLineEdit *f : {m_mysqlServer, m_mysqlPort, m_mysqlUser, m_mysqlPass, m_mysqlDb})
        connect(f, &QLineEdit::textChanged, this, [this] { setSaveBtn(true); });
    connect(m_useSSH, &QCheckBox::toggled, this, &wPrefs::prefUseSSH_ValueChanged);
    // A password field that the user empties means "no password": the stored
    // secret may go then, even if the store could not be read at start-up.
    connect(m_mysqlPass, &QLineEdit::textEdited, this, [](const QString &t) {
        // textEdited comes from input by the user and not from setText(), so loading an empty
        // password into the field leaves the flag as it is.
        if (t.isEmpty())
            App::instance()->mysqlSecretUnread = false;
    });
    connect(m_sshPass, &QLineEdit::textEdited, this, [](const QString &t) {
        // As for the MySQL password: text set by setgetSSH() does not get here.
        if (t.isEmpty())
            App::instance()->sshSecretUnread = false;
    });
    for (QLineEdit *f : {m_sshServer, m_sshPort, m_sshUser, m_sshPass}) {
        f->installEventFilter(this); // focus lost
        connect(f, &QLineEdit::textChanged, this, [this] { setSaveBtn(true); });
    }
    connect(m_sshSavePw, &QCheckBox::toggled, this, [this] { setSaveBtn(true); });
    connect(m_btnSSHtest, &QPushButton::clicked, this, &wPrefs::btnSSHtest_Pressed);
    connect(m_archiveEvery, &QLineEdit::textChanged, this, [this] { setSaveBtn(true); });
    connect(m_archiveEveryUnit, &QComboBox::currentIndexChanged, this, [this] { setSaveBtn(true); });
    connect(m_mysqlTables, &QCheckBox::toggled, this, &wPrefs::prefMySQLtables_ValueChanged);
}

void wPrefs::_CreateControls1()
{
    Builder b{m_content};
    m_btnMySQLtest = b.button("btnMySQLtest", App::ltPanelTab2Btn1(), {322, 268, 160, 20});
    onTab(m_btnMySQLtest, MySqlTab);
    m_pathTess = b.field("tfPathToTess", {322, 172, 328, 22});
    m_pathTika = b.field("tfPathToTika", {322, 206, 328, 22});
    onTab(b.label("Label6", App::ltPathTesseract(), {40, 174, 272, 20}), General);
    onTab(b.label("Label7", App::ltPathTika(), {40, 208, 272, 20}), General);
    // This text, the one right of the field and the grid headings below are placeholders;
    // Event_Opening() sets the localized ones before the window is shown.
    m_mciLeft = b.label("lblMCIl", QStringLiteral("After OCR, import a maximum of"), {40, 242, 272, 20});
    m_maxChars = b.field("tfMaxCharsImport", {322, 240, 190, 22}, QStringLiteral("10000"));
    // Up to nine digits, as the field's mask allows.
    m_maxChars->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")),
                                                             m_maxChars));
    m_mciRight = b.label("lblMCIr", QStringLiteral("characters"), {524, 241, 98, 20}, Qt::AlignLeft);
    for (QWidget *w : std::initializer_list<QWidget *>{m_pathTess, m_pathTika, m_mciLeft, m_maxChars, m_mciRight})
        onTab(w, General);

    m_mboxView = new PrefsGridView(m_content);
    m_mboxView->setObjectName(QStringLiteral("ListBoxMMmboxes"));
    m_mboxView->setGeometry(40, 90, 742, 359);
    m_mboxView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Archive, Attachments and Inline hold the check boxes; column 1 is the mailbox name.
    m_mboxView->checkColumns = {0, 2, 3};
    m_mboxModel = new MailboxGridModel(this);
    m_mboxModel->setHeadings({QStringLiteral("Archive"), QStringLiteral("Mailbox"), QStringLiteral("Attachments"),
                              QStringLiteral("Inline")});
    m_mboxView->setModel(m_mboxModel);
    auto *mboxDelegate = new PrefsGridDelegate(m_mboxView);
    mboxDelegate->centreChecks = true;
    m_mboxView->setItemDelegate(mboxDelegate);
    onTab(m_mboxView, Mailboxes);
    m_autoAdd = b.check("cbAutoAddNewMBoxes", App::ltPanelTab4Label1(), {40, 66, 374, 20});
    onTab(m_autoAdd, Mailboxes);

    m_ruleView = new PrefsGridView(m_content);
    m_ruleView->setObjectName(QStringLiteral("ListBoxMMrules"));
    m_ruleView->setGeometry(40, 487, 740, 137);
    m_ruleView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_ruleModel = new RuleGridModel(this);
    m_ruleModel->setHeadings({QStringLiteral("From"), QStringLiteral("a/o"), QStringLiteral("To"),
                              QStringLiteral("and"), QStringLiteral("Subject"), QStringLiteral("a/o"),
                              QStringLiteral("Body")});
    m_ruleView->setModel(m_ruleModel);
    m_ruleDelegate = new PrefsGridDelegate(m_ruleView);
    m_ruleView->setItemDelegate(m_ruleDelegate);
    onTab(m_ruleView, Mailboxes);
    auto *l8 = b.label("Label8", App::ltPanelTab4Label2(), {40, 461, 396, 20}, Qt::AlignLeft);
    onTab(l8, Mailboxes);

    m_skipAtt = b.check("cbSkipAttachments", App::ltSkipAttachments1(), {322, 292, 346, 20});
    onTab(m_skipAtt, General);
    onTab(b.label("Label9", App::ltSkipAttachments(), {40, 292, 272, 20}), General);
    m_skipInline = b.check("cbSkipInlineAttachments", App::ltSkipAttachments1(), {322, 317, 346, 20});
    onTab(m_skipInline, General);
    onTab(b.label("Label10", App::ltSkipInlineAttachments(), {40, 317, 272, 20}), General);

    m_brView = new PrefsGridView(m_content);
    m_brView->setObjectName(QStringLiteral("ListBoxBRrules"));
    m_brView->setGeometry(40, 90, 742, 493);
    m_brView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_brModel = new RetentionGridModel(this);
    m_brModel->setHeadings({QStringLiteral("Mailbox"), QStringLiteral("Keep")});
    m_brView->setModel(m_brModel);
    m_brDelegate = new PrefsGridDelegate(m_brView);
    m_brView->setItemDelegate(m_brDelegate);
    onTab(m_brView, Archive);
    m_keepPeriod = b.field("tfKeepPeriod", {342, 58, 36, 22}, QStringLiteral("40"));
    onTab(m_keepPeriod, Archive);
    onTab(b.label("Label32", App::ltKeepPeriod(), {60, 60, 272, 20}), Archive);
    m_keepUnit = b.popup("pmKeepUnit", App::keepUnits(), 3, {390, 59, 144, 20});
    onTab(m_keepUnit, Archive);
    m_between1 = b.field("tfArchiveBetween1", {322, 124, 75, 22});
    m_between2 = b.field("tfArchiveBetween2", {439, 124, 75, 22});
    onTab(m_between1, General);
    onTab(m_between2, General);
    onTab(b.label("Label33", QStringLiteral("-"), {403, 126, 30, 20}, Qt::AlignHCenter), General);
    onTab(b.label("Label34", App::ltBetween(), {40, 126, 272, 20}), General);
    m_infoMySQL5 = b.status("infoMySQLerror5", {145, 595, 531, 29}, QColor(0xFF, 0x00, 0x00), Qt::AlignHCenter);
    onTab(m_infoMySQL5, Archive);
    m_btnPrefOk1 = b.button("btnPrefOk1", App::ltSave(), {720, 661, 80, 20});
    // Return presses this button, which saves and leaves the window open. The editor key handlers
    // of the grids therefore take Return themselves, so that ending a cell edit does not save.
    m_btnPrefOk1->setDefault(true);
    m_btnPrefOk1->setEnabled(false);

    // Column widths follow the grids' widths.
    m_mboxView->widthsHook = [this](int width) {
        const QStringList h = App::mailboxGridHeadings();
        const int w0 = 8 * int(h.value(0).size()), w2 = 8 * int(h.value(2).size()), w3 = 8 * int(h.value(3).size());
        QHeaderView *hv = m_mboxView->horizontalHeader();
        hv->setSectionResizeMode(QHeaderView::Fixed);
        hv->resizeSection(0, w0);
        hv->resizeSection(2, w2);
        hv->resizeSection(3, w3);
        hv->resizeSection(1, std::max(40, width - w0 - w2 - w3));
    };
    m_ruleView->widthsHook = [this](int width) {
        // The shares add up to 79 percent; column 6 gets what is left, including the fractions cut
        // off above. At a width of 740 the six columns take 155, 44, 148, 44, 148 and 44, together
        // 583, and the last one gets 157.
        const double pct[] = {21, 6, 20, 6, 20, 6};
        QHeaderView *hv = m_ruleView->horizontalHeader();
        hv->setSectionResizeMode(QHeaderView::Fixed);
        int used = 0;
        for (int i = 0; i < 6; ++i) {
            const int w = int(width * pct[i] / 100.0);
            hv->resizeSection(i, w);
            used += w;
        }
        hv->resizeSection(6, std::max(40, width - used));
    };
    m_brView->widthsHook = [this](int width) {
        QHeaderView *hv = m_brView->horizontalHeader();
        hv->setSectionResizeMode(QHeaderView::Fixed);
        // At a width of 742 this is 59, which leaves 683 for the mailbox name.
        const int w1 = int(width * 0.08);
        hv->resizeSection(1, w1);
        hv->resizeSection(0, std::max(40, width - w1));
    };

    // Events.
    connect(m_btnMySQLtest, &QPushButton::clicked, this, &wPrefs::btnMySQLtest_Pressed);
    connect(m_pathTess, &QLineEdit::textChanged, this, &wPrefs::tfPathToTess_TextChanged);
    connect(m_pathTika, &QLineEdit::textChanged, this, &wPrefs::tfPathToTika_TextChanged);
    connect(m_maxChars, &QLineEdit::textChanged, this, [this] { setSaveBtn(true); });
    connect(m_mboxView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &wPrefs::ListBoxMMmboxes_SelectionChanged);
    connect(m_mboxModel, &MailboxGridModel::checkClicked, this, &wPrefs::ListBoxMMmboxes_CellAction);
    connect(m_autoAdd, &QCheckBox::toggled, this, &wPrefs::cbAutoAddNewMBoxes_ValueChanged);

    // One press opens the editor of a text cell. The connector columns 1, 3 and 5 get no editor by
    // mouse, and column 3 has no menu either, since the release hook below serves columns 1 and 5.
    m_ruleView->pressHook = [this](const QModelIndex &i, QMouseEvent *) {
        if (!i.isValid())
            return false;
        const int c = i.column();
        if (c == 1 || c == 3 || c == 5)
            return true; // the connector menu opens on release
        m_ruleView->setCurrentIndex(i);
        m_ruleView->edit(i);
        return true;
    };
    m_ruleView->releaseHook = [this](const QModelIndex &i, QMouseEvent *e) {
        if (!i.isValid() || (i.column() != 1 && i.column() != 5))
            return;
        m_ruleView->selectRow(i.row());
        QMenu menu(m_ruleView);
        // The first item is a single space, which takes a connector away again: the model trims a
        // cell before it tests it for being empty.
        const QStringList items{QStringLiteral(" "), App::ltPanelTab4andor1(), App::ltPanelTab4andor2()};
        for (const QString &t : items)
            menu.addAction(t);
        // exec() returns null when the menu is dismissed without a choice, and the cell then keeps
        // its text.
        if (QAction *picked = menu.exec(e->globalPosition().toPoint()))
            connectorPicked(i.row(), i.column(), picked->text());
    };
    m_ruleView->keyHook = [this](int code) { return ListBoxMMrules_KeyDown(code); };
    // Qt reports Shift+Tab as the key Backtab on many platforms, so either that key or the Shift
    // modifier counts as shift.
    m_ruleDelegate->keyHook = [this](QWidget *editor, const QModelIndex &i, QKeyEvent *e) {
        return ruleEditorKey(editor, i.row(), i.column(), prefsui::keyCode(e->key(), e->text()),
                             e->key() == Qt::Key_Backtab || (e->modifiers() & Qt::ShiftModifier));
    };
    connect(m_ruleDelegate, &PrefsGridDelegate::editEnded, this,
            [this](const QModelIndex &i) { ListBoxMMrules_CellFocusLost(i.row(), i.column()); });

    // A single press edits the Keep column. Presses on the mailbox name are not handled here, so
    // the view can select rows with them.
    m_brView->pressHook = [this](const QModelIndex &i, QMouseEvent *) {
        if (!i.isValid() || i.column() != 1)
            return false;
        m_brView->setCurrentIndex(i);
        m_brView->edit(i);
        return true;
    };
    m_brDelegate->keyHook = [this](QWidget *editor, const QModelIndex &, QKeyEvent *e) {
        return keepEditorKey(editor, prefsui::keyCode(e->key(), e->text()));
    };
    connect(m_brDelegate, &PrefsGridDelegate::editEnded, this,
            [this](const QModelIndex &i) { ListBoxBRrules_CellFocusLost(i.row(), i.column()); });

    connect(m_keepPeriod, &QLineEdit::textChanged, this, [this] { setSaveBtn(true); });
    connect(m_keepUnit, &QComboBox::currentIndexChanged, this, [this] { setSaveBtn(true); });
    for (QLineEdit *f : {m_between1, m_between2}) {
        f->installEventFilter(this); // focus lost and the key filter
        connect(f, &QLineEdit::textChanged, this, [this] { setSaveBtn(true); });
    }
    for (QCheckBox *c : {m_skipAtt, m_skipInline})
        connect(c, &QCheckBox::toggled, this, [this] { setSaveBtn(true); });
    connect(m_btnPrefOk1, &QPushButton::clicked, this, &wPrefs::btnPrefOk1_Pressed);
}

void wPrefs::setFocusOrder()
{
    // One chain serves all tabs, because Qt passes over hidden controls when Tab is pressed. The
    // groups follow the order of the tabs, with the buttons last; a new control has to be put in
    // here to get its proper place.
    const QList<QWidget *> chain = {
        m_tabs,
        m_archiveEvery, m_archiveEveryUnit, m_between1, m_between2, m_pathTess, m_pathTika, m_maxChars, m_skipAtt,
        m_skipInline,
        m_autoAdd, m_mboxView, m_ruleView,
        m_sshServer, m_sshPort, m_sshUser, m_sshPass, m_sshSavePw, m_btnSSHtest,
        m_useSSH, m_mysqlServer, m_mysqlPort, m_mysqlUser, m_mysqlPass, m_mysqlDb, m_mysqlTables, m_btnMySQLtest,
        m_keepPeriod, m_keepUnit, m_brView,
        m_btnPrefCancel, m_btnPrefOk, m_btnPrefOk1};
    // Links each control to its successor; the bound i + 1 keeps the last one from reaching past
    // the end of the list.
    for (qsizetype i = 0; i + 1 < chain.size(); ++i)
        setTabOrder(chain[i], chain[i + 1]);
}

void wPrefs::showTabControls(int tab)
{
    for (auto it = m_tabOf.cbegin(); it != m_tabOf.cend(); ++it) {
        it.key()->setVisible(it.value() == tab);
        // Raised because the tab widget is a sibling that covers the same area and could otherwise
        // hide the control.
        if (it.value() == tab)
            it.key()->raise();
    }
}

void wPrefs::relayout()
{
    // The growth over the design size. The content may be 500 high, so dy can go down to -200,
    // while the minimum width keeps dx from being negative. With a content of 920 by 800 both are
    // 100: the mailbox grid becomes 842 by 459, and the rule grid moves from y = 487 to 587 and
    // keeps its height of 137.
    const int dx = m_content->width() - kWidth;
    const int dy = m_content->height() - kHeight;
    m_tabs->setGeometry(20, 11, 780 + dx, 633 + dy);
    m_btnPrefCancel->move(20, 661 + dy);
    m_btnPrefOk->move(518 + dx, 661 + dy);
    m_btnPrefOk1->move(720 + dx, 661 + dy);
    m_mboxView->setGeometry(40, 90, 742 + dx, 359 + dy);
    m_ruleView->setGeometry(40, 487 + dy, 740 + dx, 137);
    control(QStringLiteral("Label8"))->move(40, 461 + dy);
    m_brView->setGeometry(40, 90, 742 + dx, 493);
}

bool wPrefs::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_content && event->type() == QEvent::Resize) {
        // Returns false afterwards, so that the content widget still handles its own resize.
        relayout();
        return false;
    }
    if (event->type() == QEvent::FocusOut) {
        // Leaving any of the four SSH fields copies the whole tab into App::SSH, without waiting
        // for Save. While the window is being filled, setgetSSH() ignores the call.
        if (watched == m_sshServer || watched == m_sshPort || watched == m_sshUser || watched == m_sshPass)
            setgetSSH(QStringLiteral("S"));
        else if (watched == m_between1 || watched == m_between2)
            tfArchiveBetween_FocusLost(static_cast<QLineEdit *>(watched));
        // The field must still get the event, or it would go on looking and acting as if it had
        // the focus.
        return false;
    }
    if (event->type() == QEvent::KeyPress && (watched == m_between1 || watched == m_between2)) {
        auto *k = static_cast<QKeyEvent *>(event);
        // True swallows the key, so a key that timeKeyAllowed() refuses does not reach the field.
        // What gets in is put right by checkTime() when the field loses the focus, and again in
        // savePrefs().
        return !prefsui::timeKeyAllowed(prefsui::keyCode(k->key(), k->text()));
    }
    return MenuDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Opening and closing

void wPrefs::Event_Opening()
{
    App *app = App::instance();
    // While this is set, setSaveBtn() does nothing, setgetSSH("S") stores nothing and the MySQL
    // switches start no connection test. It has to be set before the first control is filled.
    prefOpening = true;
    // Taken before anything below can change the lists; btnPrefCancel_Pressed() puts these copies
    // back.
    m_openingMM = app->mailBoxesMM;
    m_openingBRC = app->mailBoxesBRC;
    fileItemsOff();
    const App::SplitText mci = App::maxCharsImportLabels();
    m_mciLeft->setText(mci.left);
    m_mciRight->setText(mci.right);
    const prefsui::GeneralValues v = prefsui::loadGeneral(*app);
    m_maxChars->setText(v.maxChars);
    // A stored tick changes the box from its unticked start, so cbAutoAddNewMBoxes_ValueChanged()
    // runs here and loads the mailbox list. That is one reason why the copies for Cancel are taken
    // earlier.
    m_autoAdd->setChecked(v.autoAddNewMbx);
    m_skipAtt->setChecked(v.skipAttachments);
    m_skipInline->setChecked(v.skipInlineAttachments);

    m_mboxModel->load({});
    m_mboxModel->setHeadings(App::mailboxGridHeadings());
    m_ruleModel->clear();
    m_ruleModel->setHeadings(App::rulesGridHeadings());
    m_ruleModel->setConnectors(App::ltPanelTab4andor1(), App::ltPanelTab4andor2());
    // Rules belong to a mailbox, so the grid stays off until loadRules() finds a row that is
    // archived.
    m_ruleView->setEnabled(false);
    m_brModel->clear();
    m_brModel->setHeadings(App::retentionGridHeadings());

    m_archiveEvery->setText(v.archiveEvery);
    m_archiveEveryUnit->setCurrentIndex(v.archiveEveryUnit);
    m_between1->setText(v.between1);
    m_between2->setText(v.between2);
    m_pathTess->setText(v.pathToTess);
    m_pathTika->setText(v.pathToTika);
    m_keepPeriod->setText(v.keepPeriod);
    m_keepUnit->setCurrentIndex(v.keepUnit);

    m_infoSSH->clear();
    m_infoMySQL->clear();
    setgetSSH(QStringLiteral("G"));
    setgetMySQL(QStringLiteral("G"));
    if (darkAppearance()) {
        setColour(m_infoSSH, QPalette::WindowText, QColor(0xFF, 0x80, 0x00));
        setColour(m_infoMySQL, QPalette::WindowText, QColor(0xFF, 0x80, 0x00));
    }
    // The model gets the address of App's list, not a copy. Assigning a new list to mailBoxesMM,
    // as Cancel does, leaves that address valid.
    m_mboxModel->setLiveEntries(&app->mailBoxesMM);
    m_mboxModel->setTint(QApplication::palette().color(QPalette::Highlight), darkAppearance());
    listMBoxes();
    m_infoSSH->clear();
    m_infoMySQL->clear();
    m_infoMySQL5->clear();
    // The opening makes no connection for the listing itself: it lists when one is already open.
    // Otherwise, if element 2 of the MySQL settings is filled, both tabs get a message, and
    // TabPanel1_PanelChanged() lists when the user goes to the Archive tab.
    if (app->dbConnectionBR->isOpen()) {
        listMBoxesArchived();
    } else if (!app->MySQL.value(2).isEmpty()) {
        setStatus(m_infoMySQL, App::ltErrorMySQL7());
        setStatus(m_infoMySQL5, App::ltErrorMySQL8());
    }
    app->prevWin = QStringLiteral("PRF");
    // Cleared last: from here on a changed control counts as an edit by the user.
    prefOpening = false;
}

void wPrefs::keyPressEvent(QKeyEvent *e)
{
    // Escape is Cancel, with everything Cancel does.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        btnPrefCancel_Pressed();
        return;
    }
    MenuDialog::keyPressEvent(e);
}

void wPrefs::Event_Closing()
{
    // The main window's activation that follows takes the wait cursor back.
    platform::setWaitCursor(true);
    MenuDialog::Event_Closing();
}

void wPrefs::setStatus(QLabel *label, const QString &text)
{
    QString shown = text;
    // The pair has to be replaced before the single carriage return; the other way round, "a\r\nb"
    // would become "a\n\nb" and show an empty line.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    label->setText(shown.trimmed());
}

void wPrefs::setSaveBtn(bool enable)
{
    // Controls send their change signals for values set from code as well; without this test the
    // Save buttons would be enabled as soon as the window opened.
    if (prefOpening)
        return;
    m_btnPrefOk1->setEnabled(enable);
    m_btnPrefOk->setEnabled(enable);
}

bool wPrefs::runUnderway() const
{
    const App *app = App::instance();
    // Any of the three flags means that the archive connection may be in use. testMySQL() then
    // refuses to run, and prefUseSSH_ValueChanged() leaves the stored server alone.
    return app->archiveRunning || app->importRunning || app->archiveNowRunning;
}

// ---------------------------------------------------------------------------
// Buttons

void wPrefs::btnPrefOk_Pressed()
{
    // Off during the save, so that a second press cannot start another one.
    m_btnPrefOk->setEnabled(false);
    platform::setWaitCursor(true);
    savePrefs();
    platform::setWaitCursor(false);
    m_btnPrefOk->setEnabled(true);
    done(QDialog::Accepted);
    // The search runs after the window is done, so it works with the settings as they are now. A
    // function set by setMainWindowSearch() goes before Window1::Search().
    if (s_search)
        s_search();
    else if (Window1 *w = Window1::instance())
        w->Search();
}

void wPrefs::btnPrefOk1_Pressed()
{
    savePrefs();
    // Lists again after the save, so that the grid shows the overrides as they now stand in App.
    // On the other tabs this would open the archive connection for nothing.
    if (m_tabs->currentIndex() == Archive)
        listMBoxesArchived();
}

void wPrefs::btnPrefCancel_Pressed()
{
    App *app = App::instance();
    // The lists exactly as they were when the window opened: a refresh of
    // the mailbox list since then may have added, moved or removed entries.
    app->mailBoxesMM = m_openingMM;
    app->mailBoxesBRC = m_openingBRC;
    done(QDialog::Rejected);
}

void wPrefs::savePrefs()
{
    App *app = App::instance();
    // Works in two stages: first the interval, the times and the paths are checked, then
    // everything is stored. The number goes back into its field, so the user sees the value that
    // is saved and not the text typed.
    const qint64 n = prefsui::wholeNumber(m_archiveEvery->text());
    m_archiveEvery->setText(QString::number(n));
    m_between1->setText(App::checkTime(m_between1->text()));
    m_between2->setText(App::checkTime(m_between2->text()));
    // Problems are collected into one message, so the user sees the interval and the tesseract
    // trouble together. An empty text means that the save may go on.
    QString message = prefsui::intervalProblem(n, m_archiveEveryUnit->currentIndex());
    const QChar cr(13);
    // The look-up works on App, so the typed path must be there first.
    app->pathToTesseract = m_pathTess->text();
    const QString tesseract = prefsui::lookUpTesseract(*app);
    if (!tesseract.isEmpty())
        message += tesseract + cr;
    // Apache Tika is optional (pictures still get their text from tesseract):
    // not finding it stops no save.
    app->pathToTika = m_pathTika->text();
    prefsui::lookUpTika(*app);
    // Drops what the look-ups left behind; otherwise the test at the end of this method would show
    // it as an error of the save.
    app->errMsg.clear();
    // The fields show what the look-ups found in place of a stale path.
    for (auto [field, path] : {std::pair{m_pathTess, app->pathToTesseract}, std::pair{m_pathTika, app->pathToTika}})
        if (!path.isEmpty() && field->text() != path)
            field->setText(path);
    // Stops before the second stage: the general values, the mailbox entries, the overrides and
    // the connection settings are not stored. The two tool paths are already in App at this point,
    // and the tidied times in their fields.
    if (!message.isEmpty()) {
        app->showMessage(message, QString());
        return;
    }

    prefsui::GeneralValues v;
    v.autoAddNewMbx = m_autoAdd->isChecked();
    v.skipAttachments = m_skipAtt->isChecked();
    v.skipInlineAttachments = m_skipInline->isChecked();
    v.archiveEvery = m_archiveEvery->text();
    v.archiveEveryUnit = m_archiveEveryUnit->currentIndex();
    v.between1 = m_between1->text();
    v.between2 = m_between2->text();
    v.maxChars = m_maxChars->text();
    v.keepPeriod = m_keepPeriod->text();
    v.keepUnit = m_keepUnit->currentIndex();
    prefsui::storeGeneral(*app, v);

    // Each row goes into its own mailbox's entry, wherever a refresh put it.
    const QList<MailboxGridModel::Row> &rows = m_mboxModel->rows();
    for (int j = 0; j < rows.size(); ++j) {
        // The row number goes in together with the mailbox address, and the index found can differ
        // from j after a refresh. A negative result means that no entry belongs to the row, which
        // is then passed over.
        const int e = prefsui::entryIndex(app->mailBoxesMM, j, rows[j].url);
        if (e >= 0)
            app->mailBoxesMM[e] =
                prefsui::rebuiltEntry(app->mailBoxesMM[e], rows[j].archive, rows[j].attachTag, rows[j].inlineTag);
    }
    // A grid that was never listed holds nothing to rebuild from.
    if (m_brListed)
        app->mailBoxesBRC = prefsui::rebuildOverrides(m_brModel->storedNames(), m_brModel->keepCells());

    // Both connection tabs go into App before Preferences("S") is called, and so do the lists
    // above, so that call finds the complete set of settings.
    setgetSSH(QStringLiteral("S"));
    setgetMySQL(QStringLiteral("S"));
    app->Preferences(QStringLiteral("S"));
    // errMsg was cleared after the look-ups, so a text here comes from the storing steps.
    if (!app->errMsg.isEmpty()) {
        app->showMessage(app->errMsg, QString());
        app->errMsg.clear();
    }
}

// ---------------------------------------------------------------------------
// General tab

void wPrefs::tfArchiveBetween_FocusLost(QLineEdit *field) { field->setText(App::checkTime(field->text())); }

void wPrefs::tfPathToTess_TextChanged()
{
    App *app = App::instance();
    // Emptying the field starts a look-up at once. savePrefs() also writes to this field, but with
    // a path that is not empty, so it does not come back in here. An empty path loaded at the
    // opening changes nothing in the empty field and sends no signal.
    if (m_pathTess->text().isEmpty()) {
        const QString problem = prefsui::lookUpTesseract(*app);
        app->errMsg.clear();
        if (!problem.isEmpty())
            app->showMessage(problem, QString());
    }
    setSaveBtn(true);
}

void wPrefs::tfPathToTika_TextChanged()
{
    App *app = App::instance();
    if (m_pathTika->text().isEmpty()) {
        const QString problem = prefsui::lookUpTika(*app);
        // The problem is shown from the return value, so errMsg is emptied to keep a later step
        // from showing the same trouble again.
        app->errMsg.clear();
        if (!problem.isEmpty())
            app->showMessage(problem, QString());
    }
    setSaveBtn(true);
}

// ---------------------------------------------------------------------------
// MySQL Connection tab

void wPrefs::setgetMySQL(const QString &mode)
{
    App *app = App::instance();
    // Short or empty settings are filled up with empty texts, so that the loop below can assign
    // elements 0 to 6 by index.
    while (app->MySQL.size() < 7)
        app->MySQL << QString();
    // Mode "S", in either case, copies the controls into App; any other text fills the controls
    // from App. Nothing is written to the settings store here, which is left to savePrefs().
    if (mode.compare(QLatin1String("S"), Qt::CaseInsensitive) == 0) {
        prefsui::MySqlTab t;
        t.server = m_mysqlServer->text();
        t.port = m_mysqlPort->text();
        t.user = m_mysqlUser->text();
        t.password = m_mysqlPass->text();
        t.database = m_mysqlDb->text();
        t.mailStewardTables = m_mysqlTables->isChecked();
        t.useSSH = m_useSSH->isChecked();
        const QStringList list = prefsui::mysqlToList(t);
        for (int i = 0; i < 7; ++i)
            app->MySQL[i] = list[i];
        return;
    }
    const prefsui::MySqlTab t = prefsui::mysqlFromList(app->MySQL);
    m_useSSH->setChecked(t.useSSH);
    m_mysqlServer->setText(t.server);
    m_mysqlServer->setEnabled(!t.useSSH);
    m_mysqlPort->setText(t.port);
    m_mysqlUser->setText(t.user);
    m_mysqlPass->setText(t.password);
    m_mysqlTables->setChecked(t.mailStewardTables);
    m_mysqlDb->setText(t.database);
}

void wPrefs::prefUseSSH_ValueChanged()
{
    App *app = App::instance();
    // The test that would follow is refused under a run, and the server
    // alone must not change: with the tunnel switch as it was, a reconnect
    // of that run would go straight to 127.0.0.1. Save stores the choice.
    const bool testRefused = !prefOpening && runUnderway();
    if (m_useSSH->isChecked()) {
        m_mysqlServer->setEnabled(false);
        m_mysqlServer->setText(QStringLiteral("127.0.0.1"));
        while (app->MySQL.size() < 7)
            app->MySQL << QString();
        if (!testRefused)
            app->MySQL[0] = QStringLiteral("127.0.0.1");
    } else {
        m_mysqlServer->setEnabled(true);
    }
    // The switch is tried out right away. During a run, testMySQL() refuses by itself and says so
    // in the status label.
    if (!prefOpening)
        testMySQL();
    setSaveBtn(true);
}

void wPrefs::prefMySQLtables_ValueChanged()
{
    // Skipped while the stored tick is being loaded, or opening the window would start a
    // connection test.
    if (!prefOpening)
        testMySQL();
    // The layout is a setting like the others: its change can be saved.
    setSaveBtn(true);
}

void wPrefs::testMySQL()
{
    App *app = App::instance();
    // The check closes the archive connection (and its tunnel) before and
    // after: never under a run that is using them.
    if (runUnderway()) {
        setStatus(m_infoMySQL, ltTestRunUnderway());
        return;
    }
    platform::setWaitCursor(true);
    while (app->MySQL.size() < 7)
        app->MySQL << QString();
    // MySQLCheck() works on App's settings, so the values on screen are put there for the test and
    // taken out again afterwards. The list has at least seven elements here, so the copy holds
    // exactly six and the loop below can read them all.
    const QStringList backup = app->MySQL.mid(0, 6);
    setgetMySQL(QStringLiteral("S"));
    const QString report = app->MySQLCheck();
    if (report.isEmpty()) {
        setStatus(m_infoMySQL, App::ltConnSucces());
    } else {
        // A failure is also shown on the Archive tab, whose listing needs the same connection.
        setStatus(m_infoMySQL, report);
        setStatus(m_infoMySQL5, report);
    }
    // Puts back elements 0 to 5. Element 6 keeps the value that setgetMySQL("S") took from the
    // controls.
    for (int i = 0; i < 6; ++i)
        app->MySQL[i] = backup[i];
    // The server the tunnel needs: a tick of Use SSH during a run left it
    // as it was.
    if (m_useSSH->isChecked())
        app->MySQL[0] = QStringLiteral("127.0.0.1");
    platform::setWaitCursor(false);
}

// ---------------------------------------------------------------------------
// SSH Connection tab

void wPrefs::setgetSSH(const QString &mode)
{
    App *app = App::instance();
    // Fills a short list up to six elements, so that the loop below can assign 0 to 5 by index.
    while (app->SSH.size() < 6)
        app->SSH << QString();
    if (mode.compare(QLatin1String("S"), Qt::CaseInsensitive) == 0) {
        // A field that loses the focus during the opening would otherwise store a tab that is only
        // partly filled and overwrite the settings still to be loaded.
        if (prefOpening)
            return;
        prefsui::SshTab t;
        t.server = m_sshServer->text();
        t.port = m_sshPort->text();
        t.user = m_sshUser->text();
        t.password = m_sshPass->text();
        t.savePassword = m_sshSavePw->isChecked();
        const QStringList list = prefsui::sshToList(t);
        for (int i = 0; i < 6; ++i)
            app->SSH[i] = list[i];
        return;
    }
    const prefsui::SshTab t = prefsui::sshFromList(app->SSH);
    m_sshServer->setText(t.server);
    m_sshPort->setText(t.port);
    m_sshUser->setText(t.user);
    m_sshPass->setText(t.password);
    m_sshSavePw->setChecked(t.savePassword);
}

void wPrefs::btnSSHtest_Pressed()
{
    App *app = App::instance();
    // The typed values go into App::SSH for the test. They stay there when it succeeds, and this
    // copy comes back when it fails or when the user declines the host key.
    const QStringList backup = app->SSH;
    setgetSSH(QStringLiteral("S"));
    // The test's own session: a tunnel that carries the archive connection
    // stays as it is, whatever the test's outcome. The check runs no event
    // loop, so nothing else sees the tunnel set aside meanwhile.
    auto test = [app](const std::function<QString()> &check) {
        // Moving both out leaves App without a session or tunnel, so the check has to build its
        // own. Afterwards the test's objects are released, first the tunnel and then the session
        // it runs over, and the earlier pair is put back.
        auto session = std::move(app->SSHsession);
        auto tunnel = std::move(app->SSHtunnel);
        const QString r = check();
        app->SSHtunnel.reset();
        app->SSHsession.reset();
        app->SSHsession = std::move(session);
        app->SSHtunnel = std::move(tunnel);
        return r;
    };
    QString message = test([app] { return app->chkSSH(false, false); });
    // Copied now, because the second check goes through App as well and must be given the very
    // fingerprint the user was shown.
    const QString fingerprint = app->sshOfferedFingerprint;
    // Both codes mean that the host key needs a decision by the user. Any other report, or one
    // without a fingerprint, goes straight to the result below.
    if ((message.endsWith(QLatin1String("(S7.a)")) || message.endsWith(QLatin1String("(S7.b)")))
        && !fingerprint.isEmpty()) {
        setStatus(m_infoSSH, message);
        // Reset before the question, so that an answer left over from an earlier message cannot
        // count as consent. The value 1 is the acceptance tested below.
        app->msgOK = 0;
        app->showMessage(hostKeyQuestion(message, app->SSH.value(0), app->SSH.value(1), fingerprint),
                         QStringLiteral("C"));
        // Stored only now, and only if the server still shows that key.
        if (app->msgOK == 1)
            message = test([app, fingerprint] { return app->chkSSHTrust(fingerprint); });
    }
    if (message.isEmpty()) {
        setStatus(m_infoSSH, App::ltConnSucces());
    } else {
        setStatus(m_infoSSH, message);
        // Both sizes are checked because the copy was taken before setgetSSH() filled the list up:
        // it may hold fewer than six elements, and those added since then stay.
        for (int i = 0; i < backup.size() && i < app->SSH.size(); ++i)
            app->SSH[i] = backup[i];
    }
}

// ---------------------------------------------------------------------------
// Mailbox grid

void wPrefs::listMBoxes()
{
    App *app = App::instance();
    orgMboxes.clear();
    // The rule grid is emptied and its row number dropped before the mailbox rows change;
    // otherwise updateRules() could write old rules into whichever mailbox now has that row.
    m_ruleModel->clear();
    m_rulesRow = -1;
    orgMboxes = app->mailBoxesMM;
    m_mboxModel->load(app->mailBoxesMM);
    if (m_mboxView->widthsHook)
        m_mboxView->widthsHook(m_mboxView->viewport()->width());
}

QList<int> wPrefs::selectedMailboxRows() const
{
    QList<int> rows;
    for (const QModelIndex &i : m_mboxView->selectionModel()->selectedRows())
        rows << i.row();
    // selectedRows() promises no order. After sorting, first() is the topmost row, which
    // ListBoxMMmboxes_SelectionChanged() relies on.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void wPrefs::ListBoxMMmboxes_SelectionChanged()
{
    const QList<int> rows = selectedMailboxRows();
    // Without a selected mailbox there is nothing to show or edit, and m_rulesRow = -1 makes
    // updateRules() return without writing.
    if (rows.isEmpty()) {
        m_ruleView->setEnabled(false);
        m_ruleModel->clear();
        m_rulesRow = -1;
        return;
    }
    const int current = m_mboxView->currentIndex().row();
    // With several mailboxes selected, the rules shown are those of the current row if it is part
    // of the selection, else those of the topmost one. With rows 2, 4 and 7 selected, a current
    // row 4 shows row 4, and a current row 5 shows row 2.
    loadRules(rows.contains(current) ? current : rows.first());
}

void wPrefs::ListBoxMMmboxes_CellAction(int row, int column)
{
    // The rule grid follows the clicked row even when other rows are selected. The click itself is
    // then applied with the selected rows and the two skip settings as they stand on screen, saved
    // or not.
    loadRules(row);
    m_mboxModel->cellAction(row, column, selectedMailboxRows(), m_skipAtt->isChecked(), m_skipInline->isChecked());
    setSaveBtn(true);
}

void wPrefs::cbAutoAddNewMBoxes_ValueChanged()
{
    // Ticking the box loads the mailbox list at once; taking the tick away just enables Save.
    if (m_autoAdd->isChecked()) {
        App *app = App::instance();
        const QString r = app->loadMBoxes();
        if (!r.isEmpty())
            app->showMessage(r, QString());
    }
    setSaveBtn(true);
}

// ---------------------------------------------------------------------------
// Rule grid

void wPrefs::loadRules(qint64 row)
{
    App *app = App::instance();
    m_ruleModel->clear();
    // The row gives the archive tick and the address of the mailbox. The address is needed to find
    // the entry, because the list in App may have another order than the grid.
    const MailboxGridModel::Row r = m_mboxModel->row(int(row));
    // Remembers the mailbox whose rules are on screen; updateRules() writes back to this row.
    m_rulesRow = int(row);
    const int e = prefsui::entryIndex(app->mailBoxesMM, int(row), r.url);
    if (r.archive) {
        m_ruleView->setEnabled(true);
        // A mailbox without an entry gets an empty grid with just the blank rows.
        m_ruleModel->load(e >= 0 ? mbentry::ruleFields(app->mailBoxesMM[e]) : QStringList());
    } else {
        m_ruleView->setEnabled(false);
        // A mailbox that is not archived loses its rules in App's list as soon as it is shown
        // here: the entry is joined again from its own fields alone. Cancel brings the rules back
        // through the copied list.
        if (e >= 0)
            app->mailBoxesMM[e] = mbentry::joinFields(mbentry::ownFields(app->mailBoxesMM[e]));
        m_ruleModel->load({});
    }
    // Repainted because the grid is linked to the live entries, which may just have changed
    // without the model sending a signal.
    m_mboxView->viewport()->update();
}

void wPrefs::updateRules()
{
    App *app = App::instance();
    if (m_rulesRow < 0)
        return;
    // The entry is looked up again for each write instead of keeping an index, which a refresh of
    // the list could make point to another mailbox.
    const int e = prefsui::entryIndex(app->mailBoxesMM, m_rulesRow, m_mboxModel->row(m_rulesRow).url);
    if (e < 0)
        return;
    // All rules of the entry are replaced by those on screen. encode() leaves out rows without
    // text, so the blank rows at the bottom and removed rules do not get into the entry.
    app->mailBoxesMM[e] = mbentry::withRules(app->mailBoxesMM[e], m_ruleModel->encode());
    m_mboxView->viewport()->update();
}

void wPrefs::ListBoxMMrules_CellFocusLost(int row, int column)
{
    // An invalid index has row -1; that happens when the cell is gone by the time its editor
    // closes.
    if (row < 0)
        return;
    // The connectors are adjusted before the rows are encoded, so that the entry gets them along
    // with the edited text.
    m_ruleModel->editEnded(row, column);
    updateRules();
    setSaveBtn(true);
}

bool wPrefs::ListBoxMMrules_KeyDown(int code)
{
    // 8 is Backspace and 127 is Delete. False hands the key back, here and when no row is
    // selected.
    if (code != 8 && code != 127)
        return false;
    const QModelIndexList sel = m_ruleView->selectionModel()->selectedRows();
    if (sel.isEmpty())
        return false;
    QList<int> rows;
    for (const QModelIndex &i : sel)
        rows << i.row();
    m_ruleModel->removeRules(rows);
    // The removal reaches the mailbox entry at once, like any other edit.
    updateRules();
    setSaveBtn(true);
    return true;
}

void wPrefs::connectorPicked(int row, int col, const QString &text)
{
    // Sets the cell without writing to the mailbox entry. The edit opened below does that when it
    // ends, through ListBoxMMrules_CellFocusLost(). The connector columns are 1 and 5, so the next
    // cell is the text in column 2 or 6 and is always within the grid.
    m_ruleModel->setCell(row, col, text);
    const QModelIndex next = m_ruleModel->index(row, col + 1);
    m_ruleView->setCurrentIndex(next);
    m_ruleView->edit(next);
}

bool wPrefs::ruleEditorKey(QWidget *editor, int row, int col, int code, bool shift)
{
    // For Tab the order matters: the typed text goes into the model first, because tab() looks at
    // the rows to set the connectors and choose the next cell. Then the editor is closed, and last
    // the next one is opened.
    if (code == 9) {
        Q_EMIT m_ruleDelegate->commitData(editor);
        const RuleGridModel::Cell next = m_ruleModel->tab(row, col, shift);
        if (next.row == row && next.col == col)
            return true; // Shift+Tab in the first column: the edit goes on
        m_ruleDelegate->finish(editor);
        // Row -1 means that there is no cell to go on to; the edit has then simply ended.
        if (next.row >= 0) {
            const QModelIndex i = m_ruleModel->index(next.row, next.col);
            m_ruleView->setCurrentIndex(i);
            m_ruleView->edit(i);
        }
        return true;
    }
    // Return and Enter end the edit and leave the row selected, so that Backspace or Delete can
    // remove the rule next. True keeps the key from going on to the default button.
    if (code == 13 || code == 3) {
        m_ruleDelegate->finish(editor);
        m_ruleView->setFocus();
        m_ruleView->selectRow(row);
        return true;
    }
    // Any other key goes on to the editor. Save is enabled here, during typing, and not just when
    // the edit ends.
    setSaveBtn(true);
    return false;
}

// ---------------------------------------------------------------------------
// Retention override grid

void wPrefs::TabPanel1_PanelChanged()
{
    // The controls are switched first, since the listing below may take a while or show a message.
    const int tab = m_tabs->currentIndex();
    showTabControls(tab);
    if (tab != Archive)
        return;
    App *app = App::instance();
    // The listing connects as every reader does: a connection test closes
    // the connection behind it.
    if (app->dbConnectionBR->isOpen() || app->connectionSettingsComplete()) {
        listMBoxesArchived();
        // What the opening said while it had no connection is over.
        if (m_brListed && m_infoMySQL5->text() == App::ltErrorMySQL8())
            m_infoMySQL5->clear();
    } else if (!app->MySQL.value(2).isEmpty()) {
        setStatus(m_infoMySQL5, App::ltErrorMySQL8());
    }
}

void wPrefs::listMBoxesArchived()
{
    App *app = App::instance();
    // Sorts App's own list in place, so the overrides also stay in this order for the next save.
    if (!app->mailBoxesBRC.isEmpty())
        std::stable_sort(app->mailBoxesBRC.begin(), app->mailBoxesBRC.end());
    orgMboxesBR.clear();
    m_brModel->clear();
    // Until this listing succeeds the grid holds nothing to save from: an
    // earlier listing's rows are gone, and Save keeps the stored overrides.
    m_brListed = false;
    QStringList names;
    // The grid is made from three sources: the mailboxes selected for archiving, those found in
    // the archive and the stored overrides. The first field of each entry is the name.
    const QString selected = app->getSelectedMBoxes(QString());
    // Splitting an empty text would give one empty part, and with it a mailbox without a name.
    if (!selected.isEmpty())
        for (const QString &entry : selected.split(mbentry::kListSep))
            names << entry.section(mbentry::kFieldSep, 0, 0);
    // Trouble is reported through errMsg. On each early return below m_brListed is still false, so
    // a later save leaves the stored overrides as they are.
    app->MySQLOpen();
    auto fail = [app] {
        if (!app->errMsg.isEmpty())
            app->showMessage(app->errMsg, QString());
        app->errMsg.clear();
    };
    if (!app->errMsg.isEmpty()) {
        fail();
        return;
    }
    // This flag selects which of the two table layouts the statement reads.
    const bool ms = app->MySQL.value(5) == QLatin1String("1");
    auto rows = app->execSQL(prefsui::archivedMailboxesStatement(ms), QStringLiteral("S"));
    if (!rows) {
        fail();
        return;
    }
    QStringList archived;
    // The index is negative when the result has no column of that name; the loop then reads the
    // first column.
    const int col = rows->columnIndex(QStringLiteral("zzmbx"));
    for (qsizetype i = 0; i < rows->rowCount(); ++i)
        archived << rows->text(i, col < 0 ? 0 : col);
    const QList<prefsui::RetentionRow> list = prefsui::retentionRows(names, archived, app->mailBoxesBRC);
    for (const prefsui::RetentionRow &r : list)
        orgMboxesBR << prefsui::retentionOrigin(r);
    m_brModel->load(list);
    // Set after the rows are in the model: from here on savePrefs() rebuilds the overrides from
    // this grid.
    m_brListed = true;
    if (m_brView->widthsHook)
        m_brView->widthsHook(m_brView->viewport()->width());
}

bool wPrefs::keepEditorKey(QWidget *editor, int code)
{
    auto *line = qobject_cast<QLineEdit *>(editor);
    if (!line)
        return false;
    // keepKey() judges the key by the text already in the cell. True swallows the key, and false
    // lets the editor handle it.
    switch (prefsui::keepKey(line->text(), code)) {
    case prefsui::KeepKey::Refuse: return true;
    case prefsui::KeepKey::Accept: setSaveBtn(true); return false;
    case prefsui::KeepKey::CheckThenAccept:
        // The text is put right while the editor is still open, so that the corrected value is
        // what the edit hands to the model.
        line->setText(prefsui::keepCheck(line->text()));
        setSaveBtn(true);
        // Escape (27) is left to the editor's own handling.
        if (code == 27)
            return false;
        // Return, Enter and Tab end the edit here: none of them reaches Save.
        m_brDelegate->finish(editor);
        m_brView->setFocus();
        return true;
    }
    return false;
}

// The values stay in the model until savePrefs() reads them with keepCells(), so unlike a rule
// edit nothing is written to App's list here.
void wPrefs::ListBoxBRrules_CellFocusLost(int, int) { setSaveBtn(true); }
