// The archive-now window: archives a chosen date range and shows progress.
#pragma once

#include <QDialog>

class wArchive : public QDialog
{
    Q_OBJECT
public:
    // Shows the single instance: modal (returns after it closed) or modeless.
    static void showWindow(bool modal);
};
