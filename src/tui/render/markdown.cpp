/*
 * Turns a message's Markdown text into styled lines. The text is parsed into a document, and
 * MarkdownRenderer walks its node tree as a stream of enter and exit events, sending each node
 * kind to a helper. Lists, tables, block quotes, code blocks and inline text all write into one
 * shared MarkdownLines, which holds the finished lines, the style stack and the current prefix. A
 * style pushed on enter must be popped on the matching exit, because every helper reads the same
 * stack. Raw mode skips parsing and emits each source line indented.
 */
#include "tui/render/markdown.hpp"

#include <string>
#include <string_view>

#include "tui/render/markdown_block_quotes.hpp"
#include "tui/render/markdown_code_blocks.hpp"
#include "tui/render/markdown_document.hpp"
#include "tui/render/markdown_inline.hpp"
#include "tui/render/markdown_lines.hpp"
#include "tui/render/markdown_lists.hpp"
#include "tui/render/markdown_tables.hpp"
#include "tui/render/terminal_text.hpp"

namespace elvora::tui {

namespace {

using namespace markdown_colors;
using namespace markdown_parts;

// Number of "─" characters in a thematic break line, drawn after the current prefix.
constexpr std::size_t kRuleWidth = 40;

// Walks the document's events and hands each node to its block kind; what
// the kinds share (the lines, the style stack, the prefix) is in MarkdownLines.
class MarkdownRenderer {
 public:
  explicit MarkdownRenderer(SpanStyle base) : out_(std::move(base)) {}

  // A null root or a failed iterator leaves the output empty. Events other than enter and exit are
  // ignored. Exit has no case for text, inline code, breaks or code blocks, so those are handled
  // wholly on enter.
  void render(const MarkdownDocument& document) {
    if (!document.root()) return;
    CmarkIterPtr iter(cmark_iter_new(document.root()));
    if (!iter) return;
    cmark_event_type event;
    while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
      cmark_node* node = cmark_iter_get_node(iter.get());
      if (event == CMARK_EVENT_ENTER) {
        enter(document, node);
      } else if (event == CMARK_EVENT_EXIT) {
        exit(node);
      }
    }
  }

  std::vector<StyledLine> take_lines() { return out_.take(); }

 private:
  // Node kinds of the extensions are known by their type names only.
  enum class Extension { None, Table, TableHeader, TableRow, TableCell, Strikethrough };

  // Only reached after the built-in switch fell through; it compares the type string, so a node
  // whose type string is null or unknown renders nothing.
  static Extension extension_of(cmark_node* node) {
    const char* name = cmark_node_get_type_string(node);
    if (!name) return Extension::None;
    const std::string_view type(name);
    if (type == "table") return Extension::Table;
    if (type == "table_header") return Extension::TableHeader;
    if (type == "table_row") return Extension::TableRow;
    if (type == "table_cell") return Extension::TableCell;
    if (type == "strikethrough") return Extension::Strikethrough;
    return Extension::None;
  }

  static std::string_view literal_of(cmark_node* node) {
    const char* literal = cmark_node_get_literal(node);
    return literal ? std::string_view(literal) : std::string_view{};
  }

  void enter(const MarkdownDocument& document, cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      // Inside a list the paragraph does not call finish_block; outside one it does, before its
      // text starts.
      case CMARK_NODE_PARAGRAPH:
        if (!lists_.inside_list()) out_.finish_block();
        return;
      case CMARK_NODE_HEADING:
        start_heading(cmark_node_get_heading_level(node));
        return;
      case CMARK_NODE_BLOCK_QUOTE:
        start_block_quote(document.alert_of(node), out_);
        return;
      case CMARK_NODE_CODE_BLOCK:
        render_code_block(node, out_);
        return;
      case CMARK_NODE_LIST:
        lists_.start_list(node, out_);
        return;
      case CMARK_NODE_ITEM:
        lists_.start_item(node, out_);
        return;
      case CMARK_NODE_THEMATIC_BREAK:
        out_.finish_block();
        // The prefix is taken as text and drawn grey together with the rule, so the rule line
        // follows the current nesting.
        out_.add_line(StyledLine(std::vector{span(out_.prefix_text() + repeat("─", kRuleWidth), grey())}));
        return;
      case CMARK_NODE_TEXT:
        inline_.text(literal_of(node));
        return;
      case CMARK_NODE_CODE:
        inline_.code(literal_of(node));
        return;
      case CMARK_NODE_SOFTBREAK:
        inline_.soft_break();
        return;
      case CMARK_NODE_LINEBREAK:
        inline_.line_break();
        return;
      case CMARK_NODE_EMPH:
        out_.push_style(SpanStyle::with(Modifier::Italic));
        return;
      case CMARK_NODE_STRONG:
        out_.push_style(SpanStyle::with(Modifier::Bold));
        return;
      case CMARK_NODE_LINK:
        inline_.start_link(cmark_node_get_url(node));
        return;
      case CMARK_NODE_IMAGE:
        inline_.image(cmark_node_get_url(node));
        return;
      default:
        break;
    }
    // Reached only for node types the first switch did not handle.
    switch (extension_of(node)) {
      case Extension::Table:
        table_.start_table(node, out_);
        return;
      case Extension::TableHeader:
        table_.start_header();
        return;
      case Extension::TableRow:
        table_.start_row();
        return;
      case Extension::TableCell:
        table_.start_cell();
        return;
      case Extension::Strikethrough:
        out_.push_style(SpanStyle::with(Modifier::CrossedOut));
        return;
      case Extension::None:
        return;  // HTML and anything else has no rendering
    }
  }

  void exit(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
        out_.flush_line();
        return;
      case CMARK_NODE_HEADING:
        // Undoes start_heading in reverse order: it leaves heading mode, pops the level's style,
        // then flushes the heading's line.
        inline_.set_in_heading(false);
        out_.pop_style();
        out_.flush_line();
        return;
      case CMARK_NODE_BLOCK_QUOTE:
        end_block_quote(out_);
        return;
      case CMARK_NODE_LIST:
        lists_.end_list(out_);
        return;
      case CMARK_NODE_ITEM:
        lists_.end_item(out_);
        return;
      case CMARK_NODE_EMPH:
      // Pops the italic or bold pushed on enter; both share the one stack, so nesting such as bold
      // inside italic unwinds in order.
      case CMARK_NODE_STRONG:
        out_.pop_style();
        return;
      case CMARK_NODE_LINK:
        inline_.end_link();
        return;
      default:
        break;
    }
    switch (extension_of(node)) {
      case Extension::Table:
        table_.end_table(out_);
        return;
      case Extension::TableHeader:
        table_.end_header();
        return;
      case Extension::TableRow:
        table_.end_row();
        return;
      case Extension::TableCell:
        table_.end_cell();
        return;
      case Extension::Strikethrough:
        out_.pop_style();
        return;
      case Extension::None:
        return;
    }
  }

  // Level 1 is blue, bold and underlined, level 2 is blue and bold, level 3 is bold, and levels 4
  // to 6 fall to the default branch and are bold italic. The style is pushed before append_prefix,
  // and the heading's exit pops it.
  void start_heading(int level) {
    out_.finish_block();
    inline_.set_in_heading(true);
    switch (level) {
      case 1:
        out_.push_style(SpanStyle::foreground(kHeadingBlue, Modifier::Bold | Modifier::Underlined));
        break;
      case 2:
        out_.push_style(SpanStyle::foreground(kHeadingBlue, Modifier::Bold));
        break;
      case 3:
        out_.push_style(SpanStyle::with(Modifier::Bold));
        break;
      default:
        out_.push_style(SpanStyle::with(Modifier::Bold | Modifier::Italic));
        break;
    }
    out_.append_prefix();
  }

  MarkdownLines out_;
  ListLayout lists_;
  TableLayout table_;
  // Declared after out_ and table_ because it is built with references to them, and members are
  // initialized in declaration order.
  InlineSpans inline_{out_, table_};
};

// Info messages start from italic violet; every other role starts from the default style, which
// adds nothing.
SpanStyle base_style(ChatRole role) {
  return role == ChatRole::Info ? SpanStyle::foreground(kInfoViolet, Modifier::Italic) : SpanStyle{};
}

}  // namespace

// Linked into this program: nothing to load.
std::error_code load_markdown_renderer() { return {}; }

// Raw mode skips parsing: each line becomes an indent span followed by the line with control
// characters taken out, in the role's base style. Outside raw mode, empty text gives no lines.
std::vector<StyledLine> render_markdown(std::string_view text, ChatRole role, bool raw_markdown) {
  if (raw_markdown) {
    std::vector<StyledLine> lines;
    const SpanStyle base = base_style(role);
    for_each_line(text, [&](std::string_view line) {
      lines.emplace_back(std::vector{span(std::string(kIndent)), span(terminal_safe_text(line), base)});
    });
    return lines;
  }
  if (text.empty()) return {};
  MarkdownRenderer renderer(base_style(role));
  renderer.render(MarkdownDocument::parse(text));
  return renderer.take_lines();
}

}  // namespace elvora::tui
