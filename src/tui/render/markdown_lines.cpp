/*
 * Builds the output line by line: spans collect in the line under construction, which moves into
 * the finished lines when flushed. A new line's prefix is built from the indent, the quote depth
 * and the item prefix as they stand when the line is opened, so changing them affects only lines
 * opened afterwards.
 */
#include "tui/render/markdown_lines.hpp"

namespace elvora::tui::markdown_parts {

namespace {

// A single span of only whitespace counts as blank, so finish_block adds no second gap after an
// empty line or an indent-only one.
bool is_blank(const StyledLine& line) {
  if (line.spans.empty()) return true;
  if (line.spans.size() != 1) return false;
  return line.spans.front().text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

}  // namespace

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::vector<StyledSpan> MarkdownLines::prefix_spans() const {
  std::vector<StyledSpan> spans;
  // Outside quotes the prefix is one plain span. Inside, each bar is its own grey span; depth 2
  // gives "  ", "│ ", "│ ", then the item prefix.
  if (quote_depth_ == 0) {
    spans.push_back(span(std::string(kIndent) + item_prefix_));
    return spans;
  }
  spans.push_back(span(std::string(kIndent)));
  for (std::size_t i = 0; i < quote_depth_; ++i) spans.push_back(span(std::string(kQuoteBar), grey()));
  if (!item_prefix_.empty()) spans.push_back(span(item_prefix_));
  return spans;
}

std::string MarkdownLines::prefix_text() const {
  return std::string(kIndent) + repeat(kQuoteBar, quote_depth_) + item_prefix_;
}

void MarkdownLines::finish_block() {
  flush_line();
  if (!lines_.empty() && !is_blank(lines_.back())) lines_.emplace_back();
}

void MarkdownLines::flush_line() {
  if (!current_.empty()) lines_.emplace_back(std::move(current_));
  current_.clear();
}

void MarkdownLines::break_line() {
  flush_line();
  current_ = prefix_spans();
}

void MarkdownLines::push_span(StyledSpan s) {
  if (current_.empty()) current_ = prefix_spans();
  current_.push_back(std::move(s));
}

void MarkdownLines::append_prefix() {
  auto prefix = prefix_spans();
  current_.insert(current_.end(), std::make_move_iterator(prefix.begin()), std::make_move_iterator(prefix.end()));
}

std::vector<StyledLine> MarkdownLines::take() {
  flush_line();
  return std::move(lines_);
}

}  // namespace elvora::tui::markdown_parts
