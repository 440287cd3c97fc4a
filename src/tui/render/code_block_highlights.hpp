#pragma once
// A code block's highlighted lines, remembered from one render to the next.
//
// A reply that streams is rendered again on every frame, and its code blocks
// grow a line at a time. Highlighting a block from its first line each time
// would cost a frame in proportion to the whole block; instead the spans of
// the lines already highlighted are kept, with the highlighter standing after
// them, and only the lines that came since are highlighted. The last line of
// a block may still be growing, so it is highlighted ahead and taken back.
// What comes out is what highlighting the whole block at once gives.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tui/render/code_highlight.hpp"
#include "tui/terminal/styled_text.hpp"

namespace elvora::tui {

// Each line's spans; none for a line that stays plain.
using LineHighlights = std::vector<std::optional<std::vector<StyledSpan>>>;

class CodeBlockHighlights {
 public:
  // At most `max_blocks` blocks are remembered, holding at most `max_bytes`
  // of code between them; the ones used longest ago go first. A block larger
  // than that is remembered as far as it fits.
  explicit CodeBlockHighlights(std::size_t max_blocks = 32, std::size_t max_bytes = 8 << 20);
  ~CodeBlockHighlights();
  CodeBlockHighlights(const CodeBlockHighlights&) = delete;
  CodeBlockHighlights& operator=(const CodeBlockHighlights&) = delete;

  // The lines (no line ends) of a block in `syntax`, highlighted as one
  // CodeHighlighter fed them in order would. Safe from any thread.
  LineHighlights highlight(const SyntaxSet& syntaxes, const SyntaxDefinition& syntax, const HighlightTheme& theme,
                           const std::vector<std::string>& lines);

  std::size_t blocks() const;
  std::size_t held_bytes() const;

 private:
  struct Block;
  Block* find(const SyntaxDefinition& syntax, const std::vector<std::string>& lines);
  void make_room(std::size_t bytes, const Block* keep);
  void forget(const Block* block);

  const std::size_t max_blocks_;
  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::size_t held_bytes_ = 0;
  std::uint64_t clock_ = 0;
};

// The process's memory, used by the Markdown renderer.
CodeBlockHighlights& shared_code_block_highlights();

}  // namespace elvora::tui
