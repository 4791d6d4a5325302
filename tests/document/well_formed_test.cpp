// The well-formedness check that keeps broken parts and blocks out of a rebuilt package.
#include "document/well_formed.h"

#include <gtest/gtest.h>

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
    for (const Case& c : cases)
        EXPECT_EQ(document::isWellFormedXml(c.text), c.expected) << c.what;
}

TEST(WellFormed, FragmentUsesThePrefixesDeclaredAroundIt)
{
    const std::unordered_set<std::string> prefixes = {"w", "r"};
    document::WellFormedOptions options;
    options.declaredPrefixes = &prefixes;
    options.allowProlog = false;
    EXPECT_TRUE(document::isWellFormedXml("<w:p w:rsidR=\"1\"><w:r r:id=\"x\"><w:t>a</w:t></w:r> </w:p>", options));
    EXPECT_FALSE(document::isWellFormedXml("<w:p w:rsidR=\"1\"><w14:r/></w:p>", options));
    EXPECT_FALSE(document::isWellFormedXml("\xEF\xBB\xBF<w:p/>", options));
    EXPECT_FALSE(document::isWellFormedXml("<w:p/><w:p/>", options));
    options.allowSiblings = true;
    EXPECT_TRUE(document::isWellFormedXml("<w:p/> <w:p><w:r/> </w:p>", options));
    EXPECT_FALSE(document::isWellFormedXml("<w:p/>text<w:p/>", options));
    EXPECT_FALSE(document::isWellFormedXml("<w:p/></w:tc><w:p/>", options));
}
