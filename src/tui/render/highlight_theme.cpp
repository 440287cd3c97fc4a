/*
 * Holds one fixed colour theme for highlighted code: a name, a style for plain code, and an
 * ordered list of element names with their styles. make_eighties builds the only theme from ten
 * palette constants, using a small helper that sets just a foreground colour and modifiers.
 * load_theme hands out that one instance. style_for looks an element up by exact name and falls
 * back to the plain style, and elements() lets a consumer register every listed style at once.
 */
#include "tui/render/highlight_theme.hpp"

namespace elvora::tui {

HighlightTheme::HighlightTheme(std::string name, SpanStyle normal,
                               std::vector<std::pair<std::string, SpanStyle>> elements)
    : name_(std::move(name)), normal_(std::move(normal)), elements_(std::move(elements)) {}

// This is a linear search over the ordered list, comparing names exactly and case-sensitively. The
// first match wins, so a name listed twice keeps its first style. An unlisted or empty name gives
// normal_; for example, "heading" is not listed here and gets the default foreground.
const SpanStyle& HighlightTheme::style_for(std::string_view element) const {
  for (const auto& [name, style] : elements_) {
    if (name == element) return style;
  }
  return normal_;
}

namespace {

// The sixteen base16 slots of the Eighties scheme.
constexpr Rgb kBase03{0x74, 0x73, 0x69};  // comments
constexpr Rgb kBase05{0xd3, 0xd0, 0xc8};  // default foreground
constexpr Rgb kBase08{0xf2, 0x77, 0x7a};  // red: variables, deletions
constexpr Rgb kBase09{0xf9, 0x91, 0x57};  // orange: numbers, constants
constexpr Rgb kBase0A{0xff, 0xcc, 0x66};  // yellow: types, classes
constexpr Rgb kBase0B{0x99, 0xcc, 0x99};  // green: strings, insertions
constexpr Rgb kBase0C{0x66, 0xcc, 0xcc};  // cyan: escapes, regular expressions
constexpr Rgb kBase0D{0x66, 0x99, 0xcc};  // blue: functions, headings
constexpr Rgb kBase0E{0xcc, 0x99, 0xcc};  // purple: keywords, storage
constexpr Rgb kBase0F{0xd2, 0x7b, 0x53};  // brown: deprecated, embedded

HighlightTheme make_eighties() {
  // Builds a style with only a foreground colour and the given modifiers; with none given, the
  // modifier set is empty.
  auto fg = [](Rgb rgb, Modifiers modifiers = {}) { return SpanStyle::foreground(rgb, modifiers); };
  // Plain code uses the default foreground. Close synonyms, such as "regexp" and "regex" or "type"
  // and "usertype", share one palette slot, and only a few elements add bold, italic or underline.
  return HighlightTheme(
      "base16-eighties.dark", fg(kBase05),
      {
          {"keyword", fg(kBase0E)},
          {"type", fg(kBase0A)},
          {"usertype", fg(kBase0A)},
          {"classname", fg(kBase0A)},
          {"string", fg(kBase0B)},
          {"regexp", fg(kBase0C)},
          {"regex", fg(kBase0C)},
          {"specialchar", fg(kBase0C)},
          {"comment", fg(kBase03)},
          {"number", fg(kBase09)},
          {"preproc", fg(kBase0E)},
          {"symbol", fg(kBase05)},
          {"cbracket", fg(kBase05)},
          {"function", fg(kBase0D)},
          {"predef_func", fg(kBase0D)},
          {"variable", fg(kBase08)},
          {"predef_var", fg(kBase08)},
          {"attribute", fg(kBase0A)},
          {"atom", fg(kBase09)},
          {"label", fg(kBase0A)},
          {"todo", fg(kBase0A, Modifier::Bold)},
          {"property", fg(kBase0D)},
          {"value", fg(kBase0B)},
          {"selector", fg(kBase0E)},
          {"url", fg(kBase0C, Modifier::Underlined)},
          {"oldfile", fg(kBase08)},
          {"newfile", fg(kBase0B)},
          {"difflines", fg(kBase0D)},
          {"date", fg(kBase0D)},
          {"time", fg(kBase0D)},
          {"file", fg(kBase0D)},
          {"ip", fg(kBase0B)},
          {"name", fg(kBase0A)},
          {"argument", fg(kBase09)},
          {"optionalargument", fg(kBase09)},
          {"math", fg(kBase0C)},
          {"italics", fg(kBase05, Modifier::Italic)},
          {"bold", fg(kBase05, Modifier::Bold)},
          {"underline", fg(kBase05, Modifier::Underlined)},
          {"fixed", fg(kBase0B)},
          {"path", fg(kBase0B)},
          {"meta", fg(kBase0F)},
          {"error", fg(kBase08)},
          {"warning", fg(kBase0A)},
      });
}

}  // namespace

const HighlightTheme& load_theme() {
  // A function-local static: built once, concurrent first callers wait for it.
  static const HighlightTheme theme = make_eighties();
  return theme;
}

}  // namespace elvora::tui
