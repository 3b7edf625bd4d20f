#include <gtest/gtest.h>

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
