#pragma once
// What every fuzz target shares: a check that stops the run with the failed
// condition (abort, so both the engine and the replay driver report it),
// split points taken from the input itself, and a UTF-8 reader of its own for
// the models, so they never lean on the code they check.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond)                                                                      \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

namespace elvora::fuzz {

// Cuts `text` into pieces whose sizes come from `seed` (1 to 16 bytes each,
// repeating), so the engine can steer where a sequence is cut.
inline std::vector<std::string_view> split_by(std::string_view text, std::string_view seed) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    std::size_t i = 0;
    while (at < text.size()) {
        std::size_t size = seed.empty() ? 1 : static_cast<unsigned char>(seed[i++ % seed.size()]) % 16 + 1;
        if (size > text.size() - at) size = text.size() - at;
        pieces.push_back(text.substr(at, size));
        at += size;
    }
    return pieces;
}

// The input as a first byte that picks a variant and the rest.
struct Picked {
    std::uint8_t choice = 0;
    std::string_view rest;
};

inline Picked pick(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    return {data[0], std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)};
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

// One character of well-formed UTF-8 (RFC 3629: shortest form, no surrogates,
// nothing past U+10FFFF) at the start of `text`.
struct Utf8Char {
    char32_t value;
    std::size_t length;
};

inline std::optional<Utf8Char> utf8_char(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return Utf8Char{lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return Utf8Char{value, length};
}

inline bool utf8_valid(std::string_view text) {
    while (!text.empty()) {
        auto c = utf8_char(text);
        if (!c) return false;
        text.remove_prefix(c->length);
    }
    return true;
}

inline std::string utf8_encode(char32_t c) {
    std::string out;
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
    return out;
}

}  // namespace elvora::fuzz
