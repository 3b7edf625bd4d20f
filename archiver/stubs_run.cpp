// Placeholder until the archive run lands.
#include "app/App.h"
void App::archiveEmails(qint64) {}
