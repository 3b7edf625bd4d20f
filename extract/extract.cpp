/*
 * Locates two outside programs, Tesseract and Apache Tika, and uses them to turn an attachment's
 * bytes into text; an HTML encoder stands beside them. The two path searches store their result in
 * App members, and GetTextFromFile reads those members without searching itself, so the searches
 * have to run before it. Text types are decoded in the process, pictures go to Tesseract as a
 * fresh PNG, and the rest goes to Tika. Text from all three ways passes through extract::cleanText
 * with the limit maxCharsImport.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include "app/App.h"
#include "extract/text_clean.h"
#include "platform/program_runner.h"

namespace {

// Applies to each which, ls and find call on its own, so a search with several slow steps can take
// a multiple of it. Extraction runs under extractTimeoutMs instead.
constexpr int kLookupTimeoutMs = 10000;

QString msgTesseract() { return AppTexts::ltMsgTesseract(); }

QString msgTika()
{
    // The stored text is empty, which would leave a missing Tika unreported.
    const QString text = AppTexts::ltMsgTika();
    return text.isEmpty() ? QStringLiteral("Could not find a valid 'Apache Tika' installation.") : text;
}

// Hands back the output alone: a failed start, a timeout or a nonzero exit code is not passed on.
// Callers judge by the text, which is why the default mode is Merged, so that complaints are there
// to be recognised.
QString run(const QString &program, const QStringList &args,
            platform::Output mode = platform::Output::Merged)
{
    return QString::fromUtf8(platform::runProgram(program, args, kLookupTimeoutMs, mode).output).trimmed();
}

bool containsCI(const QString &text, const QString &what) { return text.contains(what, Qt::CaseInsensitive); }

// "which NAME": found when the answer names the program and is no complaint.
bool whichFound(const QString &out, const QString &name)
{
    // "/usr/bin/tesseract" passes. "which: no tesseract in (/usr/bin)" names the program too, but
    // falls at the ": " test, and an empty answer already fails the first one.
    return containsCI(out, name) && !containsCI(out, QStringLiteral(": "))
           && !containsCI(out, QStringLiteral("no ") + name) && !containsCI(out, QStringLiteral("not found"));
}

// "ls PATH": found unless ls complained (its complaints hold ": ").
bool lsFound(const QString &out) { return !out.isEmpty() && !containsCI(out, QStringLiteral(": ")); }

QString firstLine(const QString &out) { return out.section(QLatin1Char('\n'), 0, 0).trimmed(); }

// Keeps a set path that exists; otherwise empties it and leaves the message.
bool keepSetPath(QString &path, QString &errMsg, const QString &message)
{
    // An unset path is no error: errMsg stays as it was, and false sends the caller on to its
    // search.
    if (path.isEmpty())
        return false;
    if (QFileInfo::exists(path))
        return true;
    // The caller goes on searching after this. If it then finds another place, the message stays
    // in errMsg beside the new path, so test the path, not errMsg, to learn whether the program
    // was found.
    path.clear();
    errMsg = message;
    return false;
}

} // namespace

// Tries the set path, then the search path, then fixed places, and stops at the first hit. The
// path is empty on return when none of them gave one, and errMsg is then set.
void App::getPathTesseract()
{
    errMsg.clear();
    if (keepSetPath(pathToTesseract, errMsg, msgTesseract()))
        return;
    const QString name = QStringLiteral("tesseract");
    QString out = run(QStringLiteral("which"), {name});
    if (whichFound(out, name)) {
        pathToTesseract = firstLine(out);
        return;
    }
    // Homebrew on Apple silicon and Intel, MacPorts, then the Linux system place.
    for (const char *place : {"/opt/homebrew/bin/tesseract", "/usr/local/bin/tesseract", "/opt/local/bin/tesseract",
                              "/usr/bin/tesseract"}) {
        // ls given an existing file prints that same path, so its answer can be stored as the
        // result. For a missing file the merged output holds a complaint, which lsFound turns
        // down.
        out = run(QStringLiteral("ls"), {QString::fromLatin1(place)});
        if (lsFound(out)) {
            pathToTesseract = firstLine(out);
            return;
        }
    }
    pathToTesseract.clear();
    errMsg = msgTesseract();
}

// The result may be a jar or a launcher script; GetTextFromFile tells them apart by ".jar" in the
// path. Each later step runs only when the ones before it found nothing.
void App::getPathApacheTika()
{
    errMsg.clear();
    if (keepSetPath(pathToTika, errMsg, msgTika()))
        return;
    // The jar of a Homebrew install; only the first hit counts.
    QString out = firstLine(run(QStringLiteral("find"), {QStringLiteral("/opt/homebrew/Cellar/tika/"),
                                                         QStringLiteral("-name"), QStringLiteral("tika-app*.jar")}));
    // When the Homebrew folder is missing, find's complaint lands in the merged output and would
    // pass for a path without the ": " test.
    if (!out.isEmpty() && !containsCI(out, QStringLiteral(": "))) {
        pathToTika = out;
        return;
    }
    for (const char *place : {"/opt/homebrew/bin/tika", "/usr/local/bin/tika"}) {
        out = run(QStringLiteral("ls"), {QString::fromLatin1(place)});
        if (lsFound(out)) {
            pathToTika = firstLine(out);
            return;
        }
    }
    // MacPorts and Linux: a launcher on the search path, or the jar where
    // packages and hand installs put it.
    out = run(QStringLiteral("which"), {QStringLiteral("tika")});
    if (whichFound(out, QStringLiteral("tika"))) {
        pathToTika = firstLine(out);
        return;
    }
    // Standard error is left out because some of the three folders may not exist: a complaint
    // about one could come first and hide a jar found in another. That is also why the check below
    // needs no ": " test.
    out = firstLine(run(QStringLiteral("find"),
                        {QStringLiteral("/usr/share/java"), QStringLiteral("/usr/local/share/java"),
                         QStringLiteral("/opt"), QStringLiteral("-maxdepth"), QStringLiteral("3"),
                         QStringLiteral("-name"), QStringLiteral("tika-app*.jar")},
                        platform::Output::StdoutOnly));
    if (!out.isEmpty()) {
        pathToTika = out;
        return;
    }
    pathToTika.clear();
    errMsg = msgTika();
}

// An empty result can mean no text, no program or a failure. Only the ways out through failed()
// emit extractionFailed, so a caller that has to tell them apart must listen to that signal.
QString App::GetTextFromFile(const QString &fileName, const QByteArray &data, const QString &mimeType)
{
    // Leaves without a signal. An empty Tesseract path ends the call for every type, text and Tika
    // documents included.
    if (pathToTesseract.isEmpty() || fileName.isEmpty() || data.isEmpty())
        return {};
    // Needs neither a program nor a temporary file. The type is compared without case, and
    // "text/html" comes this way too, so its tags stay in the text.
    if (mimeType.left(5).compare(QLatin1String("text/"), Qt::CaseInsensitive) == 0)
        return extract::cleanText(extract::bytesToText(data), maxCharsImport);

    // Returns the empty string itself, so that each failure below can report and leave in one
    // statement.
    const auto failed = [&](const QString &reason) {
        Q_EMIT extractionFailed(fileName, reason);
        return QString();
    };
    QString program;
    QStringList args;
    platform::Output mode = platform::Output::Merged;
    const bool image = mimeType.left(6).compare(QLatin1String("image/"), Qt::CaseInsensitive) == 0;
    QByteArray bytes = data;
    if (!image) {
        if (pathToTika.isEmpty())
            return {};
        // Keeps what Java or Tika writes to standard error out of the extracted text.
        mode = platform::Output::StdoutOnly;
        // A jar cannot be started directly, so java becomes the program and the jar an argument.
        // Headless mode lets it run without a display.
        if (pathToTika.contains(QLatin1String(".jar"), Qt::CaseInsensitive)) {
            program = QStringLiteral("java");
            args = {QStringLiteral("-Djava.awt.headless=true"), QStringLiteral("-jar"), pathToTika};
        } else {
            program = pathToTika;
        }
        args << QStringLiteral("--text");
    } else {
        // tesseract takes a text file as a list of pictures to read: only
        // what decodes as a picture goes to it, and then as a PNG we wrote.
        QString why;
        // Done before the folder is made, so bytes that are no picture leave nothing on disk and
        // start no program.
        bytes = extract::asPng(data, &why);
        if (bytes.isEmpty())
            return failed(QStringLiteral("not a picture that can be read (%1)").arg(why));
        program = pathToTesseract;
    }

    // A private folder per call: the attachment's name can neither leave it
    // nor meet a file of the same name.
    QTemporaryDir dir(QDir(QDir::tempPath()).filePath(QStringLiteral("brc-extract-XXXXXX")));
    if (!dir.isValid())
        return failed(QStringLiteral("no temporary folder (%1)").arg(dir.errorString()));
    // Pictures get a fixed name because their bytes are PNG now, whatever the attachment was
    // called. Other files keep their cleaned name, since Tika can use the extension to tell the
    // type.
    const QString path = dir.filePath(image ? QStringLiteral("picture.png") : extract::safeFileName(fileName));
    {
        // The inner block closes the file, and so flushes it, before the program is started on it.
        // NewOnly makes the open fail if the name already exists.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) || f.write(bytes) != bytes.size())
            return failed(QStringLiteral("the temporary file could not be written (%1)").arg(f.errorString()));
    }
    // Options come before the path for Tika. Tesseract takes the picture first, then "stdout" in
    // place of an output file name, then the "quiet" configuration, which matters because its
    // messages are merged into the text.
    args << path;
    if (image)
        args << QStringLiteral("stdout") << QStringLiteral("quiet");

    const platform::ProgramResult r = platform::runProgram(program, args, extractTimeoutMs, mode);
    // Comes before the result is looked at, so every return below has already dropped the
    // attachment; the folder goes when dir leaves scope.
    QFile::remove(path);
    // The exit code says something only about a program that started and ran to its end, so these
    // two cases are ruled out first.
    if (!r.started)
        return failed(QStringLiteral("%1 could not be started (%2)").arg(program, r.error));
    if (r.timedOut)
        return failed(QStringLiteral("%1 was stopped after %2 s").arg(program).arg(extractTimeoutMs / 1000.0));
    // A complaint is no text of the attachment.
    if (r.exitCode != 0) {
        // The first line, cut to 200 characters, keeps a long stack trace out of the reason.
        const QString said = QString::fromUtf8(r.output).trimmed().section(u'\n', 0, 0).left(200);
        return failed(QStringLiteral("%1 failed (exit code %2%3)")
                          .arg(program)
                          .arg(r.exitCode)
                          .arg(said.isEmpty() ? QString() : QStringLiteral(": ") + said));
    }
    // A program that ends with code 0 but prints nothing gives an empty string without a signal.
    return extract::cleanText(QString::fromUtf8(r.output).trimmed(), maxCharsImport);
}

// Text that is already encoded gets encoded again: "a<b" becomes "a&lt;b", and a second call makes
// that "a&amp;lt;b". Call it once per text.
QString App::HTMLEncode(const QString &text)
{
    // Every replacement starts with "&" and holds no other character of the
    // table, so one pass gives what the steps in order give.
    struct Step { char16_t c; const char *ref; };
    // The two ligatures at the end become plain letters. Those are no keys of the table either, so
    // the single pass holds for them as well.
    static const Step steps[] = {
    {0x0026, "&amp;"},
    {0x003C, "&lt;"},
    {0x003E, "&gt;"},
    {0x0022, "&quot;"},
    {0x0027, "&#39;"},
    {0x00A0, "&nbsp;"},
    {0x00A9, "&copy;"},
    {0x00AE, "&reg;"},
    {0x2122, "&#153;"},
    {0x20AC, "&euro;"},
    {0x00A3, "&pound;"},
    {0x00A5, "&yen;"},
    {0x00A2, "&cent;"},
    {0x0192, "&#131;"},
    {0x2014, "&mdash;"},
    {0x2013, "&ndash;"},
    {0x2026, "&hellip;"},
    {0x2022, "&#149;"},
    {0x00B7, "&middot;"},
    {0x2020, "&#134;"},
    {0x2021, "&#135;"},
    {0x2030, "&#137;"},
    {0x00B6, "&para;"},
    {0x00A7, "&sect;"},
    {0x00AF, "&macr;"},
    {0x201C, "&ldquo;"},
    {0x201D, "&rdquo;"},
    {0x2018, "&lsquo;"},
    {0x2019, "&rsquo;"},
    {0x00AB, "&laquo;"},
    {0x00BB, "&raquo;"},
    {0x00A1, "&iexcl;"},
    {0x00BF, "&iquest;"},
    {0x00B0, "&deg;"},
    {0x00B1, "&plusmn;"},
    {0x00D7, "&times;"},
    {0x00F7, "&divide;"},
    {0x00BC, "&frac14;"},
    {0x00BD, "&frac12;"},
    {0x00BE, "&frac34;"},
    {0x00AC, "&not;"},
    {0x00B5, "&micro;"},
    {0x221A, "&#8730;"},
    {0x2260, "&#8800;"},
    {0x2264, "&#8804;"},
    {0x2265, "&#8805;"},
    {0x00B4, "&acute;"},
    {0x00A8, "&uml;"},
    {0x00AA, "&ordf;"},
    {0x00BA, "&ordm;"},
    {0x00C4, "&Auml;"},
    {0x00C5, "&Aring;"},
    {0x00C1, "&#193;"},
    {0x00C2, "&Acirc;"},
    {0x00C0, "&Agrave;"},
    {0x00C3, "&Atilde;"},
    {0x00C6, "&AElig;"},
    {0x00C7, "&Ccedil;"},
    {0x00C9, "&Eacute;"},
    {0x00CB, "&Euml;"},
    {0x00C8, "&#200;"},
    {0x00CA, "&#202;"},
    {0x00CD, "&Iacute;"},
    {0x00CE, "&Icirc;"},
    {0x00CF, "&Iuml;"},
    {0x00CC, "&Igrave;"},
    {0x00D1, "&Ntilde;"},
    {0x00D3, "&Oacute;"},
    {0x00D4, "&Ocirc;"},
    {0x00D2, "&Ograve;"},
    {0x00D5, "&Otilde;"},
    {0x00D6, "&Ouml;"},
    {0x00D8, "&Oslash;"},
    {0x0152, "&#140;"},
    {0x00DA, "&Uacute;"},
    {0x00DB, "&Ucirc;"},
    {0x00D9, "&Ugrave;"},
    {0x00DC, "&Uuml;"},
    {0x0178, "&#159;"},
    {0x00E1, "&aacute;"},
    {0x00E2, "&acirc;"},
    {0x00E0, "&agrave;"},
    {0x00E4, "&auml;"},
    {0x00E3, "&atilde;"},
    {0x00E5, "&aring;"},
    {0x00E6, "&aelig;"},
    {0x00E7, "&ccedil;"},
    {0x00E9, "&eacute;"},
    {0x00E8, "&egrave;"},
    {0x00EA, "&ecirc;"},
    {0x00EB, "&euml;"},
    {0x00ED, "&iacute;"},
    {0x00EC, "&igrave;"},
    {0x00EE, "&icirc;"},
    {0x00EF, "&iuml;"},
    {0x00F1, "&ntilde;"},
    {0x00F3, "&oacute;"},
    {0x00F2, "&ograve;"},
    {0x00F4, "&ocirc;"},
    {0x00F6, "&ouml;"},
    {0x00F5, "&otilde;"},
    {0x00F8, "&oslash;"},
    {0x0153, "&#156;"},
    {0x00FA, "&uacute;"},
    {0x00FB, "&ucirc;"},
    {0x00F9, "&ugrave;"},
    {0x00FC, "&uuml;"},
    {0x00FD, "&yacute;"},
    {0x00FF, "&yuml;"},
    {0x00DF, "&szlig;"},
    {0xFB01, "fi"},
    {0xFB02, "fl"},
    };
    // Built on the first call and only read afterwards; C++ makes the set-up of a local static
    // happen once even with several threads.
    static const QHash<char16_t, QString> table = [] {
        QHash<char16_t, QString> h;
        for (const Step &s : steps)
            h.insert(s.c, QString::fromLatin1(s.ref));
        return h;
    }();
    QString out;
    // An eighth is spare room for the longer references, 900 units for a text of 800; the string
    // still grows when that is too little.
    out.reserve(text.size() + text.size() / 8);
    // Goes by UTF-16 units. Surrogate halves are not in the table, so a character made of two
    // units is copied whole.
    for (QChar c : text) {
        const auto it = table.constFind(c.unicode());
        if (it != table.cend())
            out += *it;
        else
            out += c;
    }
    return out;
}
