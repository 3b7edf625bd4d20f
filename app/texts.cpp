#include "app/texts.h"

#include "platform/platform.h"

QString AppTexts::ltCancel() { return platform::localized(QStringLiteral("App.ltCancel"), QStringLiteral("Cancel")); }
