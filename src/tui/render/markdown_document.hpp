#pragma once
// A parsed Markdown document: the tree of the GitHub-flavoured CommonMark
// parser with tables, strikethrough and task lists switched on, and alert
// block quotes ("> [!NOTE]" and friends) recognised from their first line.

#include <cmark-gfm.h>

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace elvora::tui {

enum class AlertKind { Note, Tip, Important, Warning, Caution };

struct CmarkNodeFree {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
using CmarkNodePtr = std::unique_ptr<cmark_node, CmarkNodeFree>;

struct CmarkIterFree {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};
using CmarkIterPtr = std::unique_ptr<cmark_iter, CmarkIterFree>;

class MarkdownDocument {
 public:
  // Never fails on any input; a parser that cannot be created (out of memory)
  // gives a document without a tree.
  static MarkdownDocument parse(std::string_view text);

  cmark_node* root() const { return root_.get(); }

  // The kind of an alert block quote, whose marker line has been taken out of
  // its body; none for any other node.
  std::optional<AlertKind> alert_of(cmark_node* block_quote) const;

 private:
  CmarkNodePtr root_;
  std::unordered_map<cmark_node*, AlertKind> alerts_;
};

}  // namespace elvora::tui
