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

// Names that are no UTF-8 come back byte for byte; names that are UTF-8 read as text does.
TEST(Text, FileNamesKeepEveryByte)
{
    const struct {
        const char* what;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"UTF-8 name", "r\xC3\xA9sum\xC3\xA9.docm", u"r\u00E9sum\u00E9.docm"},
        {"Latin-1 byte", "caf\xE9.docm", u"caf\xDCE9.docm"},
        {"bytes FF FE",
         "a\xFF\xFE"
         "b",
         u"a\xDCFF\xDCFE"
         u"b"},
        {"cut sequence at the end", "x\xE2\x82", u"x\xDCE2\xDC82"},
        {"overlong '/'", "\xC0\xAF", u"\xDCC0\xDCAF"},
        {"encoded surrogate", "\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},
        {"valid 4-byte sequence", "\xF0\x9F\x98\x80", u"\U0001F600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fromFileName(c.bytes), c.text);
        EXPECT_EQ(toUtf8(fromFileName(c.bytes)), c.bytes);
    }
    // Every byte value at every place of a short name survives.
    for (int b = 1; b < 256; ++b) {
        const std::string name = {'a', static_cast<char>(b), static_cast<char>(b), 'z'};
        EXPECT_EQ(toUtf8(fromFileName(name)), name) << b;
    }
    // Other lone surrogates are no bytes of a name: U+FFFD as before.
    EXPECT_EQ(toUtf8(u"a\xD800"
                     u"b\xDC7F"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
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
