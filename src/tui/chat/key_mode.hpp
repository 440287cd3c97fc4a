#pragma once
// The three sets of key bindings of the input line.

#include <cstdint>
#include <string_view>

namespace elvora::tui {

enum class KeyMode : std::uint8_t { Emacs = 0, ViInsert = 1, ViNormal = 2 };

// The footer's name for the mode.
constexpr std::string_view key_mode_label(KeyMode mode) {
    switch (mode) {
        case KeyMode::Emacs: return "emacs";
        case KeyMode::ViInsert: return "INSERT";
        case KeyMode::ViNormal: return "NORMAL";
    }
    return "";
}

}  // namespace elvora::tui
