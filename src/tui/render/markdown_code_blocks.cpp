/*
 * Turns one code block node into framed lines. It first ends the block before, then writes a grey
 * header naming the fence's first word, one line per code line behind the current prefix and a
 * grey "│ ", and a grey footer. Each code line goes through terminal_safe_text before anything
 * else sees it. A "diff" block is coloured by each line's first characters, a language the
 * highlighter finds gets its spans, and every other line is White.
 */
#include "tui/render/markdown_code_blocks.hpp"

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tui/render/code_block_highlights.hpp"
#include "tui/render/code_highlight.hpp"
#include "tui/render/terminal_text.hpp"

namespace elvora::tui::markdown_parts {

using namespace markdown_colors;

namespace {

// The first word of a fenced block's info string; none for an indented block.
std::string language_of(cmark_node* block) {
  int fence_length = 0;
  int fence_offset = 0;
  char fence_character = 0;  // the library writes all three unchecked
  // An indented block is not fenced, so it has no language and gets the plain "╭──" header.
  if (!cmark_node_get_fenced(block, &fence_length, &fence_offset, &fence_character)) return {};
  const char* info = cmark_node_get_fence_info(block);
  std::string_view words = info ? info : "";
  // Leading whitespace is skipped, and an info string of only whitespace counts as no language.
  // Example: "  cpp linenos" skips 2 characters and cuts at the next space, giving "cpp".
  const auto first = words.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  words.remove_prefix(first);
  return std::string(words.substr(0, words.find_first_of(" \t\r\n\f\v")));
}

// Hunk headers are tested before "+" and "-", and "+++" or "---" file lines take green or red like
// added or removed lines.
Color diff_colour(std::string_view line) {
  if (line.starts_with("@@")) return kHeadingBlue;
  if (line.starts_with("+")) return kGreen;
  if (line.starts_with("-")) return kRed;
  return NamedColor::White;
}

}  // namespace

void render_code_block(cmark_node* block, MarkdownLines& out) {
  out.finish_block();
  const std::string language = language_of(block);
  const std::string prefix = out.prefix_text();
  out.add_line(StyledLine(std::vector{
      span(language.empty() ? prefix + "╭──" : prefix + "╭─ " + terminal_safe_text(language) + " ─", grey())}));

  std::vector<std::string> lines;
  const char* literal = cmark_node_get_literal(block);
  for_each_line(literal ? std::string_view(literal) : std::string_view{},
                [&](std::string_view raw_line) { lines.push_back(terminal_safe_text(raw_line)); });
  const bool diff = language == "diff";
  LineHighlights highlighted;
  // Diff blocks never go to the highlighter. It receives the lines after terminal_safe_text, so
  // highlighted and plain lines show the same text.
  if (const SyntaxDefinition* syntax = diff ? nullptr : find_syntax(language)) {
    highlighted = shared_code_block_highlights().highlight(shared_syntax_set(), *syntax, load_theme(), lines);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::vector<StyledSpan> spans{span(prefix + "│ ", grey())};
    std::string& line = lines[i];
    if (diff) {
      const Color colour = diff_colour(line);
      spans.push_back(span(std::move(line), SpanStyle::foreground(colour)));
    } else if (i < highlighted.size() && highlighted[i]) {
      spans.insert(spans.end(), std::make_move_iterator(highlighted[i]->begin()),
                   std::make_move_iterator(highlighted[i]->end()));
    } else {
      spans.push_back(span(std::move(line), white()));
    }
    out.add_line(StyledLine(std::move(spans)));
  }
  out.add_line(StyledLine(std::vector{span(prefix + "╰──", grey())}));
}

}  // namespace elvora::tui::markdown_parts
