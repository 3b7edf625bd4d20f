// The export run and window over an archive the archive run filled, in both
// layouts, with a stand-in for the main window's selection and view.
#include <QCheckBox>
#include <QCoreApplication>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>

#include "common/testenv.h"
#include "page/page_archive.h"
#include "ui/common/OpenFolderDialogMBS.h"
#include "ui/export/export_run.h"
#include "ui/export/wExport.h"
#include "mime/mime_message.h"
#include "ui/main/message_page.h"
#include "ui/notice/wMessage.h"

using namespace pagetest;

namespace {

// The selection, the pages and the printed view of the main window.
class FakeSource : public exportrun::Source
{
public:
    explicit FakeSource(App &app) : m_app(app) {}
    QList<qint64> ids;
    QByteArray pdf = "%PDF-fake";
    int pagesBuilt = 0;
    std::function<void()> beforePage;

    QList<qint64> selectedIds() const override { return ids; }
    QString page(qint64 id) override
    {
        ++pagesBuilt;
        if (beforePage)
            beforePage();
        bool found = false;
        return page::pageFromArchive(m_app, id, {}, &found);
    }
    QByteArray printPdf(QString *error) override
    {
        if (pdf.isEmpty())
            *error = "printer on fire";
        return pdf;
    }

private:
    App &m_app;
};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList filesIn(const QString &dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

exportrun::Formats all() { return {true, true, true}; }

// Answers every notice with OK (1) or Cancel (0) and keeps its text.
struct NoticeAnswer
{
    explicit NoticeAnswer(int ok)
    {
        wMessage::driver() = [this, ok](wMessage *w) {
            texts << w->StaticText1()->text();
            (ok ? w->PushButton1() : w->PushButton2())->click();
        };
    }
    ~NoticeAnswer() { wMessage::driver() = nullptr; }
    QStringList texts;
};

class ExportTest : public ::testing::TestWithParam<Layout>
{
};

} // namespace

TEST_P(ExportTest, WritesEachFormatUnderItsName)
{
    PageArchive a(GetParam());
    ASSERT_TRUE(a.ok);
    FakeSource src(a.app);
    QTemporaryDir dir;
    const QString date = a.scalar(a.mailSteward() ? "select date_fld from email where subj_fld = 'Plain'"
                                                  : "select emdate_sent from brc_emails where emsubject = 'Plain'");
    const QString stem = "Email " + QString(date).replace(':', '.') + " - Plain";

    src.ids = {a.idOf("Plain")};
    exportrun::Outcome out = exportrun::run(a.app, src, dir.path(), all);
    EXPECT_TRUE(out.failure.isEmpty()) << out.failure.toStdString();
    EXPECT_EQ(out.written, (QStringList{stem + ".eml", stem + ".html", stem + ".pdf"}));
    EXPECT_EQ(filesIn(dir.path()), (QStringList{stem + ".eml", stem + ".html", stem + ".pdf"}));
    // The message file as archived, to its last line break (the MailSteward
    // prefix cut off).
    const QByteArray source = fixtures::plainOnly("Line one\r\n<b>two</b>");
    EXPECT_EQ(readAll(dir.filePath(stem + ".eml")), source);
    const QByteArray html = readAll(dir.filePath(stem + ".html"));
    EXPECT_TRUE(html.startsWith("<html><head><title>Plain</title></head><body style='padding:50px;max-width:1024px;"
                                "margin:auto;'><table>"));
    EXPECT_TRUE(html.endsWith("Line one<br>&lt;b&gt;two&lt;/b&gt;</body></html>"));
    EXPECT_EQ(readAll(dir.filePath(stem + ".pdf")), "%PDF-fake");

    // A message file that is not UTF-8 goes out as the bytes it came in,
    // where the archive kept them.
    // MailSteward's text column holds it in 7-bit form that reads the same,
    // and the run said so.
    {
        QTemporaryDir latin;
        src.ids = {a.idOf("Latin")};
        exportrun::run(a.app, src, latin.path(), [] { return exportrun::Formats{true, false, false}; });
        const QByteArray eml = readAll(latin.filePath(filesIn(latin.path()).value(0)));
        const QByteArray original = fixtures::latin1("ISO-8859-1");
        if (!a.mailSteward()) {
            EXPECT_EQ(eml, original);
        } else {
            // Seven bits leave a reader no charset to guess, and our reader
            // then reads what any other does.
            EXPECT_TRUE(std::all_of(eml.cbegin(), eml.cend(), [](char c) { return uchar(c) < 0x80; }))
                << eml.toStdString();
            const mime::MimeMessage was = mime::MimeMessage::parse(original), is = mime::MimeMessage::parse(eml);
            EXPECT_EQ(is.htmlText(), was.htmlText());
            EXPECT_TRUE(is.htmlText().contains(QString::fromUtf8("Grüße aus Köln")));
            EXPECT_EQ(is.subject(), was.subject());
            EXPECT_EQ(is.rawHeader("Date"), was.rawHeader("Date"));
            EXPECT_EQ(a.logTexts().filter("re-encoded in 7-bit form").size(), 1) << a.logTexts().join('\n').toStdString();
        }
    }

    // Several messages: no PDF; a subject's separators become "|"; a missing id is skipped.
    QTemporaryDir dir2;
    src.ids = {a.idOf("Re: a/b\\c"), 999999, a.idOf("Latin")};
    out = exportrun::run(a.app, src, dir2.path(), all);
    EXPECT_TRUE(out.failure.isEmpty());
    EXPECT_EQ(out.written.size(), 4);
    EXPECT_EQ(filesIn(dir2.path()).filter(".pdf").size(), 0);
    EXPECT_EQ(filesIn(dir2.path()).filter(" - Re| a|b|c.").size(), 2);
}

TEST_P(ExportTest, ExistingFilesAreAskedAboutAndFailuresSayWhatWasWritten)
{
    PageArchive a(GetParam());
    ASSERT_TRUE(a.ok);
    FakeSource src(a.app);
    src.ids = {a.idOf("Latin")};
    QTemporaryDir dir;
    ASSERT_TRUE(exportrun::run(a.app, src, dir.path(), [] { return exportrun::Formats{true, false, false}; })
                    .failure.isEmpty());
    const QString eml = dir.filePath(filesIn(dir.path()).value(0));
    QFile f(eml);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("mine");
    f.close();

    {
        // Cancel keeps the file; the run goes on with the next format.
        NoticeAnswer cancel(0);
        const auto out = exportrun::run(a.app, src, dir.path(), [] { return exportrun::Formats{true, true, false}; });
        EXPECT_TRUE(out.failure.isEmpty());
        EXPECT_EQ(cancel.texts.size(), 1);
        EXPECT_TRUE(cancel.texts.value(0).contains(QFileInfo(eml).fileName()));
        EXPECT_EQ(readAll(eml), "mine");
        EXPECT_EQ(out.written.size(), 1); // the .html
    }
    {
        NoticeAnswer ok(1);
        const auto out = exportrun::run(a.app, src, dir.path(), [] { return exportrun::Formats{true, false, false}; });
        EXPECT_EQ(ok.texts.size(), 1);
        EXPECT_TRUE(readAll(eml).contains("Subject: Latin"));
    }

    // A print that fails stops the run, naming the file and what came before.
    QTemporaryDir dir2;
    src.pdf.clear();
    const auto out = exportrun::run(a.app, src, dir2.path(), all);
    EXPECT_EQ(out.written.size(), 2);
    const QString text = exportrun::failureText(out);
    EXPECT_TRUE(text.contains(".pdf\" could not be written (printer on fire)")) << text.toStdString();
    EXPECT_TRUE(text.contains(out.written.value(0)) && text.contains(out.written.value(1)));
    EXPECT_EQ(filesIn(dir2.path()).size(), 2);

    // A folder that cannot be written: the first file fails, nothing was written.
    const auto gone = exportrun::run(a.app, src, dir2.filePath("missing"), all);
    EXPECT_TRUE(exportrun::failureText(gone).contains("Nothing was written"));
}

TEST_P(ExportTest, WindowOpensForTheSelectionAndRunsTheExport)
{
    PageArchive a(GetParam());
    ASSERT_TRUE(a.ok);
    FakeSource src(a.app);
    wExport::setSource(&src);
    QTemporaryDir dir;
    int chooserShown = 0;
    OpenFolderDialogMBS::driver() = [&](const OpenFolderDialogMBS &d) {
        ++chooserShown;
        EXPECT_EQ(d.ActionButtonLabel, "Select Folder");
        EXPECT_EQ(d.PromptText, "Select a folder to store the downloads in");
        return QStringList{dir.path()};
    };

    src.ids = {a.idOf("Plain"), a.idOf("Latin")};
    QPointer<wExport> w = wExport::instance();
    EXPECT_EQ(a.app.prevWin, "EXP");
    EXPECT_EQ(w->content()->size(), QSize(445, 170));
    EXPECT_EQ(w->cbPDF()->geometry(), QRect(223, 88, 202, 20));
    EXPECT_EQ(w->PushButton1()->geometry(), QRect(223, 130, 202, 20));
    EXPECT_EQ(w->PushButton2()->geometry(), QRect(20, 130, 90, 20));
    // Two messages: no PDF, nothing chosen, Download off until a box is ticked.
    EXPECT_FALSE(w->cbPDF()->isChecked());
    EXPECT_FALSE(w->cbPDF()->isEnabled());
    EXPECT_FALSE(w->PushButton1()->isEnabled());
    w->cbHTML()->setChecked(true);
    EXPECT_TRUE(w->PushButton1()->isEnabled());
    w->cbHTML()->setChecked(false);
    EXPECT_FALSE(w->PushButton1()->isEnabled());
    w->cbEmail()->setChecked(true);
    w->PushButton1()->click();
    EXPECT_EQ(chooserShown, 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.isNull() || w->closed());
    EXPECT_EQ(filesIn(dir.path()).size(), 2);

    // One message: PDF ticked and on; Cancel answers 0 and closes.
    src.ids = {a.idOf("Plain")};
    w = wExport::instance();
    EXPECT_TRUE(w->cbPDF()->isChecked() && w->cbPDF()->isEnabled() && w->PushButton1()->isEnabled());
    EXPECT_FALSE(w->cbEmail()->isChecked() || w->cbHTML()->isChecked());
    a.app.msgOK = 1;
    w->PushButton2()->click();
    EXPECT_EQ(a.app.msgOK, 0);
    EXPECT_TRUE(w.isNull() || w->closed());

    // No selection: Download closes at once, without a chooser.
    src.ids.clear();
    w = wExport::instance();
    w->PushButton1()->click();
    EXPECT_EQ(chooserShown, 1);
    EXPECT_TRUE(w.isNull() || w->closed());

    OpenFolderDialogMBS::driver() = nullptr;
    wExport::setSource(nullptr);
}

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 07777;
}

struct Umask
{
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

} // namespace

// Under a private umask the files are private; a private file replaced stays so.
TEST_P(ExportTest, FilesAreWrittenWithTheUsersUmask)
{
    PageArchive a(GetParam());
    ASSERT_TRUE(a.ok);
    FakeSource src(a.app);
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0700), 0);
    src.ids = {a.idOf("Plain")};
    {
        Umask mask(077);
        const auto out = exportrun::run(a.app, src, dir.path(), all);
        ASSERT_TRUE(out.failure.isEmpty()) << out.failure.toStdString();
        ASSERT_EQ(filesIn(dir.path()).size(), 3);
        for (const QString &name : filesIn(dir.path()))
            EXPECT_EQ(modeOf(dir.filePath(name)), 0600u) << name.toStdString();
    }
    Umask mask(022);
    const QString eml = dir.filePath(filesIn(dir.path()).filter(".eml").value(0));
    NoticeAnswer ok(1);
    exportrun::run(a.app, src, dir.path(), [] { return exportrun::Formats{true, false, false}; });
    EXPECT_EQ(ok.texts.size(), 1);
    EXPECT_EQ(modeOf(eml), 0600u);
}

// Two messages of one run with the same date and subject: both are written,
// the later one under a numbered name, and nothing is asked.
TEST_P(ExportTest, MessagesOfTheSameDateAndSubjectEachGetAFile)
{
    runtest::RunFixture a(GetParam());
    ASSERT_TRUE(a.db->ok());
    const qint64 t = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0)).toSecsSinceEpoch();
    QList<mailstore::StoreMessage> store;
    for (const char *body : {"FIRST-BODY", "SECOND-BODY", "THIRD-BODY"}) {
        store << runtest::message(runtest::kInbox, t, "Same", fixtures::plainOnly(body, "Same"));
        store.last().to = {{QString(), QStringLiteral("%1@example.test").arg(store.size())}};
    }
    ASSERT_TRUE(a.writeStore(store));
    a.timedRun();
    ASSERT_EQ(a.app.importedIDs.size(), 3) << a.app.archiveError.toStdString();
    FakeSource src(a.app);
    for (const QString &id : a.app.importedIDs)
        src.ids << id.toLongLong();
    std::sort(src.ids.begin(), src.ids.end());
    QTemporaryDir dir;
    NoticeAnswer ok(1);
    const auto out = exportrun::run(a.app, src, dir.path(), all);
    EXPECT_TRUE(out.failure.isEmpty()) << out.failure.toStdString();
    EXPECT_TRUE(ok.texts.isEmpty()) << ok.texts.join(" / ").toStdString();
    const QStringList files = filesIn(dir.path());
    ASSERT_EQ(files.size(), 6) << files.join(", ").toStdString();
    const QString stem = files.value(5).chopped(5); // "Email ... - Same"
    EXPECT_EQ(files, (QStringList{stem + " (2).eml", stem + " (2).html", stem + " (3).eml", stem + " (3).html",
                                  stem + ".eml", stem + ".html"}));
    EXPECT_TRUE(readAll(dir.filePath(stem + ".eml")).contains("FIRST-BODY"));
    EXPECT_TRUE(readAll(dir.filePath(stem + " (2).eml")).contains("SECOND-BODY"));
    EXPECT_TRUE(readAll(dir.filePath(stem + " (3).html")).contains("THIRD-BODY"));
}

// An archive that stops answering half-way ends the run with a text that
// says where, and what was written before; it is not a silent success.
TEST_P(ExportTest, AnArchiveThatStopsAnsweringIsTold)
{
    PageArchive a(GetParam());
    ASSERT_TRUE(a.ok);
    FakeSource src(a.app);
    src.ids = {a.idOf("Plain"), a.idOf("Latin"), a.idOf("Attachments")};
    // After the first message's page, the server is no longer there.
    src.beforePage = [&] {
        if (src.pagesBuilt == 2) {
            a.app.MySQLClose();
            a.app.MySQL[1] = QString::number(testenv::closedPort());
        }
    };
    QTemporaryDir dir;
    const auto out = exportrun::run(a.app, src, dir.path(), [] { return exportrun::Formats{true, true, false}; });
    EXPECT_EQ(out.written.size(), 3) << out.written.join(", ").toStdString(); // Plain twice, then Latin's .eml
    EXPECT_EQ(filesIn(dir.path()).size(), 3);
    const QString text = exportrun::failureText(out);
    EXPECT_TRUE(text.startsWith("The export stopped at message 2 of the 3 selected: the archive could not be read ("))
        << text.toStdString();
    for (const QString &name : out.written)
        EXPECT_TRUE(text.contains(name));
}

// The folder chooser opens where the desktop's own would: in the folder
// chosen last (or the nearest one above it that still exists), else at
// home; never in the program's working folder.
TEST(FolderChooser, OpensInTheLastFolderChosenElseAtHome)
{
    testenv::PrivateHome home;
    QTemporaryDir elsewhere;
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    // The real panel: where it opens, then Cancel.
    auto opensIn = [](const QString &choose) {
        QString shown;
        QTimer::singleShot(0, [&] {
            if (auto *panel = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                shown = panel->directory().absolutePath();
                if (choose.isEmpty()) {
                    panel->reject();
                } else {
                    panel->setDirectory(choose);
                    QMetaObject::invokeMethod(panel, "accept");
                }
            }
        });
        OpenFolderDialogMBS chooser;
        chooser.ShowDialog();
        return shown;
    };
    const QString exports = home.path() + "/exports";
    ASSERT_TRUE(QDir().mkpath(exports + "/may"));
    const QString first = opensIn(exports + "/may");
    // Nothing chosen before in this program: at home, unless an earlier test chose.
    if (first != QFileInfo(home.path()).absoluteFilePath()) {
        EXPECT_NE(first, QFileInfo(elsewhere.path()).absoluteFilePath());
    }
    EXPECT_EQ(opensIn(QString()), exports + "/may");
    ASSERT_TRUE(QDir(exports + "/may").removeRecursively());
    EXPECT_EQ(opensIn(QString()), exports);
    ASSERT_TRUE(QDir(exports).removeRecursively());
    EXPECT_EQ(opensIn(QString()), QFileInfo(home.path()).absoluteFilePath());
    QDir::setCurrent(cwd);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ExportTest, ::testing::Values(Layout::Own, Layout::MailSteward), layoutName);
