// The service-account key decoder accepts only the canonical base64 text of
// 32 bytes (URL-safe unpadded or standard padded), with nothing but white
// space around it, and decodes every such text back to its bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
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

bool is_key_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '-' || c == '_' || c == '=';
}

// `text` is `core` with only non-key characters around it.
bool surrounds_only(std::string_view text, std::string_view core) {
    const std::size_t at = text.find(core);
    if (at == std::string_view::npos) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i >= at && i < at + core.size()) continue;
        if (is_key_character(text[i])) return false;
    }
    return true;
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

    // The first 32 bytes as a key, in both spellings and with space around.
    if (size >= kSeedBytes) {
        for (int variant : {sodium_base64_VARIANT_URLSAFE_NO_PADDING, sodium_base64_VARIANT_ORIGINAL}) {
            const std::string key = encode(data, kSeedBytes, variant);
            for (const std::string& spelled : {key, " \t" + key + "\n"}) {
                auto seed = decode_service_account_key(spelled);
                FUZZ_CHECK(seed.ok());
                FUZZ_CHECK(seed.value().size() == kSeedBytes);
                FUZZ_CHECK(std::memcmp(seed.value().data(), data, kSeedBytes) == 0);
            }
        }
    }
    return 0;
}
