#pragma once
// One frame being drawn: the buffer to fill, and where the cursor goes and
// which shape it takes once the frame is on the screen.

#include <optional>
#include <string>

#include "tui/terminal/buffer.hpp"

namespace elvora::term {

// The DECSCUSR shapes the chat uses.
enum class CursorShape { Default = 0, SteadyBlock = 2, BlinkingBar = 5 };

// ESC "[{n} q".
void append_cursor_shape(CursorShape shape, std::string& out);

class Frame {
public:
    explicit Frame(Buffer& buffer) : buffer_(buffer) {}

    Rect area() const { return buffer_.area(); }
    Buffer& buffer() { return buffer_; }

    // Shows the cursor at the cell; without a call the cursor is hidden.
    void set_cursor(int x, int y) { cursor_ = std::pair{x, y}; }
    const std::optional<std::pair<int, int>>& cursor() const { return cursor_; }

    // Sent with the frame, before its cells; without a call none is sent.
    void set_cursor_shape(CursorShape shape) { shape_ = shape; }
    const std::optional<CursorShape>& cursor_shape() const { return shape_; }

private:
    Buffer& buffer_;
    std::optional<std::pair<int, int>> cursor_;
    std::optional<CursorShape> shape_;
};

}  // namespace elvora::term
