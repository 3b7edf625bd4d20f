// The localized texts of the user interface: each lt constant is looked up
// in the user's language by "App." + its name, with its English default.
#pragma once

#include <QString>

struct AppTexts
{
    static QString ltCancel();
};
