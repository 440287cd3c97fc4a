/*
 * Opens and closes a block quote on the shared line output. start finishes the previous block,
 * adds a quote level and pushes italic. end flushes the line, leaves the level and pops italic,
 * undoing start in reverse order.
 */
#include "tui/render/markdown_block_quotes.hpp"

#include <string_view>

namespace elvora::tui::markdown_parts {

using namespace markdown_colors;

void start_block_quote(std::optional<AlertKind> alert, MarkdownLines& out) {
  out.finish_block();
  out.enter_quote();
  out.push_style(SpanStyle::with(Modifier::Italic));
  if (!alert) return;
  std::string_view label;
  Rgb colour;
  switch (*alert) {
    case AlertKind::Note:
      label = "NOTE", colour = kLinkBlue;
      break;
    case AlertKind::Tip:
      label = "TIP", colour = kGreen;
      break;
    case AlertKind::Important:
      label = "IMPORTANT", colour = kAlertViolet;
      break;
    case AlertKind::Warning:
      label = "WARNING", colour = kAlertYellow;
      break;
    case AlertKind::Caution:
      label = "CAUTION", colour = kRed;
      break;
  }
  // The label line starts with the quote's prefix spans, so it carries the bar like the quote's
  // text.
  auto spans = out.prefix_spans();
  spans.push_back(span(std::string(label), SpanStyle::foreground(colour, Modifier::Bold)));
  out.add_line(StyledLine(std::move(spans)));
}

void end_block_quote(MarkdownLines& out) {
  out.flush_line();
  out.leave_quote();
  out.pop_style();
}

}  // namespace elvora::tui::markdown_parts
