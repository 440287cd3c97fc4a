#pragma once
// The Markdown renderer behind a plain C interface, for a program that loads
// it as a shared object of its own only when the chat opens: the parser's and
// the highlighter's libraries (and the shared C++ runtime the highlighter
// brings) would otherwise be loaded by every command.
//
// Each side of this interface may carry its own copy of the C++ runtime, so
// nothing but C types crosses it: no C++ object, no allocation to be freed by
// the other side, no exception. The renderer hands its lines to the caller's
// sink span by span; the texts it passes stay valid only during that call.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tui/render/chat_role.hpp"
#include "tui/terminal/styled_text.hpp"

extern "C" {

enum ElvoraColorKind : std::uint8_t {
    ELVORA_COLOR_NONE = 0,
    ELVORA_COLOR_RGB = 1,
    ELVORA_COLOR_WHITE = 2,  // the terminal's own white
};

struct ElvoraColor {
    std::uint8_t kind;  // ElvoraColorKind
    std::uint8_t r, g, b;
};

struct ElvoraSpanStyle {
    ElvoraColor fg;
    ElvoraColor bg;
    ElvoraColor underline_color;
    std::uint8_t add_modifier;  // Modifier bits
    std::uint8_t sub_modifier;
};

enum ElvoraLineAlignment : std::int8_t {
    ELVORA_ALIGN_NONE = -1,
    ELVORA_ALIGN_LEFT = 0,
    ELVORA_ALIGN_CENTER = 1,
    ELVORA_ALIGN_RIGHT = 2,
};

// The receiving side. Each function answers 0 to go on; anything else stops
// the rendering (the receiver could not keep the line).
struct ElvoraLineSink {
    void* context;
    int (*begin_line)(void* context, const ElvoraSpanStyle* style, std::int8_t alignment);
    int (*add_span)(void* context, const char* text, std::size_t size, const ElvoraSpanStyle* style);
};

enum ElvoraRenderStatus : int {
    ELVORA_RENDER_OK = 0,
    ELVORA_RENDER_OUT_OF_MEMORY = 1,  // on the renderer's side
    ELVORA_RENDER_STOPPED = 2,        // the sink asked to stop
    ELVORA_RENDER_BAD_ARGUMENT = 3,   // an unknown role
};

// `role` is a ChatRole value; `raw_markdown` is 0 or 1. Returns an
// ElvoraRenderStatus.
typedef int (*ElvoraRenderMarkdownFn)(const char* text, std::size_t size, std::uint8_t role, int raw_markdown,
                                      const ElvoraLineSink* sink);

// The one symbol the renderer's shared object exports. The suffix changes
// whenever this interface does, so a stale object fails to load instead of
// misreading the structures above.
int elvora_render_markdown_v1(const char* text, std::size_t size, std::uint8_t role, int raw_markdown,
                              const ElvoraLineSink* sink);
}

#define ELVORA_RENDER_MARKDOWN_SYMBOL "elvora_render_markdown_v1"

namespace elvora::tui {

// Renderer's side: passes the lines to the sink in order; false when the
// sink stopped.
bool send_lines(const std::vector<StyledLine>& lines, const ElvoraLineSink& sink);

// Caller's side: renders the text through `render` and collects its lines.
// Throws std::bad_alloc when either side runs out of memory, and
// std::invalid_argument for a role the renderer does not know.
std::vector<StyledLine> render_through(ElvoraRenderMarkdownFn render, std::string_view text, ChatRole role,
                                       bool raw_markdown);

}  // namespace elvora::tui
