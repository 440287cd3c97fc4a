/*
 * Builds the styled lines of a tool-call entry: a name line, then either a one-line preview of the
 * output with an expand hint, or boxed arguments and output with a collapse hint. Box contents
 * pass through pretty_json_or_text, which reformats JSON only after a bracket-depth check, so
 * deeply nested input is shown as text and never recursed into.
 */
#include "tui/chat/tool_call_lines.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tui/chat/app.hpp"
#include "tui/chat/chat_colors.hpp"

namespace elvora::tui {

namespace {

using namespace chat_colors;

StyledSpan span(std::string text, SpanStyle style = {}) { return {std::move(text), style}; }

StyledLine line(std::string text, SpanStyle style) {
    return StyledLine(std::vector<StyledSpan>{span(std::move(text), style)});
}

const SpanStyle kGrey = SpanStyle::foreground(kFrameGrey);
const SpanStyle kWhite = SpanStyle::foreground(NamedColor::White);

// Lays out a labelled frame: a grey header, one white line per line of the shown text, and a grey
// closing corner.
void append_box(std::vector<StyledLine>& out, std::string_view label, std::string_view text) {
    out.push_back(line("  ╭─ " + std::string(label) + " ─", kGrey));
    const std::string shown = pretty_json_or_text(text);
    std::string_view rest = shown;
    // Line ends split; a final line end adds no empty line.
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view piece = rest.substr(0, end);
        // Only a \r right before a \n is cut, so CRLF text shows no stray carriage returns, while
        // a \r at the very end stays.
        if (end != std::string_view::npos && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        out.push_back(line("  │ " + std::string(piece), kWhite));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    out.push_back(line("  ╰──", kGrey));
}

constexpr std::size_t kMaxPrettyDepth = 256;

// The deepest nesting of arrays and objects, brackets in strings not counted.
std::size_t nesting_depth(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    // Makes one pass that tracks string state, and escaped quotes do not end a string: {"a":["]"]}
    // gives 2, since the quoted ] is skipped.
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

std::string pretty_json_or_text(std::string_view text) {
    // Writing JSON back out recurses once per level: a value nested deeper
    // than any tool answers with is shown as it came.
    if (nesting_depth(text) > kMaxPrettyDepth) return std::string(text);
    // With exceptions off, invalid JSON gives a discarded value instead of throwing.
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::string(text);
    // With ensure_ascii off, non-ASCII text stays as it is, and invalid UTF-8 is replaced instead
    // of throwing.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<StyledLine> tool_call_lines(const ToolCallInfo& tool, bool show_details) {
    std::vector<StyledLine> out;
    out.push_back(line("  ⚙ " + tool.name, SpanStyle::foreground(kToolViolet, Modifier::Italic)));
    if (!show_details) {
        out.push_back(StyledLine(std::vector<StyledSpan>{span("  → " + truncate_with_ellipsis(tool.output), kWhite),
                                                         span("  Ctrl+o to expand", kGrey)}));
        return out;
    }
    // Empty arguments or empty output get no box at all.
    if (!tool.arguments.empty()) append_box(out, "arguments", tool.arguments);
    if (!tool.output.empty()) append_box(out, "output", tool.output);
    out.push_back(line("  Ctrl+o to collapse", kGrey));
    return out;
}

}  // namespace elvora::tui
