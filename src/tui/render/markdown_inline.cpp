/*
 * Sends inline content into the current table cell while a table is being read, and otherwise onto
 * the line under construction. All text passes through terminal_safe_text first. While a link is
 * open, its URL and raw text are tracked, so end_link can decide whether to add the destination.
 */
#include "tui/render/markdown_inline.hpp"

#include "tui/render/terminal_text.hpp"

namespace elvora::tui::markdown_parts {

using namespace markdown_colors;

void InlineSpans::text(std::string_view raw) {
  if (table_.inside_table()) {
    table_.add_to_cell(span(terminal_safe_text(raw), out_.top_style()));
    return;
  }
  // Link text is gathered raw, before terminal_safe_text, because end_link compares it with the
  // raw URL.
  if (link_url_) link_text_ += raw;
  if (!in_heading_) out_.start_line_if_empty();
  out_.append_span(span(terminal_safe_text(raw), out_.top_style()));
}

void InlineSpans::code(std::string_view raw) {
  StyledSpan parts[] = {span("`", grey()), span(terminal_safe_text(raw), SpanStyle::foreground(kCodeOrange)),
                        span("`", grey())};
  for (auto& part : parts) {
    if (table_.inside_table()) {
      table_.add_to_cell(std::move(part));
    } else {
      out_.push_span(std::move(part));
    }
  }
}

void InlineSpans::soft_break() {
  if (table_.inside_table()) {
    table_.add_to_cell(span(" "));
  } else {
    out_.append_span(span(" "));
  }
}

void InlineSpans::line_break() {
  if (table_.inside_table()) {
    table_.add_to_cell(span(" "));
  } else {
    out_.break_line();
  }
}

void InlineSpans::start_link(const char* url) {
  out_.push_style(SpanStyle::foreground(kLinkBlue, Modifier::Underlined));
  link_url_ = url ? url : "";
  link_text_.clear();
}

void InlineSpans::end_link() {
  out_.pop_style();
  const std::string url = link_url_.value_or("");
  const std::string collected = std::move(link_text_);
  link_url_.reset();
  link_text_.clear();
  // A link whose text equals its destination, as an autolink's does, gets no grey " (url)" after
  // it.
  if (collected != url) out_.append_span(span(" (" + terminal_safe_text(url) + ")", grey()));
}

void InlineSpans::image(const char* url) {
  out_.push_span(span("[image: " + terminal_safe_text(url ? url : "") + "]", grey()));
}

}  // namespace elvora::tui::markdown_parts
