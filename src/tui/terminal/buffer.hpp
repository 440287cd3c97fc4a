#pragma once
// A grid of terminal cells that a frame is drawn into. Drawing is always
// clipped to the buffer and to the area the caller gives.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/terminal/rect.hpp"
#include "tui/terminal/styled_text.hpp"

namespace elvora::term {

// The grid draws the chat's styled text types as they are.
using tui::Color;
using tui::Modifier;
using tui::Modifiers;
using tui::NamedColor;
using tui::Rgb;
using tui::SpanStyle;
using tui::StyledLine;
using tui::StyledSpan;

struct Cell {
    // One grapheme cluster; empty for the second column of a wide character.
    std::string symbol = " ";
    std::optional<Color> fg;  // none: the terminal's default
    std::optional<Color> bg;
    Modifiers modifiers;

    bool is_continuation() const { return symbol.empty(); }
    // What the style sets replaces the cell's look, what it leaves unset stays.
    void apply(const SpanStyle& style);
    void reset() { *this = Cell{}; }
    friend bool operator==(const Cell&, const Cell&) = default;
};

class Buffer {
public:
    Buffer() = default;
    explicit Buffer(Rect area);

    const Rect& area() const { return area_; }
    // New size; every cell becomes blank.
    void resize(Rect area);
    // Every cell blank in the default look.
    void reset();

    const Cell& at(int x, int y) const { return cells_[index(x, y)]; }

    // Draws `text` from (x, y) on, no further than `max_width` columns and the
    // buffer's edge; a wide character that would be cut is left out. Returns
    // the column after the last cell drawn.
    int set_string(int x, int y, std::string_view text, const SpanStyle& style, int max_width);
    // The same for a line's spans, one after the other.
    int set_line(int x, int y, const StyledLine& line, int max_width);
    // Lays a style over every cell of the area (a background, for example).
    void set_style(const Rect& area, const SpanStyle& style);
    // Blanks the area's cells.
    void clear(const Rect& area);

    // The symbols of a row, for tests and debugging.
    std::string row_text(int y) const;

private:
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>((y - area_.y) * area_.width + (x - area_.x));
    }
    Cell& cell(int x, int y) { return cells_[index(x, y)]; }
    // Makes room at (x, y) for a cell `width` wide: a wide character whose
    // half is overwritten is blanked whole.
    void break_wide_at(int x, int y);

    Rect area_;
    std::vector<Cell> cells_;
};

}  // namespace elvora::term
