/*
 * Decodes and encodes UTF-8 one character at a time, and builds validation, cut-off detection,
 * lossy replacement, streamed checking and white-space trimming on top of `decode`. Every routine
 * steps through text by the length `decode` returns, so an ill-formed run is always consumed as
 * one unit. `StreamCheck` carries a partly received character between pieces in `held_` and
 * latches `bad_` once any piece fails.
 */
#include "core/utf8.hpp"

namespace elvora::utf8 {
namespace {

// The listed code points, plus the range U+2000 to U+200A handled in the default branch.
bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Only bytes in this range can start a well-formed multi-byte character; C0, C1 and F5 to FF never
// can.
bool is_lead(char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0xC2 && b <= 0xF4;
}

}  // namespace

Decoded decode(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    // ASCII: the value is the byte itself and the length is 1.
    if (b < 0x80) return {b, 1, true};
    // The lead byte fixes the length and the range of the second byte, which
    // rules out overlong forms, surrogates and values past U+10FFFF.
    std::size_t len = 0;
    // `lo` and `hi` bound only the second byte; every later byte must be a plain continuation in
    // 80 to BF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b >= 0xE0 && b <= 0xEF) { len = 3; if (b == 0xE0) lo = 0xA0; if (b == 0xED) hi = 0x9F; }
    else if (b >= 0xF0 && b <= 0xF4) { len = 4; if (b == 0xF0) lo = 0x90; if (b == 0xF4) hi = 0x8F; }
    // A stray continuation byte or an impossible lead is one invalid byte.
    if (len == 0) return {0, 1, false};
    // The mask keeps the lead's payload bits. For "é" (C3 A9): C3 & 0x1F = 3, then (3 << 6) | 0x29
    // = 0xE9.
    char32_t c = b & (0x7F >> len);
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
        auto cb = static_cast<unsigned char>(s[i + k]);
        if (k == 1 ? (cb < lo || cb > hi) : (cb < 0x80 || cb > 0xBF)) break;
        c = (c << 6) | (cb & 0x3F);
    }
    // The character was cut short by a bad byte or by the end of the text. `k` is the maximal
    // subpart: E2 82 followed by 'A' gives length 2, so `lossy` emits one U+FFFD and resumes at
    // 'A'.
    if (k < len) return {0, k, false};
    return {c, len, true};
}

// Chooses 1 to 4 bytes by the value's range; U+20AC gives E2 82 AC.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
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

bool is_valid(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        Decoded d = decode(s, i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

// Looks at no more than the last three bytes. A complete four-byte character at the end has three
// continuation bytes there, so the loop runs out and returns 0. For "a" E2 82, the lead at back 2
// decodes as invalid with length 2, reaching the end, so the result is 2.
std::size_t cut_off_length(std::string_view s) {
    for (std::size_t back = 1; back < 4 && back <= s.size(); ++back) {
        const std::size_t i = s.size() - back;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x80 && b <= 0xBF) continue;  // a continuation byte: the start is further back
        if (!is_lead(s[i])) return 0;
        const Decoded d = decode(s, i);
        return !d.valid && i + d.length == s.size() ? back : 0;
    }
    return 0;
}

void StreamCheck::feed(std::string_view piece) {
    // Once bad, the stream stays bad and `complete()` stays false.
    if (bad_) return;
    // Finish the character the last piece cut off, one byte at a time.
    while (!held_.empty() && !piece.empty()) {
        held_ += piece.front();
        piece.remove_prefix(1);
        Decoded d = decode(held_, 0);
        if (d.valid) {
            held_.clear();
        } else if (d.length != held_.size()) {
            bad_ = true;
            return;
        }
    }
    for (std::size_t i = 0; i < piece.size();) {
        Decoded d = decode(piece, i);
        if (d.valid) {
            i += d.length;
            continue;
        }
        // Cut off by the end of the piece rather than ill-formed: wait for the rest.
        if (i + d.length == piece.size() && is_lead(piece[i])) {
            held_.assign(piece.substr(i));
            return;
        }
        bad_ = true;
        return;
    }
}

std::string lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        Decoded d = decode(s, i);
        if (d.valid) out.append(s.substr(i, d.length));
        else out += REPLACEMENT;
        i += d.length;
    }
    return out;
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        Decoded d = decode(s, start);
        if (!is_white_space(d.value)) break;
        start += d.length;
    }
    std::size_t end = s.size();
    while (end > start) {
        std::size_t begin = end - 1;
        while (begin > start && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
        if (!is_white_space(decode(s, begin).value)) break;
        end = begin;
    }
    return s.substr(start, end - start);
}

}  // namespace elvora::utf8
