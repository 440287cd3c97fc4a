/*
 * Lays out a GFM table read through cmark-gfm as terminal lines. The renderer calls start_table,
 * then per row start_row or start_header, start_cell, add_to_cell and end_cell for each cell, then
 * end_row or end_header, and end_table last. end_row is ignored inside the header, because
 * end_header finishes that row. Cells are held as styled spans until end_table, since a column's
 * width depends on every row. Each finished row widens column_widths_ from its cells' plain text,
 * so end_table can pad a column to one width, bold the header, draw the rule and emit the body
 * under the caller's prefix.
 */
#include "tui/render/markdown_tables.hpp"

#include <cmark-gfm-core-extensions.h>

#include <algorithm>
#include <cstdint>

#include "tui/terminal/display_text.hpp"

namespace elvora::tui::markdown_parts {

void TableLayout::start_table(cmark_node* table, MarkdownLines& out) {
  // Ends the block in progress so the table's lines follow it and are not merged into it.
  out.finish_block();
  inside_ = true;
  column_alignments_.clear();
  const auto columns = cmark_gfm_extensions_get_table_columns(table);
  const std::uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(table);
  // A null alignment array leaves column_alignments_ empty, and emit_row then treats every column
  // as left-aligned.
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

void TableLayout::start_header() {
  in_head_ = true;
  start_row();
}

void TableLayout::end_header() {
  in_head_ = false;
  // Widths are taken from row_cell_texts_ before the cells are moved out, since both describe the
  // same row.
  update_column_widths();
  header_cells_ = std::move(row_cells_);
  row_cells_.clear();
  row_cell_texts_.clear();
}

void TableLayout::start_row() {
  row_cell_texts_.clear();
  row_cells_.clear();
}

void TableLayout::end_row() {
  // The header row is stored by end_header instead, so it must not also become a body row.
  if (in_head_) return;
  update_column_widths();
  body_rows_.push_back(std::move(row_cells_));
  row_cells_.clear();
  row_cell_texts_.clear();
}

void TableLayout::end_cell() {
  std::string plain;
  // Widths are measured on the spans' joined text; styles take no columns.
  for (const auto& s : cell_spans_) plain += s.text;
  row_cell_texts_.push_back(std::move(plain));
  row_cells_.push_back(std::move(cell_spans_));
  cell_spans_.clear();
}

void TableLayout::update_column_widths() {
  for (std::size_t i = 0; i < row_cell_texts_.size(); ++i) {
    const auto width = static_cast<std::size_t>(term::display_width(row_cell_texts_[i]));
    if (i < column_widths_.size()) {
      column_widths_[i] = std::max(column_widths_[i], width);
    } else {
      column_widths_.push_back(width);
    }
  }
}

void TableLayout::emit_row(Row& row, const std::string& prefix, MarkdownLines& out) const {
  std::vector<StyledSpan> spans{span(prefix)};
  for (std::size_t k = 0; k < row.size(); ++k) {
    if (k > 0) spans.push_back(span(" │ ", grey()));
    std::size_t content = 0;
    for (const auto& s : row[k]) content += static_cast<std::size_t>(term::display_width(s.text));
    // A cell past the measured columns keeps its own width and gets no padding.
    const std::size_t target = k < column_widths_.size() ? column_widths_[k] : content;
    const std::size_t fill = target > content ? target - content : 0;
    const Alignment alignment = k < column_alignments_.size() ? column_alignments_[k] : Alignment::Left;
    std::size_t before = 0;
    if (alignment == Alignment::Right) {
      before = fill;
    } else if (alignment == Alignment::Center) {
      // Center puts the odd extra column after the text: a fill of 5 gives 2 spaces before and 3
      // after. None and Left pad only after.
      before = fill / 2;
    }
    const std::size_t after = fill - before;
    if (before > 0) spans.push_back(span(std::string(before, ' ')));
    spans.insert(spans.end(), std::make_move_iterator(row[k].begin()), std::make_move_iterator(row[k].end()));
    if (after > 0) spans.push_back(span(std::string(after, ' ')));
  }
  out.add_line(StyledLine(std::move(spans)));
}

void TableLayout::end_table(MarkdownLines& out) {
  const std::string prefix = out.prefix_text();
  for (auto& cell : header_cells_) {
    for (auto& s : cell) {
      // Bold is also taken out of sub_modifier, so a span that removed bold still shows the header
      // bold.
      s.style.add_modifier.insert(Modifier::Bold);
      s.style.sub_modifier.remove(Modifier::Bold);
    }
  }
  emit_row(header_cells_, prefix, out);
  std::string separator = prefix;
  for (std::size_t i = 0; i < column_widths_.size(); ++i) {
    if (i > 0) separator += "─┼─";
    separator += repeat("─", column_widths_[i]);
  }
  out.add_line(StyledLine(std::vector{span(std::move(separator), grey())}));
  for (auto& row : body_rows_) emit_row(row, prefix, out);
  header_cells_.clear();
  body_rows_.clear();
  inside_ = false;
  column_alignments_.clear();
  column_widths_.clear();
}

}  // namespace elvora::tui::markdown_parts
