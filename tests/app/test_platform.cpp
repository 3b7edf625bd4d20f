/*
 * Checks the placeholder functions, a fresh App and the row store without a database. The row test
 * fills a plain and a packed RowSet with the same values and compares them cell by cell, so the
 * plain one serves as the reference.
 */
#include <gtest/gtest.h>

#include "platform/rowset.h"
#include "app/App.h"
#include "platform/platform.h"

TEST(Placeholders, FirstOccurrenceOnlyAndInsertedTextStaysLiteral)
{
    using platform::fillFirst;
    using platform::replaceFirst;
    EXPECT_EQ(replaceFirst("a %x% b %x%", "%x%", "1"), QString("a 1 b %x%"));
    EXPECT_EQ(replaceFirst("none", "%x%", "1"), QString("none"));
    // A subject that holds another placeholder is never scanned again.
    EXPECT_EQ(fillFirst("S=%subject% F=%sender%", {{"%subject%", "%sender%"}, {"%sender%", "bob"}}),
              QString("S=%sender% F=bob"));
    // The result follows the order in the text, not that of the pairs: %b% gives 2, then %a% gives
    // 1.
    EXPECT_EQ(fillFirst("%b%%a%", {{"%a%", "1"}, {"%b%", "2"}}), QString("21"));
}

TEST(AppObject, StartsEmptyAndAnswersOnlyItsTwoEvents)
{
    App app;
    EXPECT_EQ(App::instance(), &app);
    EXPECT_TRUE(app.MySQL.isEmpty());
    EXPECT_TRUE(app.SSH.isEmpty());
    EXPECT_EQ(app.archiveTimer, nullptr);
    EXPECT_FALSE(app.appStarting);
    EXPECT_TRUE(app.IsEventImplemented("Opening"));
    EXPECT_TRUE(app.IsEventImplemented("Closing"));
    EXPECT_FALSE(app.IsEventImplemented("Activate"));
}

TEST(RowSets, PackedRowsGiveBackWhatWentIn)
{
    // Chosen to differ in kind: no value against empty text, bytes with a zero inside, a number
    // beyond 32 bits.
    const QList<QVariant> values{QVariant(), QStringLiteral("Gr\u00fc\u00dfe \U0001F600"), QString(""),
                                 QByteArray("\0\x01\xff", 3), qint64(-5), qint64(1) << 40, 2.5,
                                 QString(300, u'x')};
    RowSet plain(QStringList{"a", "b", "c", "d", "e", "f", "g", "h"});
    RowSet packed(plain.columns());
    packed.setPacked();
    for (int r = 0; r < 3; ++r) {
        plain.appendRow(values);
        packed.appendRow(values);
    }
    ASSERT_EQ(packed.rowCount(), 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < values.size(); ++c) {
            const QVariant p = packed.value(r, c), q = plain.value(r, c);
            EXPECT_EQ(p.isValid(), q.isValid()) << c;
            // Compared apart from the value, since QVariants of different types can be equal.
            EXPECT_EQ(p.typeId(), q.typeId()) << c;
            EXPECT_EQ(p, q) << c;
        }
    // Row 3 and column 8 lie just past the end and give an invalid value.
    EXPECT_FALSE(packed.value(3, 0).isValid());
    EXPECT_FALSE(packed.value(0, 8).isValid());
    // Column names are found whatever their case: "B" reads column "b".
    EXPECT_EQ(packed.text(1, "B"), values[1].toString());
}
