// Where a password could leak after a session, and the session's pieces
// that the leak tests share: every form of a secret, a search through
// files, the live environment, Qt's messages and what a window shows.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class QWidget;

namespace runtest {
class RunFixture;
}

namespace leaks {

// As itself, Base64, hex (both cases) and the settings file's own encoding.
QList<QByteArray> formsOf(const QString &secret);

// "where: form" for every form that occurs.
QStringList findIn(const QByteArray &bytes, const QString &where, const QList<QByteArray> &forms);
QStringList findIn(const QStringList &texts, const QString &where, const QList<QByteArray> &forms);
// Every file below folder (hidden ones too).
QStringList findInFiles(const QString &folder, const QList<QByteArray> &forms);
// The process's environment as it is now (what a child would get).
QStringList findInEnvironment(const QList<QByteArray> &forms);

// Every text a window shows: labels, buttons, tool tips, titles, and what a
// line edit displays (for a password field: its mask, not its text).
QStringList shownTexts(const QWidget *window);

// Keeps every message Qt's logging gets while alive (and passes it on).
class MessageCatcher
{
public:
    MessageCatcher();
    ~MessageCatcher();
    static QStringList messages();
};

// A mail with a text body, a PDF and a picture (both extraction programs run).
QByteArray withParts(const QByteArray &subject);

// Stand-ins for both extraction programs, set on the fixture's App: each
// appends its arguments and its whole environment to a record.
class RecordingPrograms
{
public:
    explicit RecordingPrograms(runtest::RunFixture &f);
    QString tika() const { return m_tika; }
    QString tesseract() const { return m_tesseract; }
    QByteArray record() const;

private:
    QTemporaryDir m_dir;
    QString m_tika, m_tesseract;
};

// An archive run of one new message in mailbox (in a new store, or appended
// to it), timed or over all dates, then an import of one .eml file, on the
// fixture's current connection settings.
void archiveAndImport(runtest::RunFixture &f, const QString &mailbox, qint64 when, const QByteArray &subject,
                      bool append, bool timed);

// Hides the test's own server passwords from the environment while alive,
// so what the environment shows is the program's doing.
class ServerPasswordsHidden
{
public:
    ServerPasswordsHidden();
    ~ServerPasswordsHidden();

private:
    QByteArray m_mysql, m_ssh;
};

// The session's end: the programs ran and saw no form, and no file of the
// home, the environment or Qt's messages holds one.
void expectNothingLeaked(runtest::RunFixture &f, const RecordingPrograms &programs, const QList<QByteArray> &forms);

} // namespace leaks
