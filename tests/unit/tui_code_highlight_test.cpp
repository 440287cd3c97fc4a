/*
 * Tests the syntax-highlighting layer. find_syntax turns a token into a language definition from
 * the shared set, and SyntaxSet::load reads a lang.map from a data directory. CodeHighlighter
 * colours one line per call and carries its state over to the next line, within per-line and
 * per-block byte limits. load_theme gives the theme the highlighter is built with. SyntaxFixture
 * gives each test its own data directory, so lookup order and failures don't depend on installed
 * data. Results are compared as describe() strings, where each span shows as «text»(colour).
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "core/utf8.hpp"
#include "tui/render/code_highlight.hpp"
#include "tui_styled_text_support.hpp"

namespace elvora::tui {
namespace {

using elvora::testing::describe;

struct SyntaxCase {
  const char* token;
  const char* lang_file;  // nullptr: none
};

void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << '"' << c.token << '"'; }

class FindSyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(FindSyntax, ChoosesTheDefinition) {
  const auto& c = GetParam();
  const SyntaxDefinition* found = find_syntax(c.token);
  if (!c.lang_file) {
    EXPECT_EQ(found, nullptr) << "found " << (found ? found->lang_file : "");
  } else {
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->lang_file, c.lang_file);
  }
}

// "JS" and "js" find the same definition, and "Python" finds one by name. Lowercase "diff" finds
// nothing while "Diff" and "patch" do. Plain-text tokens, unknown tokens and a name with a space
// inside all give nullptr.
INSTANTIATE_TEST_SUITE_P(Tokens, FindSyntax,
                         ::testing::Values(SyntaxCase{"js", "javascript.lang"},
                                           SyntaxCase{"JS", "javascript.lang"},
                                           SyntaxCase{"javascript", "javascript.lang"},
                                           SyntaxCase{"py", "python.lang"},
                                           SyntaxCase{"Python", "python.lang"},
                                           SyntaxCase{"rs", "rust.lang"},
                                           SyntaxCase{"cpp", "cpp.lang"},
                                           SyntaxCase{"Diff", "diff.lang"},
                                           SyntaxCase{"patch", "diff.lang"},
                                           SyntaxCase{"haskell_literate", "haskell_literate.lang"},  // by name
                                           SyntaxCase{"diff", nullptr},  // coloured by the renderer
                                           SyntaxCase{"", nullptr},
                                           SyntaxCase{"txt", nullptr},
                                           SyntaxCase{"Plain Text", nullptr},
                                           SyntaxCase{"PLAIN TEXT", nullptr},
                                           SyntaxCase{"nosuchlang", nullptr},
                                           SyntaxCase{"java script", nullptr}));

// A data directory of our own, to pin the search order and the failures.
class SyntaxFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name joins gtest's random seed and the current test's name, so tests in this
    // fixture never share a directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("elvora-syntax-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write(const std::string& name, const std::string& content) {
    // Binary mode writes the bytes exactly as given, with no newline translation before the parser
    // reads them.
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }

  std::filesystem::path dir_;
};

TEST_F(SyntaxFixture, ExtensionBeforeNameAndLaterDefinitionsFirst) {
  // The '#' comment line and the line without '=' add nothing, and trailing blanks and tabs are
  // trimmed, so "two" still maps to first.lang.
  write("lang.map",
        "# comment\n"
        "one = first.lang\n"
        "two = first.lang   \t\n"
        "ONE = second.lang\n"
        "first = second.lang\n"
        "plain = nohilite.lang\n"
        "broken line without equals\n");
  const auto set = SyntaxSet::load(dir_.string());
  // There is one definition per distinct lang file, in the order first seen: first.lang holds
  // "one" and "two", then second.lang, then nohilite.lang.
  ASSERT_EQ(set.definitions().size(), 3u);
  EXPECT_EQ(set.definitions()[0].name, "first");
  EXPECT_EQ(set.definitions()[0].extensions, (std::vector<std::string>{"one", "two"}));
  // nohilite.lang is not named after its file stem like the others; it is named "Plain Text".
  EXPECT_EQ(set.definitions()[2].name, "Plain Text");

  auto file_of = [&](const char* token) -> std::string {
    const auto* found = set.find(token);
    return found ? found->lang_file : "none";
  };
  EXPECT_EQ(file_of("one"), "second.lang");    // both know it; the later one wins
  // "TWO" matches the lowercase "two" of first.lang, so extensions match regardless of case.
  EXPECT_EQ(file_of("TWO"), "first.lang");
  EXPECT_EQ(file_of("first"), "second.lang");  // an extension beats a name
  EXPECT_EQ(file_of("second"), "second.lang");  // by name
  // Neither the extension mapped to nohilite.lang nor that file's stem finds anything, matching
  // "Plain Text" giving nullptr above.
  EXPECT_EQ(file_of("plain"), "none");
  EXPECT_EQ(file_of("nohilite"), "none");
}

TEST_F(SyntaxFixture, MissingDataDirectoryFindsNothing) {
  // A data directory that does not exist loads as an empty set rather than failing, and every
  // lookup then gives nullptr.
  const auto set = SyntaxSet::load((dir_ / "absent").string());
  EXPECT_TRUE(set.definitions().empty());
  EXPECT_EQ(set.find("c"), nullptr);
}

TEST_F(SyntaxFixture, BrokenOrMissingDefinitionLeavesLinesPlain) {
  // bad.lang cannot be parsed and missing.lang does not exist, yet both tokens are still listed in
  // lang.map.
  write("lang.map", "bad = bad.lang\nmissing = missing.lang\n");
  write("bad.lang", "this is ( not a definition\n");
  const auto set = SyntaxSet::load(dir_.string());
  for (const char* token : {"bad", "missing"}) {
    const auto* syntax = set.find(token);
    // find still returns both definitions, so the failure only shows once a highlighter is built
    // from them.
    ASSERT_NE(syntax, nullptr) << token;
    CodeHighlighter highlighter(set, *syntax, load_theme());
    EXPECT_FALSE(highlighter.ready()) << token;
    // An unready highlighter returns nullopt instead of spans, so the line stays plain.
    EXPECT_EQ(highlighter.highlight_line("x = 1"), std::nullopt) << token;
  }
}

TEST_F(SyntaxFixture, WorkingDefinitionFromAnyDirectory) {
  write("lang.map", "kw = kw.lang\n");
  // The single rule makes "let" a keyword, so "let" gets its own colour and " x" gets a different
  // one.
  write("kw.lang", "keyword = \"let\"\n");
  const auto set = SyntaxSet::load(dir_.string());
  CodeHighlighter highlighter(set, *set.find("kw"), load_theme());
  ASSERT_TRUE(highlighter.ready());
  const auto spans = highlighter.highlight_line("let x");
  ASSERT_TRUE(spans.has_value());
  EXPECT_EQ(describe(StyledLine(*spans)), "«let»(#cc99cc)« x»(#d3d0c8)");
}

TEST(CodeHighlighter, StateCarriesAcrossLinesOfOneBlockOnly) {
  const auto* syntax = find_syntax("c");
  ASSERT_NE(syntax, nullptr);
  CodeHighlighter first(shared_syntax_set(), *syntax, load_theme());
  ASSERT_TRUE(first.highlight_line("/* open").has_value());
  const auto inside = first.highlight_line("still");
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(describe(StyledLine(*inside)), "«still»(#747369)");

  CodeHighlighter second(shared_syntax_set(), *syntax, load_theme());
  const auto fresh = second.highlight_line("still");
  ASSERT_TRUE(fresh.has_value());
  // A new highlighter starts with no carried state, so the same word gets a different colour than
  // it did inside the first block.
  EXPECT_EQ(describe(StyledLine(*fresh)), "«still»(#d3d0c8)");
}

TEST(CodeHighlighter, OverlongLinesAndBlocksStayPlain) {
  CodeHighlighter highlighter(shared_syntax_set(), *find_syntax("py"), load_theme());
  const std::string longest(CodeHighlighter::kMaxLineBytes, 'x');
  // The line limit is inclusive: exactly kMaxLineBytes is coloured, and one byte more gives
  // nullopt.
  EXPECT_TRUE(highlighter.highlight_line(longest).has_value());
  EXPECT_FALSE(highlighter.highlight_line(longest + "x").has_value());
  EXPECT_TRUE(highlighter.highlight_line("x = 1").has_value());  // the next line is coloured again

  CodeHighlighter budgeted(shared_syntax_set(), *find_syntax("py"), load_theme());
  std::size_t coloured = 0;
  // The loop makes floor(kMaxBlockBytes / L) + 1 calls, where L is the length of longest. If the
  // budget were 4L, it would make five calls and colour four, and the fifth would pass the budget.
  for (std::size_t used = 0; used <= CodeHighlighter::kMaxBlockBytes; used += longest.size()) {
    if (budgeted.highlight_line(longest)) ++coloured;
  }
  EXPECT_EQ(coloured, CodeHighlighter::kMaxBlockBytes / longest.size());
}

TEST(CodeHighlighter, EmptyLineGivesNoSpans) {
  CodeHighlighter highlighter(shared_syntax_set(), *find_syntax("py"), load_theme());
  // An empty line yields a present but empty span list, unlike an over-long line, which yields
  // nullopt.
  const auto spans = highlighter.highlight_line("");
  ASSERT_TRUE(spans.has_value());
  EXPECT_TRUE(spans->empty());
}

struct WholeCharacterCase {
  const char* token;
  const char* line;
};

void PrintTo(const WholeCharacterCase& c, std::ostream* os) { *os << c.token << ": \"" << c.line << '"'; }

class HighlightedSpans : public ::testing::TestWithParam<WholeCharacterCase> {};

// The highlighter's rules match bytes, so a rule may end inside a character;
// spans must still hold whole characters, or the terminal shows two broken glyphs.
TEST_P(HighlightedSpans, HoldWholeCharacters) {
  const auto& c = GetParam();
  const auto* syntax = find_syntax(c.token);
  ASSERT_NE(syntax, nullptr);
  CodeHighlighter highlighter(shared_syntax_set(), *syntax, load_theme());
  const auto spans = highlighter.highlight_line(c.line);
  ASSERT_TRUE(spans.has_value());
  // Joining the spans must give back the line exactly, so no byte is dropped or repeated where a
  // span is cut.
  std::string joined;
  for (const auto& s : *spans) {
    EXPECT_FALSE(s.text.empty());
    EXPECT_TRUE(utf8::is_valid(s.text)) << describe(StyledLine(*spans));  // whole characters only
    joined += s.text;
  }
  EXPECT_EQ(joined, c.line);
}

// Most cases put a non-ASCII letter right after '$' in a language with '$' variables. The perl
// case adds an emoji joined from several code points.
INSTANTIATE_TEST_SUITE_P(
    ByteRules, HighlightedSpans,
    ::testing::Values(WholeCharacterCase{"sh", "echo $é"}, WholeCharacterCase{"bash", "echo $élan ${ü} done"},
                      WholeCharacterCase{"zsh", "print $日本"}, WholeCharacterCase{"makefile", "all: $é $(ö)"},
                      WholeCharacterCase{"perl", "my $é = \"ö\"; # 👨‍👩‍👧"},
                      WholeCharacterCase{"php", "$é = 'ü';"}, WholeCharacterCase{"awk", "{ print $é }"},
                      WholeCharacterCase{"tcl", "set x $é"}, WholeCharacterCase{"py", "é = 'ü'  # 日本"},
                      WholeCharacterCase{"c", "int é = 0; /* ö */"}));

TEST(HighlightTheme, IsLoadedOnceAndNamed) {
  // Comparing addresses shows every call returns the same theme object. An unknown element name
  // falls back to the normal style.
  EXPECT_EQ(&load_theme(), &load_theme());
  EXPECT_EQ(load_theme().name(), "base16-eighties.dark");
  EXPECT_EQ(load_theme().style_for("no such element"), load_theme().normal());
}

}  // namespace
}  // namespace elvora::tui
