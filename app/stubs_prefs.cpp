// Placeholder until the settings file lands.
#include "app/App.h"
void App::Preferences(const QString &) {}
