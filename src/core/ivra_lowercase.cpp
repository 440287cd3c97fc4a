#include "core/ivra_lowercase.hpp"

#include <utf8proc.h>

#include <cstdint>
#include <vector>

namespace elvora {
namespace {

constexpr std::int32_t kCapitalIWithDot = 0x0130;
constexpr std::int32_t kCapitalSigma = 0x03A3;
constexpr std::int32_t kSmallSigma = 0x03C3;
constexpr std::int32_t kFinalSigma = 0x03C2;
constexpr std::int32_t kCombiningDotAbove = 0x0307;
constexpr std::int32_t kInvalid = -1;

// Cased: a letter with case, or any character that has a case mapping
// (circled letters, Roman numerals).
bool is_cased(std::int32_t c) {
    if (c < 0) return false;
    switch (utf8proc_category(c)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT: return true;
        default: return utf8proc_tolower(c) != c || utf8proc_toupper(c) != c;
    }
}

// Case_Ignorable: marks, format characters, modifiers, and the apostrophes,
// periods and colons that may stand inside a word.
bool is_case_ignorable(std::int32_t c) {
    if (c < 0) return false;
    switch (c) {
        case 0x0027: case 0x002E: case 0x003A: case 0x005E: case 0x0060: case 0x00A8: case 0x00AD:
        case 0x00AF: case 0x00B4: case 0x00B7: case 0x00B8: case 0x0387: case 0x055F: case 0x05F4:
        case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55:
        case 0xFF07: case 0xFF0E: case 0xFF1A:
            return true;
        default: break;
    }
    switch (utf8proc_category(c)) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_SK: return true;
        default: return false;
    }
}

// Capital sigma ends a word when a cased letter comes before it and none
// after it, case-ignorable characters skipped on both sides.
bool ends_word(const std::vector<std::int32_t>& cps, std::size_t at) {
    bool cased_before = false;
    for (std::size_t i = at; i-- > 0;) {
        if (is_case_ignorable(cps[i])) continue;
        cased_before = is_cased(cps[i]);
        break;
    }
    if (!cased_before) return false;
    for (std::size_t i = at + 1; i < cps.size(); ++i) {
        if (is_case_ignorable(cps[i])) continue;
        return !is_cased(cps[i]);
    }
    return true;
}

void append(std::string& out, std::int32_t c) {
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(c, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

std::string unicode_lowercase(std::string_view text) {
    // Decode first: final sigma looks at both neighbours.
    std::vector<std::int32_t> cps;
    std::vector<unsigned char> raw;  // the byte kept for each invalid position
    cps.reserve(text.size());
    raw.reserve(text.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t c = 0;
        auto n = utf8proc_iterate(bytes, left, &c);
        if (n <= 0) {
            cps.push_back(kInvalid);
            raw.push_back(*bytes);
            n = 1;
        } else {
            cps.push_back(c);
            raw.push_back(0);
        }
        bytes += n;
        left -= n;
    }

    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        std::int32_t c = cps[i];
        if (c == kInvalid) {
            out += static_cast<char>(raw[i]);
        } else if (c == kCapitalIWithDot) {
            out += 'i';
            append(out, kCombiningDotAbove);
        } else if (c == kCapitalSigma) {
            append(out, ends_word(cps, i) ? kFinalSigma : kSmallSigma);
        } else {
            append(out, utf8proc_tolower(c));
        }
    }
    return out;
}

}  // namespace elvora
