#pragma once
// Small text helpers every front end uses: joining words, ASCII case folding,
// strict unsigned decimals and the operating system's error text.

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

// One optional "+", then digits only, no more than `max`. The failure is the
// reason: "cannot parse integer from empty string", "invalid digit found in
// string" or "number too large to fit in target type".
BasicResult<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max);

// "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

}  // namespace elvora
