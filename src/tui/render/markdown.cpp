#include "tui/render/markdown.hpp"

#include <cmark-gfm-core-extensions.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "tui/render/code_highlight.hpp"
#include "tui/terminal/display_text.hpp"
#include "tui/render/markdown_document.hpp"
#include "tui/render/terminal_text.hpp"

namespace elvora::tui {

namespace {

using namespace markdown_colors;

constexpr std::string_view kIndent = "  ";
constexpr std::string_view kQuoteBar = "│ ";
constexpr std::string_view kBullet = "• ";
constexpr std::size_t kRuleWidth = 40;

SpanStyle grey() { return SpanStyle::foreground(kFrameGrey); }
SpanStyle white() { return SpanStyle::foreground(NamedColor::White); }

StyledSpan span(std::string text, SpanStyle style = {}) { return StyledSpan{std::move(text), std::move(style)}; }

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::size_t digit_count(std::uint64_t n) {
  std::size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

// Lines split at line feeds, a carriage return before a line feed dropped; a
// final line feed starts no further line.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    fn(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

bool is_blank(const StyledLine& line) {
  if (line.spans.empty()) return true;
  if (line.spans.size() != 1) return false;
  return line.spans.front().text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

enum class Alignment { None, Left, Center, Right };

struct ListLevel {
  bool ordered = false;
  std::uint64_t number = 0;
  std::size_t width = 0;
  std::string saved_prefix;
};

using Cell = std::vector<StyledSpan>;
using Row = std::vector<Cell>;

class MarkdownRenderer {
 public:
  explicit MarkdownRenderer(SpanStyle base) { style_stack_.push_back(std::move(base)); }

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
    if (!current_.empty()) lines_.emplace_back(std::move(current_));
  }

  std::vector<StyledLine> take_lines() { return std::move(lines_); }

 private:
  // Node kinds of the extensions are known by their type names only.
  enum class Extension { None, Table, TableHeader, TableRow, TableCell, Strikethrough };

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

  void enter(const MarkdownDocument& document, cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
        if (!in_code_block_ && list_stack_.empty()) finish_block();
        return;
      case CMARK_NODE_HEADING:
        start_heading(cmark_node_get_heading_level(node));
        return;
      case CMARK_NODE_BLOCK_QUOTE:
        start_block_quote(document.alert_of(node));
        return;
      case CMARK_NODE_CODE_BLOCK:
        code_block(node);
        return;
      case CMARK_NODE_LIST:
        start_list(node);
        return;
      case CMARK_NODE_ITEM:
        start_item();
        if (const char* type = cmark_node_get_type_string(node); type && std::strcmp(type, "tasklist") == 0) {
          task_marker(cmark_gfm_extensions_get_tasklist_item_checked(node));
        }
        return;
      case CMARK_NODE_THEMATIC_BREAK:
        finish_block();
        lines_.emplace_back(std::vector{span(prefix_text() + repeat("─", kRuleWidth), grey())});
        return;
      case CMARK_NODE_TEXT:
        text(literal_of(node));
        return;
      case CMARK_NODE_CODE:
        inline_code(literal_of(node));
        return;
      case CMARK_NODE_SOFTBREAK:
        if (in_code_block_) return;
        if (in_table_) {
          cell_spans_.push_back(span(" "));
        } else {
          current_.push_back(span(" "));
        }
        return;
      case CMARK_NODE_LINEBREAK:
        if (in_table_) {
          cell_spans_.push_back(span(" "));
        } else {
          flush_line();
          current_ = prefix_spans();
        }
        return;
      case CMARK_NODE_EMPH:
        push_style(SpanStyle::with(Modifier::Italic));
        return;
      case CMARK_NODE_STRONG:
        push_style(SpanStyle::with(Modifier::Bold));
        return;
      case CMARK_NODE_LINK: {
        push_style(SpanStyle::foreground(kLinkBlue, Modifier::Underlined));
        const char* url = cmark_node_get_url(node);
        link_url_ = url ? url : "";
        link_text_.clear();
        return;
      }
      case CMARK_NODE_IMAGE: {
        const char* url = cmark_node_get_url(node);
        push_span(span("[image: " + terminal_safe_text(url ? url : "") + "]", grey()));
        return;
      }
      default:
        break;
    }
    switch (extension_of(node)) {
      case Extension::Table:
        start_table(node);
        return;
      case Extension::TableHeader:
        in_table_head_ = true;
        start_row();
        return;
      case Extension::TableRow:
        start_row();
        return;
      case Extension::TableCell:
        cell_spans_.clear();
        return;
      case Extension::Strikethrough:
        push_style(SpanStyle::with(Modifier::CrossedOut));
        return;
      case Extension::None:
        return;  // HTML and anything else has no rendering
    }
  }

  void exit(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
        flush_line();
        return;
      case CMARK_NODE_HEADING:
        in_heading_ = false;
        pop_style();
        flush_line();
        return;
      case CMARK_NODE_BLOCK_QUOTE:
        flush_line();
        if (quote_depth_ > 0) --quote_depth_;
        pop_style();
        return;
      case CMARK_NODE_LIST:
        if (!list_stack_.empty()) list_stack_.pop_back();
        if (list_stack_.empty()) flush_line();
        return;
      case CMARK_NODE_ITEM:
        end_item();
        return;
      case CMARK_NODE_EMPH:
      case CMARK_NODE_STRONG:
        pop_style();
        return;
      case CMARK_NODE_LINK:
        end_link();
        return;
      default:
        break;
    }
    switch (extension_of(node)) {
      case Extension::Table:
        emit_table();
        in_table_ = false;
        column_alignments_.clear();
        column_widths_.clear();
        return;
      case Extension::TableHeader:
        in_table_head_ = false;
        update_column_widths();
        header_cells_ = std::move(row_cells_);
        row_cells_.clear();
        row_cell_texts_.clear();
        return;
      case Extension::TableRow:
        if (in_table_head_) return;
        update_column_widths();
        body_rows_.push_back(std::move(row_cells_));
        row_cells_.clear();
        row_cell_texts_.clear();
        return;
      case Extension::TableCell: {
        std::string plain;
        for (const auto& s : cell_spans_) plain += s.text;
        row_cell_texts_.push_back(std::move(plain));
        row_cells_.push_back(std::move(cell_spans_));
        cell_spans_.clear();
        return;
      }
      case Extension::Strikethrough:
        pop_style();
        return;
      case Extension::None:
        return;
    }
  }

  static std::string_view literal_of(cmark_node* node) {
    const char* literal = cmark_node_get_literal(node);
    return literal ? std::string_view(literal) : std::string_view{};
  }

  // --- style stack -------------------------------------------------------

  const SpanStyle& top_style() const { return style_stack_.back(); }
  void push_style(const SpanStyle& layer) { style_stack_.push_back(top_style().patched(layer)); }
  void pop_style() {
    if (style_stack_.size() >= 2) style_stack_.pop_back();
  }

  // --- lines -------------------------------------------------------------

  void finish_block() {
    if (!current_.empty()) lines_.emplace_back(std::move(current_));
    current_.clear();
    if (!lines_.empty() && !is_blank(lines_.back())) lines_.emplace_back();
  }

  void flush_line() {
    if (!current_.empty()) lines_.emplace_back(std::move(current_));
    current_.clear();
  }

  std::vector<StyledSpan> prefix_spans() const {
    std::vector<StyledSpan> spans;
    if (quote_depth_ == 0) {
      spans.push_back(span(std::string(kIndent) + item_prefix_));
      return spans;
    }
    spans.push_back(span(std::string(kIndent)));
    for (std::size_t i = 0; i < quote_depth_; ++i) spans.push_back(span(std::string(kQuoteBar), grey()));
    if (!item_prefix_.empty()) spans.push_back(span(item_prefix_));
    return spans;
  }

  std::string prefix_text() const { return std::string(kIndent) + repeat(kQuoteBar, quote_depth_) + item_prefix_; }

  void push_span(StyledSpan s) {
    if (current_.empty()) current_ = prefix_spans();
    current_.push_back(std::move(s));
  }

  // --- inline content -----------------------------------------------------

  void text(std::string_view raw) {
    if (in_table_) {
      cell_spans_.push_back(span(terminal_safe_text(raw), top_style()));
      return;
    }
    if (link_url_) link_text_ += raw;
    if (current_.empty() && !in_heading_) current_ = prefix_spans();
    current_.push_back(span(terminal_safe_text(raw), top_style()));
  }

  void inline_code(std::string_view raw) {
    StyledSpan parts[] = {span("`", grey()), span(terminal_safe_text(raw), SpanStyle::foreground(kCodeOrange)),
                          span("`", grey())};
    for (auto& part : parts) {
      if (in_table_) {
        cell_spans_.push_back(std::move(part));
      } else {
        push_span(std::move(part));
      }
    }
  }

  void end_link() {
    pop_style();
    const std::string url = link_url_.value_or("");
    const std::string collected = std::move(link_text_);
    link_url_.reset();
    link_text_.clear();
    if (collected != url) current_.push_back(span(" (" + terminal_safe_text(url) + ")", grey()));
  }

  void task_marker(bool checked) {
    current_.push_back(checked ? span("[✓] ", SpanStyle::foreground(kGreen)) : span("[ ] ", grey()));
  }

  // --- blocks --------------------------------------------------------------

  void start_heading(int level) {
    finish_block();
    in_heading_ = true;
    switch (level) {
      case 1:
        push_style(SpanStyle::foreground(kHeadingBlue, Modifier::Bold | Modifier::Underlined));
        break;
      case 2:
        push_style(SpanStyle::foreground(kHeadingBlue, Modifier::Bold));
        break;
      case 3:
        push_style(SpanStyle::with(Modifier::Bold));
        break;
      default:
        push_style(SpanStyle::with(Modifier::Bold | Modifier::Italic));
        break;
    }
    auto prefix = prefix_spans();
    current_.insert(current_.end(), std::make_move_iterator(prefix.begin()), std::make_move_iterator(prefix.end()));
  }

  void start_block_quote(std::optional<AlertKind> alert) {
    finish_block();
    ++quote_depth_;
    push_style(SpanStyle::with(Modifier::Italic));
    if (!alert) return;
    std::string_view label;
    Rgb colour;
    switch (*alert) {
      case AlertKind::Note:
        label = "NOTE", colour = kLinkBlue;
        break;
      case AlertKind::Tip:
        label = "TIP", colour = kGreen;
        break;
      case AlertKind::Important:
        label = "IMPORTANT", colour = kAlertViolet;
        break;
      case AlertKind::Warning:
        label = "WARNING", colour = kAlertYellow;
        break;
      case AlertKind::Caution:
        label = "CAUTION", colour = kRed;
        break;
    }
    auto spans = prefix_spans();
    spans.push_back(span(std::string(label), SpanStyle::foreground(colour, Modifier::Bold)));
    lines_.emplace_back(std::move(spans));
  }

  void start_list(cmark_node* node) {
    if (list_stack_.empty()) finish_block();
    ListLevel level;
    if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
      level.ordered = true;
      level.number = static_cast<std::uint64_t>(std::max(0, cmark_node_get_list_start(node)));
      level.width = digit_count(level.number);
    }
    level.saved_prefix = item_prefix_;
    list_stack_.push_back(std::move(level));
  }

  void start_item() {
    flush_line();
    const std::size_t depth = list_stack_.size();
    std::string marker;
    if (depth > 0) {
      marker = repeat("  ", depth - 1);
      const ListLevel& level = list_stack_.back();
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
    item_prefix_ = marker;
    auto prefix = prefix_spans();
    current_.insert(current_.end(), std::make_move_iterator(prefix.begin()), std::make_move_iterator(prefix.end()));
    item_prefix_ = std::string(marker.size(), ' ');
  }

  void end_item() {
    flush_line();
    if (!list_stack_.empty()) {
      ListLevel& level = list_stack_.back();
      if (level.ordered) {
        ++level.number;
        level.width = std::max(level.width, digit_count(level.number));
      }
      item_prefix_ = level.saved_prefix;
    } else {
      item_prefix_.clear();
    }
  }

  // A code block is one leaf: its header, one line per code line, its footer.
  void code_block(cmark_node* node) {
    finish_block();
    in_code_block_ = true;
    code_language_.clear();
    int fence_length = 0;
    int fence_offset = 0;
    char fence_character = 0;  // the library writes all three unchecked
    if (cmark_node_get_fenced(node, &fence_length, &fence_offset, &fence_character)) {
      const char* info = cmark_node_get_fence_info(node);
      std::string_view words = info ? info : "";
      const auto first = words.find_first_not_of(" \t\r\n\f\v");
      if (first != std::string_view::npos) {
        words.remove_prefix(first);
        code_language_ = std::string(words.substr(0, words.find_first_of(" \t\r\n\f\v")));
      }
    }
    std::unique_ptr<CodeHighlighter> highlighter;
    if (const SyntaxDefinition* syntax = find_syntax(code_language_)) {
      highlighter = std::make_unique<CodeHighlighter>(shared_syntax_set(), *syntax, load_theme());
    }

    const std::string prefix = prefix_text();
    lines_.emplace_back(std::vector{span(
        code_language_.empty() ? prefix + "╭──" : prefix + "╭─ " + terminal_safe_text(code_language_) + " ─",
        grey())});
    const bool diff = code_language_ == "diff";
    for_each_line(literal_of(node), [&](std::string_view raw_line) {
      std::vector<StyledSpan> spans{span(prefix + "│ ", grey())};
      std::string line = terminal_safe_text(raw_line);
      if (diff) {
        Color colour = NamedColor::White;
        if (line.starts_with("@@")) {
          colour = kHeadingBlue;
        } else if (line.starts_with("+")) {
          colour = kGreen;
        } else if (line.starts_with("-")) {
          colour = kRed;
        }
        spans.push_back(span(std::move(line), SpanStyle::foreground(colour)));
      } else if (auto segments = highlighter ? highlighter->highlight_line(line) : std::nullopt) {
        spans.insert(spans.end(), std::make_move_iterator(segments->begin()),
                     std::make_move_iterator(segments->end()));
      } else {
        spans.push_back(span(std::move(line), white()));
      }
      lines_.emplace_back(std::move(spans));
    });
    lines_.emplace_back(std::vector{span(prefix + "╰──", grey())});
    in_code_block_ = false;
    code_language_.clear();
  }

  // --- tables ------------------------------------------------------------

  void start_table(cmark_node* node) {
    finish_block();
    in_table_ = true;
    column_alignments_.clear();
    const auto columns = cmark_gfm_extensions_get_table_columns(node);
    const std::uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(node);
    for (std::uint16_t i = 0; alignments && i < columns; ++i) {
      switch (alignments[i]) {
        case 'l':
          column_alignments_.push_back(Alignment::Left);
          break;
        case 'c':
          column_alignments_.push_back(Alignment::Center);
          break;
        case 'r':
          column_alignments_.push_back(Alignment::Right);
          break;
        default:
          column_alignments_.push_back(Alignment::None);
          break;
      }
    }
    column_widths_.clear();
    header_cells_.clear();
    body_rows_.clear();
  }

  void start_row() {
    row_cell_texts_.clear();
    row_cells_.clear();
  }

  void update_column_widths() {
    for (std::size_t i = 0; i < row_cell_texts_.size(); ++i) {
      const auto width = static_cast<std::size_t>(term::display_width(row_cell_texts_[i]));
      if (i < column_widths_.size()) {
        column_widths_[i] = std::max(column_widths_[i], width);
      } else {
        column_widths_.push_back(width);
      }
    }
  }

  void emit_row(Row& row, const std::string& prefix) {
    std::vector<StyledSpan> spans{span(prefix)};
    for (std::size_t k = 0; k < row.size(); ++k) {
      if (k > 0) spans.push_back(span(" │ ", grey()));
      std::size_t content = 0;
      for (const auto& s : row[k]) content += static_cast<std::size_t>(term::display_width(s.text));
      const std::size_t target = k < column_widths_.size() ? column_widths_[k] : content;
      const std::size_t fill = target > content ? target - content : 0;
      const Alignment alignment = k < column_alignments_.size() ? column_alignments_[k] : Alignment::Left;
      std::size_t before = 0;
      if (alignment == Alignment::Right) {
        before = fill;
      } else if (alignment == Alignment::Center) {
        before = fill / 2;
      }
      const std::size_t after = fill - before;
      if (before > 0) spans.push_back(span(std::string(before, ' ')));
      spans.insert(spans.end(), std::make_move_iterator(row[k].begin()), std::make_move_iterator(row[k].end()));
      if (after > 0) spans.push_back(span(std::string(after, ' ')));
    }
    lines_.emplace_back(std::move(spans));
  }

  void emit_table() {
    const std::string prefix = prefix_text();
    for (auto& cell : header_cells_) {
      for (auto& s : cell) {
        s.style.add_modifier.insert(Modifier::Bold);
        s.style.sub_modifier.remove(Modifier::Bold);
      }
    }
    emit_row(header_cells_, prefix);
    std::string separator = prefix;
    for (std::size_t i = 0; i < column_widths_.size(); ++i) {
      if (i > 0) separator += "─┼─";
      separator += repeat("─", column_widths_[i]);
    }
    lines_.emplace_back(std::vector{span(std::move(separator), grey())});
    for (auto& row : body_rows_) emit_row(row, prefix);
    header_cells_.clear();
    body_rows_.clear();
  }

  std::vector<StyledLine> lines_;
  std::vector<StyledSpan> current_;
  std::vector<SpanStyle> style_stack_;
  std::string item_prefix_;
  std::vector<ListLevel> list_stack_;
  std::string code_language_;
  std::vector<StyledSpan> cell_spans_;
  std::vector<std::string> row_cell_texts_;
  Row row_cells_;
  Row header_cells_;
  std::vector<Row> body_rows_;
  std::vector<std::size_t> column_widths_;
  std::vector<Alignment> column_alignments_;
  std::string link_text_;
  std::optional<std::string> link_url_;
  std::size_t quote_depth_ = 0;
  bool in_code_block_ = false;
  bool in_heading_ = false;
  bool in_table_ = false;
  bool in_table_head_ = false;
};

SpanStyle base_style(ChatRole role) {
  return role == ChatRole::Info ? SpanStyle::foreground(kInfoViolet, Modifier::Italic) : SpanStyle{};
}

}  // namespace

// Linked into this program: nothing to load.
std::error_code load_markdown_renderer() { return {}; }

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
