#pragma once
// Inline content: text, code spans, emphasis, links, images and line breaks,
// written to the line under construction, or to the table cell being read.

#include <optional>
#include <string>
#include <string_view>

#include "tui/render/markdown_lines.hpp"
#include "tui/render/markdown_tables.hpp"

namespace elvora::tui::markdown_parts {

class InlineSpans {
 public:
  InlineSpans(MarkdownLines& out, TableLayout& table) : out_(out), table_(table) {}

  // Inside a heading the line is already open with its prefix.
  void set_in_heading(bool in_heading) { in_heading_ = in_heading; }

  void text(std::string_view raw);
  void code(std::string_view raw);
  void soft_break();
  void line_break();
  void start_link(const char* url);
  // A link whose text is not its destination is followed by the destination.
  void end_link();
  void image(const char* url);

 private:
  MarkdownLines& out_;
  TableLayout& table_;
  bool in_heading_ = false;
  std::string link_text_;
  std::optional<std::string> link_url_;
};

}  // namespace elvora::tui::markdown_parts
