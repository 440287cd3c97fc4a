#pragma once
// The reply printer's queue of characters not yet shown. A long reply can
// outrun the printer by its whole length, so the queue keeps UTF-8 bytes (no
// more than the text it was given) in fixed-size blocks that are released as
// they are printed.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace elvora::cli {

class ReplyBacklog {
public:
    // Appends the text's characters. Each byte of invalid UTF-8, and each
    // control character (but newline, tab and a carriage return right before
    // a newline), becomes one U+FFFD. The text is read on its own: a
    // character split between two texts is not joined. Only a carriage return
    // that ends the text waits for the next one, which tells whether a
    // newline follows; until then it is not counted.
    void append(std::string_view text);

    // The reply has ended: a carriage return still waiting is shown as U+FFFD.
    void finish();

    // Removes up to `count` characters from the front; returns them as UTF-8.
    std::string take(std::size_t count);

    std::size_t characters() const { return characters_; }
    bool empty() const { return characters_ == 0; }

    static constexpr std::size_t kBlockBytes = 64 * 1024;

private:
    void store(std::string_view run);  // whole characters, stored form

    std::deque<std::string> blocks_;  // each reserved at kBlockBytes; characters never straddle two
    std::size_t front_offset_ = 0;    // bytes of the front block already taken
    std::size_t characters_ = 0;
    bool cr_waiting_ = false;  // the last text ended with a carriage return
};

}  // namespace elvora::cli
