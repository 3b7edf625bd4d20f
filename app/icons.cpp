// The resources are linked into the core library, so the icon loads anywhere.
#include "app/icons.h"

#include <QFile>

static void initIconResources()
{
    // The resources live in a static library: make sure they are registered.
    static bool done = false;
    if (!done) {
        Q_INIT_RESOURCE(brindlecot);
        done = true;
    }
}

namespace {
QPixmap cached(QPixmap &cache, const char *name)
{
    if (cache.isNull()) {
        initIconResources();
        cache.load(QStringLiteral(":/") + QLatin1String(name), "PNG");
    }
    return cache;
}
} // namespace

QPixmap brindlecot16x16()
{
    static QPixmap p;
    return cached(p, "brindlecot16x16");
}

QPixmap brindlecot64x64()
{
    static QPixmap p;
    return cached(p, "brindlecot64x64");
}

QPixmap brindlecot128x128()
{
    static QPixmap p;
    return cached(p, "brindlecot128x128");
}
