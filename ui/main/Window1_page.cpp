// The main window's message view: the page of the selected message, the
// attachment list and its preview, the view switches, downloads and
// deletion. The page, the attachment rules and the export live in plain
// code (message_page.*, attachment_list.*, ui/export/); this file reads the
// controls, calls it and shows what comes back.
#include "ui/main/Window1.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/App.h"
#include "platform/file_writer.h"
#include "platform/platform.h"
#include "ui/common/save_dialog.h"
#include "ui/export/export_files.h"
#include "ui/export/export_run.h"
#include "ui/export/wExport.h"
#include "ui/main/attachment_list.h"
#include "ui/main/html_view.h"
#include "ui/main/message_page.h"
#include "ui/main/switch_control.h"
#include "ui/main/view_engine.h"

namespace {

// Where a row of the attachment list keeps what finds it in the archive.
constexpr int kStoredNameRole = Qt::UserRole;
// The role next to the stored name's, so both sit on the one visible item and need no hidden
// column.
constexpr int kMimeTypeRole = Qt::UserRole + 1;

// Takes the key's first character and accepts the control codes 8 (Backspace) and 127 (Delete); an
// empty key is refused before at(0) could read past its end.
bool isDeleteKey(const QString &key)
{
    return !key.isEmpty() && (key.at(0).unicode() == 8 || key.at(0).unicode() == 127);
}

// The topmost selected row, or -1 when none is. The selection model promises no order for its
// rows, so the smallest number is searched: rows 7, 3 and 5 give 3.
int firstSelectedRow(const QTableWidget *list)
{
    int first = -1;
    for (const QModelIndex &i : list->selectionModel()->selectedRows())
        if (first < 0 || i.row() < first)
            first = i.row();
    return first;
}

int selectedCount(const QTableWidget *list) { return int(list->selectionModel()->selectedRows().size()); }

// Column 0 must hold the message id as text. A missing item or text that is no number gives 0,
// which callers can tell from a real id by testing for > 0.
qint64 rowId(const QTableWidget *list, int row)
{
    const QTableWidgetItem *item = list->item(row, 0);
    return item ? item->text().trimmed().toLongLong() : 0;
}

// Rebuilds the entry from what loadEmail put into the row: the visible text and the two role
// values. A row without an item gives a default entry.
attachments::Entry entryOf(const QTableWidget *list, int row)
{
    attachments::Entry e;
    if (const QTableWidgetItem *item = list->item(row, 0)) {
        e.shownName = item->text();
        e.storedName = item->data(kStoredNameRole).toString();
        e.mimeType = item->data(kMimeTypeRole).toString();
    }
    return e;
}

// Why the archive did not answer, taken out of App::errMsg.
QString archiveFailure(App &app)
{
    // The fallback text matters beyond the wording: the delete loops take an empty reason to mean
    // that nothing failed. Emptying errMsg keeps this failure from being reported again for a
    // later action.
    const QString why = app.errMsg.isEmpty() ? App::ltNoArchiveConnection() : app.errMsg;
    app.errMsg.clear();
    return why;
}

// Tells how many of the selected rows stayed because the archive did not change.
void tellNotChanged(App &app, const QString &text, int left, int selected, const QString &why)
{
    // left counts the rows still selected after the loop stopped, the failed one included: with 5
    // selected and the third failing, the notice gets 3 and 5.
    app.showMessage(platform::fillFirst(text, {{QStringLiteral("%1"), QString::number(left)},
                                               {QStringLiteral("%2"), QString::number(selected)},
                                               {QStringLiteral("%3"), why}}),
                    QString());
}

// The export's view of the main window.
class MainWindowSource : public exportrun::Source
{
public:
    // Becomes null by itself when the window is destroyed, so each call below tests it; the source
    // object outlives the window.
    QPointer<Window1> window;

    QList<qint64> selectedIds() const override
    {
        // Walks the list from top to bottom, so the ids come in the order shown, not in the order
        // the rows were selected.
        QList<qint64> ids;
        if (!window)
            return ids;
        const QTableWidget *list = window->lbEmails();
        for (int r = 0; r < list->rowCount(); ++r)
            if (list->selectionModel()->isRowSelected(r, QModelIndex()))
                ids.append(rowId(list, r));
        return ids;
    }
    // An id from 0 up makes loadEmail return the page instead of showing it; the attachment list
    // and m_listedId stay as they are, though recid moves to this message.
    QString page(qint64 id) override { return window ? window->loadEmail(id) : QString(); }
    QByteArray printPdf(QString *error) override
    {
        // Prints whatever the message view holds at the moment. Without a window or a view the
        // result is empty and error says why, so error must point to a string.
        if (!window) {
            *error = QStringLiteral("the main window is closed");
            return {};
        }
        if (!window->hvEmails()) {
            *error = viewengine::problem();
            return {};
        }
        return window->hvEmails()->printToPdfBytes(60000, error);
    }
};

MainWindowSource &exportSource()
{
    // One object for the whole run, because wExport keeps working through the pointer it was
    // given; createMessageView points it at the current window.
    static MainWindowSource source;
    return source;
}

} // namespace

HtmlView *Window1::hvEmails() const { return m_view; }

// The export source is registered before the engine is checked, so message pages can still be
// fetched when there is no view; only printPdf then reports the problem.
void Window1::createMessageView()
{
    auto *layout = new QVBoxLayout(m_hvArea);
    layout->setContentsMargins(0, 0, 0, 0);
    exportSource().window = this;
    wExport::setSource(&exportSource());
    if (!viewengine::problem().isEmpty()) {
        // The engine would end the program: its place says why it is empty.
        auto *why = new QLabel(viewengine::problem(), m_hvArea);
        why->setObjectName(QStringLiteral("hvEmailsUnavailable"));
        why->setWordWrap(true);
        why->setAlignment(Qt::AlignCenter);
        layout->addWidget(why);
        return;
    }
    // Set only past the engine check, so a null m_view means that the engine could not start;
    // showPage and the export test for that.
    m_view = new HtmlView(m_hvArea);
    m_view->setObjectName(QStringLiteral("hvEmails"));
    layout->addWidget(m_view);
    // Connected before the first LoadPage, so the end of the empty page's load is reported as
    // well.
    connect(m_view, &HtmlView::pageLoaded, this, [this] { hvEmails_DocumentComplete(m_view->url().toString()); });
    viewengine::watch(m_view->page());
    m_view->LoadPage(QString());
}

void Window1::showPage(const QString &html)
{
    if (m_view)
        m_view->LoadPage(html);
}

void Window1::blankMessageView() { showPage(QString()); }

void Window1::hvEmails_DocumentComplete(const QString &) { docLoaded = 1; }

// Works in two modes. With a negative id it takes the first selected row, refills the attachment
// list, shows the page and returns an empty string. With any other id it returns the page text and
// leaves showing it to the caller. Both modes set recid, and both blank the view and return an
// empty string when the message is not found.
QString Window1::loadEmail(qint64 id)
{
    App *app = App::instance();
    for (SwitchControl *s : {m_scEmailVersion, m_scEmailHeaders, m_scEmailAttachtext})
        s->setEnabled(true);
    const bool listMode = id < 0;
    if (listMode) {
        // The old list and its id go first, so if the message is not found below, no attachment
        // action can still reach the previous message.
        m_lbAttachments->setRowCount(0);
        m_lbAttachments->setHorizontalHeaderLabels({App::ltWinAttachments()});
        m_listedId = 0;
        // With no row selected recid keeps its value, and the message loaded last is built again.
        const int row = firstSelectedRow(m_lbEmails);
        if (row >= 0)
            recid = rowId(m_lbEmails, row);
    } else {
        recid = id;
    }
    const qint64 messageId = recid;

    page::Switches sw;
    sw.html = m_scEmailVersion->state();
    sw.headers = m_scEmailHeaders->state();
    sw.attachText = m_scEmailAttachtext->state();
    bool found = false;
    // found starts as false and stays so without an App, so every use of *app further down is
    // reached only with a valid pointer.
    const QString pageText = app ? page::pageFromArchive(*app, messageId, sw, &found) : QString();
    if (!found) {
        showPage(QString());
        return QString();
    }
    if (!listMode)
        return pageText;

    // The list was just emptied and its new rows start unselected, so there is nothing to download
    // until one is picked.
    m_btnDownloadAttachment->setEnabled(false);
    if (const auto entries = attachments::list(*app, messageId); entries && !entries->isEmpty()) {
        m_lbAttachments->setRowCount(int(entries->size()));
        for (int r = 0; r < entries->size(); ++r) {
            const attachments::Entry &e = entries->at(r);
            auto *item = new QTableWidgetItem(e.shownName);
            item->setData(kStoredNameRole, e.storedName);
            item->setData(kMimeTypeRole, e.mimeType);
            m_lbAttachments->setItem(r, 0, item);
        }
        // A fixed section keeps the width set next; in a stretching or content-sized mode the
        // header would work out its own.
        m_lbAttachments->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
        m_lbAttachments->setColumnWidth(0, attachments::columnWidth(*entries, m_lbAttachments->width()));
    }
    // Set for a message without attachments too. The attachment handlers use this id and not
    // recid, which an export can move to another message.
    m_listedId = messageId;
    showPage(pageText);
    m_btnDownloadEmail->setEnabled(true);
    return QString();
}

// ---------------------------------------------------------------------------
// Result list

void Window1::lbEmails_SelectionChanged()
{
    // Without a selection only the button is reset; the page on show is left alone.
    if (firstSelectedRow(m_lbEmails) < 0) {
        m_btnDownloadEmail->setEnabled(false);
        m_btnDownloadEmail->setText(App::ltDownload());
        return;
    }
    platform::setWaitCursor(true);
    loadEmail(-1);
    // loadEmail enables the button once the message was found, so the caption with the number of
    // selected rows is set only for a button that can be used.
    if (m_btnDownloadEmail->isEnabled())
        m_btnDownloadEmail->setText(App::downloadCaption(selectedCount(m_lbEmails)));
    platform::setWaitCursor(false);
}

// Returns false when the key is not handled here, and true once the question was put, even if the
// user declined.
bool Window1::lbEmails_KeyDown(const QString &key)
{
    App *app = App::instance();
    if (busy || !app || firstSelectedRow(m_lbEmails) < 0 || !isDeleteKey(key))
        return false;
    // Together with the disabled list this keeps a second key press from starting another deletion
    // while the notice is open or rows are being removed.
    busy = true;
    m_lbEmails->setEnabled(false);
    app->showMessage(App::ltMsgDeleteMsg(), QStringLiteral("C"));
    // The notice leaves its answer in msgOK; any value but 1 skips the deletion.
    if (app->msgOK == 1) {
        showPage(QString());
        m_lbAttachments->setRowCount(0);
        m_lbAttachments->setHorizontalHeaderLabels({App::ltWinAttachments()});
        m_listedId = 0;
        platform::setWaitCursor(true);
        // A row leaves the list only when its message left the archive; the
        // first failure ends the deletion (the archive is not answering).
        const int selected = selectedCount(m_lbEmails);
        QString why;
        {
            // The rows about to go are not shown one after the other.
            const QSignalBlocker quiet(m_lbEmails->selectionModel());
            // The first selected row is looked up anew each time because a removal shifts the rows
            // below it. Selected rows 2, 3 and 5 are removed as 2, then 2, then 3. The loop ends
            // when no selected row is left.
            for (int row = firstSelectedRow(m_lbEmails); row >= 0; row = firstSelectedRow(m_lbEmails)) {
                const qint64 id = rowId(m_lbEmails, row);
                app->deleteEmail(id);
                // A row whose id reads as 0 stands for no message, so it leaves the list whatever
                // the archive reported.
                if (id > 0 && !app->lastDeleteOk) {
                    why = archiveFailure(*app);
                    break;
                }
                m_lbEmails->removeRow(row);
            }
        }
        platform::setWaitCursor(false);
        if (!why.isEmpty())
            tellNotChanged(*app, App::ltMsgDeleteFailed(), selectedCount(m_lbEmails), selected, why);
        // The blocker held back the selection signals, so the handler is called once by hand:
        // after a failure it loads the first row still selected, otherwise it resets the button.
        lbEmails_SelectionChanged();
    }
    m_lbEmails->setEnabled(true);
    busy = false;
    return true;
}

void Window1::btnDownloadEmail_Pressed() { wExport::showModal(); }

// ---------------------------------------------------------------------------
// View switches

bool Window1::Label14_MouseDown(int, int)
{
    // The state must change before loadEmail, which reads the switches to build the page.
    m_scEmailVersion->setState(!m_scEmailVersion->state());
    loadEmail(-1);
    return false;
}

bool Window1::Label15_MouseDown(int, int)
{
    m_scEmailHeaders->setState(!m_scEmailHeaders->state());
    loadEmail(-1);
    return false;
}

bool Window1::Label16_MouseDown(int, int)
{
    m_scEmailAttachtext->setState(!m_scEmailAttachtext->state());
    loadEmail(-1);
    return false;
}

// Builds the page again from the archive with the new switch states; this also refills the
// attachment list and drops its selection.
void Window1::scEmailVersion_Action() { loadEmail(-1); }
void Window1::scEmailHeaders_Action() { loadEmail(-1); }
void Window1::scEmailAttachtext_Action() { loadEmail(-1); }

// ---------------------------------------------------------------------------
// Attachment list. Every action works on the message whose list is shown.

void Window1::lbAttachments_SelectionChanged()
{
    const int row = firstSelectedRow(m_lbAttachments);
    if (row < 0) {
        m_btnDownloadAttachment->setEnabled(false);
        m_btnDownloadAttachment->setText(App::ltDownload());
        m_imageViewer->setPixmap(QPixmap());
        return;
    }
    m_btnDownloadAttachment->setEnabled(true);
    m_btnDownloadAttachment->setText(App::downloadCaption(selectedCount(m_lbAttachments)));
    App *app = App::instance();
    // The id is 0 while no message is listed, so there is nothing to fetch a preview from.
    if (!app || m_listedId <= 0)
        return;
    // With several rows selected, the preview shows the topmost one.
    const attachments::PartBytes part = attachments::partBytes(*app, entryOf(m_lbAttachments, row), m_listedId);
    if (!part.found)
        return;
    QPixmap picture = QPixmap::fromImage(attachments::previewPicture(part.bytes));
    // Only a picture too large for the viewer is scaled, with its proportions kept: 400 x 100 in a
    // 200 x 100 viewer becomes 200 x 50. A smaller one keeps its size, and a null picture empties
    // the viewer.
    if (!picture.isNull() && (picture.width() > m_imageViewer->width() || picture.height() > m_imageViewer->height()))
        picture = picture.scaled(m_imageViewer->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    m_imageViewer->setPixmap(picture);
}

void Window1::btnDownloadAttachment_Pressed()
{
    App *app = App::instance();
    if (!app || firstSelectedRow(m_lbAttachments) < 0)
        return;
    // The id and the chosen entries are copied before the first dialog opens, so the whole run
    // stays with one message even if the list changes meanwhile.
    const qint64 messageId = m_listedId;
    QList<attachments::Entry> chosen;
    for (int r = 0; r < m_lbAttachments->rowCount(); ++r)
        if (m_lbAttachments->selectionModel()->isRowSelected(r, QModelIndex()))
            chosen.append(entryOf(m_lbAttachments, r));
    for (const attachments::Entry &e : chosen) {
        const QString path =
            savedialog::choose(this, QDir(platform::desktopDir()).filePath(attachments::saveSuggestion(e)));
        // Cancelling a dialog skips just this attachment; the next one is still offered.
        if (path.isEmpty())
            continue;
        // Emptied so that a reason read afterwards belongs to this attachment and not to an
        // earlier action.
        app->errMsg.clear();
        const attachments::PartBytes part = attachments::partBytes(*app, e, messageId);
        // Nothing written: say so rather than leave the user looking for the
        // file, or with an empty one.
        if (!part.found) {
            // ran separates the two cases: the query worked but the part is not there, or the
            // archive did not answer, for which errMsg holds the reason.
            const QString why = part.ran ? App::ltNotInArchive() : archiveFailure(*app);
            app->showMessage(platform::fillFirst(App::ltSaveUnread(), {{QStringLiteral("%1"), QFileInfo(path).fileName()},
                                                                       {QStringLiteral("%2"), why}}),
                             QString());
            continue;
        }
        // Checked before writing, so an existing file at the chosen path is not replaced by an
        // empty one.
        if (part.bytes.isEmpty()) {
            app->showMessage(platform::fillFirst(App::ltSaveNoContents(), {{QStringLiteral("%1"), QFileInfo(path).fileName()}}),
                             QString());
            continue;
        }
        QString error;
        if (platform::writeFile(path, part.bytes, true, &error) != platform::WriteResult::Written)
            app->showMessage(platform::fillFirst(App::ltSaveFailed(), {{QStringLiteral("%1"), path},
                                                                       {QStringLiteral("%2"), error}}),
                             QString());
    }
}

// Needs a selected message, a selected attachment and a listed message id; otherwise the key is
// left unhandled. Declining the question still counts as handled.
bool Window1::lbAttachments_KeyDown(const QString &key)
{
    App *app = App::instance();
    if (!app || firstSelectedRow(m_lbEmails) < 0 || firstSelectedRow(m_lbAttachments) < 0 || !isDeleteKey(key)
        || m_listedId <= 0)
        return false;
    // Copied before the notice opens, so the clearing stays with the message the question was
    // about.
    const qint64 messageId = m_listedId;
    app->showMessage(App::ltMsgDeleteAtt(), QStringLiteral("C"));
    if (app->msgOK != 1)
        return true;
    // A row leaves the list only when its contents were emptied; the first
    // failure ends the clearing (the archive is not answering) and is told.
    const int selected = selectedCount(m_lbAttachments);
    QString why;
    // Same scheme as the message deletion: each removal shifts the rows, so the first selected one
    // is looked up again until none is left or one fails.
    for (int row = firstSelectedRow(m_lbAttachments); row >= 0; row = firstSelectedRow(m_lbAttachments)) {
        app->errMsg.clear();
        if (!attachments::clearContents(*app, entryOf(m_lbAttachments, row), messageId)) {
            why = archiveFailure(*app);
            break;
        }
        m_lbAttachments->removeRow(row);
    }
    // The rows not cleared are still selected, so counting the selection gives the number that
    // stayed.
    if (!why.isEmpty())
        tellNotChanged(*app, App::ltMsgClearFailed(), selectedCount(m_lbAttachments), selected, why);
    return true;
}
