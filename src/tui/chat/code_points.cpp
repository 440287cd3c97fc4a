/*
 * Converts UTF-8 text to and from code point strings using the utf8 helpers. Neither direction
 * fails: anything that cannot be encoded or decoded becomes U+FFFD.
 */
#include "tui/chat/code_points.hpp"

#include "core/utf8.hpp"

namespace elvora::tui {

void append_utf8(std::string& out, char32_t c) {
    // The input line may hold anything a key or a paste produced.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    utf8::append(out, c);
}

std::string to_utf8(std::u32string_view chars) {
    std::string out;
    out.reserve(chars.size());
    for (char32_t c : chars) append_utf8(out, c);
    return out;
}

std::u32string to_code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Decoded d = utf8::decode(text, i);
        out += d.valid ? d.value : U'\uFFFD';
        i += d.length;
    }
    return out;
}

}  // namespace elvora::tui
