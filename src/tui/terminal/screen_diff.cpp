#include "tui/terminal/screen_diff.hpp"

#include <charconv>

namespace elvora::term {

namespace {

void append_number(int value, std::string& out) {
    char digits[12];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, r.ptr);
}

void append_color(const std::optional<Color>& color, bool background, std::string& out) {
    if (!color) return;  // the reset at the start of the sequence already set the default
    if (std::holds_alternative<NamedColor>(*color)) {
        out += background ? ";47" : ";37";
        return;
    }
    const Rgb& c = std::get<Rgb>(*color);
    out += background ? ";48;2;" : ";38;2;";
    append_number(c.r, out);
    out += ';';
    append_number(c.g, out);
    out += ';';
    append_number(c.b, out);
}

// Whether the terminal shows the two cells in the same look; without colour
// output only the modifiers count.
bool same_look(const Cell& a, const Cell& b, ColorOutput colors) {
    if (a.modifiers != b.modifiers) return false;
    return colors == ColorOutput::Disabled || (a.fg == b.fg && a.bg == b.bg);
}

}  // namespace

void append_cursor_move(int x, int y, std::string& out) {
    out += "\x1b[";
    append_number(y + 1, out);
    out += ';';
    append_number(x + 1, out);
    out += 'H';
}

void append_sgr(const Cell& cell, ColorOutput colors, std::string& out) {
    out += "\x1b[0";
    if (cell.modifiers.contains(Modifier::Bold)) out += ";1";
    if (cell.modifiers.contains(Modifier::Italic)) out += ";3";
    if (cell.modifiers.contains(Modifier::Underlined)) out += ";4";
    if (cell.modifiers.contains(Modifier::CrossedOut)) out += ";9";
    if (colors == ColorOutput::Enabled) {
        append_color(cell.fg, false, out);
        append_color(cell.bg, true, out);
    }
    out += 'm';
}

std::size_t append_diff(const Buffer& previous, const Buffer& next, ColorOutput colors, std::string& out) {
    const Rect& area = next.area();
    const Cell plain;
    const Cell* look = &plain;     // the look the terminal is in now
    int cursor_x = -1, cursor_y = -1;  // where the terminal writes next; unknown at first
    std::size_t written = 0;
    for (int y = area.y; y < area.bottom(); ++y) {
        int skip_until = area.x;  // columns covered by a wide character just written
        for (int x = area.x; x < area.right(); ++x) {
            const Cell& now = next.at(x, y);
            if (x < skip_until) continue;
            const Cell& before = previous.at(x, y);
            if (now == before) continue;
            if (now.is_continuation()) {
                // Its wide character is unchanged, so only the blank half changed back.
                continue;
            }
            if (x != cursor_x || y != cursor_y) append_cursor_move(x, y, out);
            if (!same_look(*look, now, colors)) {
                append_sgr(now, colors, out);
                look = &now;
            }
            out += now.symbol;
            ++written;
            const bool wide = x + 1 < area.right() && next.at(x + 1, y).is_continuation();
            cursor_x = x + (wide ? 2 : 1);
            cursor_y = y;
            if (wide) skip_until = x + 2;
        }
    }
    if (written > 0 && !same_look(*look, plain, colors)) out += "\x1b[0m";
    return written;
}

}  // namespace elvora::term
