/*
 * Converts between UTF-8 bytes and code points, and in both directions anything that is not a
 * valid Unicode scalar value becomes U+FFFD.
 */
#include "tui/code_points.hpp"

namespace elvora::tui {

void append_utf8(std::string& out, char32_t c) {
    // Values above U+10FFFF and the surrogates D800 to DFFF cannot be encoded and become U+FFFD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // For example, U+00E9 gives the bytes 0xC3 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string to_utf8(std::u32string_view chars) {
    std::string out;
    // One byte is reserved per code point; wider characters grow the string.
    out.reserve(chars.size());
    for (char32_t c : chars) append_utf8(out, c);
    return out;
}

std::u32string to_code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        std::size_t len = 0;
        char32_t c = 0;
        char32_t min = 0;
        // ASCII passes through. A stray continuation byte, or a lead byte of 0xF8 or above, leaves
        // len at 0 and becomes U+FFFD.
        if (b0 < 0x80) { out += b0; ++i; continue; }
        if ((b0 & 0xE0) == 0xC0) { len = 2; c = b0 & 0x1F; min = 0x80; }
        else if ((b0 & 0xF0) == 0xE0) { len = 3; c = b0 & 0x0F; min = 0x800; }
        else if ((b0 & 0xF8) == 0xF0) { len = 4; c = b0 & 0x07; min = 0x10000; }
        // A sequence cut off by the end of the text fails here.
        bool ok = len != 0 && i + len <= text.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) ok = false;
            else c = (c << 6) | (b & 0x3F);
        }
        // Rejects overlong forms below min (for example, 0xC0 0x80 for U+0000), values past
        // U+10FFFF and encoded surrogates.
        if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
        // Only one byte is consumed on a bad sequence, so the next byte is tried as a new start:
        // 0xE2 0x28 gives U+FFFD followed by "(".
        if (!ok) { out += U'\uFFFD'; ++i; continue; }
        out += c;
        i += len;
    }
    return out;
}

}  // namespace elvora::tui
