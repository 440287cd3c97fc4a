/*
 * Draws text and styles into the cell grid while keeping wide characters whole: a two-column
 * character is a cell with its symbol followed by an empty continuation cell. Every write first
 * calls break_wide_at, so overwriting either half of a wide character blanks the other half. Text
 * is split by ClusterReader, so widths agree with display_width, and zero-width clusters are
 * appended to the cell before them. Coordinates are absolute; index subtracts area_'s origin.
 */
#include "tui/terminal/buffer.hpp"

#include <algorithm>

#include "tui/terminal/display_text.hpp"

namespace elvora::term {

void Cell::apply(const SpanStyle& style) {
    if (style.fg) fg = style.fg;
    if (style.bg) bg = style.bg;
    modifiers.remove(style.sub_modifier);
    modifiers.insert(style.add_modifier);
}

Buffer::Buffer(Rect area) { resize(area); }

void Buffer::resize(Rect area) {
    area_ = area;
    // Negative sizes clamp to zero, so the cell count cannot wrap to a huge unsigned value.
    area_.width = std::max(0, area_.width);
    area_.height = std::max(0, area_.height);
    cells_.assign(static_cast<std::size_t>(area_.width) * static_cast<std::size_t>(area_.height), Cell{});
}

void Buffer::reset() {
    for (auto& c : cells_) c.reset();
}

void Buffer::break_wide_at(int x, int y) {
    Cell& c = cell(x, y);
    // Writing over the right half of a wide character blanks its left half too, so no half is left
    // alone.
    if (c.is_continuation() && x > area_.x) {
        cell(x - 1, y).symbol = " ";
        c.symbol = " ";
    }
    // Writing over the left half blanks the continuation cell after it.
    if (!c.is_continuation() && x + 1 < area_.right() && cell(x + 1, y).is_continuation()) {
        cell(x + 1, y).symbol = " ";
    }
}

int Buffer::set_string(int x, int y, std::string_view text, const SpanStyle& style, int max_width) {
    if (y < area_.y || y >= area_.bottom()) return x;
    // limit is the smaller of the buffer's right edge and x plus max_width; a negative max_width
    // draws nothing.
    const int limit = std::min(area_.right(), x + std::max(0, max_width));
    ClusterReader reader(text);
    Cluster c;
    while (reader.next(c)) {
        if (c.width == 0) {
            // Joins the cell before, when that one was drawn here.
            if (x > area_.x && x <= area_.right()) {
                int owner = x - 1;
                while (owner > area_.x && cell(owner, y).is_continuation()) --owner;
                std::string& symbol = cell(owner, y).symbol;
                // The mark is dropped once the cell would hold more than kMaxClusterBytes.
                if (symbol.size() + c.symbol.size() <= kMaxClusterBytes) symbol.append(c.symbol);
            }
            continue;
        }
        // A cluster that does not fit whole stops drawing; nothing after it is drawn either.
        if (x + c.width > limit) break;
        if (x < area_.x) {  // left of the buffer: skipped, still takes its columns
            x += c.width;
            continue;
        }
        break_wide_at(x, y);
        // A wide character covers x+1 as well, so whatever starts or ends there must be broken
        // too.
        if (c.width == 2) break_wide_at(x + 1, y);
        Cell& first = cell(x, y);
        first.symbol.assign(c.symbol);
        first.apply(style);
        if (c.width == 2) {
            Cell& second = cell(x + 1, y);
            second.symbol.clear();
            second.apply(style);
        }
        x += c.width;
    }
    return x;
}

int Buffer::set_line(int x, int y, const StyledLine& line, int max_width) {
    const int end = x + std::max(0, max_width);
    for (const StyledSpan& span : line.spans) {
        if (x >= end) break;
        // Each span gets only the columns left before end, so the whole line stays within
        // max_width.
        x = set_string(x, y, span.text, span.style, end - x);
    }
    return x;
}

void Buffer::set_style(const Rect& area, const SpanStyle& style) {
    const Rect a = area.intersection(area_);
    for (int y = a.y; y < a.bottom(); ++y)
        for (int x = a.x; x < a.right(); ++x) cell(x, y).apply(style);
}

void Buffer::clear(const Rect& area) {
    const Rect a = area.intersection(area_);
    for (int y = a.y; y < a.bottom(); ++y) {
        for (int x = a.x; x < a.right(); ++x) {
            break_wide_at(x, y);
            cell(x, y).reset();
        }
    }
}

std::string Buffer::row_text(int y) const {
    std::string out;
    if (y < area_.y || y >= area_.bottom()) return out;
    for (int x = area_.x; x < area_.right(); ++x) out += at(x, y).symbol;
    return out;
}

}  // namespace elvora::term
