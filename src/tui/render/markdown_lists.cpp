/*
 * Lays out lists as a stack of levels, one per open list, driven by start and end calls in the
 * order lists and items are entered and left. Each level keeps its next number, its number width
 * and the item prefix to restore when its items end.
 */
#include "tui/render/markdown_lists.hpp"

#include <cmark-gfm-core-extensions.h>

#include <algorithm>
#include <cstring>

namespace elvora::tui::markdown_parts {

namespace {

constexpr std::string_view kBullet = "• ";

std::size_t digit_count(std::uint64_t n) {
  std::size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

void ListLayout::start_list(cmark_node* list, MarkdownLines& out) {
  // Only the outermost list is set off from the block before it; nested lists carry on inside
  // their item.
  if (levels_.empty()) out.finish_block();
  Level level;
  if (cmark_node_get_list_type(list) == CMARK_ORDERED_LIST) {
    level.ordered = true;
    level.number = static_cast<std::uint64_t>(std::max(0, cmark_node_get_list_start(list)));
    level.width = digit_count(level.number);
  }
  level.saved_prefix = out.item_prefix();
  levels_.push_back(std::move(level));
}

void ListLayout::end_list(MarkdownLines& out) {
  if (!levels_.empty()) levels_.pop_back();
  if (levels_.empty()) out.flush_line();
}

void ListLayout::start_item(cmark_node* item, MarkdownLines& out) {
  out.flush_line();
  const std::size_t depth = levels_.size();
  std::string marker;
  if (depth > 0) {
    marker = repeat("  ", depth - 1);
    const Level& level = levels_.back();
    if (level.ordered) {
      const std::string number = std::to_string(level.number);
      const std::size_t width = std::max(level.width, number.size());
      marker.append(width - number.size(), ' ');
      marker += number;
      marker += ". ";
    } else {
      marker += kBullet;
    }
  }
  // The marker is the item prefix only while the first line opens; then the prefix becomes as many
  // spaces as the marker's bytes. Example: at depth 2, ordered, number 9 and width 1 give the
  // marker "  9. ", so later lines open with five spaces.
  out.set_item_prefix(marker);
  out.append_prefix();
  out.set_item_prefix(std::string(marker.size(), ' '));

  if (const char* type = cmark_node_get_type_string(item); type && std::strcmp(type, "tasklist") == 0) {
    const bool checked = cmark_gfm_extensions_get_tasklist_item_checked(item);
    out.append_span(checked ? span("[✓] ", SpanStyle::foreground(markdown_colors::kGreen)) : span("[ ] ", grey()));
  }
}

void ListLayout::end_item(MarkdownLines& out) {
  out.flush_line();
  if (!levels_.empty()) {
    Level& level = levels_.back();
    if (level.ordered) {
      ++level.number;
      level.width = std::max(level.width, digit_count(level.number));
    }
    // Restoring the prefix saved when the list opened drops this item's spaces, so the next item,
    // or the text after the list, starts at the enclosing level.
    out.set_item_prefix(level.saved_prefix);
  } else {
    out.set_item_prefix({});
  }
}

}  // namespace elvora::tui::markdown_parts
