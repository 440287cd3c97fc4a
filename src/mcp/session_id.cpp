/*
 * RAND_bytes fills 16 bytes and returns 1 on success; each byte then becomes two hex digits, high
 * nibble first.
 */
#include "mcp/session_id.hpp"

#include <openssl/rand.h>

namespace elvora::mcp {

std::optional<std::string> new_session_id() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
    static constexpr char HEX[] = "0123456789abcdef";
    std::string id;
    id.reserve(2 * sizeof bytes);
    for (unsigned char b : bytes) {
        id += HEX[b >> 4];
        id += HEX[b & 0xf];
    }
    return id;
}

}  // namespace elvora::mcp
