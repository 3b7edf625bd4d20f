// The message page and the attachment list over an archive the archive run
// filled, in both table layouts.
#include "page_archive.h"
#include "ui/main/attachment_list.h"
#include "ui/main/message_page.h"

using namespace pagetest;

namespace {

// Holds no state of its own: each test builds its own PageArchive from the Layout parameter, so no
// test works on an object that another has changed.
class PageArchiveTest : public ::testing::TestWithParam<Layout>
{
};

// Gives a pointer into the list, so the list must outlive it. The match is exact and
// case-sensitive, and an absent name gives null.
const attachments::Entry *byShown(const QList<attachments::Entry> &list, const QString &shown)
{
    for (const auto &e : list)
        if (e.shownName == shown)
            return &e;
    return nullptr;
}

} // namespace

TEST_P(PageArchiveTest, PagesInBothVersions)
{
    PageArchive a(GetParam());
    ASSERT_TRUE(a.ok);
    page::Switches text, html;
    html.html = true;
    bool found = false;

    const qint64 pic = a.idOf("Inline picture");
    ASSERT_GT(pic, 0);
    const QString dataUrl = "data:image/png;base64," + QString::fromLatin1(fixtures::tinyPng().toBase64());
    const QString picPage = page::pageFromArchive(a.app, pic, html, &found);
    EXPECT_TRUE(found);
    // Exactly one copy of the data URL means the picture was put into the page without being
    // repeated elsewhere in it.
    EXPECT_EQ(picPage.count(dataUrl), 1);
    EXPECT_TRUE(picPage.contains("<h1>Hello</h1>"));
    EXPECT_TRUE(picPage.startsWith("<table><tr><td><b>From</b>"));

    const qint64 plain = a.idOf("Plain");
    // Markup typed as plain text has to come out escaped in both versions, otherwise the viewer
    // would treat it as a tag.
    EXPECT_TRUE(page::pageFromArchive(a.app, plain, text, &found).contains("Line one<br>&lt;b&gt;two&lt;/b&gt;"));
    EXPECT_TRUE(page::pageFromArchive(a.app, plain, html, &found).contains("&lt;b&gt;two&lt;/b&gt;"));

    EXPECT_TRUE(page::pageFromArchive(a.app, a.idOf("Latin"), html, &found).contains(QString::fromUtf8("Grüße aus Köln")));

    html.headers = true;
    const QString withHeaders = page::pageFromArchive(a.app, plain, html, &found);
    EXPECT_TRUE(withHeaders.startsWith("<pre style="));
    EXPECT_TRUE(withHeaders.contains("Subject: Plain"));

    // found was true for an earlier page, so this also checks that an unknown id sets it back to
    // false.
    EXPECT_EQ(page::pageFromArchive(a.app, 999999, text, &found), "");
    EXPECT_FALSE(found);
}

TEST_P(PageArchiveTest, AttachmentsListedReadAndClearedByTheirOwnName)
{
    PageArchive a(GetParam());
    ASSERT_TRUE(a.ok);
    const qint64 id = a.idOf("Attachments");
    const auto list = attachments::list(a.app, id);
    ASSERT_TRUE(list.has_value());
    QStringList shown;
    for (const auto &e : *list)
        shown << e.shownName;
    EXPECT_EQ(shown, (QStringList{"Report.pdf", "report.PDF", "attachment.ics", "attachment.p7s",
                                  "C:\\pics\\it's \"q\".png"}));
    EXPECT_EQ(attachments::columnWidth(*list, 334), 332);

    auto contents = [&](const QString &name) {
        // An absent name yields the word missing, so the comparison fails with a readable value
        // and no null pointer is followed. One element in the result means one row matched.
        const auto *e = byShown(*list, name);
        return e ? attachments::fetchContents(a.app, *e, id).rows : QList<QByteArray>{QByteArray("missing")};
    };
    // Names match exactly; nameless parts are told apart by their type.
    EXPECT_EQ(contents("Report.pdf"), QList<QByteArray>{"PDF-ONE"});
    EXPECT_EQ(contents("report.PDF"), QList<QByteArray>{"PDF-TWO"});
    EXPECT_EQ(contents("attachment.ics"), QList<QByteArray>{"BEGIN:VCALENDAR"});
    EXPECT_EQ(contents("attachment.p7s"), QList<QByteArray>{"SIGNATURE"});
    const auto *quoted = byShown(*list, "C:\\pics\\it's \"q\".png");
    ASSERT_TRUE(quoted);
    // The folder part of the Windows path is cut off at the last backslash, while the quote marks
    // stay in the suggested name.
    EXPECT_EQ(attachments::saveSuggestion(*quoted), "it's \"q\".png");
    EXPECT_EQ(attachments::fetchContents(a.app, *quoted, id).rows, QList<QByteArray>{fixtures::tinyPng()});
    // Another message's id finds nothing under the same name.
    EXPECT_TRUE(attachments::fetchContents(a.app, *quoted, a.idOf("Plain")).rows.isEmpty());

    attachments::clearContents(a.app, *byShown(*list, "report.PDF"), id);
    attachments::clearContents(a.app, *byShown(*list, "attachment.ics"), id);
    // Cleared contents still return one row holding an empty value; no row would mean that nothing
    // matched, as with the id of Plain above.
    EXPECT_EQ(contents("report.PDF"), QList<QByteArray>{""});
    EXPECT_EQ(contents("Report.pdf"), QList<QByteArray>{"PDF-ONE"});
    EXPECT_EQ(contents("attachment.ics"), QList<QByteArray>{""});
    EXPECT_EQ(contents("attachment.p7s"), QList<QByteArray>{"SIGNATURE"});
    EXPECT_TRUE(a.app.errMsg.isEmpty()) << a.app.errMsg.toStdString();
    if (a.mailSteward()) {
        // Ordering by raw bytes puts the nameless parts first and upper case before lower: .p7s,
        // .ics, the picture, Report.pdf, report.PDF. The two 0s are thus the cleared
        // attachment.ics and report.PDF.
        EXPECT_EQ(a.scalar(QStringLiteral("select group_concat(encode_fld order by binary filename_fld, mimetype_fld) "
                                          "from attachments where `id` = %1").arg(id)),
                  "1,0,1,1,0");
    }
    // The rows and their names stay.
    EXPECT_EQ(attachments::list(a.app, id)->size(), 5);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PageArchiveTest, ::testing::Values(Layout::Own, Layout::MailSteward), layoutName);
