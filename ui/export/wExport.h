// The export window: choose .eml, .html and .pdf, then Download writes the
// selected messages of the main window into a folder (export_run.*).
#pragma once

#include <QPointer>

#include "ui/common/tool_window.h"

class QCheckBox;
namespace exportrun { class Source; }

class wExport : public ToolWindow
{
    Q_OBJECT
public:
    // Shows the single instance modally; returns after it closed.
    static void showModal();
    // The open window, or a new one (built, then its opening run).
    static wExport *instance();
    static wExport *existing();

    // Where the selection, the pages and the printed view come from: the
    // main window sets itself; tests put their own in its place.
    static void setSource(exportrun::Source *source);
    static exportrun::Source *source();

    void _Layout();
    void CreateControls();
    void _CreateControls0();

    // Control accessors (Canvas1, PushButton1 and PushButton2 are the frame's).
    QCheckBox *cbEmail() const;
    QCheckBox *cbHTML() const;
    QCheckBox *cbPDF() const;

    // Handlers.
    void PushButton1_Pressed();
    void PushButton2_Pressed();
    void cbEmail_ValueChanged() { formatRule(); }
    void cbHTML_ValueChanged() { formatRule(); }
    void cbPDF_ValueChanged() { formatRule(); }

    void Event_Opening();

    static constexpr int kWidth = 445, kHeight = 170;

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    wExport();
    // Download is on while at least one box is not unchecked.
    void formatRule();

    static QPointer<wExport> s_instance;
};
