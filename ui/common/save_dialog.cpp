// The download's save panel, kept with the windows' shared pieces.
#include "ui/common/save_dialog.h"

#include <QFileDialog>

namespace savedialog {

Driver &driver()
{
    static Driver d;
    return d;
}

QString choose(QWidget *parent, const QString &suggestedPath)
{
    if (driver())
        return driver()(suggestedPath);
    // No title, prompt or filter of its own; replacing is confirmed by the dialog.
    return QFileDialog::getSaveFileName(parent, QString(), suggestedPath);
}

} // namespace savedialog
