#pragma once
// Small text helpers every front end uses: joining words, ASCII case folding,
// header list splitting, strict unsigned decimals, the operating system's
// error text and freeing a string's storage.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace elvora {

std::string join(const std::vector<std::string>& items, std::string_view separator);

// A-Z to a-z and every other byte as it is, whatever the locale: for protocol
// tokens (header names, media types, host names).
std::string ascii_lower(std::string_view text);

// `text` without the spaces and tabs around it, as header values are read.
std::string_view trim_blank(std::string_view text);

// The parts of `text` between `separator`s that stand outside quoted strings
// (a backslash inside quotes escapes the next byte); always at least one part.
std::vector<std::string_view> split_outside_quotes(std::string_view text, char separator);

// One optional "+", then digits only, no more than `max`. The failure is the
// reason: "cannot parse integer from empty string", "invalid digit found in
// string" or "number too large to fit in target type".
BasicResult<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max);

// Frees the storage of `text`, leaving it empty. Assigning an empty string
// would not: the string keeps its capacity for reuse.
inline void release(std::string& text) { std::string().swap(text); }

// "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

}  // namespace elvora
