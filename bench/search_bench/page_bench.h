// The message page and the export on the archive the search benchmark
// filled: messages picked across it (newest, oldest, random, with
// attachments) read, built and shown as the main window does, and the
// export run over a selection spread over the whole archive.
#pragma once

#include <QtGlobal>

class App;

namespace sbench {

// Times the page of each picked message in the text and the HTML version:
// the archive reads and building (what the window waits on after a click),
// the attachment preview where there is one, and showing it in the message
// view until loaded. 1 on a failure.
int timePages(App &app, bool mailSteward, int picks);

// Times the export run of count messages (every (archive size / count)-th
// id, newest first as the list shows them) as .eml, as .html and as both,
// with this process's peak memory; then one message with its .pdf.
int timeExport(App &app, bool mailSteward, int count);

// Times the main window itself: its Search (list statement, rows into the
// result list, sorting, the count for "found / total") with no criteria and
// with a common body word, then a click on result rows (the page read, built
// and shown by the window's own handler). 1 on a failure.
int timeWindow(App &app, int runs);

// Times small crafted messages that lay out slowly in the message view
// (a pile of combining accents, thousands of siblings under a sibling
// selector, a table of huge column spans), built as the window builds
// their pages: until shown, how long a plain message selected right after
// one of them waits, and the .pdf. Needs no archive. waitSeconds caps each
// wait. 1 on a failure of the view itself.
int timeCrafted(int waitSeconds);

} // namespace sbench
