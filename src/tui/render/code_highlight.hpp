#pragma once
// Syntax colouring of fenced code blocks.
//
// The language definitions are the highlighter library's: its language map
// (`lang.map`, "extension-or-name = file.lang") names the definition files, and
// each definition file's state machine is built when a block first needs it.
// A missing or broken data directory or definition file means no colouring,
// never a failure.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/render/highlight_theme.hpp"
#include "tui/terminal/styled_text.hpp"

namespace elvora::tui {

struct SyntaxDefinition {
  std::string name;                     // the definition file without ".lang"; "Plain Text" for no colouring
  std::string lang_file;                // e.g. "javascript.lang"
  std::vector<std::string> extensions;  // the language map's keys for this file, in map order
};

class SyntaxSet {
 public:
  // Reads `lang.map` from a data directory. A missing or unreadable map gives
  // an empty set, which finds nothing.
  static SyntaxSet load(const std::string& data_dir);

  SyntaxSet(SyntaxSet&&) noexcept;
  SyntaxSet& operator=(SyntaxSet&&) noexcept;
  ~SyntaxSet();

  // By extension, then by name, ASCII case ignored, later definitions first;
  // the "Plain Text" definition and unknown tokens give none.
  const SyntaxDefinition* find(std::string_view token) const;

  const std::vector<SyntaxDefinition>& definitions() const;
  const std::string& data_dir() const;

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  explicit SyntaxSet(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The process's syntax set, read from the highlighter library's own data
// directory on first use and kept, read-only, until the process ends.
const SyntaxSet& shared_syntax_set();

// The definition for a code block's language token: none for an empty token
// and for "diff" (such blocks are coloured by the Markdown renderer itself),
// else the shared set's answer.
const SyntaxDefinition* find_syntax(std::string_view token);

// One per code block: carries the parse state from one line to the next, so
// the lines of a block must be passed in order, each exactly once.
class CodeHighlighter {
 public:
  CodeHighlighter(const SyntaxSet& syntaxes, const SyntaxDefinition& syntax, const HighlightTheme& theme);
  CodeHighlighter(const CodeHighlighter&) = delete;
  CodeHighlighter& operator=(const CodeHighlighter&) = delete;
  ~CodeHighlighter();

  // False when the definition file could not be loaded; every line then
  // reports an error.
  bool ready() const;

  // The line's spans (no line end in `line`), covering the whole line in
  // order; none when the highlighter fails on this line, whose state then
  // carries on to the next.
  //
  // The library's matching time grows with the square of a line's length and
  // every frame renders every message again, so a line longer than
  // kMaxLineBytes, and every line once a block has used kMaxBlockBytes, counts
  // as failed and stays plain.
  std::optional<std::vector<StyledSpan>> highlight_line(std::string_view line);

  static constexpr std::size_t kMaxLineBytes = 256;
  static constexpr std::size_t kMaxBlockBytes = 16 * 1024;

  // Where the highlighter stands between two lines. After go_back(p), the
  // next lines come out as they would have right after position() gave p:
  // a line can be highlighted ahead and taken back.
  class Position {
   public:
    Position();
    ~Position();
    Position(const Position&);
    Position& operator=(const Position&);

   private:
    friend class CodeHighlighter;
    struct Data;
    std::unique_ptr<Data> data_;
  };
  Position position() const;
  void go_back(const Position& position);

  // Lines handed to the library by every highlighter of the process, for
  // tests and benchmarks of how much work a render does.
  static std::uint64_t lines_highlighted();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace elvora::tui
