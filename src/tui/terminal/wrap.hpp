#pragma once
// Word wrap of styled lines to a width in terminal cells.
//
// Words move whole to the next row when they do not fit; a word wider than
// the row is cut between clusters. The spaces at a break are dropped, leading
// spaces of a line are kept. An empty line is one empty row. Widths count
// exactly as drawing does (wide characters two cells, combining marks none).

#include <cstddef>
#include <vector>

#include "tui/terminal/buffer.hpp"
#include "tui/terminal/rect.hpp"

namespace elvora::term {

// The rows a line takes at `width`; none when the width is 0 or less.
std::vector<StyledLine> wrap_line(const StyledLine& line, int width);
// All lines' rows, in order.
std::vector<StyledLine> wrap_lines(const std::vector<StyledLine>& lines, int width);

// The number of rows wrap_lines gives, without building them.
std::size_t wrapped_row_count(const StyledLine& line, int width);
std::size_t wrapped_row_count(const std::vector<StyledLine>& lines, int width);

// Draws the lines wrapped to the area's width, from wrapped row `first_row`
// on, as many rows as the area holds. Lines above that row are only counted,
// not built, so a long list costs little more than its row count.
void draw_wrapped(Buffer& buffer, const Rect& area, const std::vector<StyledLine>& lines, std::size_t first_row);

}  // namespace elvora::term
