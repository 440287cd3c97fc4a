#pragma once
// Code blocks: a grey frame ("╭─ lang ─" above, "│ " before each line, "╰──"
// below) around the code, coloured by the highlighter for a language it
// knows, by line kind for "diff", White otherwise.

#include <cmark-gfm.h>

#include "tui/render/markdown_lines.hpp"

namespace elvora::tui::markdown_parts {

// A code block is one leaf: its header, one line per code line, its footer.
void render_code_block(cmark_node* block, MarkdownLines& out);

}  // namespace elvora::tui::markdown_parts
