#pragma once
// Styled terminal text: what the Markdown renderer produces and the chat view
// draws, and what the cell grid draws directly. Plain data; colours are RGB triples or
// the terminal's named White, so NO_COLOR handling belongs to the drawing side.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace elvora::tui {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The terminal's own palette entry, not an RGB value.
enum class NamedColor : std::uint8_t { White };

using Color = std::variant<Rgb, NamedColor>;

enum class Modifier : std::uint8_t {
  Bold = 1 << 0,
  Italic = 1 << 1,
  Underlined = 1 << 2,
  CrossedOut = 1 << 3,
};

// A small set of Modifier values.
class Modifiers {
 public:
  constexpr Modifiers() = default;
  constexpr Modifiers(Modifier m) : bits_(static_cast<std::uint8_t>(m)) {}  // NOLINT: implicit on purpose

  constexpr bool contains(Modifier m) const { return (bits_ & static_cast<std::uint8_t>(m)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr std::uint8_t bits() const { return bits_; }
  constexpr Modifiers& insert(Modifiers other) {
    bits_ |= other.bits_;
    return *this;
  }
  constexpr Modifiers& remove(Modifiers other) {
    bits_ &= static_cast<std::uint8_t>(~other.bits_);
    return *this;
  }
  friend constexpr Modifiers operator|(Modifiers a, Modifiers b) { return a.insert(b); }
  friend bool operator==(const Modifiers&, const Modifiers&) = default;

 private:
  std::uint8_t bits_ = 0;
};

constexpr Modifiers operator|(Modifier a, Modifier b) { return Modifiers(a) | Modifiers(b); }

// Nothing set means the terminal's default look.
struct SpanStyle {
  std::optional<Color> fg;
  std::optional<Color> bg;
  std::optional<Color> underline_color;
  Modifiers add_modifier;
  Modifiers sub_modifier;

  static SpanStyle foreground(Color color, Modifiers modifiers = {}) {
    SpanStyle style;
    style.fg = color;
    style.add_modifier = modifiers;
    return style;
  }
  static SpanStyle with(Modifiers modifiers) {
    SpanStyle style;
    style.add_modifier = modifiers;
    return style;
  }

  // This style with a layer on top: the layer's foreground (when it sets one)
  // replaces ours, its modifiers are added and no longer removed.
  SpanStyle patched(const SpanStyle& layer) const;

  bool is_default() const { return *this == SpanStyle{}; }
  friend bool operator==(const SpanStyle&, const SpanStyle&) = default;
};

struct StyledSpan {
  std::string text;
  SpanStyle style;

  friend bool operator==(const StyledSpan&, const StyledSpan&) = default;
};

enum class LineAlignment : std::uint8_t { Left, Center, Right };

// A line without spans shows as a blank row.
struct StyledLine {
  std::vector<StyledSpan> spans;
  SpanStyle style;
  std::optional<LineAlignment> alignment;

  StyledLine() = default;
  explicit StyledLine(std::vector<StyledSpan> line_spans) : spans(std::move(line_spans)) {}
  // One span.
  explicit StyledLine(std::string text, SpanStyle style = {}) { spans.push_back({std::move(text), style}); }

  // The texts of all spans, joined.
  std::string plain_text() const;

  friend bool operator==(const StyledLine&, const StyledLine&) = default;
};

}  // namespace elvora::tui
