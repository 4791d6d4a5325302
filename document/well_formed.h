// A byte-level well-formedness check for the XML that the rebuild writes or carries over. A
// damaged package yields parts that break off or hold garbage; one such part in a package makes
// other programs refuse the whole package, so the rebuild checks what it copies and leaves out
// what would not parse. This is a check, not a parser: it builds nothing.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace document {

struct WellFormedOptions {
    // Prefixes declared around the text (for a fragment cut out of a larger part). Prefixes
    // declared inside the text count too, wherever they are declared.
    const std::unordered_set<std::string>* declaredPrefixes = nullptr;
    // Whether a prolog (XML declaration, a byte-order mark) may precede the root element.
    bool allowProlog = true;
    // Whether several elements may stand side by side at the top, with only white space,
    // comments and processing instructions between them (a piece of a part's content, such as
    // the span from a self-closing paragraph to the end tag of the paragraph after it).
    bool allowSiblings = false;
};

// True when `text` holds exactly one element (with allowSiblings: one or more), properly
// nested, with well-formed tags and attributes (quoted values without '<', no attribute
// twice), known entity and character references only, valid UTF-8 without control
// characters, names with at most one ':' whose prefix is declared ("xml" and "xmlns" always
// are) and whose local part does not start with a digit, '-' or '.', and only comments, processing instructions and
// white space outside the element. DOCTYPE declarations are refused.
bool isWellFormedXml(std::string_view text, const WellFormedOptions& options = {});

} // namespace document
