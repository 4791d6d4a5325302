// Byte transparency of the Latin-1 round trip and the UTF-8 conversions used for paths.
#include "platform/core/application.h"
#include "platform/core/text.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Text, Latin1RoundTripKeepsEveryByte)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::u16string wide = widenLatin1(all);
    ASSERT_EQ(wide.size(), 256u);
    EXPECT_EQ(wide[0xE9], u'\u00E9');
    EXPECT_EQ(narrowLatin1(wide), all);
    EXPECT_EQ(narrowLatin1(u"a\u20ACb"), "a?b");
}

TEST(Text, Utf8RoundTripAndInvalidBytes)
{
    const std::u16string text = u"Fichier \u00E9t\u00E9 \u20AC \U0001F600";
    EXPECT_EQ(fromUtf8(toUtf8(text)), text);
    EXPECT_EQ(fromUtf8("a\xFF"
                       "b"),
              u"a\uFFFDb");
    EXPECT_EQ(fromUtf8("\xE2\x82"), u"\uFFFD\uFFFD"); // cut sequence
    EXPECT_EQ(fromUtf8("\xC0\xAF"), u"\uFFFD\uFFFD"); // overlong '/'
}

TEST(Text, JoinPathAddsOneSeparator)
{
    EXPECT_EQ(joinPath(u"/tmp/x", u"a"), u"/tmp/x/a");
    EXPECT_EQ(joinPath(u"/tmp/x/", u"a"), u"/tmp/x/a");
    EXPECT_EQ(joinPath(u"", u"a"), u"a");
}

TEST(Application, BusyFlagThroughRegisteredApplication)
{
    EXPECT_TRUE(isProcessRunning()); // nothing registered: nothing can ask for a stop
    {
        PlainApplication app;
        EXPECT_EQ(currentApplication(), &app);
        EXPECT_FALSE(isProcessRunning());
        app.m_bProcessRunning = 1;
        EXPECT_TRUE(isProcessRunning());
    }
    EXPECT_EQ(currentApplication(), nullptr);
}
