/*
 * Builds the main window of the mail archive and runs its search. Activation, the Search button,
 * the column switches and a changed limit all lead to Search, which turns the form into a
 * statement, fills and sorts the list and sets lamp and count. app->prevWin carries a code that
 * stops one search, so coming back from another window keeps the list, and m_searching keeps two
 * searches from overlapping. Controls are placed in design coordinates and follow a resize by
 * their locked edges, while two grips shift them by hand.
 */
#include "ui/main/Window1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>

#include <functional>

#include "app/App.h"
#include "app/icons.h"
#include "archive_db/archive_connection.h"
#include "platform/platform.h"
#include "ui/common/screen_fit.h"
#include "ui/main/switch_control.h"

// Reads null once closing has destroyed the window, and instance then builds a new one.
QPointer<Window1> Window1::s_instance;

namespace {

const QColor kBlack(0x00, 0x00, 0x00);
const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kGrey(0x92, 0x92, 0x92);
const QColor kOrange(0xFF, 0x80, 0x00);
const QColor kGreen(0x00, 0xFF, 0x00);
const QColor kRed(0xFF, 0x00, 0x00);

// List column 0 holds the archive id: it sorts as a number.
class IdItem : public QTableWidgetItem
{
public:
    explicit IdItem(const QString &text) : QTableWidgetItem(text) {}
    // The base class compares the texts, which would put 10 before 9. Sorting the table calls this
    // operator.
    bool operator<(const QTableWidgetItem &other) const override
    {
        return search::compareIds(text(), other.text()) < 0;
    }
};

void setTextColour(QWidget *w, const QColor &c)
{
    // Labels draw with WindowText and input widgets with Text, so both roles are set.
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

// The key of a key event as the text the handlers compare by code.
QString keyText(const QKeyEvent *e)
{
    // The arrow keys have no text of their own, so they get fixed codes. Keypad Enter gives 3 and
    // Return gives 13: a handler that means both must test both, as tfMaxResults_KeyDown does.
    switch (e->key()) {
    case Qt::Key_Enter: return QString(QChar(3));
    case Qt::Key_Return: return QString(QChar(13));
    case Qt::Key_Backspace: return QString(QChar(8));
    case Qt::Key_Delete: return QString(QChar(127));
    case Qt::Key_Tab: return QString(QChar(9));
    case Qt::Key_Escape: return QString(QChar(27));
    case Qt::Key_Left: return QString(QChar(28));
    case Qt::Key_Right: return QString(QChar(29));
    case Qt::Key_Up: return QString(QChar(30));
    case Qt::Key_Down: return QString(QChar(31));
    default: return e->text();
    }
}

// Wait cursor and a disabled button for as long as it lives.
class PressGuard
{
public:
    explicit PressGuard(QPushButton *b) : m_button(b)
    {
        platform::setWaitCursor(true);
        // This also stops Return in the search fields, whose handler clicks the button only while
        // it is enabled.
        if (m_button)
            m_button->setEnabled(false);
    }
    ~PressGuard()
    {
        if (m_button)
            m_button->setEnabled(true);
        platform::setWaitCursor(false);
    }
    PressGuard(const PressGuard &) = delete;
    PressGuard &operator=(const PressGuard &) = delete;

private:
    // Reads null if the window is destroyed during the search; the cursor is restored all the
    // same.
    QPointer<QPushButton> m_button;
};

// Runs its action when it goes, however the scope is left.
class AtExit
{
public:
    // f must not be empty, because the destructor calls it without a check.
    explicit AtExit(std::function<void()> f) : m_f(std::move(f)) {}
    ~AtExit() { m_f(); }
    AtExit(const AtExit &) = delete;
    AtExit &operator=(const AtExit &) = delete;

private:
    std::function<void()> m_f;
};

// The hand-over codes at which a search stops (and which it consumes).
bool gateCode(const QString &prevWin)
{
    // Case does not matter, so msg counts as MSG. Any other text, an empty one included, lets the
    // search go on.
    const QString prev = prevWin.toUpper();
    return prev == QLatin1String("EXP") || prev == QLatin1String("MSG") || prev == QLatin1String("W1");
}

bool settingsComplete(const App *app)
{
    // Entries 0 to 4 must be filled. value gives an empty text for an entry that is not there, so
    // a short list counts as incomplete. Entry 5, which chooses the table layout, is not required.
    for (int i = 0; i < 5; ++i)
        if (app->MySQL.value(i).isEmpty())
            return false;
    return true;
}

} // namespace

void Oval::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(m_border, 1));
    p.setBrush(m_fill);
    // Half a pixel of inset keeps the one-pixel outline inside the widget: at 8 by 8 the ellipse
    // runs from 0.5 to 7.5 and is not cut at the edge.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// ---------------------------------------------------------------------------
// The instance

Window1 *Window1::existing() { return s_instance; }

Window1 *Window1::instance()
{
    if (!s_instance) {
        s_instance = new Window1;
        // Has to come before show: it sets mainWinOpen, and without that the activation following
        // show would return early and start no search.
        s_instance->Event_Opening();
        s_instance->show();
    }
    return s_instance;
}

Window1::Window1() : QMainWindow(nullptr)
{
    setObjectName(QStringLiteral("Window1"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(QIcon(brindlecot128x128()));
    _Layout();
    CreateControls();
}

Window1::~Window1() = default;

void Window1::_Layout()
{
    setWindowTitle(App::ltWinTitle());
    // Installed before the height of the bar is asked for further down.
    m_bar = MainMenuBar::instance()->install(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("Window1Content"));
    m_content->setMinimumSize(1500, 1000);
    m_content->setMaximumSize(32000, 32000);
    m_content->resize(kWidth, kHeight);
    m_content->installEventFilter(this);
    // Seeds applyLocks with the design size, so the first resize moves the controls by their
    // difference from the design. Without an entry the first call would take the new size for the
    // old one and move nothing.
    m_lockSize.insert(m_content, QSize(kWidth, kHeight));
    // On a screen smaller than the design the controls scroll.
    setCentralWidget(screenfit::scrolling(m_content, this));
    // A native menu bar takes no room inside the window and adds 0. Otherwise its height is added,
    // so that the content still gets its full design height.
    const int barHeight = menuBar() && !menuBar()->isNativeMenuBar() ? menuBar()->sizeHint().height() : 0;
    screenfit::fit(this, {QSize(kWidth, kHeight + barHeight), QSize(1500, 1000 + barHeight), QSize()}, true, false);
}

void Window1::CreateControls()
{
    // The order is fixed: the first part makes the group box that is the parent of the check box
    // in the second, and setTabChain uses pointers from all three.
    _CreateControls0();
    _CreateControls1();
    _CreateControls2();
    setTabChain();
}

// Takes x and y in content coordinates even for children of the group box, whose origin of 20, 20
// is subtracted: the ID field given as 38, 76 lands at 18, 56 inside the box. The edges are filed
// under the parent, so w must have its parent already. A second call for the same widget would add
// a second lock and make it move twice as far on each resize.
void Window1::place(QWidget *w, int x, int y, int width, int height, int edges)
{
    QWidget *parent = w->parentWidget();
    const QPoint origin = parent == m_groupBox ? QPoint(20, 20) : QPoint(0, 0);
    w->setGeometry(x - origin.x(), y - origin.y(), width, height);
    m_locks[parent].append({w, edges});
}

// Shifts or stretches the children by the change in the parent's size since the last call. Left
// and right together stretch the width, right alone moves the widget, and without right it stays;
// top and bottom work alike. When the content grows from 1500 to 1600, the result list becomes 100
// wider and the version label moves 100 to the right. Starting from the current geometry, not the
// design values, keeps what the user has dragged with the grips.
void Window1::applyLocks(QWidget *parent, QSize newSize)
{
    const QSize old = m_lockSize.value(parent, newSize);
    m_lockSize.insert(parent, newSize);
    const int dw = newSize.width() - old.width();
    const int dh = newSize.height() - old.height();
    if (dw == 0 && dh == 0)
        return;
    for (const Lock &l : m_locks.value(parent)) {
        if (!l.widget)
            continue;
        QRect g = l.widget->geometry();
        if (l.edges & R) {
            if (l.edges & L)
                g.setWidth(g.width() + dw);
            else
                g.moveLeft(g.left() + dw);
        }
        if (l.edges & B) {
            if (l.edges & T)
                g.setHeight(g.height() + dh);
            else
                g.moveTop(g.top() + dh);
        }
        l.widget->setGeometry(g);
    }
}

QLabel *Window1::makeLabel(QWidget *parent, const QString &name, const QString &text)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    setTextColour(l, kBlack);
    // Characters such as < in a caption are then shown as they are and not taken for markup.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

QLineEdit *Window1::makeField(QWidget *parent, const QString &name, int maxChars)
{
    auto *f = new QLineEdit(parent);
    f->setObjectName(name);
    QPalette p = f->palette();
    p.setColor(QPalette::Base, kWhite);
    p.setColor(QPalette::Text, kBlack);
    f->setPalette(p);
    f->setMaxLength(maxChars);
    return f;
}

SwitchControl *Window1::makeSwitch(QWidget *parent, const QString &name)
{
    auto *s = new SwitchControl(parent);
    s->setObjectName(name);
    return s;
}

// Takes a position from the rows table in _CreateControls0, in which 5 does not occur. A position
// outside the array gives null.
SwitchControl *Window1::columnSwitch(int position) const
{
    if (position < 0 || position >= int(m_switch.size()))
        return nullptr;
    return m_switch[size_t(position)];
}

// The search form: group box, labels, fields, Search, the first switches.
void Window1::_CreateControls0()
{
    m_groupBox = new QGroupBox(App::ltFilters(), m_content);
    m_groupBox->setObjectName(QStringLiteral("GroupBox1"));
    place(m_groupBox, 20, 20, 297, 960, L | T | B);
    // Must equal the size placed above, since applyLocks measures the first resize of the box
    // against it.
    m_lockSize.insert(m_groupBox, QSize(297, 960));
    m_groupBox->installEventFilter(this);

    // One search field with its label and its switch. The coordinates are those place expects.
    // position is the column number that Search, showCols and setTabChain share; it goes from 4 to
    // 6 because no switch belongs to 5. label and field are indexes into the pointer arrays, so
    // neither may occur twice.
    struct Row
    {
        int label;
        const char *labelName;
        int lx, ly;
        QString text;
        search::Field field;
        const char *fieldName;
        int fx, fy, maxChars;
        int position;
        const char *switchName;
    };
    const Row rows[] = {
        {1, "Label1", 40, 56, QStringLiteral("ID"), search::FieldID, "tfID", 38, 76, 10, 0, "scID"},
        {2, "Label2", 41, 106, App::ltWinFromEmail(), search::FieldFrom, "tfFromAddress", 38, 126, 100, 1, "scFromAddress"},
        {3, "Label3", 40, 156, App::ltWinToEmail(), search::FieldTo, "tfToAddress", 38, 176, 100, 2, "scToAddress"},
        {21, "Label21", 40, 206, App::ltWinCcEmail(), search::FieldCc, "tfCcAddress", 38, 226, 100, 3, "scCcAddress"},
        {4, "Label4", 40, 284, App::ltWinDate(), search::FieldDate, "tfDate", 38, 304, 25, 4, "scDate"},
        {5, "Label5", 40, 334, App::ltWinSubject(), search::FieldSubject, "tfSubject", 38, 354, 100, 6, "scSubject"},
        {6, "Label6", 40, 384, App::ltWinBody(), search::FieldBody, "tfBody", 38, 404, 100, 7, "scBody"},
        {18, "Label18", 40, 434, App::ltProject(), search::FieldProject, "tfProject", 38, 454, 100, 8, "scProject"},
        {19, "Label19", 40, 484, App::ltKeywords(), search::FieldKeywords, "tfKeywords", 38, 504, 100, 9, "scKeywords"},
        {20, "Label20", 40, 534, App::ltNotes(), search::FieldNote, "tfNote", 38, 554, 100, 10, "scNote"},
        {7, "Label7", 40, 584, App::ltWinAltSubject(), search::FieldAltSubject, "tfAltSubject", 38, 604, 50, 11, "scAltSubject"},
        {8, "Label8", 40, 634, App::ltWinAttachName(), search::FieldAttachName, "tfAttachName", 38, 654, 50, 12, "scAttachName"},
        {9, "Label9", 42, 684, App::ltWinAttachContents(), search::FieldAttachContent, "tfAttachContent", 40, 704, 100, 13, "scAttachContent"},
        {10, "Label10", 42, 734, App::ltWinMailbox(), search::FieldMailbox, "tfMailbox", 40, 754, 300, 14, "scMailbox"},
        {11, "Label11", 42, 784, App::ltWinHeaders(), search::FieldHeaders, "tfHeaders", 40, 804, 100, 15, "scHeaders"},
    };
    for (const Row &r : rows) {
        QLabel *l = makeLabel(m_groupBox, QString::fromLatin1(r.labelName), r.text);
        place(l, r.lx, r.ly, r.label == 2 ? 227 : 228, 20, L | T);
        m_label[size_t(r.label)] = l;
        QLineEdit *f = makeField(m_groupBox, QString::fromLatin1(r.fieldName), r.maxChars);
        place(f, r.fx, r.fy, 200, 22, L | T);
        m_field[size_t(r.field)] = f;
        // Return in a search field searches, as the button would.
        connect(f, &QLineEdit::returnPressed, this, [this] {
            if (m_btnSearch->isEnabled())
                m_btnSearch->click();
        });
        SwitchControl *s = makeSwitch(m_groupBox, QString::fromLatin1(r.switchName));
        place(s, 258, r.fy, 40, 25, L | T);
        m_switch[size_t(r.position)] = s;
        // r refers to the local table, which is gone when the switch is used, so the lambda
        // captures a copy of the number.
        const int position = r.position;
        connect(s, &SwitchControl::action, this, [this, position] { column_Action(position); });
    }

    m_btnSearch = new QPushButton(App::ltSearch(), m_groupBox);
    m_btnSearch->setObjectName(QStringLiteral("btnSearch"));
    m_btnSearch->setDefault(true);
    place(m_btnSearch, 70, 935, 200, 20, L | R | B);
    connect(m_btnSearch, &QPushButton::clicked, this, &Window1::btnSearch_Pressed);
}

// The check box, the result list, the view and its switches, the grips.
void Window1::_CreateControls1()
{
    m_bcc = new QCheckBox(QStringLiteral("bcc"), m_groupBox);
    m_bcc->setObjectName(QStringLiteral("scBccAddress"));
    setTextColour(m_bcc, kBlack);
    place(m_bcc, 38, 252, 67, 20, L | T);
    // The user's change only; the activation's own check starts nothing.
    connect(m_bcc, &QCheckBox::clicked, this, [this] { scBccAddress_ValueChanged(); });

    m_lbEmails = new QTableWidget(0, 11, m_content);
    m_lbEmails->setObjectName(QStringLiteral("lbEmails"));
    m_lbEmails->setHorizontalHeaderLabels(QStringList(11, QString()));
    m_lbEmails->verticalHeader()->hide();
    m_lbEmails->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_lbEmails->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_lbEmails->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_lbEmails->setShowGrid(true);
    m_lbEmails->setWordWrap(false);
    m_lbEmails->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_lbEmails->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_lbEmails->setDragEnabled(false);
    m_lbEmails->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_lbEmails->horizontalHeader()->setMinimumSectionSize(0);
    m_lbEmails->horizontalHeader()->setStretchLastSection(false);
    m_lbEmails->horizontalHeader()->setSectionsClickable(true);
    m_lbEmails->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    place(m_lbEmails, 329, 38, 1152, 472, L | T | R);
    connect(m_lbEmails, &QTableWidget::itemSelectionChanged, this, &Window1::lbEmails_SelectionChanged);
    // lbEmails_ColumnSorted stores the column and returns false, so the sorting is done here. Only
    // a click on the column sorted last turns its order round; another column comes back in the
    // order kept for it. If column 4 was left descending and the list then sorted by column 0, one
    // click on 4 brings descending back and a second makes it ascending.
    connect(m_lbEmails->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        if (!lbEmails_ColumnSorted(column)) {
            // The list sorts itself: a second click on its column reverses it.
            if (m_sortedColumn == column)
                m_sortOrder[column] = m_sortOrder.value(column, Qt::AscendingOrder) == Qt::AscendingOrder
                    ? Qt::DescendingOrder : Qt::AscendingOrder;
            sortList(column);
        }
    });
    m_lbEmails->installEventFilter(this);

    m_lblVersion = new QLabel(m_content);
    m_lblVersion->setObjectName(QStringLiteral("lblVersion"));
    setTextColour(m_lblVersion, kGrey);
    m_lblVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    place(m_lblVersion, 1445, 965, 36, 20, R | B);

    m_hvArea = new QWidget(m_content);
    m_hvArea->setObjectName(QStringLiteral("hvEmailsArea"));
    place(m_hvArea, 673, 522, 808, 401, L | T | R | B);
    createMessageView();

    // The o marks a drag handle: eventFilter passes presses and moves on this label to the
    // lblResizer handlers.
    m_lblResizer = new QLabel(QStringLiteral("o"), m_content);
    m_lblResizer->setObjectName(QStringLiteral("lblResizer"));
    setTextColour(m_lblResizer, kGrey);
    m_lblResizer->setAlignment(Qt::AlignCenter);
    place(m_lblResizer, 329, 508, 1152, 12, L | T | R);
    m_lblResizer->installEventFilter(this);

    m_btnDownloadEmail = new QPushButton(App::ltDownload(), m_content);
    m_btnDownloadEmail->setObjectName(QStringLiteral("btnDownloadEmail"));
    m_btnDownloadEmail->setAutoDefault(false);
    place(m_btnDownloadEmail, 673, 935, 200, 20, L | B);
    connect(m_btnDownloadEmail, &QPushButton::clicked, this, &Window1::btnDownloadEmail_Pressed);

    m_oval = new Oval(m_content);
    m_oval->setObjectName(QStringLiteral("Oval1"));
    place(m_oval, 1476, 15, 8, 8, T | R);

    m_lblResizer1 = new QLabel(QStringLiteral("o"), m_content);
    m_lblResizer1->setObjectName(QStringLiteral("lblResizer1"));
    setTextColour(m_lblResizer1, kGrey);
    m_lblResizer1->setAlignment(Qt::AlignCenter);
    place(m_lblResizer1, 660, 522, 14, 419, L | T | B);
    m_lblResizer1->installEventFilter(this);

    m_label[14] = makeLabel(m_content, QStringLiteral("Label14"), App::ltWinVersionHTML());
    place(m_label[14], 381, 524, 115, 20, L | T);
    m_scEmailVersion = makeSwitch(m_content, QStringLiteral("scEmailVersion"));
    place(m_scEmailVersion, 329, 522, 40, 25, L | T);
    m_label[15] = makeLabel(m_content, QStringLiteral("Label15"), App::ltWinHeadersShow());
    place(m_label[15], 381, 564, 240, 20, L | T);
    m_scEmailHeaders = makeSwitch(m_content, QStringLiteral("scEmailHeaders"));
    place(m_scEmailHeaders, 329, 563, 40, 25, L | T);
    m_label[16] = makeLabel(m_content, QStringLiteral("Label16"), App::ltWinAttachContents());
    place(m_label[16], 381, 606, 240, 20, L | T);
    // The filter hands a mouse press on one of these captions to the matching Label handler.
    for (int i : {14, 15, 16})
        m_label[size_t(i)]->installEventFilter(this);
    connect(m_scEmailVersion, &SwitchControl::action, this, &Window1::scEmailVersion_Action);
    connect(m_scEmailHeaders, &SwitchControl::action, this, &Window1::scEmailHeaders_Action);
}

// The attachment list, its Download button and preview, the status row.
void Window1::_CreateControls2()
{
    m_scEmailAttachtext = makeSwitch(m_content, QStringLiteral("scEmailAttachtext"));
    place(m_scEmailAttachtext, 329, 604, 40, 25, L | T);
    connect(m_scEmailAttachtext, &SwitchControl::action, this, &Window1::scEmailAttachtext_Action);

    m_lbAttachments = new QTableWidget(0, 1, m_content);
    m_lbAttachments->setObjectName(QStringLiteral("lbAttachments"));
    m_lbAttachments->setHorizontalHeaderLabels({QString()});
    m_lbAttachments->verticalHeader()->hide();
    m_lbAttachments->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_lbAttachments->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_lbAttachments->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_lbAttachments->setShowGrid(true);
    m_lbAttachments->setWordWrap(false);
    m_lbAttachments->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_lbAttachments->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_lbAttachments->horizontalHeader()->setSectionsClickable(false);
    place(m_lbAttachments, 327, 641, 334, 140, L | T);
    connect(m_lbAttachments, &QTableWidget::itemSelectionChanged, this, &Window1::lbAttachments_SelectionChanged);
    m_lbAttachments->installEventFilter(this);

    m_btnDownloadAttachment = new QPushButton(App::ltDownload(), m_content);
    m_btnDownloadAttachment->setObjectName(QStringLiteral("btnDownloadAttachment"));
    m_btnDownloadAttachment->setAutoDefault(false);
    place(m_btnDownloadAttachment, 329, 935, 200, 20, L | B);
    connect(m_btnDownloadAttachment, &QPushButton::clicked, this, &Window1::btnDownloadAttachment_Pressed);

    m_lblFound = makeLabel(m_content, QStringLiteral("lblFound"), App::ltWinFoundResults());
    place(m_lblFound, 1005, 967, 136, 20, L | B);

    m_tfMaxResults = makeField(m_content, QStringLiteral("tfMaxResults"), 6);
    m_tfMaxResults->setText(search::kDefaultLimit);
    place(m_tfMaxResults, 908, 965, 85, 22, L | B);
    // eventFilter needs to see the field lose the focus and its key presses, both of which can
    // start a search.
    m_tfMaxResults->installEventFilter(this);

    m_label[12] = makeLabel(m_content, QStringLiteral("Label12"), App::ltWinMaxResults());
    m_label[12]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    place(m_label[12], 660, 967, 236, 20, L | B);

    m_imageViewer = new QLabel(m_content);
    m_imageViewer->setObjectName(QStringLiteral("ImageViewer1"));
    m_imageViewer->setAlignment(Qt::AlignCenter);
    place(m_imageViewer, 324, 783, 340, 140, L | T | B);
}

void Window1::setTabChain()
{
    // Row by row: field, switch; the check box after the copy row.
    QList<QWidget *> chain;
    // Runs in parallel with positions: entry i here names the field, entry i there the switch
    // beside it. Both need 15 entries in the same order, so a new search row has to be added to
    // each.
    const search::Field order[] = {search::FieldID, search::FieldFrom, search::FieldTo, search::FieldCc,
                                   search::FieldDate, search::FieldSubject, search::FieldBody,
                                   search::FieldProject, search::FieldKeywords, search::FieldNote,
                                   search::FieldAltSubject, search::FieldAttachName,
                                   search::FieldAttachContent, search::FieldMailbox, search::FieldHeaders};
    const int positions[] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 15; ++i) {
        chain << m_field[size_t(order[i])] << m_switch[size_t(positions[i])];
        if (order[i] == search::FieldCc)
            chain << m_bcc;
    }
    chain << m_btnSearch << m_lbEmails << m_hvArea << m_btnDownloadEmail << m_scEmailVersion
          << m_scEmailHeaders << m_scEmailAttachtext << m_lbAttachments << m_btnDownloadAttachment
          << m_tfMaxResults;
    // Each call links only one pair, so the pairs are set from the front of the chain to its end.
    for (int i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// ---------------------------------------------------------------------------
// Window events

void Window1::Event_Opening()
{
    App *app = App::instance();
    m_lblVersion->setText(QStringLiteral("v") + (app ? app->shortVersion() : QString()));
    for (QLabel *grip : {m_lblResizer, m_lblResizer1}) {
        QFont f = grip->font();
        f.setPointSize(9);
        grip->setFont(f);
    }
    // Brings back the columns shown last: a switch is on when its entry is 1, and a missing entry
    // leaves it off. Search writes the list anew each time it sets up the columns.
    const QStringList show = app ? app->showCols : QStringList();
    for (int p : search::kSwitchPositions)
        m_switch[size_t(p)]->setState(show.value(p) == QLatin1String("1"));
    m_lbEmails->verticalHeader()->setDefaultSectionSize(20);
    m_lbAttachments->setRowCount(0);
    m_lbAttachments->setHorizontalHeaderLabels({App::ltWinAttachments()});
    m_lbAttachments->verticalHeader()->setDefaultSectionSize(20);
    m_btnDownloadAttachment->setEnabled(false);
    m_btnDownloadEmail->setEnabled(false);
    if (app)
        app->mainWinOpen = true;
}

// Runs each time the window comes to the front. Outside the case of our own notice it opens the
// connection and calls Search, which decides by prevWin whether the list is rebuilt.
void Window1::Event_Activated()
{
    App *app = App::instance();
    if (!app || app->appStarting || !app->mainWinOpen)
        return;
    app->setFileMenus();
    setWindowTitle(App::ltWinTitle());
    // In the MailSteward layout the box is ticked and then locked, so bcc cannot be switched off
    // there. In the other layout a box the user has cleared is ticked again at each activation.
    m_bcc->setChecked(true);
    m_bcc->setEnabled(!mailStewardLayout());
    // m_noticeOpen covers an activation that arrives while the notice is still up, the timer one
    // that arrives after showError has returned. An activation 200 ms after the notice closed is
    // skipped, one after 2 seconds connects again. Invalidating the timer lets it count only once.
    if (m_noticeOpen || (m_noticeClosed.isValid() && m_noticeClosed.elapsed() < 1500)) {
        // Back from our own notice: trying again would show it again, and
        // so on without end. The code the notice (and our deactivation in
        // front of it) left would have stopped only this activation's
        // search; left standing, it would swallow the user's next one.
        m_noticeClosed.invalidate();
        if (gateCode(app->prevWin))
            app->prevWin.clear();
    } else {
        openConnection();
    }
    posFoundInfo();
    platform::setWaitCursor(false);
}

void Window1::Event_Deactivated()
{
    // With this code a switch to another window and back still reopens the connection, but Search
    // stops at its gate and the list stays as it was.
    if (App *app = App::instance())
        app->prevWin = QStringLiteral("W1");
}

void Window1::Event_Closing()
{
    if (QAction *a = FileOpenFile())
        a->setEnabled(false);
    if (QAction *a = FileOpenFolder())
        a->setEnabled(false);
    // From here on Event_Activated returns early, even if an activation still arrives before the
    // window is deleted.
    if (App *app = App::instance())
        app->mainWinOpen = false;
}

void Window1::Event_Resized() { posFoundInfo(); }

bool Window1::event(QEvent *e)
{
    if (e->type() == QEvent::WindowActivate)
        Event_Activated();
    else if (e->type() == QEvent::WindowDeactivate)
        Event_Deactivated();
    return QMainWindow::event(e);
}

void Window1::closeEvent(QCloseEvent *e)
{
    Event_Closing();
    // Accepting closes the window, and WA_DeleteOnClose then destroys it; this is the case that
    // the guarded pointers in Search and showError test for.
    e->accept();
}

// Turns events of the watched children into calls of the named handlers. True from a handler
// swallows the event, false lets the widget treat it as usual. The resize of the content and of
// the group box is where applyLocks gets its new sizes.
bool Window1::eventFilter(QObject *watched, QEvent *e)
{
    if (e->type() == QEvent::Resize && (watched == m_content || watched == m_groupBox)) {
        auto *w = static_cast<QWidget *>(watched);
        applyLocks(w, static_cast<QResizeEvent *>(e)->size());
        if (watched == m_content)
            Event_Resized();
        return false;
    }
    if (watched == m_lblResizer || watched == m_lblResizer1) {
        const bool vertical = watched == m_lblResizer;
        if (e->type() == QEvent::Enter) {
            vertical ? lblResizer_MouseEnter() : lblResizer1_MouseEnter();
        } else if (e->type() == QEvent::MouseButtonPress) {
            auto *m = static_cast<QMouseEvent *>(e);
            const QPoint p = m->position().toPoint();
            return vertical ? lblResizer_MouseDown(p.x(), p.y()) : lblResizer1_MouseDown(p.x(), p.y());
        } else if (e->type() == QEvent::MouseMove) {
            auto *m = static_cast<QMouseEvent *>(e);
            if (m->buttons() & Qt::LeftButton) {
                const QPoint p = m->position().toPoint();
                vertical ? lblResizer_MouseDrag(p.x(), p.y()) : lblResizer1_MouseDrag(p.x(), p.y());
                return true;
            }
        }
        return false;
    }
    if (watched == m_tfMaxResults) {
        // Another window coming to the front takes the focus from the
        // window, not from the field: coming back leaves the list as it was.
        if (e->type() == QEvent::FocusOut
            && static_cast<QFocusEvent *>(e)->reason() != Qt::ActiveWindowFocusReason)
            tfMaxResults_FocusLost();
        else if (e->type() == QEvent::KeyPress)
            return tfMaxResults_KeyDown(keyText(static_cast<QKeyEvent *>(e)));
        return false;
    }
    if (e->type() == QEvent::KeyPress && watched == m_lbEmails)
        return lbEmails_KeyDown(keyText(static_cast<QKeyEvent *>(e)));
    if (e->type() == QEvent::KeyPress && watched == m_lbAttachments)
        return lbAttachments_KeyDown(keyText(static_cast<QKeyEvent *>(e)));
    if (e->type() == QEvent::MouseButtonPress) {
        const QPoint p = static_cast<QMouseEvent *>(e)->position().toPoint();
        if (watched == m_label[14])
            return Label14_MouseDown(p.x(), p.y());
        if (watched == m_label[15])
            return Label15_MouseDown(p.x(), p.y());
        if (watched == m_label[16])
            return Label16_MouseDown(p.x(), p.y());
    }
    return QMainWindow::eventFilter(watched, e);
}

// ---------------------------------------------------------------------------
// Connection and lamp

bool Window1::mailStewardLayout() const
{
    // The text 1 in entry 5 means MailSteward tables. Another text, a missing entry or no
    // application means the other layout.
    const App *app = App::instance();
    return app && app->MySQL.value(5).compare(QLatin1String("1"), Qt::CaseInsensitive) == 0;
}

void Window1::setLamp(const QColor &c)
{
    m_oval->setBorderColor(c);
    m_oval->setFillColor(c);
}

// Green needs a connection object that reports itself connected; a missing object shows red, as a
// lost connection does.
void Window1::checkConnection()
{
    App *app = App::instance();
    if (!app || !app->dbConnectionBR)
        setLamp(kRed);
    else
        setLamp(app->dbConnectionBR->isConnected() ? kGreen : kRed);
}

void Window1::openConnection()
{
    App *app = App::instance();
    // Incomplete settings end this before the lamp changes, so neither a connection nor a search
    // is tried.
    if (!app || !settingsComplete(app))
        return;
    setLamp(kOrange);
    app->MySQLOpen();
    checkConnection();
    // After an error the search still runs once the notice is closed. Only when the window went
    // away meanwhile does showError return false, and then no member may be touched.
    if (!app->errMsg.isEmpty() && !showError())
        return;
    Search();
}

// ---------------------------------------------------------------------------
// The search

search::SearchForm Window1::readForm() const
{
    search::SearchForm f;
    // The values of search::Field serve as indexes, so each one below FieldCount needs its row in
    // _CreateControls0; the pointers are used without a check.
    for (int i = 0; i < search::FieldCount; ++i)
        f.text[size_t(i)] = m_field[size_t(i)]->text();
    f.bcc = m_bcc->isChecked();
    return f;
}

// Rebuilds the list from the form, the limit and the switches. Nothing changes when there is no
// application, when a search is already running, or when the gate stops it, apart from the code
// being used up. Past the gate the old rows go before the query, so a statement that does not run
// leaves an empty list.
void Window1::Search()
{
    App *app = App::instance();
    // A search that starts while one runs (during the connection's wait
    // for the tunnel, say) would interleave its rows with the first's.
    if (!app || m_searching)
        return;
    // 1. The hand-over gate.
    if (gateCode(app->prevWin)) {
        // Clearing the code makes it count once: after W1 the first call returns here and the next
        // one searches.
        app->prevWin.clear();
        return;
    }
    QPointer<Window1> self(this);
    // Set only after the gate, because the returns above do not clear it; from here on the AtExit
    // object does so on each way out.
    m_searching = true;
    // The window may go while the connection lets the event loop run.
    AtExit running([self] {
        if (self)
            self->m_searching = false;
    });

    // 2. View reset.
    m_btnDownloadEmail->setEnabled(false);
    m_btnDownloadAttachment->setEnabled(false);
    for (SwitchControl *s : {m_scEmailVersion, m_scEmailHeaders, m_scEmailAttachtext}) {
        s->setState(false);
        s->setEnabled(false);
    }
    blankMessageView();
    m_lbAttachments->setRowCount(0);
    m_lbAttachments->setHorizontalHeaderLabels({App::ltWinAttachments()});

    // 3. Limit.
    if (search::needsDefaultLimit(m_tfMaxResults->text()))
        m_tfMaxResults->setText(search::kDefaultLimit);
    // The limit is stored as well as used: tfMaxResults_FocusLost compares the field with it to
    // see whether the user changed the number.
    maxResults = search::wholeLimit(m_tfMaxResults->text());

    // 4 to 6. Statement, filter and assembly.
    const bool ms = mailStewardLayout();
    // Texts as the archive's columns keep them (MailSteward tables may be 3-byte utf8).
    search::SearchForm form = readForm();
    // hold is called only for a MailSteward archive that is searched by the form, since with
    // handed-over ids the form is not used. When it gives false, the columns are still set up but
    // no statement runs.
    const bool open = !ms || !app->importedIDs.isEmpty() || m_archiveColumns.hold(*app, form);
    if (!self)
        return;
    // Handed-over ids take the place of the form: as long as importedIDs is filled, what stands in
    // the fields plays no part.
    const search::Clauses clauses = app->importedIDs.isEmpty() ? search::buildCriteria(form, ms)
                                                               : search::idFilter(app->importedIDs, ms);
    const search::Statement st =
        search::assemble(ms ? app->dbQueryMSList : app->dbQueryBRList, ms, clauses, maxResults);

    // 7. Columns.
    std::array<bool, 16> on{};
    for (int p : search::kSwitchPositions)
        on[size_t(p)] = m_switch[size_t(p)]->state();
    // Indexed by switch position, in the same order as the rows table. Entry 5 stays empty because
    // no switch belongs to it.
    std::array<QString, 16> heading = {QStringLiteral("ID"), App::ltWinFromEmail(), App::ltWinToEmail(),
                                       App::ltWinCcEmail(), App::ltWinDate(), QString(), App::ltWinSubject(),
                                       App::ltWinBody(), App::ltProject(), App::ltKeywords(), App::ltNotes(),
                                       App::ltWinAltSubject(), App::ltWinAttachName(),
                                       App::ltWinAttachContents(), App::ltWinMailbox(), App::ltWinHeaders()};
    search::ColumnSetup cols = search::columnSetup(on, heading);
    // Stored before the query, because mapRows reads it below and the next window sets its
    // switches from it.
    app->showCols = cols.showCols;
    m_lbEmails->clearSelection();
    // The rows go before the column count changes, so no old cell ends up under a new heading.
    m_lbEmails->setRowCount(0);
    m_lbEmails->setColumnCount(int(cols.headings.size()));
    m_lbEmails->setHorizontalHeaderLabels(cols.headings);
    // Takes widths separated by commas. Surplus entries are ignored and columns without an entry
    // keep their width: two widths on a list of three columns leave the third alone.
    auto setWidths = [this](const QString &text) {
        const QStringList w = text.split(QLatin1Char(','));
        for (int c = 0; c < m_lbEmails->columnCount() && c < w.size(); ++c)
            m_lbEmails->horizontalHeader()->resizeSection(c, int(search::leadingNumber(w[c])));
    };
    // Applied before the query so that the list has its columns even if no rows come, and once
    // more after mapRows has had the widths.
    setWidths(search::widthText(cols.widths));

    // 8. Query.
    setLamp(kOrange);
    qint64 found = 0, total = 0;
    // Null means that no statement gave a result, because open is false or execSQL returned none.
    // A result without rows is not null and counts as a search that found nothing.
    std::unique_ptr<RowSet> rows = open ? app->execSQL(st.text, QStringLiteral("S"), st.values) : nullptr;
    if (!self)
        return;
    checkConnection();

    // 9. Rows, widths, sort and count.
    if (rows) {
        const QList<QStringList> cells = search::mapRows(*rows, app->showCols, cols.widths);
        found = cells.size();
        m_lbEmails->setRowCount(int(cells.size()));
        for (int r = 0; r < cells.size(); ++r) {
            const QStringList &row = cells[r];
            for (int c = 0; c < row.size() && c < m_lbEmails->columnCount(); ++c) {
                // Only column 0 gets the item that compares by number; the other columns sort as
                // text.
                QTableWidgetItem *item = c == 0 ? new IdItem(row[c]) : new QTableWidgetItem(row[c]);
                item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
                m_lbEmails->setItem(r, c, item);
            }
        }
        setWidths(search::widthText(cols.widths));
        // A column index left from a wider list sorts by the ID column.
        if (sortcol < 0 || sortcol >= m_lbEmails->columnCount()) {
            // A negative index also puts the ID column back to ascending, while one that is too
            // large keeps the order last used for it. With 5 columns and sortcol at 7 the list is
            // sorted by column 0 in its stored order.
            if (sortcol < 0)
                m_sortOrder[0] = Qt::AscendingOrder;
            sortcol = 0;
        }
        sortList(int(sortcol));

        const QString count = ms ? app->dbQueryMSCount : app->dbQueryBRCount;
        // Run as stored, without the clauses of this search. If it gives no result, total stays 0
        // and the rows found are still shown.
        if (std::unique_ptr<RowSet> c = app->execSQL(count, QStringLiteral("S"))) {
            for (qsizetype r = 0; r < c->rowCount(); ++r)
                total = c->value(r, QStringLiteral("zzcount")).toLongLong();
        }
        if (!self)
            return;
    }

    // 10. Found count. A statement that did not run says so rather than
    // showing an empty archive.
    m_lblFound->setText(rows ? App::foundResultsText(found, total) : App::ltWinNotSearched());

    // 11. The hand-over ids are shown once.
    app->importedIDs.clear();

    // 12. The error text. The code the notice leaves is its own: no
    // window waits to be searched after it, and the user's next search,
    // switch or limit must not stop at the gate.
    if (!app->errMsg.isEmpty() && showError() && gateCode(app->prevWin))
        app->prevWin.clear();
}

// Shows app->errMsg and tells the caller whether the window is still there; after false no member
// may be used. The flag and the timer set here are what Event_Activated reads to tell a return
// from this notice from any other.
bool Window1::showError()
{
    App *app = App::instance();
    QPointer<Window1> self(this);
    const QString text = app->errMsg;
    m_noticeOpen = true;
    app->showMessage(text, QString());
    // Comes before the check on self, so that the text does not stay behind when the window has
    // been destroyed.
    app->errMsg.clear();
    if (!self)
        return false;
    m_noticeOpen = false;
    m_noticeClosed.start();
    return true;
}

// Uses the order kept for the column, ascending if there is none, and records the column so that
// the next click on its header is known as a repeat. An index outside the list does nothing.
void Window1::sortList(int column)
{
    if (column < 0 || column >= m_lbEmails->columnCount())
        return;
    const Qt::SortOrder order = m_sortOrder.value(column, Qt::AscendingOrder);
    m_lbEmails->sortItems(column, order);
    m_lbEmails->horizontalHeader()->setSortIndicatorShown(true);
    m_lbEmails->horizontalHeader()->setSortIndicator(column, order);
    m_sortedColumn = column;
}

// False means that result was not set, which is so for each column but 0. A missing cell counts as
// an empty id.
bool Window1::lbEmails_RowComparison(int row1, int row2, int column, qint64 &result)
{
    if (column != 0)
        return false;
    const QTableWidgetItem *a = m_lbEmails->item(row1, 0);
    const QTableWidgetItem *b = m_lbEmails->item(row2, 0);
    result = search::compareIds(a ? a->text() : QString(), b ? b->text() : QString());
    return true;
}

bool Window1::lbEmails_ColumnSorted(int column)
{
    // Kept for the next Search, which sorts its new rows by this column. The false sends the click
    // handler on to sort the present ones.
    sortcol = column;
    return false;
}

// ---------------------------------------------------------------------------
// Triggers

void Window1::btnSearch_Pressed()
{
    // The button and the cursor come back however the search ends.
    PressGuard guard(m_btnSearch);
    Search();
}

// The position is not needed, because Search reads the state of the switches itself. A switch
// therefore runs the whole search again instead of only hiding a column.
void Window1::column_Action(int) { Search(); }

void Window1::tfMaxResults_FocusLost()
{
    if (search::needsDefaultLimit(m_tfMaxResults->text()))
        m_tfMaxResults->setText(search::kDefaultLimit);
    // Compared with the limit of the last search, so passing through the field starts nothing.
    // After a search with 500, leaving the field at 500 does nothing and leaving it at 200
    // searches.
    if (search::leadingNumber(m_tfMaxResults->text()) != double(maxResults))
        Search();
}

bool Window1::tfMaxResults_KeyDown(const QString &key)
{
    const ushort code = key.isEmpty() ? 0 : key.at(0).unicode();
    if (code == 3 || code == 13) {
        if (search::needsDefaultLimit(m_tfMaxResults->text()))
            m_tfMaxResults->setText(search::kDefaultLimit);
        // Once that search has stored the limit in maxResults, leaving the field finds no
        // difference and starts no second one.
        if (m_btnSearch->isEnabled())
            m_btnSearch->click();
    }
    // The field still gets the key, Enter and Return included.
    return false;
}

// ---------------------------------------------------------------------------
// Splitters and the status row

void Window1::lblResizer_MouseEnter() { setCursor(Qt::SizeVerCursor); }

bool Window1::lblResizer_MouseDown(int, int y)
{
    setCursor(Qt::SizeVerCursor);
    // The point within the grip at which it was taken; the drag measures its steps from here.
    ResizeY = y;
    return true;
}

// y is relative to the grip, which moves along by d, so the pointer is over the same spot again
// after each step and ResizeY stays as it is. Taken at 5 and dragged to 12, d is 7, and the list
// becomes 7 higher.
void Window1::lblResizer_MouseDrag(int, int y)
{
    setCursor(Qt::SizeVerCursor);
    const int d = int(y - ResizeY);
    // Only the side that would shrink is held to its limit: dragging up needs a list higher than
    // 400, dragging down a view higher than 400. The heights tested are those before the step.
    if (!((m_lbEmails->height() > 400 || d > 0) && (m_hvArea->height() > 400 || d < 0)))
        return;
    auto grow = [](QWidget *w, int dh) { w->resize(w->width(), w->height() + dh); };
    auto down = [](QWidget *w, int dy) { w->move(w->x(), w->y() + dy); };
    grow(m_lbEmails, d);
    down(m_lblResizer, d);
    // Moving the view by d and taking d off its height keeps its lower edge in place: from 522
    // with height 401, a d of -10 gives 512 with height 411, and both end at 923.
    down(m_hvArea, d);
    grow(m_hvArea, -d);
    for (QWidget *w : {static_cast<QWidget *>(m_scEmailVersion), static_cast<QWidget *>(m_label[14]),
                       static_cast<QWidget *>(m_scEmailHeaders), static_cast<QWidget *>(m_label[15]),
                       static_cast<QWidget *>(m_scEmailAttachtext), static_cast<QWidget *>(m_label[16]),
                       static_cast<QWidget *>(m_lbAttachments), static_cast<QWidget *>(m_imageViewer)})
        down(w, d);
    // The attachment list moves down at its full height, so the preview below it gives up the room
    // and keeps its lower edge.
    grow(m_imageViewer, -d);
}

void Window1::lblResizer1_MouseEnter() { setCursor(Qt::SizeHorCursor); }

bool Window1::lblResizer1_MouseDown(int x, int)
{
    setCursor(Qt::SizeHorCursor);
    ResizeX = x;
    return true;
}

// The same scheme sideways, with 293 and 600 as the widths below which the attachment list and the
// view stop shrinking. From the design places a d of 20 takes the list from 334 to 354 wide and
// the view from 673 to 693 with its width going from 808 to 788, so its right edge stays at 1481.
// The Download button moves with the left edge of the view.
void Window1::lblResizer1_MouseDrag(int x, int)
{
    setCursor(Qt::SizeHorCursor);
    const int d = int(x - ResizeX);
    if (!((m_lbAttachments->width() > 293 || d > 0) && (m_hvArea->width() > 600 || d < 0)))
        return;
    m_lbAttachments->resize(m_lbAttachments->width() + d, m_lbAttachments->height());
    m_imageViewer->resize(m_imageViewer->width() + d, m_imageViewer->height());
    m_lblResizer1->move(m_lblResizer1->x() + d, m_lblResizer1->y());
    m_hvArea->move(m_hvArea->x() + d, m_hvArea->y());
    m_hvArea->resize(m_hvArea->width() - d, m_hvArea->height());
    m_btnDownloadEmail->move(m_btnDownloadEmail->x() + d, m_btnDownloadEmail->y());
}

void Window1::posFoundInfo()
{
    const int W = m_content->width();
    const int G = m_groupBox->width();
    const int A = m_lbAttachments->width();
    // Centres the status row in the room that the group box and the attachment list leave. 481 is
    // the length of the row: the count starts 345 from its left and is 136 wide. With W at 1500, G
    // at 297 and A at 334, 388 is left over, half of it is 194, and the row starts at 825, which
    // puts the limit field at 1073 and the count at 1170. Only x is set here; the bottom lock
    // looks after y.
    const int left = int(G + A + (W - G - A - 481) / 2.0);
    m_label[12]->move(left, m_label[12]->y());
    m_tfMaxResults->move(left + 248, m_tfMaxResults->y());
    m_lblFound->move(left + 345, m_lblFound->y());
}
