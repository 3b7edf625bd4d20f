/*
 * Builds the import window, fills it from the archive and turns presses of its first button into
 * an import run. instance() hands out one window at a time and runs the opening code on a new one,
 * which needs the archive connection before it can list the projects. The files to import wait in
 * the App object's impeml; the run itself is App::importEmail, and errors come back as text in
 * errMsg, which is shown here and then cleared. After a finished run the same button closes the
 * window and starts a search in the main window.
 */
#include "import/wImport.h"

#include "app/App.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

// A QPointer turns null by itself when the window is deleted, so existing() can test it without a
// destructor having to reset it.
QPointer<wImport> wImport::s_instance;
wImport::SearchRequest wImport::s_search;

namespace {

// The fields share one right edge: 20 + 405, 225 + 200 and 309 + 116 all give 425, which leaves a
// margin of 20 in this width. A new width means moving all three.
constexpr int kWidth = 445;
constexpr int kHeight = 340;

// Sets black text for every state of the widget, disabled included, because setColor without a
// colour group covers them all. A null base leaves the background as the palette had it, which is
// what the labels use.
void setColours(QWidget *w, QPalette::ColorRole textRole, const QColor *base)
{
    QPalette p = w->palette();
    p.setColor(textRole, QColor(0x00, 0x00, 0x00));
    if (base)
        p.setColor(QPalette::Base, *base);
    w->setPalette(p);
}

} // namespace

// ---------------------------------------------------------------------------
// The single instance

wImport::wImport() : ToolWindow(QStringLiteral("wImport"))
{
    _Layout();
    CreateControls();
}

// A closed window stays in s_instance until it is deleted; it no longer counts.
wImport *wImport::existing() { return (s_instance && !s_instance->closed()) ? s_instance.data() : nullptr; }

// s_instance is set before the opening code runs, so a call that arrives while an error message is
// showing there gets this window instead of building a second one. A window that is still open is
// returned as it is, without a new opening run.
wImport *wImport::instance()
{
    if (wImport *w = existing())
        return w;
    auto *w = new wImport;
    s_instance = w;
    w->Event_Opening();
    return w;
}

void wImport::setMainWindowSearch(SearchRequest search) { s_search = std::move(search); }

void wImport::showModal()
{
    execStaggered(instance());
}

// ---------------------------------------------------------------------------
// Building

void wImport::_Layout()
{
    setWindowTitle(QStringLiteral("Quorvanta Pro"));
    setUpFrame(Qt::WindowMinimizeButtonHint, kWidth, kHeight);
}

void wImport::CreateControls() { _CreateControls0(); }

void wImport::_CreateControls0()
{
    const QColor white(0xFF, 0xFF, 0xFF);

    // The object name is the key by which the accessors find the control again. With multi the
    // text wraps inside its rectangle; no label takes focus or mouse selection.
    auto label = [&](const char *name, const QString &text, int x, int y, int w, int h, Qt::Alignment align,
                     bool multi) {
        auto *l = new QLabel(text, m_content);
        l->setObjectName(QLatin1String(name));
        setColours(l, QPalette::WindowText, nullptr);
        l->setGeometry(x, y, w, h);
        l->setAlignment(align);
        l->setWordWrap(multi);
        l->setTextInteractionFlags(Qt::NoTextInteraction);
        l->setFocusPolicy(Qt::NoFocus);
        return l;
    };
    // Read-only but still focusable, so both count fields can have a place in the tab order. The
    // last attribute turns off the macOS focus ring.
    auto countField = [&](const char *name, int x, int y) {
        auto *f = new QLineEdit(m_content);
        f->setObjectName(QLatin1String(name));
        setColours(f, QPalette::Text, &white);
        f->setGeometry(x, y, 116, 22);
        f->setReadOnly(true);
        f->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        f->setAttribute(Qt::WA_MacShowFocusRect, false);
        return f;
    };

    // 1 StaticText1: caption of the note.
    label("StaticText1", App::ltNotes(), 21, 185, 167, 18, Qt::AlignLeft | Qt::AlignTop, true);

    // 2 PushButton1: Start, later Done; 3 PushButton2: Cancel.
    QPushButton *start = addStartCancel(App::ltImportStart(), 300);
    QPushButton *cancel = PushButton2();
    // One connection serves both captions of the button: the handler asks runDone() whether the
    // press means Start or Done.
    connect(start, &QPushButton::clicked, this, [this] { PushButton1_Pressed(); });

    // 4 Label1, 5 Label3: captions of the project and the keywords.
    label("Label1", App::ltProject(), 96, 98, 117, 20, Qt::AlignRight | Qt::AlignVCenter, false);
    label("Label3", App::ltKeywords(), 21, 130, 167, 18, Qt::AlignLeft | Qt::AlignTop, true);

    // 6 Canvas1: the program icon.
    addIcon();

    // 7 cbProject: a project from the list or a new one typed.
    auto *project = new QComboBox(m_content);
    project->setObjectName(QStringLiteral("cbProject"));
    project->setEditable(true);
    // An editable combo box completes typed text from its list by default; without the completer a
    // new project name that begins like an existing one stays as typed.
    project->setCompleter(nullptr);
    // Enter would otherwise add the typed text to the list.
    project->setInsertPolicy(QComboBox::NoInsert);
    project->setGeometry(225, 98, 200, 20);

    // 8 tfKeywords.
    auto *keywords = new QLineEdit(m_content);
    keywords->setObjectName(QStringLiteral("tfKeywords"));
    setColours(keywords, QPalette::Text, &white);
    keywords->setGeometry(20, 151, 405, 22);

    // 9 taNote: plain text, Tab moves the focus on.
    auto *note = new QPlainTextEdit(m_content);
    note->setObjectName(QStringLiteral("taNote"));
    setColours(note, QPalette::Text, &white);
    note->setGeometry(20, 206, 405, 68);
    note->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    note->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    note->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    note->setTabChangesFocus(true);

    // 10 Label4, 11 TextField1: files to import.
    label("Label4", App::ltImportToProcess(), 96, 23, 201, 20, Qt::AlignRight | Qt::AlignVCenter, false);
    auto *toImport = countField("TextField1", 309, 20);

    // 12 Label5, 13 TextField2: progress.
    label("Label5", App::ltImportProcessed(), 96, 58, 201, 20, Qt::AlignRight | Qt::AlignVCenter, false);
    auto *progress = countField("TextField2", 309, 55);

    // Tab order by tab index: count, project, keywords, note, Cancel, Start, progress.
    QWidget::setTabOrder(toImport, project);
    // Each call puts its second widget right after its first, so the chain has to be built from
    // front to back. Without it Tab would follow the order of creation, with the buttons ahead of
    // the project.
    QWidget::setTabOrder(project, keywords);
    QWidget::setTabOrder(keywords, note);
    QWidget::setTabOrder(note, cancel);
    QWidget::setTabOrder(cancel, start);
    QWidget::setTabOrder(start, progress);
}

// ---------------------------------------------------------------------------
// Accessors

QLabel *wImport::StaticText1() const { return findChild<QLabel *>(QStringLiteral("StaticText1")); }
// These lookups go by object name, so a name changed in _CreateControls0 alone still compiles and
// gives a null pointer here at run time.
QLabel *wImport::Label1() const { return findChild<QLabel *>(QStringLiteral("Label1")); }
QLabel *wImport::Label3() const { return findChild<QLabel *>(QStringLiteral("Label3")); }
QComboBox *wImport::cbProject() const { return findChild<QComboBox *>(QStringLiteral("cbProject")); }
QLineEdit *wImport::tfKeywords() const { return findChild<QLineEdit *>(QStringLiteral("tfKeywords")); }
QPlainTextEdit *wImport::taNote() const { return findChild<QPlainTextEdit *>(QStringLiteral("taNote")); }
QLabel *wImport::Label4() const { return findChild<QLabel *>(QStringLiteral("Label4")); }
QLineEdit *wImport::TextField1() const { return findChild<QLineEdit *>(QStringLiteral("TextField1")); }
QLabel *wImport::Label5() const { return findChild<QLabel *>(QStringLiteral("Label5")); }
QLineEdit *wImport::TextField2() const { return findChild<QLineEdit *>(QStringLiteral("TextField2")); }

// ---------------------------------------------------------------------------
// Behaviour

void wImport::Event_Opening()
{
    App *app = theApp();
    fileItemsOff();
    PushButton1()->setText(App::ltImportStart());
    PushButton2()->setVisible(true);

    app->MySQLOpen();
    // MySQLOpen reports failure only through errMsg here. The window then still opens, but its
    // project list and file count stay unfilled.
    if (!app->errMsg.isEmpty()) {
        app->showMessage(app->errMsg, QString());
        app->errMsg.clear();
    } else {
        // The size is tested first, so a settings list of five elements or fewer gives false
        // instead of reading past its end.
        const bool ms = app->MySQL.size() > 5
                        && app->MySQL.at(5).compare(QLatin1String("1"), Qt::CaseInsensitive) == 0;
        const QString statement = App::projectListStatement(ms);
        std::unique_ptr<RowSet> rows = app->execSQL(statement, QStringLiteral("S"));
        cbProject()->clear();
        if (rows)
            for (qsizetype i = 0; i < rows->rowCount(); ++i)
                cbProject()->addItem(rows->text(i, QStringLiteral("category")));
        // Adding the first item to an empty combo box selects it. Index and text are reset so that
        // no project is preset and the user has to choose or type one.
        cbProject()->setCurrentIndex(-1);
        cbProject()->setEditText(QString());
        TextField1()->setText(QString::number(app->impeml.size()));
    }
    app->prevWin = QStringLiteral("IMP");
}

void wImport::PushButton1_Pressed()
{
    App *app = theApp();
    // The return matters: without it a press on Done would go on to start another import.
    if (runDone()) {
        closeWindow();
        searchMainWindow(s_search);
        return;
    }
    // A press that arrives while the run yields to the event loop starts nothing.
    if (m_running || app->importRunning)
        return;
    if (app->impeml.isEmpty())
        return;

    // runGuarded returns an empty text when the run reached its end. Otherwise its text replaces
    // whatever errMsg held, so the user sees one message.
    const QString failure = runGuarded([app] { app->importEmail(); });

    if (!failure.isEmpty()) {
        // The run did not reach its end (its guard gave the items back): say so.
        app->errMsg = QStringLiteral("The import failed: ") + failure;
    }
    if (!app->errMsg.isEmpty()) {
        // Copied and cleared before the message is shown, so code that runs while it is open does
        // not find the same error again.
        const QString text = app->errMsg;
        app->errMsg.clear();
        app->showMessage(text, QString());
    }
    // A close asked for during the run was only noted by closeDuringRun(). It is carried out last,
    // once importEmail has returned and any error has been shown.
    if (m_closeAfterRun)
        closeWindow();
}
