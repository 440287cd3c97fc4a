#include "tui/terminal/screen_diff.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

#include <utf8proc.h>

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

bool is_plain_ascii(std::string_view symbol) {
    return symbol.size() == 1 && symbol[0] >= 0x20 && symbol[0] < 0x7F;
}

int code_points(std::string_view symbol) {
    return static_cast<int>(std::count_if(symbol.begin(), symbol.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Clusters whose width terminals disagree on: several code points (flags,
// joined emoji, conjoining jamo, marks) or one that is invisible in some
// terminals and a character in others (the soft hyphen, other format
// characters, a lone mark).
bool width_uncertain(std::string_view symbol) {
    if (code_points(symbol) > 1) return true;
    utf8proc_int32_t cp = -1;
    utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(symbol.data()),
                     static_cast<utf8proc_ssize_t>(symbol.size()), &cp);
    if (cp < 0) return true;
    const auto category = utf8proc_category(cp);
    return category == UTF8PROC_CATEGORY_CF || category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME;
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
    int carried = 0;  // cells at the start of a row that a cluster at the end of the row above may have reached
    for (int y = area.y; y < area.bottom(); ++y) {
        int skip_until = area.x;  // columns covered by a wide character just written
        // Cells written even when unchanged: a cluster drawn wider than the
        // grid counts it may have run over them.
        int rewrite_until = area.x + std::exchange(carried, 0);
        for (int x = area.x; x < area.right(); ++x) {
            const Cell& now = next.at(x, y);
            if (x < skip_until) continue;
            const Cell& before = previous.at(x, y);
            if (now == before && x >= rewrite_until) continue;
            if (now.is_continuation()) {
                // Its wide character is unchanged, so only the blank half changed back.
                continue;
            }
            if (x != cursor_x || y != cursor_y) append_cursor_move(x, y, out);
            if (!same_look(*look, now, colors)) {
                append_sgr(now, colors, out);
                look = &now;
            }
            const bool wide = x + 1 < area.right() && next.at(x + 1, y).is_continuation();
            const int width = wide ? 2 : 1;
            if (is_plain_ascii(now.symbol)) {
                out += now.symbol;
                cursor_x = x + width;
                cursor_y = y;
            } else {
                // Any other cluster may take another width on the terminal than
                // here, so the next cell written is placed explicitly. Where
                // terminals are known to disagree, the cluster's cells are
                // blanked first (a narrower drawing leaves no old glyph behind)
                // and the cells it may run into are written again after it.
                const bool uncertain = width_uncertain(now.symbol);
                if (uncertain) {
                    out += "\x1b[";
                    append_number(width, out);
                    out += 'X';
                }
                out += now.symbol;
                cursor_x = -1;
                if (uncertain) {
                    const int reach = x + std::max(width, 2 * code_points(now.symbol));
                    rewrite_until = std::max(rewrite_until, std::min(reach, area.right()));
                    carried = std::max(carried, reach - area.right());
                }
            }
            ++written;
            if (wide) skip_until = x + 2;
        }
    }
    if (written > 0 && !same_look(*look, plain, colors)) out += "\x1b[0m";
    return written;
}

}  // namespace elvora::term
