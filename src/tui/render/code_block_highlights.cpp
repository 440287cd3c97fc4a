#include "tui/render/code_block_highlights.hpp"

#include <algorithm>
#include <string_view>

namespace elvora::tui {

namespace {

// A remembered line holds its text, its spans (no more text than the line)
// and the bookkeeping of both.
std::size_t line_cost(const std::string& line) {
  return 2 * line.size() + sizeof(std::size_t) + sizeof(LineHighlights::value_type) + sizeof(StyledSpan);
}

}  // namespace

struct CodeBlockHighlights::Block {
  const SyntaxDefinition* syntax = nullptr;
  std::unique_ptr<CodeHighlighter> highlighter;  // stands after the lines remembered
  std::string text;                              // the lines remembered, back to back
  std::vector<std::size_t> ends;                 // where each of them ends in `text`
  LineHighlights spans;                          // and what they became
  std::size_t bytes = 0;                         // what all that holds, roughly
  std::uint64_t used = 0;

  std::size_t size() const { return ends.size(); }
  std::string_view line(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(begin, ends[i] - begin);
  }
  // Whether the block's first lines are the ones remembered here.
  bool starts(const std::vector<std::string>& lines) const {
    if (size() > lines.size()) return false;
    for (std::size_t i = 0; i < size(); ++i)
      if (line(i) != lines[i]) return false;
    return true;
  }
  // All or nothing: the room is made first.
  void remember(const std::string& line, std::optional<std::vector<StyledSpan>> highlighted) {
    ends.reserve(ends.size() + 1);
    spans.reserve(spans.size() + 1);
    text += line;
    ends.push_back(text.size());
    spans.push_back(std::move(highlighted));
    bytes += line_cost(line);
  }
};

CodeBlockHighlights::CodeBlockHighlights(std::size_t max_blocks, std::size_t max_bytes)
    : max_blocks_(std::max<std::size_t>(max_blocks, 1)), max_bytes_(max_bytes) {}
CodeBlockHighlights::~CodeBlockHighlights() = default;

CodeBlockHighlights::Block* CodeBlockHighlights::find(const SyntaxDefinition& syntax,
                                                      const std::vector<std::string>& lines) {
  Block* best = nullptr;
  for (const auto& block : blocks_) {
    if (block->syntax != &syntax || (best && best->size() >= block->size())) continue;
    if (block->starts(lines)) best = block.get();
  }
  return best;
}

// Drops the blocks used longest ago until `bytes` more fit; never `keep`.
void CodeBlockHighlights::make_room(std::size_t bytes, const Block* keep) {
  while (!blocks_.empty() && (held_bytes_ + bytes > max_bytes_ || blocks_.size() > max_blocks_)) {
    auto oldest = blocks_.end();
    for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
      if (it->get() != keep && (oldest == blocks_.end() || (*it)->used < (*oldest)->used)) oldest = it;
    }
    if (oldest == blocks_.end()) return;
    held_bytes_ -= (*oldest)->bytes;
    blocks_.erase(oldest);
  }
}

LineHighlights CodeBlockHighlights::highlight(const SyntaxSet& syntaxes, const SyntaxDefinition& syntax,
                                              const HighlightTheme& theme, const std::vector<std::string>& lines) {
  std::lock_guard lock(mutex_);
  Block* block = find(syntax, lines);
  if (block == nullptr) {
    auto made = std::make_unique<Block>();
    made->syntax = &syntax;
    made->highlighter = std::make_unique<CodeHighlighter>(syntaxes, syntax, theme);
    if (!made->highlighter->ready()) return LineHighlights(lines.size());
    blocks_.push_back(std::move(made));
    block = blocks_.back().get();
    make_room(0, block);
  }
  block->used = ++clock_;
  try {
    // Every line but the last is complete: it is highlighted once and kept,
    // as long as there is room for it.
    const std::size_t complete = lines.empty() ? 0 : lines.size() - 1;
    while (block->size() < complete) {
      const std::string& line = lines[block->size()];
      const std::size_t cost = line_cost(line);
      make_room(cost, block);
      if (held_bytes_ + cost > max_bytes_) break;
      block->remember(line, block->highlighter->highlight_line(line));
      held_bytes_ += cost;
    }

    LineHighlights out(block->spans.begin(), block->spans.begin() + static_cast<std::ptrdiff_t>(block->size()));
    out.reserve(lines.size());
    if (out.size() < lines.size()) {
      // The rest is highlighted ahead and taken back.
      const CodeHighlighter::Position kept = block->highlighter->position();
      for (std::size_t i = out.size(); i < lines.size(); ++i)
        out.push_back(block->highlighter->highlight_line(lines[i]));
      block->highlighter->go_back(kept);
    }
    return out;
  } catch (...) {
    // Out of memory half-way: the highlighter may stand past lines the block
    // does not hold, so the block goes.
    forget(block);
    throw;
  }
}

void CodeBlockHighlights::forget(const Block* block) {
  for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
    if (it->get() == block) {
      held_bytes_ -= (*it)->bytes;
      blocks_.erase(it);
      return;
    }
  }
}

std::size_t CodeBlockHighlights::blocks() const {
  std::lock_guard lock(mutex_);
  return blocks_.size();
}

std::size_t CodeBlockHighlights::held_bytes() const {
  std::lock_guard lock(mutex_);
  return held_bytes_;
}

CodeBlockHighlights& shared_code_block_highlights() {
  static CodeBlockHighlights highlights;
  return highlights;
}

}  // namespace elvora::tui
