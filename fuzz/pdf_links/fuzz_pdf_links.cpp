// Any bytes through the printed file's link filter: it never reads or
// writes past the file, keeps its length, and what it lets through reads
// again with nothing left to take away.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ui/main/pdf_links.h"

namespace {

void require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        __builtin_trap();
    }
}

QString keep(const QString &address)
{
    if (address.startsWith(QLatin1String("https:")))
        return address;
    if (address.startsWith(QLatin1String("mailto:")))
        return address.section(u'?', 0, 0);
    return QString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray pdf = in;
    const pdflinks::Outcome first = pdflinks::filter(pdf, keep);
    require(pdf.size() == in.size(), "the length changed");
    require(first.ok || pdf == in, "a file that did not read was changed");
    if (first.ok) {
        QByteArray again = pdf;
        const pdflinks::Outcome second = pdflinks::filter(again, keep);
        require(second.ok, "the filtered file does not read");
        require(second.removed == 0 && second.rewritten == 0, "the filtered file still had links to take away");
    }
    return 0;
}
