/*
 * Draws a fixed welcome banner into an area of the screen from a table of rows, each with a look
 * and a centring flag. The rows are centred vertically when they all fit and horizontally by
 * code-point count, and style_of picks each row's colour from its look.
 */
#include "tui/chat/welcome_banner.hpp"

#include <array>
#include <string>
#include <string_view>

#include "tui/chat/chat_colors.hpp"

namespace elvora::tui {

namespace {

enum class Look : std::uint8_t { None, Notice, Art };

struct BannerRow {
    std::string_view text;
    Look look;
    bool centred;
};

constexpr std::array<BannerRow, kBannerRows> kRows = {{
    {"", Look::None, false},
    {"⚠  EXPERIMENTAL  ⚠", Look::Notice, true},
    {"", Look::Notice, true},
    {"This feature is under active development.", Look::Notice, true},
    {"Expect rough edges, bugs, and breaking changes.", Look::Notice, true},
    {"Mascot below not finalized.", Look::Notice, true},
    {"", Look::None, false},
    {"      ██         ██", Look::Art, true},
    {"      ███       ███", Look::Art, true},
    {"       ███████████", Look::Art, true},
    {"       ██  . .  ██", Look::Art, true},
    {"       ██   v   ██", Look::Art, true},
    {"        █████████", Look::Art, true},
    {"", Look::Art, true},
    {"██ ██    ██ ██████   █████ ", Look::Art, true},
    {"██ ██    ██ ██   ██ ██   ██", Look::Art, true},
    {"██  ██  ██  ██████  ███████", Look::Art, true},
    {"██   ████   ██   ██ ██   ██", Look::Art, true},
    {"██    ██    ██   ██ ██   ██", Look::Art, true},
    {"", Look::Art, true},
    {"     type /help for commands", Look::Art, true},
}};

// Centring counts characters, not display columns.
std::size_t code_points(std::string_view text) {
    std::size_t n = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "⚠" is three bytes but
    // counts as 1.
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

SpanStyle style_of(const BannerRow& row) {
    using namespace chat_colors;
    switch (row.look) {
        case Look::None: return {};
        case Look::Notice: return SpanStyle::foreground(kBannerYellow, Modifier::Bold);
        case Look::Art:
            // Art rows are red, except the one that mentions /help, which is grey.
            return SpanStyle::foreground(row.text.find("/help") != std::string_view::npos ? kFrameGrey : kAccentRed);
    }
    // Reached only for a value outside the enum.
    return {};
}

}  // namespace

void draw_welcome_banner(term::Buffer& buffer, const term::Rect& area) {
    if (area.empty()) return;
    // Spare rows split evenly, with the odd one below: 5 spare rows put 2 above. An area too short
    // starts at its top, and the loop drops rows past its bottom.
    const int top = area.height >= kBannerRows ? area.y + (area.height - kBannerRows) / 2 : area.y;
    const std::size_t width = static_cast<std::size_t>(area.width);
    for (int i = 0; i < kBannerRows; ++i) {
        const int y = top + i;
        if (y >= area.bottom()) break;
        const BannerRow& row = kRows[static_cast<std::size_t>(i)];
        std::string text;
        const std::size_t n = code_points(row.text);
        // Pads with (width - n) / 2 spaces: 19 characters in 40 columns get 10, and a row as wide
        // as the area or wider gets none.
        if (row.centred && n < width) text.assign((width - n) / 2, ' ');
        text += row.text;
        // area.width is passed as the limit of the text drawn on each row.
        buffer.set_string(area.x, y, text, style_of(row), area.width);
    }
}

}  // namespace elvora::tui
