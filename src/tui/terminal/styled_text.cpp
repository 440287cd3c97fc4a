/*
 * Layers span styles and joins a line's span texts.
 */
#include "tui/terminal/styled_text.hpp"

namespace elvora::tui {

SpanStyle SpanStyle::patched(const SpanStyle& layer) const {
  SpanStyle result = *this;
  if (layer.fg) result.fg = layer.fg;
  result.add_modifier.insert(layer.add_modifier);
  // Dropping the layer's additions from our removals means no modifier ends up both added and
  // removed.
  result.sub_modifier.remove(layer.add_modifier);
  return result;
}

std::string StyledLine::plain_text() const {
  std::string text;
  for (const auto& span : spans) text += span.text;
  return text;
}

}  // namespace elvora::tui
