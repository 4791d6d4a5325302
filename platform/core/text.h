// Conversions between the program's wide strings (std::u16string) and bytes.
//  - Latin-1 ("the ANSI code page"): a byte becomes the character of the same value and back;
//    a character above U+00FF narrows to '?'. Used for ZIP entry names and document bytes.
//  - UTF-8: for paths handed to the operating system and for text shown to the user.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::u16string widenLatin1(std::string_view bytes);
std::string narrowLatin1(std::u16string_view text);

// Invalid UTF-8 sequences become U+FFFD. toUtf8: an unpaired surrogate becomes U+FFFD in the
// output, except U+DC80..U+DCFF, which become the bytes 0x80..0xFF (see fromFileName).
std::u16string fromUtf8(std::string_view bytes);
std::string toUtf8(std::u16string_view text);

// A file name as the system gives it, whose bytes need not be UTF-8: valid UTF-8 is decoded as
// fromUtf8 decodes it, and each byte 0x80..0xFF that begins no valid sequence becomes the lone
// surrogate U+DC80..U+DCFF, which toUtf8 turns back into the same byte. So toUtf8 gives back
// exactly the bytes of every name, and a name that is UTF-8 reads as before.
std::u16string fromFileName(std::string_view bytes);
// The first of the 128 lone surrogates that carry a byte 0x80..0xFF of a file name
// (U+DC00 + byte).
inline constexpr char32_t kEscapedByteBase = 0xDC00;
// Appends the UTF-8 form of one code point (at most 0x10FFFF) to `out`.
void appendUtf8(std::string& out, char32_t codePoint);

// Appends `name` to `folder`, adding '/' when a non-empty `folder` does not end with one.
std::u16string joinPath(std::u16string_view folder, std::u16string_view name);

} // namespace platform
