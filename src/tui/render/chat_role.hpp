#pragma once
// Who wrote a chat entry; the view labels and colours entries by it.

#include <cstdint>

namespace elvora::tui {

enum class ChatRole : std::uint8_t { User = 0, Ivra = 1, Info = 2 };

}  // namespace elvora::tui
