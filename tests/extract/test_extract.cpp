// Attachment text: the real tesseract on a picture we draw, a Tika stand-in
// script reached through the same look-up and command path, hostile names,
// a hung program, the cleaning of output, and HTML encoding.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/App.h"
#include "extract/text_clean.h"

namespace {

// Writes an executable shell script.
QString writeScript(const QString &dir, const QString &name, const QByteArray &body)
{
    const QString path = QDir(dir).filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // The shebang line lets the system start the file directly, so body holds only the sh commands
    // that follow it.
    f.write("#!/bin/sh\n" + body);
    // Closed before anyone runs it: this flushes the text, and Linux refuses to execute a file
    // that is still open for writing.
    f.close();
    // The call replaces the whole mode, so reading and writing are named next to execution. sh has
    // to read the script, and write access lets a later call replace a script of the same name, as
    // the look-up test does with "which" in each round.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// PATH with a folder of our own in front, for the life of the object.
class PathPrefix
{
public:
    explicit PathPrefix(const QString &dir) : m_old(qgetenv("PATH"))
    {
        // Our folder comes first so that its java, which or ls wins over an installed one. The old
        // value stays behind it because the scripts still need cat and sleep. The environment
        // belongs to the whole process, and programs started from it inherit the change.
        qputenv("PATH", dir.toLocal8Bit() + ":" + m_old);
    }
    // A failed ASSERT leaves a test by returning, so the destructor still runs then and the next
    // test gets the old PATH back.
    ~PathPrefix() { qputenv("PATH", m_old); }

private:
    QByteArray m_old;
};

// The Tika stand-in: names each argument, then prints the file it was given;
// its error output must not reach the text.
const QByteArray kTikaBody =
    "for a in \"$@\"; do echo \"ARG:$a\"; done\n"
    "[ -f \"$2\" ] && echo EXISTS\n"
    "cat \"$2\"\n"
    "echo 'tika complaint' >&2\n";

// googletest builds a new fixture for each test, so a test may clear a path, shorten the timeout
// or overwrite a script without touching the others.
class ExtractTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, which could do nothing useful without the
        // folder for the scripts.
        ASSERT_TRUE(m_bin.isValid());
        app.pathToTesseract = QStringLiteral("/usr/bin/tesseract");
        app.pathToTika = writeScript(m_bin.path(), QStringLiteral("tika"), kTikaBody);
        // Zero sets no limit, so the tests can compare whole texts; GuardsAndTextTypes sets a
        // small one to see the cut.
        app.maxCharsImport = 0;
    }
    // Removes itself and the scripts in it. Declared before app, so it is destroyed after it.
    QTemporaryDir m_bin;
    App app;
};

// ---------------------------------------------------------------------------

TEST(CleanText, WorkedExamples)
{
    // A max of zero or below means no limit.
    struct Case { QString in; qint64 max; QString out; };
    // Lines are trimmed, empty ones dropped, and a line equal to the last one kept is dropped
    // whatever its case; the rest are joined with "; ". So "a, A, b, a" gives "a; b; a": only
    // neighbours count as repeats, though blank lines between them do not part them. The limit
    // counts the joined text: "Invoice 42" is 10 characters and the separator makes 12, hence the
    // cut right after it.
    const Case cases[] = {
        {"Invoice 42\n\nTotal: 10\n  Total: 10 \nPage 1", 0, "Invoice 42; Total: 10; Page 1"},
        {"Invoice 42\n\nTotal: 10\n  Total: 10 \nPage 1", 12, "Invoice 42; "},
        {"a\nA\nb\na", 0, "a; b; a"},
        {"a\nb\na\na", 0, "a; b; a"},
        {"Page 1\n\n \nPage 1\nEnd", 0, "Page 1; End"},
        {" \n\n  ", 0, ""},
        {"one\r\ntwo\r\n\r\n\tthree\t", 0, "one; two; three"},
        {"short", 100, "short"},
        {"short", -3, "short"},
        // Characters, not UTF-16 units: the emoji is one character.
        {QString::fromUtf8("\xF0\x9F\x98\x80" "abc"), 2, QString::fromUtf8("\xF0\x9F\x98\x80" "a")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(extract::cleanText(c.in, c.max), c.out) << c.in.toStdString() << " max " << c.max;
}

TEST(SafeFileName, StaysOneHarmlessName)
{
    // Only the part after the last slash or backslash survives, and control characters are
    // removed. Shell characters such as quotes and semicolons stay, so whoever passes the name to
    // a program must not let a shell read it. If nothing usable is left, as with "dir/" or "..",
    // the name becomes "attachment".
    const std::pair<QString, QString> cases[] = {
        {"report.pdf", "report.pdf"},
        {"../x", "x"},
        {"../../etc/passwd", "passwd"},
        {"a;b", "a;b"},
        {"it's a \"file\".pdf", "it's a \"file\".pdf"},
        {"C:\\Users\\me\\scan.png", "scan.png"},
        {"", "attachment"},
        {".", "attachment"},
        {"..", "attachment"},
        {"dir/", "attachment"},
        {QString("a\nb\x01" "c"), "abc"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(extract::safeFileName(in), out) << in.toStdString();
    // This letter takes two bytes in UTF-8, so the name is 604 bytes long though it has only 304
    // characters. A limit counted in characters would let too many bytes through.
    const QString longName = QString(300, QChar(0xE9)) + ".pdf";
    const QString cut = extract::safeFileName(longName);
    EXPECT_LE(cut.toUtf8().size(), 200);
    // The cut is taken from the stem: with four bytes for ".pdf", at most 98 of the two-byte
    // letters fit into 200.
    EXPECT_TRUE(cut.endsWith(".pdf"));
}

// ---------------------------------------------------------------------------

TEST_F(ExtractTest, GuardsAndTextTypes)
{
    EXPECT_EQ(app.GetTextFromFile("a.txt", "", "text/plain"), "");
    EXPECT_EQ(app.GetTextFromFile("", "hello", "text/plain"), "");
    // Markup is text too; no program runs for a text type.
    EXPECT_EQ(app.GetTextFromFile("a.html", "<b>Hi</b>\n\nthere\n", "TeXt/HTML"), "<b>Hi</b>; there");
    EXPECT_EQ(app.GetTextFromFile("a.txt", "caf\xc3\xa9", "text/plain"), QString::fromUtf8("caf\xc3\xa9"));
    // A lone E9 byte is not valid UTF-8, so it is read as a one-byte Western encoding and gives
    // the same letter as the valid UTF-8 one line above.
    EXPECT_EQ(app.GetTextFromFile("a.txt", "caf\xe9", "text/plain"), QString::fromUtf8("caf\xc3\xa9"));
    app.maxCharsImport = 4;
    EXPECT_EQ(app.GetTextFromFile("a.txt", "abcdefgh", "text/plain"), "abcd");
    // Without tesseract nothing is extracted, text types included.
    app.pathToTesseract.clear();
    EXPECT_EQ(app.GetTextFromFile("a.txt", "hello", "text/plain"), "");
    // The Tika path is still set here, so it is the empty tesseract path alone that stops the PDF.
    EXPECT_EQ(app.GetTextFromFile("a.pdf", "%PDF", "application/pdf"), "");
}

TEST_F(ExtractTest, OtherTypesGoToTika)
{
    const QString tmpRoot = QDir::tempPath();
    // An empty and an unknown type take the same way as a PDF.
    for (const QString &type : {QStringLiteral("application/pdf"), QString(), QStringLiteral("x-odd/thing")}) {
        const QString text = app.GetTextFromFile("report.pdf", "PDF BODY", type);
        EXPECT_TRUE(text.startsWith("ARG:--text; ARG:" + tmpRoot + "/")) << text.toStdString();
        EXPECT_TRUE(text.endsWith("/report.pdf; EXISTS; PDF BODY")) << text.toStdString();
        EXPECT_FALSE(text.contains("complaint"));
    }
    // No Tika: nothing for a non-image type.
    app.pathToTika.clear();
    EXPECT_EQ(app.GetTextFromFile("report.pdf", "PDF BODY", "application/pdf"), "");
}

TEST_F(ExtractTest, HostileNamesStayInsideAPrivateFolder)
{
    // Climbing paths, a shell separator, a command substitution with quote and spaces, and a bare
    // parent folder, which ends up as "attachment".
    const QStringList names = {"../x", "a;b", "it's $(touch pwned) a b.pdf", "../../outside.pdf", ".."};
    for (const QString &name : names) {
        const QString text = app.GetTextFromFile(name, "DATA", "application/pdf");
        // The name "a;b" is not torn apart here, because the separator includes a space.
        const QStringList parts = text.split("; ");
        // Fatal, since the lines below index up to parts[3].
        ASSERT_GE(parts.size(), 4) << text.toStdString();
        // Drops the leading "ARG:" and leaves the path the program was given.
        const QString path = parts[1].mid(4);
        const QFileInfo fi(path);
        EXPECT_EQ(fi.fileName(), extract::safeFileName(name)) << name.toStdString();
        // One private folder directly under the temporary folder.
        EXPECT_EQ(QFileInfo(fi.path()).path(), QDir::tempPath()) << path.toStdString();
        EXPECT_NE(fi.path(), QDir::tempPath());
        EXPECT_EQ(parts[2], "EXISTS");
        EXPECT_EQ(parts[3], "DATA");
        // The program reported EXISTS, so the file was there during the run; it and its folder
        // must be gone by the time GetTextFromFile returns.
        EXPECT_FALSE(QFileInfo::exists(path)) << "temporary file left behind";
        EXPECT_FALSE(QFileInfo::exists(fi.path())) << "temporary folder left behind";
    }
    // Had a shell expanded the name with "$(touch pwned)", the file would have appeared in the
    // current folder.
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("pwned")));
    EXPECT_FALSE(QFileInfo::exists(QDir(QDir::tempPath()).filePath("outside.pdf")));
    // The same name twice in a row works the same both times.
    EXPECT_EQ(app.GetTextFromFile("same.pdf", "1", "application/pdf").section("; ", 2),
              app.GetTextFromFile("same.pdf", "1", "application/pdf").section("; ", 2));
}

TEST_F(ExtractTest, JarPathRunsThroughJava)
{
    writeScript(m_bin.path(), QStringLiteral("java"), kTikaBody);
    PathPrefix path(m_bin.path());
    app.pathToTika = m_bin.path() + "/tika-app-2.9.TAR.JAR";
    const QString text = app.GetTextFromFile("x.doc", "DOC", "application/msword");
    EXPECT_TRUE(text.startsWith("ARG:-Djava.awt.headless=true; ARG:-jar; ARG:" + app.pathToTika + "; ARG:--text; ARG:"))
        << text.toStdString();
}

TEST_F(ExtractTest, HungProgramIsKilled)
{
    // exec turns the shell itself into sleep, so stopping the started process stops the sleep too
    // and leaves no child holding the output open. The line printed before must not be returned as
    // text.
    app.pathToTika = writeScript(m_bin.path(), QStringLiteral("hang"), "echo partial\nexec sleep 30\n");
    app.extractTimeoutMs = 700;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(app.GetTextFromFile("slow.pdf", "x", "application/pdf"), "");
    // Far above the 0.7 s limit, to allow for a slow machine, yet well below the 30 s the script
    // would take by itself.
    EXPECT_LT(t.elapsed(), 10000);
    // The next attachment is handled normally.
    app.pathToTika = writeScript(m_bin.path(), QStringLiteral("tika"), kTikaBody);
    EXPECT_TRUE(app.GetTextFromFile("next.pdf", "NEXT", "application/pdf").endsWith("NEXT"));
}

TEST_F(ExtractTest, TesseractReadsADrawnPicture)
{
    ASSERT_TRUE(QFileInfo::exists(app.pathToTesseract)) << "tesseract-ocr is not installed";
    QImage img(900, 200, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        QFont f(QStringLiteral("DejaVu Sans"));
        // A size in pixels does not depend on the screen resolution, so the letters always fit the
        // 100-pixel rows.
        f.setPixelSize(64);
        p.setFont(f);
        p.setPen(Qt::black);
        // The two texts sit in separate halves of the picture, so that they are read as two lines
        // and the "; " between them can be checked.
        p.drawText(QRect(20, 0, 880, 100), Qt::AlignVCenter, QStringLiteral("INVOICE 4711"));
        p.drawText(QRect(20, 100, 880, 100), Qt::AlignVCenter, QStringLiteral("Total due"));
    }
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(img.save(&buf, "PNG"));
    // The name climbs and carries a shell command, and the type is in capitals; neither may keep
    // the picture from being read.
    const QString text = app.GetTextFromFile("../scan; rm -rf x.png", png, "IMAGE/PNG");
    EXPECT_TRUE(text.contains("INVOICE 4711")) << text.toStdString();
    EXPECT_TRUE(text.contains("Total due")) << text.toStdString();
    EXPECT_TRUE(text.contains("; ")) << "lines are joined: " << text.toStdString();
}

TEST_F(ExtractTest, OnlyPicturesReachTesseractAndFailuresAreReported)
{
    ASSERT_TRUE(QFileInfo::exists(app.pathToTesseract)) << "tesseract-ocr is not installed";
    QStringList failures;
    // The receiver is app itself, in this thread, so a signal emitted here runs the lambda at once
    // and failures can be checked right after a call.
    QObject::connect(&app, &App::extractionFailed, &app,
                     [&](const QString &name, const QString &reason) { failures << name + ": " + reason; });
    // A local picture tesseract could read, named by an "image/png" attachment.
    QImage img(600, 120, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(60);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(img.rect(), Qt::AlignCenter, QStringLiteral("SECRET 4711"));
    }
    const QString local = m_bin.filePath("private.png");
    ASSERT_TRUE(img.save(local, "PNG"));
    // tesseract takes a plain text file as a list of pictures to read, so passing this content on
    // would return the text of private.png.
    EXPECT_EQ(app.GetTextFromFile("list.png", local.toUtf8() + "\n", "image/png"), "");
    // An SVG can pull in another file by reference, so drawing it could bring the same local
    // picture in by a second way.
    QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                     "width='600' height='120'><image xlink:href='" + local.toUtf8() + "' width='600' height='120'/></svg>";
    EXPECT_EQ(app.GetTextFromFile("drawing.svg", svg, "image/svg+xml"), "");
    ASSERT_EQ(failures.size(), 2);
    EXPECT_TRUE(failures[0].startsWith("list.png: not a picture that can be read")) << failures[0].toStdString();
    EXPECT_TRUE(failures[1].startsWith("drawing.svg: not a picture that can be read")) << failures[1].toStdString();

    // A real picture in another format still reaches it, as a PNG.
    QByteArray jpeg;
    QBuffer buf(&jpeg);
    buf.open(QIODevice::WriteOnly);
    // The bytes are JPEG while name and type both say PNG, so the content has to decide how the
    // picture is decoded.
    ASSERT_TRUE(img.save(&buf, "JPEG", 95));
    EXPECT_TRUE(app.GetTextFromFile("scan.png", jpeg, "image/png").contains("SECRET 4711"));

    // A program that fails or hangs: no text, and the name is reported.
    failures.clear();
    // The complaint goes to standard output, where text is expected. The exit code makes it part
    // of the reported reason instead.
    app.pathToTika = writeScript(m_bin.path(), QStringLiteral("failing"), "echo 'Exception: bad file'\nexit 3\n");
    EXPECT_EQ(app.GetTextFromFile("bad.pdf", "x", "application/pdf"), "");
    app.pathToTika = writeScript(m_bin.path(), QStringLiteral("hang"), "exec sleep 30\n");
    // 500 ms is what the message below shows as "0.5 s".
    app.extractTimeoutMs = 500;
    EXPECT_EQ(app.GetTextFromFile("slow.pdf", "x", "application/pdf"), "");
    ASSERT_EQ(failures.size(), 2);
    EXPECT_TRUE(failures[0].startsWith("bad.pdf: ") && failures[0].contains("exit code 3: Exception: bad file"))
        << failures[0].toStdString();
    EXPECT_TRUE(failures[1].startsWith("slow.pdf: ") && failures[1].contains("stopped after 0.5 s"))
        << failures[1].toStdString();
}

// ---------------------------------------------------------------------------

TEST_F(ExtractTest, LocateTesseract)
{
    // A set path that exists (file or folder) is kept, nothing looked up.
    app.pathToTesseract = app.pathToTika;
    app.getPathTesseract();
    EXPECT_EQ(app.pathToTesseract, app.pathToTika);
    EXPECT_EQ(app.errMsg, "");
    app.pathToTesseract = m_bin.path();
    app.getPathTesseract();
    EXPECT_EQ(app.pathToTesseract, m_bin.path());
    // A vanished path: emptied, looked up again, the message stays.
    app.pathToTesseract = m_bin.path() + "/gone/tesseract";
    app.getPathTesseract();
    EXPECT_EQ(app.pathToTesseract, "/usr/bin/tesseract");
    // An error message does not mean that the look-up failed: here the path was found again and
    // the message only tells that the old one was lost.
    EXPECT_EQ(app.errMsg, "Could not find a valid 'tesseract' installation.");
    app.pathToTesseract.clear();
    app.getPathTesseract();
    EXPECT_EQ(app.pathToTesseract, "/usr/bin/tesseract");
    EXPECT_EQ(app.errMsg, "");
}

TEST_F(ExtractTest, LocateTika)
{
    // Nothing installed here: empty, with a message (the tesseract one gone).
    ASSERT_FALSE(QFileInfo::exists("/usr/local/bin/tika"));
    app.pathToTesseract = m_bin.path() + "/gone";
    // Leaves the tesseract message in errMsg, so that the check below proves it is replaced.
    app.getPathTesseract();
    app.pathToTika.clear();
    app.getPathApacheTika();
    EXPECT_EQ(app.pathToTika, "");
    EXPECT_EQ(app.errMsg, "Could not find a valid 'Apache Tika' installation.");

    // A launcher on the search path is found, and then used.
    const QString tika = writeScript(m_bin.path(), QStringLiteral("tika"), kTikaBody);
    // SetUp already wrote a tika script into this folder, but the look-up above could not see it:
    // the folder joins the search path only here.
    PathPrefix path(m_bin.path());
    app.pathToTika = m_bin.path() + "/moved-away/tika";
    app.getPathApacheTika();
    EXPECT_EQ(app.pathToTika, tika);
    EXPECT_EQ(app.errMsg, "Could not find a valid 'Apache Tika' installation.");
    // The path is valid now, so this second call keeps it and clears the message.
    app.getPathApacheTika();
    EXPECT_EQ(app.errMsg, "");
    // GetTextFromFile returns nothing without tesseract, so its path is set again before Tika is
    // tried.
    app.pathToTesseract = QStringLiteral("/usr/bin/tesseract");
    EXPECT_TRUE(app.GetTextFromFile("f.pdf", "FOUND", "application/pdf").endsWith("; FOUND"));
}

TEST_F(ExtractTest, LookupJudgesWhatTheCommandsSay)
{
    // Stand-ins for which and ls on the search path: which answers as the
    // table says, ls always complains as a missing file makes it.
    PathPrefix path(m_bin.path());
    writeScript(m_bin.path(), "ls", "echo \"ls: cannot access '$1': No such file or directory\" >&2\nexit 2\n");
    // All but the last script exit with 0, so the exit code cannot tell a hit from a miss; the
    // printed text has to. A sentence that merely contains the program's name is no path, and a
    // message on standard error alone counts as no answer.
    const std::pair<QByteArray, QString> cases[] = {
        {"echo /opt/tools/tesseract", "/opt/tools/tesseract"},
        {"echo 'tesseract not found'", ""},
        {"echo 'which: no tesseract in (/usr/bin:/bin)' >&2", ""},
        {"echo 'Tesseract: not here'", ""},
        {"exit 1", ""},
    };
    for (const auto &[body, expected] : cases) {
        writeScript(m_bin.path(), "which", body + "\n");
        // Emptied in each round, so that the look-up runs afresh and does not start from the
        // previous result.
        app.pathToTesseract.clear();
        app.getPathTesseract();
        EXPECT_EQ(app.pathToTesseract, expected) << body.constData();
        // The message is empty exactly when a path was found.
        EXPECT_EQ(app.errMsg.isEmpty(), !expected.isEmpty()) << body.constData();
    }
}

// ---------------------------------------------------------------------------

TEST(HtmlEncode, Table)
{
    // The output is fixed character by character, mixing names and numbers: one accented letter
    // becomes "&auml;", another "&#193;". The trademark sign gives 153, its place in Windows-1252,
    // not its Unicode number 8482. Ligatures are spelled out as plain letters. Text that is
    // already encoded is encoded again, "&lt;" to "&amp;lt;", so a caller must pass plain text and
    // do so once.
    const std::pair<QString, QString> cases[] = {
        {"", ""},
        {"a < b & \"c\" > 'd'", "a &lt; b &amp; &quot;c&quot; &gt; &#39;d&#39;"},
        {"&lt;", "&amp;lt;"},
        {QString::fromUtf8("a\xc2\xa0" "b c"), "a&nbsp;b c"},
        {QString::fromUtf8("\xc3\xa4\xc3\x84"), "&auml;&Auml;"},
        {QString::fromUtf8("\xe2\x84\xa2\xc6\x92\xe2\x80\xa0\xe2\x80\xa1\xe2\x80\xb0\xc5\x92\xe2\x80\xa2\xc5\x93\xc5\xb8"),
         "&#153;&#131;&#134;&#135;&#137;&#140;&#149;&#156;&#159;"},
        {QString::fromUtf8("\xc3\x81\xc3\x88\xc3\x8a\xe2\x88\x9a\xe2\x89\xa0\xe2\x89\xa4\xe2\x89\xa5"),
         "&#193;&#200;&#202;&#8730;&#8800;&#8804;&#8805;"},
        {QString::fromUtf8("o\xef\xac\x81" "ce \xef\xac\x82" "ow"), "ofice flow"},
        {QString::fromUtf8("\xe2\x82\xac \xc2\xa3 \xe2\x80\x94 \xe2\x80\x9c" "q\xe2\x80\x9d \xc3\x9f \xc3\xbf"),
         "&euro; &pound; &mdash; &ldquo;q&rdquo; &szlig; &yuml;"},
        // Not in the table: unchanged, line breaks too.
        {QString::fromUtf8("\xc3\x90\xc3\x9d \xce\xb1\xd0\x96\n\xf0\x9f\x98\x80"),
         QString::fromUtf8("\xc3\x90\xc3\x9d \xce\xb1\xd0\x96\n\xf0\x9f\x98\x80")},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(App::HTMLEncode(in), out) << in.toStdString();
}

} // namespace
