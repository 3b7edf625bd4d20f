// Any form texts through the search-criteria builder and the statement fill,
// in both layouts: no typed text reaches the statement's text, every "?"
// has its value, and the id hand-over lets only whole numbers through.
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "app/App.h"
#include "ui/main/search_query.h"

namespace {

// Joined to each field text when bit 4 of the switches is set, so a text copied into the statement
// can be found by a plain search.
const QString kMark = QStringLiteral("qzmark");

// Traps rather than returns: the fuzzer takes the signal as a crash and keeps the input that
// caused it.
void require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        __builtin_trap();
    }
}

App *g_app = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Never deleted, as every input shares the two objects.
    new QCoreApplication(*argc, *argv);
    g_app = new App;
    g_app->loadStatements();
    return 0;
}

// Input: one byte of switches, then the fifteen field texts separated by 0x01.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int flags = data[0];
    const QList<QByteArray> f = QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1)).split('\x01');
    search::SearchForm form;
    // value(i) gives an empty text past the last piece, so short input still fills the form. Bytes
    // 05 'a' 01 'b' set bcc and the mark: "aqzmark", "bqzmark", then "qzmark" alone.
    for (int i = 0; i < search::FieldCount; ++i)
        form.text[size_t(i)] = QString::fromUtf8(f.value(i)) + ((flags & 4) ? kMark : QString());
    form.bcc = flags & 1;
    const bool ms = flags & 2;

    const search::Clauses c = search::buildCriteria(form, ms);
    const QString list = ms ? g_app->dbQueryMSList : g_app->dbQueryBRList;
    const search::Statement st = search::assemble(list, ms, c, search::wholeLimit(QString::fromUtf8(f.value(15))));
    require(!st.text.contains(kMark), "a typed text stands in the statement");
    // The list's own "?" are taken off first: 1 there and 4 in the result call for 3 values.
    require(st.text.count(QLatin1Char('?')) - list.count(QLatin1Char('?')) == st.values.size(),
            "the values do not match the statement's places");
    // Checked per clause, as a surplus in WHERE and a lack in HAVING would cancel out in the
    // total.
    require(c.where.count(QLatin1Char('?')) == c.whereValues.size(), "WHERE places and values differ");
    require(c.having.count(QLatin1Char('?')) == c.havingValues.size(), "HAVING places and values differ");

    // Taken from the raw piece, without the mark.
    const QStringList ids = QString::fromUtf8(f.value(0)).split(QLatin1Char(','));
    for (const QString &id : search::validIds(ids))
        for (QChar ch : id)
            require(ch.isDigit() || ch == u'-', "an id that is no number");
    const search::Clauses byId = search::idFilter(ids, ms);
    for (QChar ch : byId.where)
        require(ch.unicode() < 128 && ch != u'\'' && ch != u';', "the id filter carries a text");
    (void)search::percentDecode(QString::fromUtf8(f.value(1)));
    (void)search::leadingNumber(QString::fromUtf8(f.value(2)));
    (void)search::needsDefaultLimit(QString::fromUtf8(f.value(3)));
    (void)search::likeText(QString::fromUtf8(f.value(4)));
    // The last four calls can fail only by crashing or hanging; their results are dropped.
    return 0;
}
