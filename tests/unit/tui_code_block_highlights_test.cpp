#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tui/render/code_block_highlights.hpp"
#include "tui/render/code_highlight.hpp"
#include "tui/render/markdown.hpp"
#include "tui_styled_text_support.hpp"

namespace elvora::tui {
namespace {

using elvora::testing::describe;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

std::vector<std::string> described(const LineHighlights& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line ? describe(StyledLine(*line)) : "(plain)");
  return out;
}

// What one highlighter fed every line in order gives.
std::vector<std::string> whole_block(const SyntaxDefinition& syntax, const std::vector<std::string>& lines) {
  CodeHighlighter highlighter(shared_syntax_set(), syntax, load_theme());
  LineHighlights out;
  for (const auto& line : lines) out.push_back(highlighter.highlight_line(line));
  return described(out);
}

struct BlockCase {
  const char* name;
  const char* token;
  std::string code;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

std::string long_python_block() {
  // Past the highlighter's byte budget, with one line past its line limit.
  std::string code = "s = \"\"\"opened\n";
  for (int i = 0; code.size() < CodeHighlighter::kMaxBlockBytes + 600; ++i) {
    code += i == 5 ? std::string(CodeHighlighter::kMaxLineBytes + 1, 'y') + "\n"
                   : "x" + std::to_string(i) + " = call(" + std::string(180, 'a') + ")  # note\n";
  }
  return code + "\"\"\"\nprint(s)";
}

const BlockCase kBlocks[] = {
    {"c_comment_across_lines", "c", "int a = 1; /* opens\n  still inside\n closes */ int b;\nchar *s = \"x\";"},
    {"python_triple_string", "py", "def f():\n    \"\"\"doc\n    more doc\n    \"\"\"\n    return 'é' + \"ü\""},
    {"lua_long_brackets", "lua", "x = 1\n--[==[ comment\n]] still ]=] still\n]==] y = [[ a\n [[ nested ]]\n b ]] z = 2"},
    {"haskell_nested_comments", "hs", "{- outer\n {- inner\n -} outer again\n-}\nmain = print 1"},
    {"shell_with_blank_lines", "sh", "\n\necho \"a\n\nb\"\n\nexit 0\n"},
    {"python_past_the_budget", "py", long_python_block()},
};

class IncrementalHighlighting : public ::testing::TestWithParam<BlockCase> {};

// A block is rendered as it streams: every line added, and the last line
// growing a few characters at a time. Each render must equal highlighting
// what is there at once, and so must the finished block; also when the
// memory is too small to keep it whole.
TEST_P(IncrementalHighlighting, EqualsTheWholeBlockAtEverySplit) {
  const BlockCase& c = GetParam();
  const SyntaxDefinition* syntax = find_syntax(c.token);
  ASSERT_NE(syntax, nullptr);
  const std::vector<std::string> all = split_lines(c.code);
  const std::size_t small = 3 * (CodeHighlighter::kMaxLineBytes + 64);
  for (const std::size_t max_bytes : {std::size_t{8} << 20, small}) {
    CodeBlockHighlights memory(4, max_bytes);
    std::vector<std::string> shown;
    for (const std::string& line : all) {
      shown.emplace_back();
      const std::size_t step = line.size() > 40 ? 37 : 3;
      for (std::size_t n = 0;; n = std::min(line.size(), n + step)) {
        shown.back() = line.substr(0, n);
        ASSERT_EQ(described(memory.highlight(shared_syntax_set(), *syntax, load_theme(), shown)),
                  whole_block(*syntax, shown))
            << "after " << shown.size() << " lines, " << n << " bytes of the last, memory " << max_bytes;
        if (n == line.size()) break;
      }
    }
    EXPECT_EQ(described(memory.highlight(shared_syntax_set(), *syntax, load_theme(), all)), whole_block(*syntax, all));
    EXPECT_LE(memory.held_bytes(), max_bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, IncrementalHighlighting, ::testing::ValuesIn(kBlocks),
                         [](const auto& info) { return std::string(info.param.name); });

// Two blocks that open alike and then part, rendered in turn, and a third
// that is the first one's opening: each keeps its own colours.
TEST(IncrementalHighlighting, BlocksThatShareTheirFirstLinesStayApart) {
  const SyntaxDefinition* syntax = find_syntax("c");
  ASSERT_NE(syntax, nullptr);
  const std::vector<std::string> first{"int a;", "/* open", "inside", "*/ int b;"};
  const std::vector<std::string> second{"int a;", "int c; // done", "inside", "int d;"};
  const std::vector<std::string> opening{"int a;", "/* open", "inside"};
  CodeBlockHighlights memory;
  for (int round = 0; round < 3; ++round) {
    for (const auto* lines : {&first, &second, &opening}) {
      EXPECT_EQ(described(memory.highlight(shared_syntax_set(), *syntax, load_theme(), *lines)),
                whole_block(*syntax, *lines))
          << "round " << round;
    }
  }
  EXPECT_LE(memory.blocks(), 3u);
}

TEST(IncrementalHighlighting, KeepsAtMostItsNumberOfBlocks) {
  const SyntaxDefinition* syntax = find_syntax("py");
  ASSERT_NE(syntax, nullptr);
  CodeBlockHighlights memory(2);
  for (int i = 0; i < 6; ++i) {
    const std::vector<std::string> lines{"x = " + std::to_string(i), "y = 2"};
    EXPECT_EQ(described(memory.highlight(shared_syntax_set(), *syntax, load_theme(), lines)),
              whole_block(*syntax, lines));
  }
  EXPECT_EQ(memory.blocks(), 2u);
}

// A reply streaming a 200-line block, rendered as the chat renders it on
// every frame: each line is highlighted about twice in all (ahead while it
// grows, once more when complete), not once per frame that shows it.
TEST(IncrementalHighlighting, StreamedReplyHighlightsEachLineAFewTimes) {
  std::string code;
  for (int i = 0; i < 200; ++i) code += "total += values[" + std::to_string(i) + "]  # line\n";
  const std::string reply = "Here it is:\n\n```python\n" + code + "```\n";
  const std::uint64_t before = CodeHighlighter::lines_highlighted();
  std::size_t frames = 0;
  std::vector<StyledLine> last;
  for (std::size_t shown = 24; shown < reply.size(); shown += 16, ++frames)
    last = render_markdown(reply.substr(0, shown), ChatRole::Ivra, false);
  last = render_markdown(reply, ChatRole::Ivra, false);
  const std::uint64_t work = CodeHighlighter::lines_highlighted() - before;
  EXPECT_LE(work, 200 + frames + 2) << frames << " frames";
  const auto alone = describe(render_markdown("```python\n" + code + "```\n", ChatRole::Ivra, false));
  const auto streamed = describe(last);
  ASSERT_EQ(streamed.size(), alone.size() + 2);
  EXPECT_TRUE(std::equal(alone.begin(), alone.end(), streamed.begin() + 2));
}

}  // namespace
}  // namespace elvora::tui
