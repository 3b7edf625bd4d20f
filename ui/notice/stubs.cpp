// Placeholder until the notice dialog lands.
#include "app/App.h"
void App::showMessage(const QString &, const QString &) {}
