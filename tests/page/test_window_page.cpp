// The message view of the main window over an archive the archive run
// filled: selection, switches, the attachment list and deletion.
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QCheckBox>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

#include "common/testenv.h"
#include "page_archive.h"
#include "ui/common/OpenFolderDialogMBS.h"
#include "ui/common/save_dialog.h"
#include "ui/export/wExport.h"
#include "ui/main/Window1.h"
#include "ui/main/html_view.h"
#include "ui/main/switch_control.h"
#include "ui/notice/wMessage.h"

using namespace pagetest;

namespace {

// Ties one filled archive to one main window per test and answers the notice boxes itself. SetUp
// needs the archive before the window, since Search lists its messages; TearDown goes the other
// way round, so that the window is destroyed while the archive still exists.
class WindowPageTest : public ::testing::TestWithParam<Layout>
{
protected:
    void SetUp() override
    {
        a = std::make_unique<PageArchive>(GetParam());
        ASSERT_TRUE(a->ok);
        // Emptied before the window is asked for, so nothing that filling the archive left in them
        // can shape the search.
        a->app.importedIDs.clear();
        a->app.prevWin.clear();
        w = Window1::instance();
        w->Search();
        ASSERT_EQ(w->lbEmails()->rowCount(), 5);
        // Stands in for the user: a notice box that opens has its text recorded and is then closed
        // by a click, on PushButton1 if answer is true and on PushButton2 if not. It captures
        // this, so TearDown has to take it out again.
        wMessage::driver() = [this](wMessage *m) {
            notices << m->StaticText1()->text();
            (answer ? m->PushButton1() : m->PushButton2())->click();
        };
    }
    void TearDown() override
    {
        // Both drivers go first: they refer to the fixture or to locals of a test body that has
        // already ended.
        wMessage::driver() = nullptr;
        savedialog::driver() = nullptr;
        // A QPointer turns null when its window is destroyed, so a window already gone is skipped.
        // Without a running event loop a deferred delete would stay queued, hence the explicit
        // sendPostedEvents after close.
        if (w) {
            w->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        a.reset();
    }

    // Column 0 holds the message id as text; -1 means the message is not listed.
    int rowOf(qint64 id) const
    {
        for (int r = 0; r < w->lbEmails()->rowCount(); ++r)
            if (w->lbEmails()->item(r, 0)->text().toLongLong() == id)
                return r;
        return -1;
    }
    void select(QTableWidget *list, const QList<int> &rows)
    {
        list->clearSelection();
        for (int r : rows)
            list->selectionModel()->select(list->model()->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Goes from subject to archive id to table row, so rows are found whatever the sort order. A
    // subject that is not listed ends as row -1, which selects nothing.
    void selectMessages(const QStringList &subjects)
    {
        QList<int> rows;
        for (const QString &s : subjects)
            rows << rowOf(a->idOf(s));
        select(w->lbEmails(), rows);
    }
    QStringList attachmentRows() const
    {
        QStringList out;
        for (int r = 0; r < w->lbAttachments()->rowCount(); ++r)
            out << w->lbAttachments()->item(r, 0)->text();
        return out;
    }

    std::unique_ptr<PageArchive> a;
    QPointer<Window1> w;
    QStringList notices;
    bool answer = true;
};

} // namespace

TEST_P(WindowPageTest, SelectionShowsThePageAndSwitchesRebuildIt)
{
    selectMessages({"Plain"});
    HtmlView *view = w->hvEmails();
    EXPECT_TRUE(view->pageText().contains("Line one<br>&lt;b&gt;two&lt;/b&gt;"));
    EXPECT_EQ(w->recid, a->idOf("Plain"));
    EXPECT_EQ(w->btnDownloadEmail()->text(), "Download (1)");
    EXPECT_TRUE(w->btnDownloadEmail()->isEnabled());
    EXPECT_TRUE(w->scEmailVersion()->isEnabled());
    EXPECT_TRUE(attachmentRows().isEmpty());

    // A label flips its switch and rebuilds the page.
    w->Label15_MouseDown(1, 1);
    EXPECT_TRUE(w->scEmailHeaders()->state());
    EXPECT_TRUE(view->pageText().startsWith("<pre style="));
    w->Label15_MouseDown(1, 1);
    EXPECT_FALSE(view->pageText().startsWith("<pre style="));

    selectMessages({"Inline picture", "Latin", "Plain"});
    EXPECT_EQ(w->btnDownloadEmail()->text(), "Download (3)");
    w->Label14_MouseDown(1, 1);
    // Three messages are selected but one page is shown, that of the picture message; its data URL
    // is there after Label14 has changed the version.
    EXPECT_TRUE(view->pageText().contains("data:image/png;base64,"));

    // Given-id mode returns another page and leaves the view alone.
    const QString shown = view->pageText();
    const QString other = w->loadEmail(a->idOf("Latin"));
    EXPECT_TRUE(other.contains(QString::fromUtf8("Grüße")));
    EXPECT_EQ(view->pageText(), shown);
    // recid follows the page built last, not the one on screen. Code that needs the shown message
    // must therefore not go by recid; the attachment test below relies on the difference.
    EXPECT_EQ(w->recid, a->idOf("Latin"));

    w->lbEmails()->clearSelection();
    EXPECT_FALSE(w->btnDownloadEmail()->isEnabled());
    EXPECT_EQ(w->btnDownloadEmail()->text(), "Download");
    EXPECT_EQ(view->pageText(), shown);
}

TEST_P(WindowPageTest, AttachmentsPreviewDownloadAndClearForTheShownMessage)
{
    selectMessages({"Attachments"});
    EXPECT_EQ(attachmentRows(), (QStringList{"Report.pdf", "report.PDF", "attachment.ics", "attachment.p7s",
                                             "C:\\pics\\it's \"q\".png"}));
    EXPECT_EQ(w->lbAttachments()->columnWidth(0), w->lbAttachments()->width() - 2);
    EXPECT_FALSE(w->btnDownloadAttachment()->isEnabled());

    select(w->lbAttachments(), {4});
    EXPECT_EQ(w->btnDownloadAttachment()->text(), "Download (1)");
    EXPECT_FALSE(w->ImageViewer1()->pixmap().isNull());
    // The export builds another message's page; the list still belongs to this one.
    w->loadEmail(a->idOf("Plain"));
    // recid now names Plain, so the preview and the downloads below depend on the list remembering
    // the message it was filled for.
    select(w->lbAttachments(), {0, 4});
    EXPECT_EQ(w->btnDownloadAttachment()->text(), "Download (2)");
    EXPECT_TRUE(w->ImageViewer1()->pixmap().isNull()); // a PDF is no picture

    QTemporaryDir dir;
    QStringList suggested;
    // Takes the place of the save dialog: it gets the suggested path and returns the chosen one,
    // an empty string standing for Cancel. The name is appended before the size is tested, so size
    // 1 means the first dialog.
    savedialog::driver() = [&](const QString &path) {
        suggested << QFileInfo(path).fileName();
        return suggested.size() == 1 ? dir.filePath("one.pdf") : QString(); // the second is cancelled
    };
    w->btnDownloadAttachment()->click();
    EXPECT_EQ(suggested, (QStringList{"Report.pdf", "it's \"q\".png"}));
    QFile f(dir.filePath("one.pdf"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "PDF-ONE");

    // Clearing asks; Cancel changes nothing, OK empties and removes the rows.
    select(w->lbAttachments(), {1, 2});
    answer = false;
    EXPECT_TRUE(w->lbAttachments_KeyDown(QString(QChar(127))));
    EXPECT_EQ(attachmentRows().size(), 5);
    answer = true;
    // Other keys are left to the list: the handler returns false and opens no box, so the two
    // notices counted below come from the two delete keys.
    EXPECT_FALSE(w->lbAttachments_KeyDown("x"));
    EXPECT_TRUE(w->lbAttachments_KeyDown(QString(QChar(8))));
    EXPECT_EQ(attachmentRows(), (QStringList{"Report.pdf", "attachment.p7s", "C:\\pics\\it's \"q\".png"}));
    EXPECT_EQ(notices.size(), 2);
    const QString table = a->mailSteward() ? "attachments" : "brc_attachments";
    const QString contents = a->mailSteward() ? "attach_fld" : "atfile_contents";
    // The rows leave the list on screen but stay in the table with empty contents, two of them for
    // the two cleared attachments.
    EXPECT_EQ(a->scalar(QStringLiteral("select count(*) from %1 where length(%2) = 0").arg(table, contents)), "2");
}

TEST_P(WindowPageTest, DeletionAsksThenRemovesTheSelectedMessages)
{
    selectMessages({"Plain", "Latin"});
    answer = false;
    EXPECT_TRUE(w->lbEmails_KeyDown(QString(QChar(8))));
    EXPECT_EQ(w->lbEmails()->rowCount(), 5);
    EXPECT_TRUE(w->lbEmails()->isEnabled());
    EXPECT_FALSE(w->lbEmails_KeyDown("a"));

    answer = true;
    // The id is taken before the deletion, because idOf gives 0 afterwards and rowOf could then
    // not look for the old row.
    const qint64 plain = a->idOf("Plain");
    // A real key event, where the calls above went straight to the handler, so the link from the
    // widget to the deletion is exercised too.
    QTest::keyClick(w->lbEmails(), Qt::Key_Delete);
    EXPECT_EQ(w->lbEmails()->rowCount(), 3);
    EXPECT_EQ(rowOf(plain), -1);
    EXPECT_EQ(a->idOf("Plain"), 0);
    EXPECT_EQ(a->idOf("Latin"), 0);
    EXPECT_GT(a->idOf("Attachments"), 0);
    EXPECT_TRUE(w->hvEmails()->pageText().isEmpty());
    EXPECT_TRUE(attachmentRows().isEmpty());
    EXPECT_FALSE(w->busy);
}

TEST_P(WindowPageTest, ExportWritesThePrintedViewOfTheSelectedMessage)
{
    const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
    ASSERT_FALSE(pdftotext.isEmpty()) << "pdftotext (poppler-utils) is missing: run scripts/install-deps";
    selectMessages({"Inline picture"});
    QTemporaryDir dir;
    // The folder dialog's driver returns a list of paths and holds dir by reference, so it is
    // removed straight after the click.
    OpenFolderDialogMBS::driver() = [&](const OpenFolderDialogMBS &) { return QStringList{dir.path()}; };
    QPointer<wExport> e = wExport::instance();
    e->cbEmail()->setChecked(true);
    e->cbHTML()->setChecked(true);
    e->PushButton1()->click();
    OpenFolderDialogMBS::driver() = nullptr;
    // Hidden files are listed too, so a leftover temporary file would break the count of 3. The
    // names share a stem, and sorting by name puts .eml, .html and .pdf in that order.
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    ASSERT_EQ(files.size(), 3) << files.join(", ").toStdString();
    EXPECT_TRUE(files[0].endsWith(" - Inline picture.eml"));
    EXPECT_TRUE(files[1].endsWith(" - Inline picture.html"));
    EXPECT_TRUE(files[2].endsWith(" - Inline picture.pdf"));
    QProcess p;
    p.start(pdftotext, {dir.filePath(files[2]), "-"});
    ASSERT_TRUE(p.waitForFinished(20000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(text.contains("Inline picture") && text.contains("Hello")) << text.toStdString();
    // The .html export built its page through the window: recid names it.
    EXPECT_EQ(w->recid, a->idOf("Inline picture"));
}

// With the archive unreachable, nothing leaves the lists that is still in
// the archive, no download pretends to have worked, and the user is told.
TEST_P(WindowPageTest, AnUnreachableArchiveChangesNoListAndIsTold)
{
    selectMessages({"Attachments"});
    ASSERT_EQ(attachmentRows().size(), 5);
    // Index 1 of MySQL holds the port. The open connection is closed before the port is changed,
    // so that the next query has to connect anew and finds nobody listening.
    const QString port = a->app.MySQL[1];
    a->app.MySQLClose();
    a->app.MySQL[1] = QString::number(testenv::closedPort());

    // (The main window may say on its own that it cannot connect.)
    auto told = [&](const QString &start) { return notices.filter(QRegularExpression("^" + QRegularExpression::escape(start))); };
    select(w->lbAttachments(), {1, 2});
    EXPECT_TRUE(w->lbAttachments_KeyDown(QString(QChar(8))));
    EXPECT_EQ(attachmentRows().size(), 5);
    // told() compares beginnings because the text after the bracket gives the cause of the
    // failure, whose wording is not fixed here.
    EXPECT_EQ(told("2 of the 2 selected attachments were not emptied: the archive could not be changed (").size(), 1)
        << notices.join(" / ").toStdString();

    QTemporaryDir dir;
    savedialog::driver() = [&](const QString &) { return dir.filePath("saved.pdf"); };
    w->btnDownloadAttachment()->click();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("saved.pdf")));
    // Rows 1 and 2 are still selected after the failed clearing, so one click gives two downloads
    // and two notices, both under the name the driver returned.
    EXPECT_EQ(told("\"saved.pdf\" was not saved: the attachment could not be read from the archive (").size(), 2)
        << notices.join(" / ").toStdString();

    selectMessages({"Plain", "Latin"});
    EXPECT_TRUE(w->lbEmails_KeyDown(QString(QChar(127))));
    EXPECT_EQ(w->lbEmails()->rowCount(), 5);
    EXPECT_EQ(told("2 of the 2 selected messages were not deleted: the archive could not be changed (").size(), 1)
        << notices.join(" / ").toStdString();
    EXPECT_FALSE(w->busy);

    // All of it is still in the archive, and goes once the archive answers.
    a->app.MySQL[1] = port;
    EXPECT_GT(a->idOf("Plain"), 0);
    const QString table = a->mailSteward() ? "attachments" : "brc_attachments";
    const QString contents = a->mailSteward() ? "attach_fld" : "atfile_contents";
    EXPECT_EQ(a->scalar(QStringLiteral("select count(*) from %1 where length(%2) = 0").arg(table, contents)), "0");
    // Without this the notice of the failed deletion would still match the check below.
    notices.clear();
    selectMessages({"Plain", "Latin"});
    EXPECT_TRUE(w->lbEmails_KeyDown(QString(QChar(127))));
    EXPECT_EQ(w->lbEmails()->rowCount(), 3);
    EXPECT_TRUE(told("2 of the 2").isEmpty()) << notices.join(" / ").toStdString();
    EXPECT_EQ(a->idOf("Plain"), 0);
}

// Downloads start in the desktop folder the system names when it exists,
// else at home; a file written is the user's umask's, one replaced keeps its mode.
TEST_P(WindowPageTest, DownloadsStartWhereTheyCanBeSavedAndKeepFilesPrivate)
{
    selectMessages({"Attachments"});
    select(w->lbAttachments(), {0});
    QString folder, chosen;
    // chosen is empty for the first three clicks, so they count as cancelled and just record the
    // folder offered.
    savedialog::driver() = [&](const QString &path) {
        folder = QFileInfo(path).absolutePath();
        return chosen;
    };
    const QString home = a->home.path();
    w->btnDownloadAttachment()->click();
    EXPECT_EQ(folder, home); // no Desktop folder in this home
    ASSERT_TRUE(QDir(home).mkdir("Desktop"));
    w->btnDownloadAttachment()->click();
    EXPECT_EQ(folder, home + "/Desktop");
    // Desktop still exists at this point, so the folder named in user-dirs.dirs has to win over
    // it.
    ASSERT_TRUE(QDir().mkpath(home + "/.config") && QDir(home).mkdir("Schreibtisch"));
    QFile dirs(home + "/.config/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    dirs.close();
    w->btnDownloadAttachment()->click();
    EXPECT_EQ(folder, home + "/Schreibtisch");

    QTemporaryDir dir;
    chosen = dir.filePath("mine.pdf");
    QFile f(chosen);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("private");
    f.close();
    // Owner read and write is mode 0600, narrower than the 0644 a new file gets under the common
    // umask 022, so a download that did not carry the old mode over would show up below.
    ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    w->btnDownloadAttachment()->click();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "PDF-ONE");
    f.close();
    // A failed stat gives 07777, a value the 0777 mask cannot produce, so a missing file matches
    // no expected mode.
    auto modeOf = [](const QString &path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 07777;
    };
    EXPECT_EQ(modeOf(chosen), 0600u);
    // New files usually start from 0666, and 0666 without the bits of 077 is 0600. The umask
    // belongs to the whole process, so the old one is put back before the check.
    const mode_t old = ::umask(077);
    chosen = dir.filePath("new.pdf");
    w->btnDownloadAttachment()->click();
    ::umask(old);
    EXPECT_EQ(modeOf(chosen), 0600u);
    EXPECT_TRUE(notices.isEmpty()) << notices.join(" / ").toStdString();
}

// With a first start's settings the archive keeps no attachment contents:
// the preview and the download take the part from the stored original,
// and where that holds none either nothing is written and the user is told.
TEST_P(WindowPageTest, WithoutKeptContentsAttachmentsComeFromTheOriginal)
{
    // SetUp has already opened a window on an archive that keeps contents. That window has to be
    // destroyed, not just closed, before instance() is asked for one on the new archive.
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    a = std::make_unique<PageArchive>(GetParam(), true);
    ASSERT_TRUE(a->ok);
    ASSERT_EQ(a->app.skipAttachments, 1);
    a->app.importedIDs.clear();
    a->app.prevWin.clear();
    w = Window1::instance();
    w->Search();
    const QString table = a->mailSteward() ? "attachments" : "brc_attachments";
    const QString contents = a->mailSteward() ? "attach_fld" : "atfile_contents";
    const QString messageKey = a->mailSteward() ? "`id`" : "atemid";
    const qint64 id = a->idOf("Attachments");
    // A precondition: with contents in the table, the checks below could pass without touching the
    // original.
    ASSERT_EQ(a->scalar(QStringLiteral("select count(*) from %1 where %2 = %3 and length(%4) > 0")
                            .arg(table, messageKey, QString::number(id), contents)),
              "0");

    selectMessages({"Attachments"});
    ASSERT_EQ(attachmentRows().size(), 5);
    select(w->lbAttachments(), {4});
    EXPECT_FALSE(w->ImageViewer1()->pixmap().isNull());

    QTemporaryDir dir;
    QStringList chosen = {"one.pdf", "two.pdf", "pic.png"};
    // Each dialog takes the next name off the list, so there must be as many names as selected
    // attachments, in row order.
    savedialog::driver() = [&](const QString &) { return dir.filePath(chosen.takeFirst()); };
    select(w->lbAttachments(), {0, 1, 4});
    w->btnDownloadAttachment()->click();
    const auto bytesOf = [&](const char *name) {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
    };
    EXPECT_EQ(bytesOf("one.pdf"), "PDF-ONE");
    EXPECT_EQ(bytesOf("two.pdf"), "PDF-TWO");
    EXPECT_EQ(bytesOf("pic.png"), fixtures::tinyPng());
    EXPECT_TRUE(notices.isEmpty()) << notices.join(" / ").toStdString();

    // An original that does not hold the part: no file, and the user is told.
    const QString other = QStringLiteral("From: a@example.test\r\nSubject: Attachments\r\n\r\nno parts\r\n");
    // The two layouts keep the original in different columns. emoriginal_bytes is nulled together
    // with the change to emoriginal, so no earlier bytes are left there that still hold the part.
    ASSERT_TRUE(a->sql(a->mailSteward()
                           ? QStringLiteral("update origemail set orig_fld = '0         \n%1' where `id` = %2")
                                 .arg(other, QString::number(id))
                           : QStringLiteral("update brc_emails set emoriginal = '%1', emoriginal_bytes = null "
                                            "where emid = %2")
                                 .arg(other, QString::number(id)))
                    .isEmpty());
    chosen = {"gone.pdf"};
    select(w->lbAttachments(), {0});
    w->btnDownloadAttachment()->click();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("gone.pdf")));
    EXPECT_EQ(notices, QStringList{"\"gone.pdf\" was not saved: the archive does not hold the contents of this "
                                   "attachment."});
}

INSTANTIATE_TEST_SUITE_P(Layouts, WindowPageTest, ::testing::Values(Layout::Own, Layout::MailSteward), layoutName);
