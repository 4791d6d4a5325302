// The well-formedness check that keeps broken parts and blocks out of a rebuilt package.
#include "document/well_formed.h"

#include <gtest/gtest.h>

// Each case pairs a text with the result isWellFormedXml gives under default options: BOM and
// declaration only at the start, references only with a lower-case x, no DOCTYPE, and a single
// root with nothing but comments and whitespace around it.
TEST(WellFormed, TableOfCases)
{
    struct Case {
        const char* what;
        std::string text;
        bool expected;
    } cases[] = {
        {"declaration, BOM and one element",
         "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<a x='1' y=\"&amp;&#65;&#x42;\">t<b/></a>", true},
        {"comments, CDATA and UTF-8 text", "<!-- c --><a><![CDATA[<raw>]]>caf\xC3\xA9</a><!-- d -->", true},
        {"namespaced, declared inside", "<w:a xmlns:w=\"W\"><w:b w:c=\"1\"/></w:a>", true},
        {"cut off inside a tag", "<a><b c=\"1", false},
        {"cut off inside the element", "<a><b/>", false},
        {"wrong end tag", "<a><b></a></b>", false},
        {"two roots", "<a/><b/>", false},
        {"text outside the root", "<a/>x", false},
        {"unquoted attribute", "<a b=1/>", false},
        {"attribute twice", "<a b=\"1\" b=\"2\"/>", false},
        {"'<' in a value", "<a b=\"<\"/>", false},
        {"unknown entity", "<a>&nbsp;</a>", false},
        {"largest character reference", "<a>&#x10FFFF;&#1114111;</a>", true},
        {"reference past the last character", "<a>&#x110000;</a>", false},
        {"reference to a control character", "<a>&#1;</a>", false},
        {"upper-case X in a reference", "<a>&#X41;</a>", false},
        {"reference without digits", "<a>&#x;</a>", false},
        {"bare ampersand", "<a>a & b</a>", false},
        {"control character", "<a>\x01</a>", false},
        {"NUL in text", std::string("<a>x\0y</a>", 10), false},
        {"broken UTF-8", "<a>\xC3(</a>", false},
        {"two colons in a name", "<w:a:b xmlns:w=\"W\"/>", false},
        {"local name starting with a digit", "<w:a xmlns:w=\"W\"><w:6idi/></w:a>", false},
        {"attribute local name starting with a digit", "<w:a xmlns:w=\"W\" w:6=\"1\"/>", false},
        {"undeclared prefix", "<x:a/>", false},
        {"undeclared attribute prefix", "<a x:b=\"1\"/>", false},
        {"doctype", "<!DOCTYPE a><a/>", false},
        {"empty", "", false},
        {"declaration not at the start", "<a><?xml version=\"1.0\"?></a>", false},
        {"other processing instruction", "<a><?mso-application progid=\"Word.Document\"?></a>", true},
        {"double hyphen in a comment", "<a><!-- a -- b --></a>", false},
        {"CDATA end in text", "<a>]]></a>", false},
        {"non-ASCII byte in a name", "<a\xC3\xA9/>", false},
    };
    // The case's `what` names the failing case in the test output.
    for (const Case& c : cases)
        EXPECT_EQ(document::isWellFormedXml(c.text), c.expected) << c.what;
}

TEST(WellFormed, FragmentUsesThePrefixesDeclaredAroundIt)
{
    const std::unordered_set<std::string> prefixes = {"w", "r"};
    // Prefixes in `prefixes` count as declared by the enclosing part, so the fragment may use w
    // and r without xmlns attributes; any other prefix, such as w14, still fails.
    document::WellFormedOptions options;
    options.declaredPrefixes = &prefixes;
    // With the prolog disallowed, even a leading BOM makes the fragment fail.
    options.allowProlog = false;
    EXPECT_TRUE(document::isWellFormedXml("<w:p w:rsidR=\"1\"><w:r r:id=\"x\"><w:t>a</w:t></w:r> </w:p>", options));
    EXPECT_FALSE(document::isWellFormedXml("<w:p w:rsidR=\"1\"><w14:r/></w:p>", options));
    EXPECT_FALSE(document::isWellFormedXml("\xEF\xBB\xBF<w:p/>", options));
    EXPECT_FALSE(document::isWellFormedXml("<w:p/><w:p/>", options));
    // allowSiblings permits several top-level elements with only whitespace between them; text
    // between siblings or a stray end tag is still rejected.
    options.allowSiblings = true;
    EXPECT_TRUE(document::isWellFormedXml("<w:p/> <w:p><w:r/> </w:p>", options));
    EXPECT_FALSE(document::isWellFormedXml("<w:p/>text<w:p/>", options));
    EXPECT_FALSE(document::isWellFormedXml("<w:p/></w:tc><w:p/>", options));
}

// Start tags of many attributes, as a hostile part carries them: a name twice is found wherever
// the two stand, prefixes may be declared anywhere in the tag, and nesting is followed to any
// depth.
TEST(WellFormed, TagsOfManyAttributes)
{
    // "<w:r xmlns:w="W"" and `count` attributes w:a0="v" ... with `extra` before the end.
    const auto tag = [](int count, const std::string& extra, bool declareFirst = true) {
        // `declareFirst` puts xmlns:w before every attribute that uses w, or after them all;
        // `extra` always comes before that trailing declaration. For example, tag(14, "") holds
        // xmlns:w and 14 attributes, 15 in all.
        std::string t = declareFirst ? "<w:r xmlns:w=\"W\"" : "<w:r";
        for (int a = 0; a < count; ++a)
            t += " w:a" + std::to_string(a) + "=\"v\"";
        return t + extra + (declareFirst ? "" : " xmlns:w=\"W\"") + "/>";
    };
    struct Case {
        const char* what;
        std::string text;
        bool expected;
    } cases[] = {
        {"15 distinct attributes", tag(14, ""), true},
        {"100,000 distinct attributes", tag(100000, ""), true},
        {"the 17th repeats the 1st", tag(15, " xmlns:w=\"X\""), false},
        {"the last of 100,000 repeats the first", tag(100000, " w:a0=\"w\""), false},
        {"the last of 100,000 repeats one in the middle", tag(100000, " w:a54321='v'"), false},
        {"names that differ only in their last of many bytes",
         tag(1000, " w:" + std::string(200, 'b') + "c=\"1\" w:" + std::string(200, 'b') + "d=\"1\""), true},
        {"the same long name twice",
         tag(1000, " w:" + std::string(200, 'b') + "=\"1\" w:" + std::string(200, 'b') + "=\"2\""), false},
        {"prefix declared after 100,000 attributes that use it", tag(100000, "", false), true},
        {"one of 100,000 attributes with an undeclared prefix", tag(50000, " x:b=\"1\""), false},
    };
    // In the long-name pair, the two names match up to their 203rd byte ("w:" plus 200 b's) and
    // differ only in the last one.
    for (const Case& c : cases)
        EXPECT_EQ(document::isWellFormedXml(c.text), c.expected) << c.what;

    // 200,000 nested start tags alternate <a x="1"> at even i and <b> at odd i; the closing loop
    // counts i down from 199,999, so the end tags mirror the starts, from </b> out to the final
    // </a>.
    std::string deep;
    for (int i = 0; i < 200000; ++i)
        deep += i % 2 ? "<b>" : "<a x=\"1\">";
    for (int i = 200000; i-- > 0;)
        deep += i % 2 ? "</b>" : "</a>";
    EXPECT_TRUE(document::isWellFormedXml(deep));
    // Swapping the final "</a>" (4 bytes) for "</b>" mismatches only the outermost end tag, so
    // element names must be tracked at full depth.
    EXPECT_FALSE(document::isWellFormedXml(deep.substr(0, deep.size() - 4) + "</b>"));
}
