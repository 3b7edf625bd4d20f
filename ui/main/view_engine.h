// Whether the message view's web engine can start, decided once before the
// QApplication exists (the engine reads its switches when it first starts).
//
// The engine refuses to run its sandbox for root and ends the whole process
// when it tries; as root the view therefore starts without that sandbox
// (scripts stay off and nothing remote loads, as always) and says so once on
// standard error. For anyone else the sandbox needs user namespaces; where
// the system denies them the engine would end the process too, so the view
// is not made at all: the user is told why, and the rest of the program
// works without it.
#pragma once

#include <QString>

class QWebEnginePage;

namespace viewengine {

struct Conditions
{
    bool root = false;
    bool sandboxOffAlready = false;   // QTWEBENGINE_DISABLE_SANDBOX, or --no-sandbox in the engine's flags
    bool namespacesUsable = true;     // the engine's own sandbox could start
};

struct Decision
{
    bool disableSandbox = false;      // start the engine without its sandbox
    QString note;                     // said once on standard error
    QString problem;                  // why the view cannot start (empty: it can)
};

Decision decide(const Conditions &c);

// Decides for this process (its arguments may switch the sandbox off; the
// namespace test forks a child, so it runs only where the answer matters),
// sets the engine's switch, and writes the note or the problem to standard
// error. Before the QApplication.
void prepare(int argc, char **argv);

// Empty while the view can start; else the text the user is shown.
QString problem();
// Tests make the view unavailable (or available again, with an empty text).
void setProblem(const QString &text);

// Tells the user once (notice and standard error) when a page's engine
// process ends before its time, so a blank view does not pass for an empty
// message. A page whose property kEndedOnPurpose is set had its process
// ended by the program: nothing is said, and the property is cleared.
void watch(QWebEnginePage *page);
inline constexpr const char *kEndedOnPurpose = "brcEndedOnPurpose";

} // namespace viewengine
