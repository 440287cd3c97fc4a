#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tui/render/markdown.hpp"
#include "tui_styled_text_support.hpp"

namespace elvora::tui {
namespace {

using elvora::testing::describe;

// "─" is several bytes in UTF-8, so n counts drawn characters, not bytes; the cases use it for the
// 40-wide thematic break and for table separators.
std::string rule(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "─";
  return out;
}

// Role and raw default to Ivra and false, so most cases give only a name, the markdown and the
// expected lines.
struct MarkdownCase {
  const char* name;
  std::string markdown;
  std::vector<std::string> lines;
  ChatRole role = ChatRole::Ivra;
  bool raw = false;
};

// Failure output shows the case name instead of dumping the whole struct.
void PrintTo(const MarkdownCase& c, std::ostream* os) { *os << c.name; }

class MarkdownRendering : public ::testing::TestWithParam<MarkdownCase> {};

// The whole described vector is compared, so an extra or missing line fails as well as a wrong
// span.
TEST_P(MarkdownRendering, GivesTheStyledLines) {
  const auto& c = GetParam();
  EXPECT_EQ(describe(render_markdown(c.markdown, c.role, c.raw)), c.lines);
}

// Four columns, aligned left, centre, right and not at all. The widest cell sets each column's
// width: 4 ("long"), 6 ("longer"), 7 ("longest") and 1. So the header pads "L" with three spaces
// after it, centres "C" with two spaces before and three after, and right-aligns "R" behind six
// spaces.
const std::string kTable =
    "| L | C | R | N |\n"
    "|:--|:-:|--:|---|\n"
    "| a | b | c | d |\n"
    "| long | longer | longest | x |\n";

// Every line starts with a two-space margin span, and list markers sit in that same first span.
// Blocks are parted by one empty line; tight list items are not. Ordered lists count on from their
// first number whatever later items say (99 then 1 gives 99 and 100). Code blocks get a grey frame
// and a │ gutter. Control characters are shown as visible symbols, and tabs become spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkdownRendering,
    ::testing::Values(
        MarkdownCase{"Empty", "", {}},
        MarkdownCase{"EmptyRaw", "", {}, ChatRole::Ivra, true},
        MarkdownCase{"ParagraphsOneBlankBetween", "one\n\ntwo", {"«  »«one»", "", "«  »«two»"}},
        MarkdownCase{"SoftBreakIsASpace", "a\nb", {"«  »«a»« »«b»"}},
        MarkdownCase{"HardBreakStartsALine", "a  \nb", {"«  »«a»", "«  »«b»"}},
        MarkdownCase{"HeadingLevelOne", "# Title", {"«  »«Title»(blue B U)"}},
        MarkdownCase{"HeadingLevels",
                     "## Two\n### Three\n#### Four\n###### Six",
                     {"«  »«Two»(blue B)", "", "«  »«Three»(B)", "", "«  »«Four»(B I)", "", "«  »«Six»(B I)"}},
        MarkdownCase{"ParagraphThenHeading", "text\n# H", {"«  »«text»", "", "«  »«H»(blue B U)"}},
        MarkdownCase{"InlineStyles",
                     "a *b* **c** ~~d~~ `e`",
                     {"«  »«a »«b»(I)« »«c»(B)« »«d»(S)« »«`»(grey)«e»(orange)«`»(grey)"}},
        MarkdownCase{"NestedEmphasisStacks", "***both***", {"«  »«both»(B I)"}},
        MarkdownCase{"InlineCodeIgnoresTheStyleAround", "**a `b`**", {"«  »«a »(B)«`»(grey)«b»(orange)«`»(grey)"}},
        MarkdownCase{"InfoRoleBaseStyle", "hi *there*", {"«  »«hi »(violet I)«there»(violet I)"}, ChatRole::Info},
        MarkdownCase{"PlainQuote", "> quoted", {"«  »«│ »(grey)«quoted»(I)"}},
        MarkdownCase{"NestedQuote", "> > deep", {"«  »«│ »(grey)«│ »(grey)«deep»(I)"}},
        MarkdownCase{"AlertNote", "> [!NOTE]\n> Body",
                     {"«  »«│ »(grey)«NOTE»(link B)", "", "«  »«│ »(grey)«Body»(I)"}},
        MarkdownCase{"AlertTip", "> [!TIP]\n> Body", {"«  »«│ »(grey)«TIP»(green B)", "", "«  »«│ »(grey)«Body»(I)"}},
        MarkdownCase{"AlertImportant", "> [!IMPORTANT]\n> Body",
                     {"«  »«│ »(grey)«IMPORTANT»(aviolet B)", "", "«  »«│ »(grey)«Body»(I)"}},
        MarkdownCase{"AlertWarning", "> [!WARNING]\n> Body",
                     {"«  »«│ »(grey)«WARNING»(yellow B)", "", "«  »«│ »(grey)«Body»(I)"}},
        MarkdownCase{"AlertCaution", "> [!CAUTION]\n> Body",
                     {"«  »«│ »(grey)«CAUTION»(red B)", "", "«  »«│ »(grey)«Body»(I)"}},
        MarkdownCase{"AlertMarkerIgnoresCase", "> [!note]\n> Body",
                     {"«  »«│ »(grey)«NOTE»(link B)", "", "«  »«│ »(grey)«Body»(I)"}},
        MarkdownCase{"AlertMarkerOnItsOwnParagraph", "> [!TIP]\n>\n> Body",
                     {"«  »«│ »(grey)«TIP»(green B)", "", "«  »«│ »(grey)«Body»(I)"}},
        MarkdownCase{"AlertMarkerMustStandAlone", "> [!NOTE] not alone", {"«  »«│ »(grey)«[!NOTE] not alone»(I)"}},
        MarkdownCase{"UnknownAlertKindIsAQuote", "> [!DANGER]\n> x", {"«  »«│ »(grey)«[!DANGER]»(I)« »«x»(I)"}},
        MarkdownCase{"TightBulletList", "- a\n- b", {"«  • »«a»", "«  • »«b»"}},
        MarkdownCase{"NestedBulletList", "- a\n  - b\n- c", {"«  • »«a»", "«    • »«b»", "«  • »«c»"}},
        MarkdownCase{"OrderedFromNine", "9. a\n10. b\n11. c", {"«  9. »«a»", "«  10. »«b»", "«  11. »«c»"}},
        MarkdownCase{"OrderedFieldKeepsItsWidth", "99. a\n1. b", {"«  99. »«a»", "«  100. »«b»"}},
        MarkdownCase{"OrderedInsideBullet", "- a\n\n  3. b\n  4. c",
                     {"«  • »«a»", "«    3. »«b»", "«    4. »«c»"}},
        MarkdownCase{"BulletContinuationIsFourColumns", "- a\n\n  more", {"«  • »«a»", "«      »«more»"}},
        MarkdownCase{"OrderedContinuationIsThreeColumns", "1. a\n\n   more", {"«  1. »«a»", "«     »«more»"}},
        MarkdownCase{"TaskBoxes", "- [x] done\n- [ ] todo",
                     {"«  • »«[✓] »(green)«done»", "«  • »«[ ] »(grey)«todo»"}},
        MarkdownCase{"ListBetweenParagraphs", "intro\n\n- a\n\nafter",
                     {"«  »«intro»", "", "«  • »«a»", "", "«  »«after»"}},
        MarkdownCase{"ListInsideQuote", "> - a", {"«  »«│ »(grey)«• »«a»(I)"}},
        MarkdownCase{"ThematicBreak", "para\n\n---", {"«  »«para»", "", "«  " + rule(40) + "»(grey)"}},
        MarkdownCase{"LinkTextIsItsDestination", "[https://x.io](https://x.io)", {"«  »«https://x.io»(link U)"}},
        MarkdownCase{"AutolinkHasNoSuffix", "<https://x.io>", {"«  »«https://x.io»(link U)"}},
        MarkdownCase{"LinkWithOtherText", "see [site](https://x.io).",
                     {"«  »«see »«site»(link U)« (https://x.io)»(grey)«.»"}},
        MarkdownCase{"Image", "![alt text](pic.png)", {"«  »«[image: pic.png]»(grey)«alt text»"}},
        MarkdownCase{"InlineHtmlTagsHidden", "a <b>bold</b> c", {"«  »«a »«bold»« c»"}},
        MarkdownCase{"HtmlBlockHidden", "<div>\nx\n</div>", {}},
        MarkdownCase{"TableWithEachAlignment", kTable,
                     {
                         "«  »«L»(B)«   »« │ »(grey)«  »«C»(B)«   »« │ »(grey)«      »«R»(B)« │ »(grey)«N»(B)",
                         "«  " + rule(4) + "─┼─" + rule(6) + "─┼─" + rule(7) + "─┼─" + rule(1) + "»(grey)",
                         "«  »«a»«   »« │ »(grey)«  »«b»«   »« │ »(grey)«      »«c»« │ »(grey)«d»",
                         "«  »«long»« │ »(grey)«longer»« │ »(grey)«longest»« │ »(grey)«x»",
                     }},
        MarkdownCase{"TableCellsKeepStylesAndCountDisplayWidth",
                     "| 中文 | x |\n|---|---|\n| **b** | `c` |",
                     {"«  »«中文»(B)« │ »(grey)«x»(B)«  »", "«  " + rule(4) + "─┼─" + rule(3) + "»(grey)",
                      "«  »«b»(B)«   »« │ »(grey)«`»(grey)«c»(orange)«`»(grey)"}},
        MarkdownCase{"CodeBlockWithoutLanguage", "```\ncode\n\n  indented\n```",
                     {"«  ╭──»(grey)", "«  │ »(grey)«code»(White)", "«  │ »(grey)«»(White)",
                      "«  │ »(grey)«  indented»(White)", "«  ╰──»(grey)"}},
        MarkdownCase{"IndentedCodeBlock", "text\n\n    code", {"«  »«text»", "", "«  ╭──»(grey)",
                                                               "«  │ »(grey)«code»(White)", "«  ╰──»(grey)"}},
        MarkdownCase{"CodeBlockWithUnknownLanguage", "```nosuchlang extra words\nx = 1\n```",
                     {"«  ╭─ nosuchlang ─»(grey)", "«  │ »(grey)«x = 1»(White)", "«  ╰──»(grey)"}},
        MarkdownCase{"CodeBlockWithKnownLanguage", "```python\nx = 1\n```",
                     {"«  ╭─ python ─»(grey)", "«  │ »(grey)«x = »(#d3d0c8)«1»(#f99157)", "«  ╰──»(grey)"}},
        MarkdownCase{"StringSpanningLinesColouredAcrossThem", "```python\ns = \"\"\"one\ntwo\"\"\" + 1\n```",
                     {"«  ╭─ python ─»(grey)", "«  │ »(grey)«s =»(#d3d0c8)« \"\"\"one»(#99cc99)",
                      "«  │ »(grey)«two\"\"\"»(#99cc99)« + »(#d3d0c8)«1»(#f99157)", "«  ╰──»(grey)"}},
        MarkdownCase{"DiffBlock", "```diff\n@@ -1 +1 @@\n-old\n+new\n ctx\n\n```",
                     {"«  ╭─ diff ─»(grey)", "«  │ »(grey)«@@ -1 +1 @@»(blue)", "«  │ »(grey)«-old»(red)",
                      "«  │ »(grey)«+new»(green)", "«  │ »(grey)« ctx»(White)", "«  │ »(grey)«»(White)",
                      "«  ╰──»(grey)"}},
        MarkdownCase{"CapitalDiffGoesToTheHighlighter", "```Diff\n--- a\n-old\n```",
                     {"«  ╭─ Diff ─»(grey)", "«  │ »(grey)«--- a»(#f2777a)", "«  │ »(grey)«-old»(#f2777a)",
                      "«  ╰──»(grey)"}},
        MarkdownCase{"CodeBlockInsideListAndQuote", "> - item\n>\n>   ```\n>   x\n>   ```",
                     {"«  »«│ »(grey)«• »«item»(I)", "", "«  │     ╭──»(grey)", "«  │     │ »(grey)«x»(White)",
                      "«  │     ╰──»(grey)"}},
        MarkdownCase{"ControlCharactersAreShownNotSent", "a\x1b[2Jb\x07 x\ty",
                     {"«  »«a␛[2Jb␇ x   y»"}},
        MarkdownCase{"ControlCharactersInCode", "```\n\tx\x1b]0;t\x07\n```",
                     {"«  ╭──»(grey)", "«  │ »(grey)«    x␛]0;t␇»(White)", "«  ╰──»(grey)"}},
        MarkdownCase{"RawModeLines", "# a\r\nb\n", {"«  »«# a»", "«  »«b»"}, ChatRole::Ivra, true},
        MarkdownCase{"RawModeInfo", "x\n\ny", {"«  »«x»(violet I)", "«  »«»(violet I)", "«  »«y»(violet I)"},
                     ChatRole::Info, true},
        MarkdownCase{"RawModeControls", "a\x1b\rb", {"«  »«a␛␍b»"}, ChatRole::User, true}),
    [](const ::testing::TestParamInfo<MarkdownCase>& info) { return std::string(info.param.name); });

TEST(SpanStyle, PatchingTakesTheLayersForegroundAndModifiers) {
  // The base removes bold and underlined, so the test can see a layer's modifiers both added and
  // dropped from the removed set.
  SpanStyle base = SpanStyle::foreground(markdown_colors::kInfoViolet, Modifier::Italic);
  base.bg = Rgb{1, 2, 3};
  base.sub_modifier = Modifier::Bold | Modifier::Underlined;

  // A layer that adds only Bold.
  const SpanStyle keeps = base.patched(SpanStyle::with(Modifier::Bold));
  EXPECT_EQ(keeps.fg, base.fg);  // a layer without a foreground keeps ours
  EXPECT_EQ(keeps.bg, base.bg);
  EXPECT_EQ(keeps.add_modifier, Modifier::Italic | Modifier::Bold);
  EXPECT_EQ(keeps.sub_modifier, Modifiers(Modifier::Underlined));  // bold is no longer removed

  // A layer that brings its own foreground and adds Underlined.
  SpanStyle layer = SpanStyle::foreground(markdown_colors::kLinkBlue, Modifier::Underlined);
  layer.bg = Rgb{9, 9, 9};  // only the foreground is taken from a layer
  const SpanStyle link = base.patched(layer);
  EXPECT_EQ(link.fg, std::optional<Color>(markdown_colors::kLinkBlue));
  EXPECT_EQ(link.bg, base.bg);
  // Adding Underlined drops it from the base's removed set, so only Bold is left there.
  EXPECT_EQ(link.sub_modifier, Modifiers(Modifier::Bold));
}

// Header cells get bold on top of their own emphasis (*a* gives B I, ~~s~~ gives B S), while body
// cells keep only their own style.
TEST(MarkdownRendering, HeaderCellsAreBoldAndKeepTheirOwnStyle) {
  const auto lines = render_markdown("| *a* | ~~s~~ |\n|---|---|\n| b | c |", ChatRole::Ivra, false);
  // One header row, the separator, and one body row.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(describe(lines[0]), "«  »«a»(B I)« │ »(grey)«s»(B S)");
  EXPECT_EQ(describe(lines[2]), "«  »«b»« │ »(grey)«c»");
}

TEST(MarkdownRendering, LinkSuffixInATableFollowsTheTable) {
  // The link's " (u)" suffix is not placed in the cell. It becomes its own grey line after the
  // table's last row, ahead of the blank line and the next paragraph. The one-column separator is
  // a single "─".
  const auto lines = render_markdown("| [l](u) |\n|---|\n| b |\n\nafter", ChatRole::Ivra, false);
  ASSERT_EQ(describe(lines), (std::vector<std::string>{"«  »«l»(link B U)", "«  ─»(grey)", "«  »«b»", "« (u)»(grey)", "",
                                                       "«  »«after»"}));
}

// The block comment spans two lines, so this also checks that highlighter state carries from one
// line to the next.
TEST(MarkdownRendering, HighlightedLinesCoverTheWholeCode) {
  const std::string code =
      "#include <stdio.h>\n"
      "/* a comment\n"
      "   over two lines */\n"
      "int main(void) { printf(\"%d\\n\", 42); return 0; }\n";
  const auto lines = render_markdown("```c\n" + code + "```", ChatRole::Ivra, false);
  // Four code lines plus the top and bottom frame lines.
  ASSERT_EQ(lines.size(), 6u);
  std::string joined;
  // Frame lines are skipped. Every code line must start with the gutter span, and every
  // highlighted span after it has a foreground and no background. Joining their texts with a line
  // feed per line must give back the code exactly, so highlighting neither drops nor adds text.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const auto& spans = lines[i].spans;
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(spans[0].text, "  │ ");
    for (std::size_t k = 1; k < spans.size(); ++k) {
      EXPECT_TRUE(spans[k].style.fg.has_value());
      EXPECT_FALSE(spans[k].style.bg.has_value());
      joined += spans[k].text;
    }
    joined += "\n";
  }
  EXPECT_EQ(joined, code);
  // The comment's second line is still a comment: the state carried over.
  EXPECT_EQ(describe(lines[3]), "«  │ »(grey)«   over two lines */»(#747369)");
}

TEST(MarkdownRendering, HostileInputNeverFails) {
  // 2000 nested quote markers.
  std::string deep_quotes(2000, '>');
  std::string deep_lists;
  // Each item is indented two more spaces than the one before, so the list nests 200 deep.
  for (int i = 0; i < 200; ++i) deep_lists += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- x\n";
  // Besides the deep nesting: 5000 asterisks and 5000 underscores around one letter, a body row of
  // 300 pipes, a C block holding 20000 double quotes, and four bytes that start with a NUL and
  // include bytes that are not valid UTF-8.
  const std::string cases[] = {
      deep_quotes + " x",
      deep_lists,
      std::string(5000, '*') + "a" + std::string(5000, '_'),
      "| a |\n|---|\n" + std::string(300, '|'),
      "```c\n" + std::string(20000, '"') + "\n```",
      std::string("\0\x01\xff\xfe", 4),
  };
  for (const auto& text : cases) {
    // Only the absence of an exception is checked; the output is not.
    EXPECT_NO_THROW((void)render_markdown(text, ChatRole::Ivra, false));
  }
}

}  // namespace
}  // namespace elvora::tui
