#pragma once
// Conversions between UTF-8 text and lists of Unicode scalar values, as the
// input line holds them.

#include <string>
#include <string_view>

namespace elvora::tui {

void append_utf8(std::string& out, char32_t c);
std::string to_utf8(std::u32string_view chars);
// Invalid bytes become U+FFFD.
std::u32string to_code_points(std::string_view text);

}  // namespace elvora::tui
