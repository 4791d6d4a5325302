// The namespace declarations on a rebuilt document part's root start tag. The body markup comes
// from the damaged part, so its declarations are merged into the template's start tag; damage
// to an address must not reach the repaired package, so the merge takes only URIs, and replaces
// the template's own address for a prefix only by one of the format's addresses.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace document {

// True for an address that word-processing packages declare on a document part's root element:
// WordprocessingML and DrawingML (transitional and strict), relationships, math, markup
// compatibility, VML and the Office extensions that later versions of the format add. Compared
// exactly, case included.
bool isKnownNamespaceAddress(std::string_view address);

// The format's own address for `prefix` (w, r, m, mc, wp, a, pic, v, o, w10, w14, wps, wpg and
// the other prefixes the format and Word's extensions use) when `rawValue` (as written) is a
// garbled copy of it: not one of the format's addresses (isKnownNamespaceAddress) but at most
// three characters inserted, removed or replaced away from one of the prefix's own (transitional
// or strict; the nearer one). Empty for any other address and for prefixes the format does not
// define.
std::string_view formatAddressOf(std::string_view prefix, std::string_view rawValue);

// True when `rawValue` (an attribute value as written, entity references not yet decoded) is a
// URI reference: not empty, only the characters a URI may hold (letters, digits, "-._~",
// ":/?#@!$&'()*+,;=" and %XX escapes), at most one '#', and where a ':' comes before the first
// '/', '?' or '#', a well-formed scheme before it. Readers refuse a package whose namespace
// address is not one ("... is not a valid URI").
bool isValidNamespaceUri(std::string_view rawValue);

// The template's document part header (its bytes before "<w:body>") with the root start tag
// completed from the damaged part's root start tag, found in `damagedStart` (the damaged part's
// first bytes): every namespace declaration of the damaged tag whose prefix the header lacks is
// added, a prefix the header binds to another namespace takes the damaged part's binding when
// that is one of the format's own addresses (isKnownNamespaceAddress; all body markup comes
// from the damaged part), a declaration whose address is no URI (isValidNamespaceUri) is never
// taken, a declaration of the format's prefixes whose address is a garbled copy of the format's
// is taken with the format's address (formatAddressOf), and the damaged tag's mc:Ignorable list is carried over (merged
// into the header's own, if it has one). The header comes back unchanged when nothing is missing or when either root
// start tag cannot be found.
std::string mergeRootNamespaces(std::string_view header, std::string_view damagedStart);

// The prefixes that the root start tag found in `text` declares ("" for a default namespace);
// empty when there is no whole root start tag.
std::unordered_set<std::string> rootDeclaredPrefixes(std::string_view text);

} // namespace document
