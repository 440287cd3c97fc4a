#pragma once
// Bullet, numbered and task lists: each item's first line opens with its
// marker ("• " or the number, right-aligned to the widest number so far, and
// ". "), two spaces a level deeper for each enclosing list; the item's further
// lines open with as many spaces as the marker took.

#include <cmark-gfm.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tui/render/markdown_lines.hpp"

namespace elvora::tui::markdown_parts {

class ListLayout {
 public:
  bool inside_list() const { return !levels_.empty(); }

  void start_list(cmark_node* list, MarkdownLines& out);
  void end_list(MarkdownLines& out);
  // Opens the item's first line with its marker, and a task item's box.
  void start_item(cmark_node* item, MarkdownLines& out);
  void end_item(MarkdownLines& out);

 private:
  struct Level {
    bool ordered = false;
    std::uint64_t number = 0;
    std::size_t width = 0;
    std::string saved_prefix;
  };
  std::vector<Level> levels_;
};

}  // namespace elvora::tui::markdown_parts
