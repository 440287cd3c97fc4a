#pragma once
// The full-screen terminal: draws frames into a cell grid and puts on the
// screen only what changed since the last frame, in one write per frame; and
// turns the terminal's input into events.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "tui/terminal/buffer.hpp"
#include "tui/terminal/event.hpp"
#include "tui/terminal/frame.hpp"
#include "tui/terminal/input_decoder.hpp"
#include "tui/terminal/screen_diff.hpp"
#include "tui/terminal/terminal_io.hpp"

namespace elvora::term {

// Colours unless NO_COLOR is set to a non-empty value.
ColorOutput color_output_from_environment();

class Terminal {
public:
    // How long the rest of an escape sequence may take before a lone ESC
    // counts as the Esc key.
    static constexpr std::chrono::milliseconds kEscapeDelay{30};
    // How long a bracketed paste may go without a byte before it counts as
    // ended: a terminal sends a paste at once, and an end marker that never
    // comes must not swallow every later key.
    static constexpr std::chrono::milliseconds kPasteEndDelay{1000};

    Terminal(TerminalIo& io, ColorOutput colors);

    // Reads the screen size; the viewport is the whole screen.
    std::error_code init();

    Rect area() const { return current_.area(); }

    // Fits the buffers to the screen size, lets `fill` draw the frame, then
    // writes the frame's changes, cursor shape, cursor position and visibility
    // in one write.
    std::error_code draw(const std::function<void(Frame&)>& fill);

    // Waits up to `timeout` for one event; `out` stays empty after the timeout.
    std::error_code poll_event(std::chrono::milliseconds timeout, std::optional<Event>& out);

    std::error_code show_cursor();
    std::error_code hide_cursor();
    bool cursor_visible() const { return cursor_visible_; }

    // Clears the screen; the next frame is drawn whole.
    std::error_code clear();

    // The screen no longer shows what was drawn (the process was stopped and
    // the terminal put back or drawn over meanwhile): the next frame clears
    // it and is drawn whole, the cursor's place and visibility written again.
    void forget_screen();

    // Writes bytes outside any frame (the bell, for example).
    std::error_code write_raw(std::string_view bytes);

    // The last frame drawn.
    const Buffer& last_frame() const { return previous_; }

private:
    std::error_code fit_to_screen();

    TerminalIo& io_;
    ColorOutput colors_;
    Buffer current_;
    Buffer previous_;
    bool clear_before_next_ = false;
    bool cursor_visible_ = true;
    bool cursor_state_known_ = true;  // false: the next frame writes the visibility whatever it is
    std::optional<std::pair<int, int>> last_cursor_;
    InputDecoder decoder_;
    std::optional<ResizeEvent> pending_resize_;
    std::chrono::steady_clock::time_point last_input_{};  // when the last input bytes came
    std::string out_;  // reused between frames
};

}  // namespace elvora::term
