/*
 * Drives a full-screen terminal through a TerminalIo. draw fits both grids to the screen and lets
 * the caller fill current_. It then builds one string from the cursor shape, an optional clear,
 * the diff against previous_ and the cursor state, writes and flushes it, and swaps the grids so
 * previous_ holds what the screen shows. poll_event hands out a pending resize before decoded
 * events. While a sequence or paste is half read, it waits for a quiet spell and then takes what
 * it has.
 */
#include "tui/terminal/terminal.hpp"

#include <cstdlib>

#include "tui/terminal/terminal_modes.hpp"

namespace elvora::term {

namespace {
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kClearScreen = "\x1b[0m\x1b[2J";
}  // namespace

void append_cursor_shape(CursorShape shape, std::string& out) {
    out += "\x1b[";
    // The shape's value goes out as one digit, so it must stay below 10.
    out += static_cast<char>('0' + static_cast<int>(shape));
    out += " q";
}

ColorOutput color_output_from_environment() {
    const char* value = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as unset.
    return value != nullptr && value[0] != '\0' ? ColorOutput::Disabled : ColorOutput::Enabled;
}

Terminal::Terminal(TerminalIo& io, ColorOutput colors) : io_(io), colors_(colors) {}

std::error_code Terminal::init() { return fit_to_screen(); }

std::error_code Terminal::fit_to_screen() {
    TerminalSize size;
    if (auto e = io_.size(size)) return e;
    const Rect area{0, 0, size.width, size.height};
    // Both grids are resized together because append_diff needs them to share an area; an
    // unchanged size keeps the last frame, so only changes go out.
    if (area != current_.area()) {
        current_.resize(area);
        previous_.resize(area);
        clear_before_next_ = true;  // the screen no longer shows what previous_ holds
    }
    return {};
}

std::error_code Terminal::draw(const std::function<void(Frame&)>& fill) {
    if (auto e = fit_to_screen()) return e;
    current_.reset();
    Frame frame(current_);
    fill(frame);

    out_.clear();
    if (frame.cursor_shape()) append_cursor_shape(*frame.cursor_shape(), out_);
    if (clear_before_next_) {
        out_ += kClearScreen;
        // Resetting previous_ lets it stand for the cleared screen in the diff below.
        previous_.reset();
        clear_before_next_ = false;
    }
    const std::size_t written = append_diff(previous_, current_, colors_, out_);

    auto cursor = frame.cursor();
    // A cursor outside the grid is treated as no cursor, and so it is hidden.
    if (cursor && !current_.area().contains(cursor->first, cursor->second)) cursor.reset();
    if (cursor) {
        // Writing cells moved the terminal's cursor, so it is placed again after any write, and
        // also when it moved since the last frame.
        if (written > 0 || cursor != last_cursor_) append_cursor_move(cursor->first, cursor->second, out_);
        if (!cursor_visible_ || !cursor_state_known_) out_ += kShowCursor;
    } else if (cursor_visible_ || !cursor_state_known_) {
        out_ += kHideCursor;
    }

    if (!out_.empty()) {
        if (auto e = io_.write(out_)) return e;
        if (auto e = io_.flush()) return e;
    }
    // State is updated only after the write succeeded; on a failure the old frame stays in
    // previous_ and the next draw diffs against it again.
    cursor_visible_ = cursor.has_value();
    cursor_state_known_ = true;
    last_cursor_ = cursor;
    std::swap(current_, previous_);
    return {};
}

std::error_code Terminal::poll_event(std::chrono::milliseconds timeout, std::optional<Event>& out) {
    out.reset();
    auto take = [&]() -> bool {
        if (pending_resize_) {
            out = *pending_resize_;
            pending_resize_.reset();
            return true;
        }
        if (decoder_.has_event()) {
            out = decoder_.take_event();
            return true;
        }
        return false;
    };
    if (take()) return {};

    const auto deadline = io_.now() + timeout;
    for (;;) {
        const auto now = io_.now();
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (wait.count() < 0) wait = std::chrono::milliseconds(0);
        const bool open_paste = decoder_.in_paste();
        if (decoder_.has_pending() || open_paste) {
            // Part of a sequence is here: give the rest a moment, then take
            // what is there as it stands. A paste whose end does not come
            // ends the same way, after a longer quiet, its text kept. The
            // quiet counts from the last byte: a wait that a signal cut short
            // has not used it up.
            const auto quiet_until = last_input_ + (open_paste ? kPasteEndDelay : kEscapeDelay);
            if (now >= quiet_until) {
                if (open_paste) decoder_.end_paste();
                else decoder_.flush_pending();
                take();
                return {};
            }
            // Rounding up keeps the wait from ending a fraction of a millisecond short and looping
            // on zero waits. Example: last byte at 100 ms, now 110 ms and a 30 ms delay give a 20
            // ms wait, even past the caller's deadline.
            wait = std::chrono::ceil<std::chrono::milliseconds>(quiet_until - now);
        }
        std::string bytes;
        bool resized = false;
        if (auto e = io_.wait_input(wait, bytes, resized)) return e;
        if (resized) {
            TerminalSize size;
            if (auto e = io_.size(size)) return e;
            pending_resize_ = ResizeEvent{size.width, size.height};
        }
        if (!bytes.empty()) {
            decoder_.feed(bytes);
            // Stamped after feeding, so the quiet counts from the latest bytes.
            last_input_ = io_.now();
        }
        if (take()) return {};
        // Nothing came (the wait timed out or a signal cut it short): the
        // caller's turn goes on; only a started sequence is waited for.
        const bool waiting_for_rest = decoder_.has_pending() || decoder_.in_paste();
        if (bytes.empty() && !resized && !waiting_for_rest) return {};
        // Bytes that completed no event keep the loop going until the deadline.
        if (!waiting_for_rest && io_.now() >= deadline) return {};
    }
}

std::error_code Terminal::show_cursor() {
    if (auto e = io_.write(kShowCursor)) return e;
    cursor_visible_ = true;
    return {};
}

std::error_code Terminal::hide_cursor() {
    if (auto e = io_.write(kHideCursor)) return e;
    cursor_visible_ = false;
    return {};
}

std::error_code Terminal::clear() {
    if (auto e = io_.write(kClearScreen)) return e;
    previous_.reset();
    return {};
}

void Terminal::forget_screen() {
    clear_before_next_ = true;
    cursor_state_known_ = false;
    last_cursor_.reset();
}

std::error_code Terminal::write_raw(std::string_view bytes) {
    if (auto e = io_.write(bytes)) return e;
    return io_.flush();
}

}  // namespace elvora::term
