// The import window: project, keywords and note for the files in impeml.
#pragma once

#include <QDialog>

class wImport : public QDialog
{
    Q_OBJECT
public:
    // Shows the single instance modally; returns after it closed.
    static void showModal();
};
