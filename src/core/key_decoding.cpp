#include "core/key_decoding.hpp"

#include <sodium.h>

#include "core/utf8.hpp"

namespace elvora {
namespace {

// Only these may reach the decoder: some builds of it take every byte from
// 0x80 up as a digit, which would turn text like "é" into key material.
bool only_base64_characters(std::string_view text) {
    for (char c : text) {
        bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!digit && c != '+' && c != '/' && c != '-' && c != '_' && c != '=') return false;
    }
    return true;
}

bool decode_base64(std::string_view text, int variant, SecretBytes& out) {
    SecretBytes buffer(text.size() / 4 * 3 + 3);
    std::size_t written = 0;
    // No characters are ignored and no trailing junk is allowed (end pointer null);
    // libsodium also refuses non-zero unused bits.
    if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &written, nullptr,
                          variant) != 0)
        return false;
    buffer.truncate(written);
    out = std::move(buffer);
    return true;
}

}  // namespace

Result<SecretBytes> decode_service_account_key(std::string_view key_text) {
    std::string_view trimmed = utf8::is_valid(key_text) ? utf8::trim_white_space(key_text) : key_text;
    SecretBytes seed;
    if (!only_base64_characters(trimmed)) return fail(errors::InvalidServiceAccountKeyEncoding{});
    if (!decode_base64(trimmed, sodium_base64_VARIANT_URLSAFE_NO_PADDING, seed) &&
        !decode_base64(trimmed, sodium_base64_VARIANT_ORIGINAL, seed))
        return fail(errors::InvalidServiceAccountKeyEncoding{});
    if (seed.size() != kSeedBytes) {
        std::size_t got = seed.size();
        seed.wipe();
        return fail(errors::InvalidServiceAccountKeyLength{got});
    }
    return seed;
}

}  // namespace elvora
