#pragma once
// Tables: the cells' spans are collected while the table is read, then the
// header (bold), a rule of "─" joined by "─┼─", and the body rows are laid
// out with every column as wide as its widest cell and aligned as declared.

#include <cmark-gfm.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tui/render/markdown_lines.hpp"

namespace elvora::tui::markdown_parts {

class TableLayout {
 public:
  // True between the table's start and end: inline content goes to the cell.
  bool inside_table() const { return inside_; }

  void start_table(cmark_node* table, MarkdownLines& out);
  void end_table(MarkdownLines& out);
  void start_header();
  void end_header();
  void start_row();
  void end_row();
  void start_cell() { cell_spans_.clear(); }
  void end_cell();
  // A span of the cell being read.
  void add_to_cell(StyledSpan s) { cell_spans_.push_back(std::move(s)); }

 private:
  enum class Alignment { None, Left, Center, Right };
  using Cell = std::vector<StyledSpan>;
  using Row = std::vector<Cell>;

  void update_column_widths();
  void emit_row(Row& row, const std::string& prefix, MarkdownLines& out) const;

  bool inside_ = false;
  bool in_head_ = false;
  std::vector<StyledSpan> cell_spans_;
  std::vector<std::string> row_cell_texts_;
  Row row_cells_;
  Row header_cells_;
  std::vector<Row> body_rows_;
  std::vector<std::size_t> column_widths_;
  std::vector<Alignment> column_alignments_;
};

}  // namespace elvora::tui::markdown_parts
