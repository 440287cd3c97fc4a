#pragma once
// How a terminal cell looks: colours and text modifiers, and how a drawing
// style is laid over what a cell already has.

#include <cstdint>
#include <optional>

namespace elvora::term {

// A terminal colour: the terminal's default, its named White, or a 24-bit RGB value.
struct Color {
    enum class Kind : std::uint8_t { Default, White, Rgb };
    Kind kind = Kind::Default;
    std::uint8_t r = 0, g = 0, b = 0;

    static constexpr Color default_color() { return {}; }
    static constexpr Color white() { return {Kind::White, 0, 0, 0}; }
    static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {Kind::Rgb, r, g, b}; }

    friend constexpr bool operator==(const Color&, const Color&) = default;
};

// Text modifiers as a bit set.
enum class Modifier : std::uint8_t {
    None = 0,
    Bold = 1 << 0,
    Italic = 1 << 1,
    Underlined = 1 << 2,
    CrossedOut = 1 << 3,
};

constexpr Modifier operator|(Modifier a, Modifier b) {
    return static_cast<Modifier>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr Modifier operator&(Modifier a, Modifier b) {
    return static_cast<Modifier>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}
constexpr Modifier operator~(Modifier a) {
    return static_cast<Modifier>(~static_cast<std::uint8_t>(a) & 0x0F);
}
constexpr bool has(Modifier set, Modifier m) { return (set & m) != Modifier::None; }

// A drawing style: what it sets replaces the cell's look, what it leaves unset
// keeps it. An empty style draws text without changing the look.
struct Style {
    std::optional<Color> fg;
    std::optional<Color> bg;
    Modifier add = Modifier::None;
    Modifier remove = Modifier::None;

    Style& with_fg(Color c) { fg = c; return *this; }
    Style& with_bg(Color c) { bg = c; return *this; }
    Style& with(Modifier m) { add = add | m; remove = remove & ~m; return *this; }
    Style& without(Modifier m) { remove = remove | m; add = add & ~m; return *this; }

    // This style with `layer` laid over it.
    Style patched(const Style& layer) const {
        Style out = *this;
        if (layer.fg) out.fg = layer.fg;
        if (layer.bg) out.bg = layer.bg;
        out.add = (out.add & ~layer.remove) | layer.add;
        out.remove = (out.remove & ~layer.add) | layer.remove;
        return out;
    }

    friend bool operator==(const Style&, const Style&) = default;
};

}  // namespace elvora::term
