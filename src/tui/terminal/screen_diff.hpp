#pragma once
// Turns the difference between two frames into terminal output: only the
// cells that changed are written, with a cursor move where the write position
// jumps and an SGR sequence where the look changes. A terminal may measure a
// cluster other than plain ASCII otherwise than the grid does, so the cell
// after one is always placed with a cursor move; one whose width terminals
// are known to disagree on also clears its cells first and has the cells it
// may run into written again.

#include <cstddef>
#include <string>

#include "tui/terminal/buffer.hpp"

namespace elvora::term {

// Whether colour codes go out at all; without them bold, italic, underline and
// crossed-out text still do.
enum class ColorOutput { Enabled, Disabled };

// Appends what turns a screen showing `previous` into `next`; both have the
// same area. Ends with the look reset when anything was written. Returns the
// number of cells written.
std::size_t append_diff(const Buffer& previous, const Buffer& next, ColorOutput colors, std::string& out);

// ESC "[{row};{column}H" for the 0-based cell (x, y).
void append_cursor_move(int x, int y, std::string& out);

// One SGR sequence that sets the cell's whole look from the terminal's default.
void append_sgr(const Cell& cell, ColorOutput colors, std::string& out);

}  // namespace elvora::term
