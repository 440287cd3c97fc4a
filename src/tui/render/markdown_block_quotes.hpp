#pragma once
// Block quotes and alerts: their lines carry a grey "│ " bar a level and are
// italic; an alert ("> [!WARNING]" and friends) opens with its label in bold,
// in the alert's colour.

#include <optional>

#include "tui/render/markdown_document.hpp"
#include "tui/render/markdown_lines.hpp"

namespace elvora::tui::markdown_parts {

void start_block_quote(std::optional<AlertKind> alert, MarkdownLines& out);
void end_block_quote(MarkdownLines& out);

}  // namespace elvora::tui::markdown_parts
