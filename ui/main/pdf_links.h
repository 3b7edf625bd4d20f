// The links a printed page carries. The web engine turns every link it lays
// out into a link of the PDF, wherever it stands (a frame, a shadow tree, an
// address set by an animation), and a PDF reader may follow any of them: so
// the printed file itself is read, and every action in it that the message
// view would not hand to the desktop goes. Plain code, no widget.
//
// The file keeps its length and every offset: an action taken away becomes
// blanks, an address made shorter is padded with blanks after it, and a
// link left without its action leaves the page's list of links.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace pdflinks {

// Given a link's address, the address it keeps (itself, or a shorter
// form), or "" to take the link away.
using Keep = std::function<QString(const QString &address)>;

struct Outcome
{
    bool ok = false;   // the file read as a PDF; else it is unchanged
    QString error;
    int removed = 0;   // dictionaries that lost an action or an address
    int rewritten = 0; // addresses kept in another form
};

// Keeps in pdf only internal jumps and the URI actions keep allows; every
// other action (launching files, scripts, other files' pages, forms) and
// every additional-action entry goes.
Outcome filter(QByteArray &pdf, const Keep &keep);

} // namespace pdflinks
