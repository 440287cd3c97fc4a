#pragma once
// What the chat state's handlers need of the world: the clocks, the history
// file, the clipboard and the bell. The chat runs on the real ones; tests
// hand in fakes with a clock they move by hand.

#include <optional>
#include <string>
#include <string_view>

#include "tui/chat/app.hpp"

namespace elvora::tui {

class ChatServices {
public:
    virtual ~ChatServices() = default;
    virtual WallTime wall_now() const = 0;
    virtual MonoTime monotonic_now() const = 0;
    // Appends one escaped entry to the history file; failures are silent.
    virtual void save_history_entry(std::string_view entry) = 0;
    // Puts the text on the clipboard; the error's text on failure.
    virtual std::optional<std::string> copy_to_clipboard(std::string_view text) = 0;
    // BEL on the screen; failures are silent.
    virtual void ring_bell() = 0;
};

// ESC "]52;c;" + base64 of the text + BEL: asks the terminal to put the text
// on the system clipboard.
std::string clipboard_sequence(std::string_view text);

}  // namespace elvora::tui
