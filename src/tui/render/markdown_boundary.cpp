/*
 * Carries styled lines across a C-style interface in both directions. send_lines flattens each
 * line and span into plain structs and passes them to a sink's two callbacks. render_through calls
 * a renderer through a function pointer, giving it a sink backed by Collector, which rebuilds the
 * lines; it then turns the renderer's status into lines or an exception. The to_c and from_c pairs
 * convert colours, modifier bits and alignment each way.
 */
#include "tui/render/markdown_boundary.hpp"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace elvora::tui {
namespace {

// No colour becomes the NONE kind with zero channels; any colour that is not RGB is sent as white.
ElvoraColor to_c(const std::optional<Color>& color) {
    if (!color) return {ELVORA_COLOR_NONE, 0, 0, 0};
    if (const auto* rgb = std::get_if<Rgb>(&*color)) return {ELVORA_COLOR_RGB, rgb->r, rgb->g, rgb->b};
    return {ELVORA_COLOR_WHITE, 0, 0, 0};  // NamedColor has White only
}

ElvoraSpanStyle to_c(const SpanStyle& style) {
    return {to_c(style.fg), to_c(style.bg), to_c(style.underline_color), style.add_modifier.bits(),
            style.sub_modifier.bits()};
}

std::int8_t to_c(const std::optional<LineAlignment>& alignment) {
    if (!alignment) return ELVORA_ALIGN_NONE;
    switch (*alignment) {
        case LineAlignment::Left:
            return ELVORA_ALIGN_LEFT;
        case LineAlignment::Center:
            return ELVORA_ALIGN_CENTER;
        case LineAlignment::Right:
            return ELVORA_ALIGN_RIGHT;
    }
    return ELVORA_ALIGN_NONE;
}

std::optional<Color> from_c(const ElvoraColor& color) {
    switch (color.kind) {
        case ELVORA_COLOR_RGB:
            return Color(Rgb{color.r, color.g, color.b});
        case ELVORA_COLOR_WHITE:
            return Color(NamedColor::White);
        default:
            return std::nullopt;
    }
}

// Only the four listed modifiers are read back; any other bit in the byte is dropped.
Modifiers modifiers_from_bits(std::uint8_t bits) {
    Modifiers out;
    for (Modifier m : {Modifier::Bold, Modifier::Italic, Modifier::Underlined, Modifier::CrossedOut}) {
        if ((bits & static_cast<std::uint8_t>(m)) != 0) out.insert(m);
    }
    return out;
}

SpanStyle from_c(const ElvoraSpanStyle& style) {
    SpanStyle out;
    out.fg = from_c(style.fg);
    out.bg = from_c(style.bg);
    out.underline_color = from_c(style.underline_color);
    out.add_modifier = modifiers_from_bits(style.add_modifier);
    out.sub_modifier = modifiers_from_bits(style.sub_modifier);
    return out;
}

std::optional<LineAlignment> alignment_from_c(std::int8_t alignment) {
    switch (alignment) {
        case ELVORA_ALIGN_LEFT:
            return LineAlignment::Left;
        case ELVORA_ALIGN_CENTER:
            return LineAlignment::Center;
        case ELVORA_ALIGN_RIGHT:
            return LineAlignment::Right;
        default:
            return std::nullopt;
    }
}

// Collects what the renderer sends. An exception must not unwind through the
// renderer's frames (another C++ runtime may own them): it is kept here and
// thrown again once the renderer has returned.
struct Collector {
    std::vector<StyledLine> lines;
    std::exception_ptr failure;

    // Returns 0 when the line was added and 1 when an exception was kept instead; send_lines stops
    // at the first non-zero return. The line starts with no spans, and add_span fills it.
    static int begin_line(void* context, const ElvoraSpanStyle* style, std::int8_t alignment) {
        auto& self = *static_cast<Collector*>(context);
        try {
            StyledLine& line = self.lines.emplace_back();
            line.style = from_c(*style);
            line.alignment = alignment_from_c(alignment);
            return 0;
        } catch (...) {
            self.failure = std::current_exception();
            return 1;
        }
    }

    static int add_span(void* context, const char* text, std::size_t size, const ElvoraSpanStyle* style) {
        auto& self = *static_cast<Collector*>(context);
        try {
            // A span with no open line is a protocol error; it is kept like any other failure
            // rather than thrown across the renderer.
            if (self.lines.empty()) throw std::logic_error("a span arrived before its line");
            self.lines.back().spans.push_back(StyledSpan{std::string(text, size), from_c(*style)});
            return 0;
        } catch (...) {
            self.failure = std::current_exception();
            return 1;
        }
    }
};

}  // namespace

bool send_lines(const std::vector<StyledLine>& lines, const ElvoraLineSink& sink) {
    for (const StyledLine& line : lines) {
        const ElvoraSpanStyle line_style = to_c(line.style);
        // The style structs live only for the duration of each call, so a sink must copy what it
        // keeps. The first non-zero return stops sending and gives false.
        if (sink.begin_line(sink.context, &line_style, to_c(line.alignment)) != 0) return false;
        for (const StyledSpan& span : line.spans) {
            const ElvoraSpanStyle span_style = to_c(span.style);
            if (sink.add_span(sink.context, span.text.data(), span.text.size(), &span_style) != 0) return false;
        }
    }
    return true;
}

std::vector<StyledLine> render_through(ElvoraRenderMarkdownFn render, std::string_view text, ChatRole role,
                                       bool raw_markdown) {
    Collector collector;
    const ElvoraLineSink sink{&collector, &Collector::begin_line, &Collector::add_span};
    const int status =
        render(text.data(), text.size(), static_cast<std::uint8_t>(role), raw_markdown ? 1 : 0, &sink);
    // A kept exception is rethrown before the status is read, so the collector's own error takes
    // precedence over whatever status the renderer returned after a callback failed.
    if (collector.failure) std::rethrow_exception(collector.failure);
    // OK hands back the collected lines. A bad argument means the renderer did not accept the role
    // number it was given.
    switch (status) {
        case ELVORA_RENDER_OK:
            return std::move(collector.lines);
        case ELVORA_RENDER_BAD_ARGUMENT:
            throw std::invalid_argument("the Markdown renderer does not know this chat role");
        default:  // out of memory on the renderer's side; a stop without a failure here cannot happen
            throw std::bad_alloc();
    }
}

}  // namespace elvora::tui
