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

// Invalid UTF-8 sequences become U+FFFD; unpaired surrogates become U+FFFD in the output.
std::u16string fromUtf8(std::string_view bytes);
std::string toUtf8(std::u16string_view text);
// Appends the UTF-8 form of one code point (at most 0x10FFFF) to `out`.
void appendUtf8(std::string& out, char32_t codePoint);

// Appends `name` to `folder`, adding '/' when a non-empty `folder` does not end with one.
std::u16string joinPath(std::u16string_view folder, std::u16string_view name);

} // namespace platform
