// The entry of the Markdown renderer's shared object (see markdown_boundary.hpp).

#include <exception>
#include <new>
#include <string_view>

#include "tui/render/markdown.hpp"
#include "tui/render/markdown_boundary.hpp"

extern "C" __attribute__((visibility("default"))) int elvora_render_markdown_v1(const char* text, std::size_t size,
                                                                              std::uint8_t role, int raw_markdown,
                                                                              const ElvoraLineSink* sink) {
    using elvora::tui::ChatRole;
    if (sink == nullptr || (text == nullptr && size != 0)) return ELVORA_RENDER_BAD_ARGUMENT;
    if (role > static_cast<std::uint8_t>(ChatRole::Info)) return ELVORA_RENDER_BAD_ARGUMENT;
    // Nothing may unwind into the caller, whose C++ runtime may be another one.
    try {
        const auto lines = elvora::tui::render_markdown(std::string_view(text, size), static_cast<ChatRole>(role),
                                                        raw_markdown != 0);
        return elvora::tui::send_lines(lines, *sink) ? ELVORA_RENDER_OK : ELVORA_RENDER_STOPPED;
    } catch (...) {
        // render_markdown fails only for want of memory.
        return ELVORA_RENDER_OUT_OF_MEMORY;
    }
}
