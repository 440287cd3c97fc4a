#pragma once
// The lines a Markdown text becomes, while they are being built: the finished
// lines, the line under construction, the inline style stack, and the prefix
// every new line opens with (indent, block-quote bars, list-item lead). The
// block kinds (lists, tables, quotes, code blocks, inline spans) all write
// through it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tui/render/markdown.hpp"
#include "tui/terminal/styled_text.hpp"

namespace elvora::tui::markdown_parts {

inline constexpr std::string_view kIndent = "  ";
inline constexpr std::string_view kQuoteBar = "│ ";

inline SpanStyle grey() { return SpanStyle::foreground(markdown_colors::kFrameGrey); }
inline SpanStyle white() { return SpanStyle::foreground(NamedColor::White); }
inline StyledSpan span(std::string text, SpanStyle style = {}) { return StyledSpan{std::move(text), std::move(style)}; }

std::string repeat(std::string_view piece, std::size_t times);

// Lines split at line feeds, a carriage return before a line feed dropped; a
// final line feed starts no further line.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    fn(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

class MarkdownLines {
 public:
  explicit MarkdownLines(SpanStyle base) { style_stack_.push_back(std::move(base)); }

  // --- style stack ---
  const SpanStyle& top_style() const { return style_stack_.back(); }
  void push_style(const SpanStyle& layer) { style_stack_.push_back(top_style().patched(layer)); }
  void pop_style() {
    if (style_stack_.size() >= 2) style_stack_.pop_back();
  }

  // --- prefix of new lines ---
  void enter_quote() { ++quote_depth_; }
  void leave_quote() {
    if (quote_depth_ > 0) --quote_depth_;
  }
  const std::string& item_prefix() const { return item_prefix_; }
  void set_item_prefix(std::string prefix) { item_prefix_ = std::move(prefix); }

  std::vector<StyledSpan> prefix_spans() const;
  std::string prefix_text() const;

  // --- lines ---
  // Ends the line under construction and, unless the last line is blank,
  // adds an empty one: the gap before a new block.
  void finish_block();
  // Ends the line under construction, when it holds anything.
  void flush_line();
  // Ends the line under construction and opens a new one with the prefix.
  void break_line();

  // A span for the line under construction; an empty line gets the prefix first.
  void push_span(StyledSpan s);
  // A span appended as it stands, prefix or not.
  void append_span(StyledSpan s) { current_.push_back(std::move(s)); }
  // Opens the line under construction with the prefix, after whatever it holds.
  void append_prefix();
  void start_line_if_empty() {
    if (current_.empty()) current_ = prefix_spans();
  }

  // A finished line, added after the ones before it.
  void add_line(StyledLine line) { lines_.push_back(std::move(line)); }

  // The lines, the one under construction included.
  std::vector<StyledLine> take();

 private:
  std::vector<StyledLine> lines_;
  std::vector<StyledSpan> current_;
  std::vector<SpanStyle> style_stack_;
  std::string item_prefix_;
  std::size_t quote_depth_ = 0;
};

}  // namespace elvora::tui::markdown_parts
