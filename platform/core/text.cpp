// Latin-1 and UTF-8 conversions and path joining for the program's wide strings.
#include "platform/core/text.h"

#include <cstdint>

namespace platform {

// Each byte becomes the character of the same value, so "\xE9" reads as U+00E9; no byte needs a
// surrogate pair, so the output has exactly one unit per input byte.
std::u16string widenLatin1(std::string_view bytes)
{
    std::u16string out(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
    return out;
}

std::string narrowLatin1(std::u16string_view text)
{
    std::string out(text.size(), '\0');
    // One byte is written per UTF-16 unit, so a character outside Latin-1 becomes a single '?',
    // and a surrogate pair becomes two.
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = text[i] <= 0xFF ? static_cast<char>(text[i]) : '?';
    return out;
}

namespace {

// Decodes UTF-8; a byte that starts no valid sequence becomes `escape(byte)`.
template <typename Escape> std::u16string decodeUtf8(std::string_view bytes, Escape escape)
{
    std::u16string out;
    // The output never has more units than the input has bytes: sequences of 1 to 3 bytes give one
    // unit each, and 4 bytes give two.
    out.reserve(bytes.size());
    size_t i = 0;
    const size_t n = bytes.size();
    auto byteAt = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        const unsigned char b = byteAt(i);
        char32_t cp = 0;
        size_t len = 0;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if (b >= 0xC2 && b <= 0xF4) {
            // A lead byte from 0xC2 to 0xDF needs 2 bytes, 0xE0 to 0xEF needs 3, and 0xF0 to 0xF4
            // needs 4; 0xC0 and 0xC1 are left out because they could only start overlong forms.
            const size_t need = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            // A sequence cut off by the end of the input fails here, before the loop reads past
            // `n`.
            bool ok = i + need <= n;
            char32_t v = b & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
            for (size_t k = 1; ok && k < need; ++k) {
                const unsigned char c = byteAt(i + k);
                if ((c & 0xC0) != 0x80)
                    ok = false;
                else
                    v = (v << 6) | (c & 0x3F);
            }
            // Overlong forms, surrogates and values above U+10FFFF are refused; for example, E0 80
            // 80 decodes to 0, which is below 0x800.
            const char32_t minimum = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
            if (ok && v >= minimum && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                cp = v;
                len = need;
            }
        }
        // Only the lead byte is consumed on failure, so each continuation byte that follows is
        // escaped on its own in later passes.
        if (len == 0) {
            cp = escape(b);
            len = 1;
        }
        i += len;
        // For example, U+1F600 gives 0xF600 after the subtraction, which becomes the pair D83D and
        // DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

} // namespace

std::u16string fromUtf8(std::string_view bytes)
{
    return decodeUtf8(bytes, [](unsigned char) -> char32_t { return 0xFFFD; });
}

std::u16string fromFileName(std::string_view bytes)
{
    // Only bytes 0x80 to 0xFF reach the escape, because ASCII always decodes, so the result lies
    // in U+DC80 to U+DCFF.
    return decodeUtf8(bytes, [](unsigned char b) -> char32_t { return kEscapedByteBase + b; });
}

std::string toUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate followed by a low one is joined back into one code point, the inverse
        // of the split in decodeUtf8.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= kEscapedByteBase + 0x80 && cp <= kEscapedByteBase + 0xFF) {
            // A byte of a file name that was no UTF-8 (fromFileName): the byte itself.
            out.push_back(static_cast<char>(cp - kEscapedByteBase));
            continue;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Any other lone surrogate, such as U+D800 or U+DC00 to U+DC7F, has no UTF-8 form and
            // is written as U+FFFD.
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
    }
    return out;
}

void appendUtf8(std::string& out, char32_t cp)
{
    // The form is chosen by range; for example, U+00E9 takes the 2-byte branch and gives C3 A9.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::u16string joinPath(std::u16string_view folder, std::u16string_view name)
{
    std::u16string out(folder);
    // An empty folder yields `name` alone, and a `name` that begins with '/' is appended as it
    // stands.
    if (!out.empty() && out.back() != u'/')
        out.push_back(u'/');
    out.append(name);
    return out;
}

} // namespace platform
