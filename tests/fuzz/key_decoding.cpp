// The service-account key decoder accepts only the canonical base64 text of
// 32 bytes (URL-safe unpadded or standard padded), with nothing but Unicode
// white space around it, and decodes every such text back to its bytes; any
// other character beside a key (a zero-width space or a NUL included) fails.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include <sodium.h>

#include "core/key_decoding.hpp"
#include "fuzz_support.hpp"

using namespace elvora;

namespace {

std::string encode(const unsigned char* bytes, std::size_t size, int variant) {
    std::string out(sodium_base64_ENCODED_LEN(size, variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, variant);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Unicode's White_Space property, the 25 code points of PropList.txt.
bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool only_white_space(std::string_view text) {
    while (!text.empty()) {
        auto c = fuzz::utf8_char(text);
        if (!c || !white_space(c->value)) return false;
        text.remove_prefix(c->length);
    }
    return true;
}

// `text` is `core` with only white space around it.
bool surrounds_only(std::string_view text, std::string_view core) {
    const std::size_t at = text.find(core);
    if (at == std::string_view::npos) return false;
    return only_white_space(text.substr(0, at)) && only_white_space(text.substr(at + core.size()));
}

// White space spelled from the input's bytes: each picks one of the 25.
std::string white_space_from(std::string_view picks) {
    static constexpr char32_t all[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                       0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                       0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    std::string out;
    for (char c : picks) out += fuzz::utf8_encode(all[static_cast<unsigned char>(c) % std::size(all)]);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    if (auto seed = decode_service_account_key(text)) {
        FUZZ_CHECK(seed.value().size() == kSeedBytes);
        const std::string url = encode(seed.value().data(), kSeedBytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
        const std::string standard = encode(seed.value().data(), kSeedBytes, sodium_base64_VARIANT_ORIGINAL);
        FUZZ_CHECK(surrounds_only(text, url) || surrounds_only(text, standard));
    }

    // The first 32 bytes as a key, in both spellings, bare, with white space
    // around it, and with anything else next to it.
    if (size >= kSeedBytes) {
        const std::string_view rest = text.substr(kSeedBytes, 16);
        const std::string before = white_space_from(rest.substr(0, rest.size() / 2));
        const std::string after = white_space_from(rest.substr(rest.size() / 2));
        for (int variant : {sodium_base64_VARIANT_URLSAFE_NO_PADDING, sodium_base64_VARIANT_ORIGINAL}) {
            const std::string key = encode(data, kSeedBytes, variant);
            for (const std::string& spelled : {key, " \t" + key + "\n", before + key + after}) {
                auto seed = decode_service_account_key(spelled);
                FUZZ_CHECK(seed.ok());
                FUZZ_CHECK(seed.value().size() == kSeedBytes);
                FUZZ_CHECK(std::memcmp(seed.value().data(), data, kSeedBytes) == 0);
            }
            // "#", "é", a zero-width space, U+180E (white space no more) and NUL.
            for (std::string_view other : {std::string_view("#"), std::string_view("\xC3\xA9"),
                                           std::string_view("\xE2\x80\x8B"), std::string_view("\xE1\xA0\x8E"),
                                           std::string_view("\0", 1)}) {
                FUZZ_CHECK(!decode_service_account_key(before + std::string(other) + key + after).ok());
                FUZZ_CHECK(!decode_service_account_key(before + key + std::string(other) + after).ok());
            }
        }
    }
    return 0;
}
