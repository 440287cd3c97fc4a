#pragma once
// The colour theme of highlighted code: the dark variant of the public base16
// "Eighties" palette, keyed by the highlighter's element names ("keyword",
// "string", "comment", ...).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/terminal/styled_text.hpp"

namespace elvora::tui {

class HighlightTheme {
 public:
  HighlightTheme(std::string name, SpanStyle normal, std::vector<std::pair<std::string, SpanStyle>> elements);

  const std::string& name() const { return name_; }
  // The style of plain code and of every element the theme does not list.
  const SpanStyle& normal() const { return normal_; }
  // Every element with its own style, in the theme's order.
  const std::vector<std::pair<std::string, SpanStyle>>& elements() const { return elements_; }
  const SpanStyle& style_for(std::string_view element) const;

 private:
  std::string name_;
  SpanStyle normal_;
  std::vector<std::pair<std::string, SpanStyle>> elements_;
};

// The chat's theme, "base16-eighties.dark", built on first use and shared
// read-only for the rest of the process.
const HighlightTheme& load_theme();

}  // namespace elvora::tui
