#pragma once
// Full Unicode lower-casing, for matching the names people type against the
// names the server lists.

#include <string>
#include <string_view>

namespace elvora {

// The full lower-case mapping of the whole text: the simple per-character
// mapping plus U+0130 (to "i" and U+0307) and the final form of capital sigma
// at the end of a word. No language-specific rules. Bytes that are not valid
// UTF-8 are kept as they are.
std::string unicode_lowercase(std::string_view text);

}  // namespace elvora
