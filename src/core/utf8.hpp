#pragma once
// UTF-8 checks shared by the configuration and the request layer.

#include <string_view>

namespace elvora::utf8 {

bool is_valid(std::string_view text);

// Removes Unicode White_Space characters from both ends; the text must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace elvora::utf8
