#pragma once
// What every fuzz target shares: a check that stops the run with the failed
// condition (abort, so both the engine and the replay driver report it), and
// split points taken from the input itself.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

}  // namespace elvora::fuzz
