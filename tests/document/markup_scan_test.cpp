// Entity decoding of attribute values read by the package consistency pass.
#include "document/markup_scan.h"

#include <gtest/gtest.h>

TEST(MarkupScan, DecodeEntitiesKeepsWhatItCannotRead)
{
    struct Case {
        const char* raw;
        const char* decoded;
    } cases[] = {
        {"a&amp;b&lt;&gt;&quot;&apos;", "a&b<>\"'"},
        {"&#65;&#x42;&#X43;", "ABC"},                                   // decimal, hex, upper-case X
        {"&#xE9;", "\xC3\xA9"},                                         // written as UTF-8
        {"&#0;&#x110000;&#;&#x;&#xG1;", "&#0;&#x110000;&#;&#x;&#xG1;"}, // no character: kept
        {"&nbsp; & &amp", "&nbsp; & &amp"},                             // unknown, bare, unterminated
    };
    for (const Case& c : cases)
        EXPECT_EQ(document::markup::decodeEntities(c.raw), c.decoded) << c.raw;
}
