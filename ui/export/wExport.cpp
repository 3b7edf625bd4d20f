/*
 * Runs the modal export dialog with its three format boxes, Download and Cancel. The opening step
 * sets the boxes from the size of the current selection, and each later box change decides again
 * whether Download is enabled. Download asks for a folder, opens the archive connection and passes
 * the source, the folder and a callback that reads the boxes to exportrun::run. The source is one
 * pointer shared by the whole process, so it has to be set before the window opens.
 */
#include "ui/export/wExport.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPushButton>

#include "app/App.h"
#include "platform/platform.h"
#include "ui/common/OpenFolderDialogMBS.h"
#include "ui/export/export_run.h"

QPointer<wExport> wExport::s_instance;

namespace {

// Not owned: whoever sets it must keep it alive or set it back to null. Null counts as an empty
// selection, both at opening and at Download.
exportrun::Source *g_source = nullptr;

// Holds the wait cursor and the disabled button for the run's length,
// whichever way it ends.
class RunGuard
{
public:
    // The button must not be null here; only the destructor allows for its having gone.
    explicit RunGuard(QPushButton *button) : m_button(button)
    {
        m_button->setEnabled(false);
        platform::setWaitCursor(true);
    }
    ~RunGuard()
    {
        platform::setWaitCursor(false);
        if (m_button)
            m_button->setEnabled(true);
    }

private:
    // Reads null if the button is destroyed during the run, and then only the cursor is restored.
    QPointer<QPushButton> m_button;
};

} // namespace

void wExport::setSource(exportrun::Source *source) { g_source = source; }
exportrun::Source *wExport::source() { return g_source; }

wExport::wExport() : ToolWindow(QStringLiteral("wExport"))
{
    _Layout();
    CreateControls();
}

// A window that is closed but not yet deleted counts as absent, so instance builds a new one.
wExport *wExport::existing() { return (s_instance && !s_instance->closed()) ? s_instance.data() : nullptr; }

wExport *wExport::instance()
{
    if (wExport *w = existing())
        return w;
    auto *w = new wExport;
    s_instance = w;
    // Runs once per window and only after the constructor, because it looks up the controls built
    // there.
    w->Event_Opening();
    return w;
}

void wExport::showModal()
{
    execStaggered(instance());
}

// ---------------------------------------------------------------------------
// Building

void wExport::_Layout()
{
    setWindowTitle(QStringLiteral("Quorvanta Pro"));
    setUpFrame(Qt::WindowMinimizeButtonHint, kWidth, kHeight);
}

void wExport::CreateControls() { _CreateControls0(); }

void wExport::_CreateControls0()
{
    addIcon();

    auto button = [&](const char *name, const QString &text, int x, int w) {
        auto *b = new QPushButton(text, m_content);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(x, 130, w, 20);
        return b;
    };
    QPushButton *download = button("PushButton1", App::ltDownload(), 223, 202);
    download->setAutoDefault(true);
    download->setDefault(true);
    QPushButton *cancel = button("PushButton2", App::ltCancel(), 20, 90);
    cancel->setAutoDefault(false);

    auto box = [&](const char *name, const char *caption, int y) {
        auto *c = new QCheckBox(QLatin1String(caption), m_content);
        c->setObjectName(QLatin1String(name));
        c->setGeometry(223, y, 202, 20);
        c->setTristate(false);
        return c;
    };
    QCheckBox *eml = box("cbEmail", "E-Mail (.eml)", 24);
    QCheckBox *html = box("cbHTML", "HTML (.html)", 56);
    QCheckBox *pdf = box("cbPDF", "PDF (.pdf)", 88);

    setTabOrder(eml, html);
    setTabOrder(html, pdf);
    setTabOrder(pdf, cancel);
    setTabOrder(cancel, download);

    // Bound last, so building raises no handler.
    connect(download, &QPushButton::clicked, this, [this] { PushButton1_Pressed(); });
    connect(cancel, &QPushButton::clicked, this, [this] { PushButton2_Pressed(); });
    connect(eml, &QCheckBox::stateChanged, this, [this] { cbEmail_ValueChanged(); });
    connect(html, &QCheckBox::stateChanged, this, [this] { cbHTML_ValueChanged(); });
    connect(pdf, &QCheckBox::stateChanged, this, [this] { cbPDF_ValueChanged(); });
}

// Looked up by object name on each call, so the names must stay equal to those given in
// _CreateControls0; callers use the result without a null check.
QCheckBox *wExport::cbEmail() const { return findChild<QCheckBox *>(QStringLiteral("cbEmail")); }
QCheckBox *wExport::cbHTML() const { return findChild<QCheckBox *>(QStringLiteral("cbHTML")); }
QCheckBox *wExport::cbPDF() const { return findChild<QCheckBox *>(QStringLiteral("cbPDF")); }

// ---------------------------------------------------------------------------
// Events

void wExport::Event_Opening()
{
    fileItemsOff();
    cbEmail()->setCheckState(Qt::Unchecked);
    cbPDF()->setCheckState(Qt::Checked);
    PushButton1()->setEnabled(true);
    const qsizetype selected = g_source ? g_source->selectedIds().size() : 0;
    if (selected > 1) {
        // Clearing the box fires formatRule, which finds all three boxes off and disables Download
        // until the user ticks one of the other two.
        cbPDF()->setCheckState(Qt::Unchecked);
        cbPDF()->setEnabled(false);
    }
    // EXP is one of the codes at which the main window's Search stops, so returning from here
    // keeps its result list.
    if (App *app = theApp())
        app->prevWin = QStringLiteral("EXP");
}

void wExport::formatRule()
{
    const bool none = cbEmail()->checkState() == Qt::Unchecked && cbHTML()->checkState() == Qt::Unchecked
                      && cbPDF()->checkState() == Qt::Unchecked;
    PushButton1()->setEnabled(!none);
}

void wExport::PushButton2_Pressed()
{
    if (m_running)
        return;
    if (App *app = theApp())
        app->msgOK = 0;
    closeWindow();
}

void wExport::keyPressEvent(QKeyEvent *e)
{
    // Goes through the Cancel handler rather than QDialog's own reject, so Escape is ignored
    // during a run as well.
    if (e->key() == Qt::Key_Escape) {
        PushButton2_Pressed();
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void wExport::PushButton1_Pressed()
{
    App *app = theApp();
    if (m_running || !app)
        return;
    if (!g_source || g_source->selectedIds().isEmpty()) {
        closeWindow();
        return;
    }
    OpenFolderDialogMBS chooser;
    chooser.ActionButtonLabel = App::folderSelectButton();
    chooser.CancelButtonLabel = App::ltCancel();
    chooser.PromptText = App::ltExportFolderTitle();
    chooser.MultipleSelection = false;
    chooser.AllowFolderSelection = true;
    chooser.ShowDialog();
    if (chooser.FileCount() <= 0) {
        closeWindow();
        return;
    }
    app->MySQLOpen();
    if (!app->errMsg.isEmpty()) {
        // Copied and cleared before it is shown, so that a later check does not report the same
        // error again.
        const QString text = app->errMsg;
        app->errMsg.clear();
        app->showMessage(text, QString());
        closeWindow();
        return;
    }

    exportrun::Outcome outcome;
    {
        // The inner block ends the guard before the notice appears, so cursor and button are
        // already back by then.
        RunGuard guard(PushButton1());
        m_running = true;
        QPointer<wExport> self(this);
        auto formats = [self] {
            exportrun::Formats f;
            if (self) {
                f.eml = self->cbEmail()->checkState() == Qt::Checked;
                f.html = self->cbHTML()->checkState() == Qt::Checked;
                f.pdf = self->cbPDF()->checkState() == Qt::Checked;
            }
            return f;
        };
        try {
            outcome = exportrun::run(*app, *g_source, chooser.Files(0), formats);
        } catch (const std::exception &e) {
            // The assignment did not take place, so written is still empty and only the text of
            // the exception is carried on.
            outcome.failure = QString::fromUtf8(e.what());
        }
        m_running = false;
    }
    if (!outcome.failure.isEmpty())
        app->showMessage(exportrun::failureText(outcome), QString());
    closeWindow();
}
