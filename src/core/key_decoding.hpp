#pragma once
// Turning the service-account key text into the 32-byte Ed25519 seed.

#include <string_view>

#include "core/error.hpp"
#include "core/secret.hpp"

namespace elvora {

inline constexpr std::size_t kSeedBytes = 32;

// Trims Unicode white space, then decodes URL-safe base64 without padding or,
// failing that, standard base64 with canonical padding; exactly 32 bytes.
// Any character outside both alphabets and "=" fails before decoding.
Result<SecretBytes> decode_service_account_key(std::string_view key_text);

}  // namespace elvora
