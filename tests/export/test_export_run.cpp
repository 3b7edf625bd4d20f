// The export run and window over an archive the archive run filled, in both
// layouts, with a stand-in for the main window's selection and view.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include "import/OpenFolderDialogMBS.h"
#include "page/page_archive.h"
#include "ui/export/export_run.h"
#include "ui/export/wExport.h"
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

    QList<qint64> selectedIds() const override { return ids; }
    QString page(qint64 id) override
    {
        ++pagesBuilt;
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
    // The source as archived (the MailSteward prefix cut off).
    const QByteArray source = fixtures::plainOnly("Line one\r\n<b>two</b>");
    EXPECT_EQ(readAll(dir.filePath(stem + ".eml")), a.mailSteward() ? source.trimmed() : source);
    const QByteArray html = readAll(dir.filePath(stem + ".html"));
    EXPECT_TRUE(html.startsWith("<html><head><title>Plain</title></head><body style='padding:50px;max-width:1024px;"
                                "margin:auto;'><table>"));
    EXPECT_TRUE(html.endsWith("Line one<br>&lt;b&gt;two&lt;/b&gt;</body></html>"));
    EXPECT_EQ(readAll(dir.filePath(stem + ".pdf")), "%PDF-fake");

    // A message file that is not UTF-8 goes out as the bytes it came in,
    // where the archive kept them.
    if (!a.mailSteward()) {
        QTemporaryDir latin;
        src.ids = {a.idOf("Latin")};
        exportrun::run(a.app, src, latin.path(), [] { return exportrun::Formats{true, false, false}; });
        EXPECT_EQ(readAll(latin.filePath(filesIn(latin.path()).value(0))), fixtures::latin1("ISO-8859-1"));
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

INSTANTIATE_TEST_SUITE_P(Layouts, ExportTest, ::testing::Values(Layout::Own, Layout::MailSteward), layoutName);
