// The Markdown renderer's C entry: any text in any role renders without an
// exception crossing the entry, every span holds whole UTF-8 characters, and
// a sink that stops is obeyed. The first byte picks the role, the raw flag
// and after how many spans the sink stops (0: never).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "core/utf8.hpp"
#include "fuzz_support.hpp"
#include "tui/render/markdown_boundary.hpp"

using namespace elvora;

namespace {

struct Collected {
    std::size_t lines = 0;
    std::size_t spans = 0;
    std::size_t stop_after = 0;
    bool stopped = false;
    bool called_after_stop = false;
};

int begin_line(void* context, const ElvoraSpanStyle* style, std::int8_t alignment) {
    auto& c = *static_cast<Collected*>(context);
    if (c.stopped) c.called_after_stop = true;
    FUZZ_CHECK(style != nullptr);
    FUZZ_CHECK(alignment >= ELVORA_ALIGN_NONE && alignment <= ELVORA_ALIGN_RIGHT);
    ++c.lines;
    return 0;
}

int add_span(void* context, const char* text, std::size_t size, const ElvoraSpanStyle* style) {
    auto& c = *static_cast<Collected*>(context);
    if (c.stopped) c.called_after_stop = true;
    FUZZ_CHECK(style != nullptr);
    FUZZ_CHECK(text != nullptr || size == 0);
    FUZZ_CHECK(c.lines > 0);
    // A span that cut a character would print as replacement marks.
    FUZZ_CHECK(utf8::is_valid(std::string_view(text, size)));
    ++c.spans;
    if (c.stop_after != 0 && c.spans >= c.stop_after) {
        c.stopped = true;
        return 1;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [choice, text] = fuzz::pick(data, size);
    const std::uint8_t role = choice % 3;
    const int raw = (choice >> 2) & 1;
    // Text reaches the renderer from messages, which are valid UTF-8.
    if (!utf8::is_valid(text)) return 0;

    Collected collected;
    collected.stop_after = choice >> 3;
    const ElvoraLineSink sink{&collected, begin_line, add_span};
    int status = -1;
    try {
        status = elvora_render_markdown_v1(text.data(), text.size(), role, raw, &sink);
    } catch (...) {
        FUZZ_CHECK(!"an exception crossed the renderer's C entry");
    }
    FUZZ_CHECK(!collected.called_after_stop);
    if (collected.stopped) {
        FUZZ_CHECK(status == ELVORA_RENDER_STOPPED);
    } else {
        FUZZ_CHECK(status == ELVORA_RENDER_OK);
    }

    // A role the renderer does not know is refused, not rendered.
    Collected refused;
    const ElvoraLineSink refused_sink{&refused, begin_line, add_span};
    FUZZ_CHECK(elvora_render_markdown_v1(text.data(), text.size(), 3, raw, &refused_sink) ==
               ELVORA_RENDER_BAD_ARGUMENT);
    FUZZ_CHECK(refused.lines == 0);
    return 0;
}
