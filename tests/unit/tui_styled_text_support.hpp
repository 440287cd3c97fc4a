#pragma once
// A compact, readable form of styled lines for test expectations:
// each span as «text», followed by its style in parentheses when it has one,
// e.g. «  »«│ »(grey)«WARNING»(yellow B). Colours of the Markdown palette go
// by name, others as #rrggbb; modifiers B I U S, removed ones with a minus.

#include <cstdio>
#include <string>
#include <vector>

#include "tui/render/markdown.hpp"
#include "tui/terminal/styled_text.hpp"

namespace elvora::testing {

inline std::string describe_color(const tui::Color& color) {
  using namespace tui::markdown_colors;
  if (std::holds_alternative<tui::NamedColor>(color)) return "White";
  const auto rgb = std::get<tui::Rgb>(color);
  const std::pair<tui::Rgb, const char*> names[] = {
      {kFrameGrey, "grey"},  {kHeadingBlue, "blue"}, {kLinkBlue, "link"},       {kCodeOrange, "orange"},
      {kInfoViolet, "violet"}, {kGreen, "green"},    {kRed, "red"},             {kAlertViolet, "aviolet"},
      {kAlertYellow, "yellow"},
  };
  for (const auto& [value, name] : names) {
    if (value == rgb) return name;
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "#%02x%02x%02x", rgb.r, rgb.g, rgb.b);
  return hex;
}

inline std::string describe_modifiers(tui::Modifiers modifiers, const char* sign) {
  std::string out;
  const std::pair<tui::Modifier, const char*> letters[] = {
      {tui::Modifier::Bold, "B"}, {tui::Modifier::Italic, "I"},
      {tui::Modifier::Underlined, "U"}, {tui::Modifier::CrossedOut, "S"}};
  for (const auto& [modifier, letter] : letters) {
    if (modifiers.contains(modifier)) out += std::string(" ") + sign + letter;
  }
  return out;
}

inline std::string describe(const tui::SpanStyle& style) {
  std::string out;
  if (style.fg) out += " " + describe_color(*style.fg);
  if (style.bg) out += " bg:" + describe_color(*style.bg);
  out += describe_modifiers(style.add_modifier, "");
  out += describe_modifiers(style.sub_modifier, "-");
  return out.empty() ? out : "(" + out.substr(1) + ")";
}

inline std::string describe(const tui::StyledLine& line) {
  std::string out;
  for (const auto& span : line.spans) out += "«" + span.text + "»" + describe(span.style);
  return out;
}

inline std::vector<std::string> describe(const std::vector<tui::StyledLine>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(describe(line));
  return out;
}

}  // namespace elvora::testing
