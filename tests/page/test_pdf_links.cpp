// The printed file's link filter on a file that holds every kind of action
// a PDF can carry, each where a reader would act on it.
#include <QFile>

#include <gtest/gtest.h>

#include "ui/main/pdf_links.h"

TEST(PdfLinks, OnlyWebAndMailAddressesAndInternalJumpsStay)
{
    QFile f(QStringLiteral(BRC_SOURCE_DIR "/fuzz/pdf_links/corpus/actions_of_every_kind.pdf"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray in = f.readAll();
    QByteArray pdf = in;
    QStringList asked;
    const pdflinks::Outcome out = pdflinks::filter(pdf, [&](const QString &address) {
        asked << address;
        return address.startsWith("https:") ? address : QString();
    });
    ASSERT_TRUE(out.ok) << out.error.toStdString();
    EXPECT_EQ(pdf.size(), in.size());
    EXPECT_EQ(asked, (QStringList{"file:///x", "file:///etc/passwd", "https://ok.test/"})); // inner ones first
    for (const char *gone : {"JavaScript", "app.alert", "Launch", "calc.exe", "/AA", "66696c65", "/Next", "passwd"})
        EXPECT_FALSE(pdf.contains(gone)) << gone;
    for (const char *kept : {"/URI (https://ok.test/)", "/Annots [4 0 R", "/Kids [3 0 R]", "/Root 1 0 R"})
        EXPECT_TRUE(pdf.contains(kept)) << kept;

    // A mail address kept shorter, in place; one that would not fit goes.
    QByteArray mail = "%PDF-1.4\n1 0 obj\n<</A <</S /URI /URI (mailto:a@x.test?attach=/etc/passwd)>> /Dest /top>>\n"
                      "endobj\n2 0 obj\n<</Annots [1 0 R 3 0 R]>>\nendobj\n3 0 obj\n<</Subtype /Link /A <</S /URI "
                      "/URI (mailto:b)>>>>\nendobj\n";
    const QByteArray before = mail;
    const pdflinks::Outcome m = pdflinks::filter(mail, [](const QString &address) {
        return address.section(u'?', 0, 0) + (address.contains("b") ? "?subject=longer" : "");
    });
    ASSERT_TRUE(m.ok) << m.error.toStdString();
    EXPECT_EQ(mail.size(), before.size());
    EXPECT_TRUE(mail.contains("/URI (mailto:a@x.test)" + QByteArray(19, ' ') + ">> /Dest /top")) << mail.toStdString();
    EXPECT_TRUE(mail.contains("/Annots [1 0 R      ]")) << mail.toStdString();
    EXPECT_EQ(m.rewritten, 1);

    // What does not read as a PDF is left alone and said.
    for (QByteArray broken : {QByteArray("not a pdf"), QByteArray("%PDF-1.4\n1 0 obj\n<</A (open"),
                              QByteArray("%PDF-1.4\n1 0 obj\n<</A <</S /URI>>\n")}) {
        const QByteArray was = broken;
        const pdflinks::Outcome b = pdflinks::filter(broken, [](const QString &) { return QString(); });
        EXPECT_FALSE(b.ok) << was.toStdString();
        EXPECT_FALSE(b.error.isEmpty());
        EXPECT_EQ(broken, was);
    }
}
