/*
 * Parses Markdown with the GitHub-flavoured CommonMark library, then rewrites the tree for alert
 * block quotes. parse registers the core extensions once per process, attaches the table,
 * strikethrough and tasklist extensions that are found, feeds the whole text and merges adjacent
 * text nodes. It then takes the marker such as "[!NOTE]" out of each block quote that opens with
 * one, and records the quote's kind by node pointer for alert_of.
 */
#include "tui/render/markdown_document.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>

#include <array>
#include <vector>

namespace elvora::tui {

namespace {

struct CmarkParserFree {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
using CmarkParserPtr = std::unique_ptr<cmark_parser, CmarkParserFree>;

void register_extensions_once() {
  // The extension registry is process-wide and not guarded by the library.
  static const bool registered = [] {
    cmark_gfm_core_extensions_ensure_registered();
    return true;
  }();
  (void)registered;
}

// Trailing spaces and tabs are ignored, and the word is compared case-insensitively in ASCII.
// Examples: "[!note]  " gives Note, "[!NOTES]" gives none, and "[!]" fails the size check of 4.
std::optional<AlertKind> alert_marker(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.size() < 4 || !text.starts_with("[!") || !text.ends_with("]")) return std::nullopt;
  const std::string_view word = text.substr(2, text.size() - 3);
  static constexpr std::array<std::pair<std::string_view, AlertKind>, 5> kinds{{
      {"NOTE", AlertKind::Note},
      {"TIP", AlertKind::Tip},
      {"IMPORTANT", AlertKind::Important},
      {"WARNING", AlertKind::Warning},
      {"CAUTION", AlertKind::Caution},
  }};
  for (const auto& [name, kind] : kinds) {
    if (word.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) {
      const char c = word[i];
      same = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) == name[i];
    }
    if (same) return kind;
  }
  return std::nullopt;
}

// Unlinking first removes the node from its parent and siblings, so the tree keeps no pointer to
// freed memory.
void free_node(cmark_node* node) {
  cmark_node_unlink(node);
  CmarkNodePtr owned(node);
}

// An alert's first line is its marker alone: the first text of the quote's
// first paragraph, followed by a line break or nothing.
std::optional<AlertKind> take_alert_marker(cmark_node* quote) {
  cmark_node* paragraph = cmark_node_first_child(quote);
  if (!paragraph || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH) return std::nullopt;
  cmark_node* text = cmark_node_first_child(paragraph);
  if (!text || cmark_node_get_type(text) != CMARK_NODE_TEXT) return std::nullopt;
  const char* literal = cmark_node_get_literal(text);
  const auto kind = alert_marker(literal ? literal : "");
  if (!kind) return std::nullopt;
  // Anything but a soft or hard break after the marker means the first line holds more than the
  // marker, so the quote stays ordinary and the tree is left untouched.
  cmark_node* after = cmark_node_next(text);
  if (after && cmark_node_get_type(after) != CMARK_NODE_SOFTBREAK &&
      cmark_node_get_type(after) != CMARK_NODE_LINEBREAK) {
    return std::nullopt;
  }
  if (after) free_node(after);
  free_node(text);
  // A paragraph that held only the marker goes too, so the alert's body starts with the quote's
  // next block.
  if (!cmark_node_first_child(paragraph)) free_node(paragraph);
  return kind;
}

}  // namespace

MarkdownDocument MarkdownDocument::parse(std::string_view text) {
  MarkdownDocument document;
  register_extensions_once();
  CmarkParserPtr parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  // Without a parser here, or without a tree below, the document has a null root and no alerts.
  if (!parser) return document;
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
  }
  cmark_parser_feed(parser.get(), text.data(), text.size());
  document.root_.reset(cmark_parser_finish(parser.get()));
  if (!document.root_) return document;
  // Unmatched brackets stay separate text nodes; joined, "[!NOTE]" is one.
  cmark_consolidate_text_nodes(document.root_.get());

  // Quotes are collected first and changed afterwards, so no node is freed while the iterator is
  // still walking the tree.
  std::vector<cmark_node*> quotes;
  {
    CmarkIterPtr iter(cmark_iter_new(document.root_.get()));
    cmark_event_type event;
    while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
      cmark_node* node = cmark_iter_get_node(iter.get());
      if (event == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_BLOCK_QUOTE) {
        quotes.push_back(node);
      }
    }
  }
  for (cmark_node* quote : quotes) {
    if (const auto kind = take_alert_marker(quote)) document.alerts_.emplace(quote, *kind);
  }
  return document;
}

std::optional<AlertKind> MarkdownDocument::alert_of(cmark_node* block_quote) const {
  const auto found = alerts_.find(block_quote);
  if (found == alerts_.end()) return std::nullopt;
  return found->second;
}

}  // namespace elvora::tui
