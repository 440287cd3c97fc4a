#include "tui/chat/chat_view.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/chat/chat_colors.hpp"
#include "tui/chat/code_points.hpp"
#include "tui/terminal/display_text.hpp"
#include "tui/terminal/input_layout.hpp"
#include "tui/terminal/layout.hpp"
#include "tui/render/markdown.hpp"
#include "tui/chat/relative_time.hpp"
#include "tui/terminal/scrollbar.hpp"
#include "tui/chat/slash_commands.hpp"
#include "tui/chat/tool_call_lines.hpp"
#include "tui/chat/welcome_banner.hpp"
#include "tui/terminal/wrap.hpp"

namespace elvora::tui {

namespace {

using namespace chat_colors;
using term::Rect;

constexpr int kMinFrameRows = 5;
constexpr int kMaxInputRows = 8;
constexpr int kInputPromptWidth = 3;
constexpr std::size_t kMaxPopupRows = 8;
constexpr std::size_t kThreadIdShown = 12;

constexpr std::array<std::string_view, 10> kSpinner = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

StyledSpan span(std::string text, SpanStyle style = {}) { return {std::move(text), style}; }
StyledLine line(std::string text, SpanStyle style = {}) { return StyledLine(std::move(text), style); }

// A run of lines of the message list with its row count after wrapping:
// either lines the view built this frame, or a message body held by the cache
// with its rows already wrapped.
struct Segment {
    std::vector<StyledLine> own;
    std::optional<RenderedLinesCache::Rows> held;
    std::size_t rows = 0;
};

class MessageList {
public:
    // `after_lines`: lines come before these, so the first item needs its empty line.
    MessageList(int width, bool after_lines) : width_(width), any_(after_lines) {}

    void add_line(StyledLine l) {
        if (segments_.empty() || segments_.back().held) segments_.emplace_back();
        Segment& s = segments_.back();
        s.rows += term::wrapped_row_count(l, width_);
        s.own.push_back(std::move(l));
        any_ = true;
    }
    void add_held(const RenderedLinesCache::Rows& held) {
        if (held.no_lines()) return;
        Segment s;
        s.held = held;
        s.rows = held.size();
        segments_.push_back(std::move(s));
        any_ = true;
    }
    bool empty() const { return !any_; }

    std::size_t total_rows() const {
        std::size_t total = 0;
        for (const Segment& s : segments_) total += s.rows;
        return total;
    }

    // Draws the wrapped rows from `first_row` on into the area; what lies
    // above that row is skipped by its counts, not built.
    void draw(term::Buffer& buffer, const Rect& area, std::size_t first_row) const {
        const std::size_t end_row = first_row + static_cast<std::size_t>(area.height);
        auto put = [&](std::size_t row, const StyledLine& r) {
            buffer.set_line(area.x, area.y + static_cast<int>(row - first_row), r, area.width);
        };
        std::size_t row = 0;
        for (const Segment& s : segments_) {
            if (row >= end_row) break;
            if (row + s.rows <= first_row) {
                row += s.rows;
                continue;
            }
            if (s.held) {
                for (std::size_t i = first_row > row ? first_row - row : 0; i < s.rows && row + i < end_row; ++i)
                    s.held->draw(i, buffer, area.x, area.y + static_cast<int>(row + i - first_row), area.width);
                row += s.rows;
                continue;
            }
            for (const StyledLine& l : s.own) {
                if (row >= end_row) break;
                const std::size_t count = term::wrapped_row_count(l, width_);
                if (row + count <= first_row) {
                    row += count;
                    continue;
                }
                for (const StyledLine& r : term::wrap_line(l, width_)) {
                    if (row >= first_row && row < end_row) put(row, r);
                    ++row;
                }
            }
        }
    }

private:
    int width_;
    std::vector<Segment> segments_;
    bool any_;
};

SpanStyle fg(Rgb color, Modifiers modifiers = {}) { return SpanStyle::foreground(color, modifiers); }

// A message's label line: its role's label and, with timestamps on, its age;
// no spans when it has none.
StyledLine label_line(const ChatMessage& m, const App& app, WallTime now) {
    std::vector<StyledSpan> header;
    if (m.role == ChatRole::User) header.push_back(span("  you", fg(kUserBlue, Modifier::Bold)));
    if (m.role == ChatRole::Ivra) header.push_back(span("  ivra", fg(kAccentRed, Modifier::Bold)));
    if (app.show_timestamps) header.push_back(span("  " + relative_time(m.timestamp, now), fg(kTimeGrey)));
    return StyledLine(std::move(header));
}

// The rows of a message's label line, counted again only when the width, the
// timestamps flag or the time's text changed since the note was made.
std::size_t label_rows(RenderedLinesCache& cache, RenderedLinesCache::LabelNote& note, const ChatMessage& m,
                       const App& app, int width, WallTime now) {
    // A time's text grows by one column at most when it changes: only a
    // label about as wide as the area may take another row count then.
    const bool same_text = note.shown_from <= now && (!note.changes_at || now < *note.changes_at);
    const bool may_move = note.columns >= static_cast<std::size_t>(width);
    if (note.width == width && note.timestamps == app.show_timestamps && (same_text || !may_move)) return note.rows;
    cache.label_laid_out();
    const StyledLine line = label_line(m, app, now);
    note.width = width;
    note.timestamps = app.show_timestamps;
    note.rows = line.spans.empty() ? 0 : term::wrapped_row_count(line, width);
    note.columns = 0;
    for (const StyledSpan& sp : line.spans) note.columns += static_cast<std::size_t>(term::display_width(sp.text));
    note.shown_from = now;
    note.changes_at = app.show_timestamps ? relative_time_changes_at(m.timestamp, now) : std::nullopt;
    return note.rows;
}

// A message as the list places it: an empty line when lines came before it,
// its label line's rows, its body's rows.
struct Placed {
    RenderedLinesCache::Rows body;
    std::size_t body_rows;
    bool body_has_lines;
    const RenderedLinesCache::LabelNote* label;
    bool gap;
    std::size_t rows;
};

Placed place_message(std::size_t index, const ChatMessage& m, const App& app, RenderedLinesCache& cache, int width,
                     WallTime now, bool after_lines) {
    using Key = RenderedLinesCache::Key;
    // Notices are the program's own texts and error messages, laid out in
    // lines (the help's columns); read as Markdown they would run together.
    const bool raw = app.raw_markdown || m.role == ChatRole::Info;
    const bool details = app.show_tool_details;
    const Key key = m.tool ? Key{RenderedLinesCache::Kind::ToolCall, ChatRole::Info, details, m.tool->name,
                                 m.tool->arguments, m.tool->output}
                           : Key{RenderedLinesCache::Kind::Markdown, m.role, raw, m.text, {}, {}};
    // Two references: small enough for std::function to hold without a
    // heap block, which would cost more than the rest of a held message.
    auto held = cache.message(index, RenderedLinesCache::seen(m), key,
                              [&m, &key] {
                                  return m.tool ? tool_call_lines(*m.tool, key.flag)
                                                : render_markdown(m.text, m.role, key.flag);
                              },
                              width);
    const std::size_t label = label_rows(cache, held.label, m, app, width, now);
    return {held.body, held.body_rows, held.body_has_lines, &held.label, after_lines,
            (after_lines ? 1 : 0) + label + held.body_rows};
}

void add_reply_in_progress(MessageList& list, const App& app, RenderedLinesCache& cache, int width) {
    if (!list.empty()) list.add_line(StyledLine());
    list.add_line(line("  ivra", fg(kAccentRed, Modifier::Bold)));
    const std::string frame(kSpinner[app.spinner_frame % kSpinner.size()]);
    std::string status;
    if (app.stopping) {
        status = "  " + frame + " Stopping...";
    } else if (app.active_tool) {
        status = "  " + frame + " ⚙ " + app.active_tool->name + "...";
    }
    if (app.revealed_text.empty() && app.pending_text.empty()) {
        if (status.empty()) status = "  " + frame + " Elvoraing...";
    } else if (!app.revealed_text.empty()) {
        const bool raw = app.raw_markdown;
        list.add_held(cache.get({RenderedLinesCache::Kind::Markdown, ChatRole::Ivra, raw, app.revealed_text, {}, {}},
                                [&] { return render_markdown(app.revealed_text, ChatRole::Ivra, raw); }, width));
    }
    if (!status.empty()) list.add_line(line(std::move(status), fg(kStatusBrown)));
}

void draw_messages(term::Buffer& buffer, const Rect& area, const App& app, RenderedLinesCache& cache, WallTime now,
                   std::optional<WallTime>& times_change_at) {
    buffer.clear(area);
    const int width = area.width;
    if (width <= 0) return;
    auto note_time = [&](std::optional<WallTime> at) {
        if (at && (!times_change_at || *at < *times_change_at)) times_change_at = at;
    };

    // Every message is counted once, from what its slot holds, and again
    // only when the list's storage, the width or a flag changed; messages
    // appended since are counted on their own.
    RenderedLinesCache::ListNote& list = cache.list_note();
    const std::size_t count = app.messages.size();
    const bool same_list = list.data == app.messages.data() && list.count <= count && list.width == width &&
                           list.raw == app.raw_markdown && list.details == app.show_tool_details &&
                           list.timestamps == app.show_timestamps && !list.narrow;
    if (!same_list) {
        list = RenderedLinesCache::ListNote{};
        list.width = width;
        list.raw = app.raw_markdown;
        list.details = app.show_tool_details;
        list.timestamps = app.show_timestamps;
    }
    list.ends.reserve(count);
    list.gaps.reserve(count);
    for (std::size_t i = list.count; i < count; ++i) {
        const Placed p = place_message(i, app.messages[i], app, cache, width, now, list.any);
        list.any = list.any || p.gap || p.label->rows > 0 || p.body_has_lines;
        list.ends.push_back((i > 0 ? list.ends[i - 1] : 0) + p.rows);
        list.gaps.push_back(p.gap);
        if (p.label->columns >= static_cast<std::size_t>(width)) {
            // Its time may change the rows wherever it is.
            list.narrow = true;
            note_time(p.label->changes_at);
        }
        if (app.messages[i].role != ChatRole::Info) ++list.conversation;
    }
    list.data = app.messages.data();
    list.count = count;
    const std::size_t message_rows = count > 0 ? list.ends.back() : 0;

    MessageList tail(width, list.any);
    if (app.streaming) add_reply_in_progress(tail, app, cache, width);
    tail.add_line(StyledLine());

    const std::size_t total = message_rows + tail.total_rows();
    const std::size_t height = static_cast<std::size_t>(std::max(0, area.height));
    const std::size_t max_scroll = total > height ? total - height : 0;
    const std::size_t offset = static_cast<std::size_t>(std::min<std::uint64_t>(app.scroll_offset, max_scroll));
    const std::size_t top = max_scroll - offset;
    const std::size_t end = top + height;

    // Only the messages on screen are read.
    const auto first = static_cast<std::size_t>(std::upper_bound(list.ends.begin(), list.ends.end(), top) -
                                                list.ends.begin());
    for (std::size_t i = first; i < count; ++i) {
        const std::size_t row = i > 0 ? list.ends[i - 1] : 0;
        if (row >= end) break;
        const ChatMessage& m = app.messages[i];
        const Placed p = place_message(i, m, app, cache, width, now, list.gaps[i]);
        const std::size_t label_top = row + (p.gap ? 1 : 0);
        const std::size_t label_rows = p.label->rows;
        if (label_rows > 0 && label_top < end && label_top + label_rows > top) {
            if (app.show_timestamps) note_time(relative_time_changes_at(m.timestamp, now));
            const auto rows = term::wrap_line(label_line(m, app, now), width);
            for (std::size_t r = 0; r < rows.size(); ++r)
                if (label_top + r >= top && label_top + r < end)
                    buffer.set_line(area.x, area.y + static_cast<int>(label_top + r - top), rows[r], width);
        }
        const std::size_t body_top = label_top + label_rows;
        for (std::size_t r = body_top < top ? top - body_top : 0; r < p.body_rows && body_top + r < end; ++r)
            p.body.draw(r, buffer, area.x, area.y + static_cast<int>(body_top + r - top), width);
    }
    if (message_rows < end) {
        const std::size_t skip = top > message_rows ? top - message_rows : 0;
        const int below = static_cast<int>(message_rows > top ? message_rows - top : 0);
        tail.draw(buffer, Rect{area.x, area.y + below, width, area.height - below}, skip);
    }

    if (total > height) {
        term::Scrollbar bar;
        bar.style = fg(kFrameGrey);
        bar.render(buffer, area, static_cast<int>(std::min<std::size_t>(max_scroll, INT32_MAX)),
                   static_cast<int>(std::min<std::size_t>(top, INT32_MAX)));
    }
}

Rgb separator_color(const App& app) {
    if (app.key_mode == KeyMode::ViNormal) return kModeOrange;
    return app.streaming ? kFrameGrey : kAccentRed;
}

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The input laid out for a frame this wide; none when the frame is too
// narrow for the box.
const term::InputLayout* lay_out_input_box(const App& app, int frame_width, term::InputLayout& layout) {
    if (frame_width < 4) return nullptr;
    layout.update(app.input, app.cursor, frame_width - kInputPromptWidth, kMaxInputRows);
    return &layout;
}

// Rows the input box needs: as many as the text takes (at most 8), or one
// when the frame is too narrow for the box.
int input_height(const term::InputLayout* laid) {
    if (laid == nullptr) return 1;
    return static_cast<int>(laid->row_count());
}

void draw_input(term::Frame& frame, const Rect& area, const App& app, const term::InputLayout* box) {
    if (box == nullptr || area.height <= 0) return;
    const term::InputLayout& laid = *box;
    const std::size_t h = static_cast<std::size_t>(area.height);
    const std::size_t first = laid.cursor_row() < h ? 0 : laid.cursor_row() - h + 1;
    const SpanStyle prompt_style = fg(separator_color(app));
    for (std::size_t r = first; (r < laid.row_count() || r <= laid.cursor_row()) && r < first + h; ++r) {
        const auto row = laid.row(r);
        std::vector<StyledSpan> spans;
        if (r == 0) {
            spans.push_back(span(app.key_mode == KeyMode::ViNormal ? " │ " : " ❯ ", prompt_style));
        } else {
            spans.push_back(span("   ", fg(kFrameGrey)));
        }
        spans.push_back(span(to_utf8(std::u32string_view(app.input).substr(row.begin, row.end - row.begin))));
        frame.buffer().set_line(area.x, area.y + static_cast<int>(r - first), StyledLine(std::move(spans)), area.width);
    }
    if (!app.streaming) {
        frame.set_cursor(area.x + kInputPromptWidth + static_cast<int>(laid.cursor_column()),
                         area.y + static_cast<int>(laid.cursor_row() - first));
    }
}

void draw_popup(term::Buffer& buffer, const Rect& messages, const Rect& separator, const App& app) {
    // An input longer than every command completes to nothing: a pasted
    // megabyte is not copied on every frame to find that out.
    constexpr std::size_t kLongestCommand = std::ranges::max(kSlashCommands, {}, &std::string_view::size).size();
    if (app.input.size() > kLongestCommand) return;
    const std::string input = to_utf8(app.input);
    const auto candidates = complete_slash_command(input);
    if (candidates.empty()) return;
    std::size_t longest = 0;
    for (std::string_view c : candidates) longest = std::max(longest, c.size());
    const int width = std::min(separator.width, static_cast<int>(longest + 4));
    // Over the messages only: a short frame shrinks the popup rather than
    // let it cover the separators and the input line.
    const int height = static_cast<int>(
        std::min({candidates.size(), kMaxPopupRows, static_cast<std::size_t>(std::max(0, messages.height))}));
    if (height <= 0) return;
    const int top = messages.bottom() - height;
    const Rect popup{separator.x + 1, top, width, height};
    buffer.clear(popup);
    SpanStyle background;
    background.bg = kPopupGrey;
    buffer.set_style(popup, background);
    for (int i = 0; i < height; ++i) {
        const bool selected = app.completion_index && *app.completion_index == static_cast<std::size_t>(i);
        SpanStyle style = SpanStyle::foreground(NamedColor::White, selected ? Modifiers(Modifier::Bold) : Modifiers());
        style.bg = selected ? kAccentRed : kPopupGrey;
        buffer.set_string(popup.x, popup.y + i, " " + std::string(candidates[static_cast<std::size_t>(i)]) + " ",
                          style, popup.width);
    }
}

std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0, chars = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == n) break;
        ++chars;
    }
    return std::string(text.substr(0, i));
}

// `conversation`: the messages that are not notices.
StyledLine footer_line(const App& app, int width, std::size_t conversation) {
    std::vector<StyledSpan> spans;
    if (app.stopping) {
        spans.push_back(span(" STOPPING", fg(kBannerYellow)));
    } else if (app.key_mode == KeyMode::Emacs) {
        spans.push_back(span(" emacs", fg(kToolViolet)));
    } else {
        spans.push_back(span(" " + std::string(key_mode_label(app.key_mode)), fg(kModeOrange)));
    }
    auto item = [&](std::string text) {
        spans.push_back(span(" "));
        spans.push_back(span(std::move(text), fg(kStatusBrown)));
    };
    if (app.context_label) item(" " + *app.context_label + " ");
    if (app.provider_name) item(" provider:" + *app.provider_name + " ");
    if (!app.model_name.empty()) item(" model:" + app.model_name + " ");
    if (app.thread_id) item(" thread:" + first_chars(*app.thread_id, kThreadIdShown) + " ");
    if (conversation > 0) item(" " + std::to_string(conversation) + " messages ");

    // Whole spans only: the first that would overflow goes, with all after it.
    int used = 0;
    std::size_t kept = 0;
    for (; kept < spans.size(); ++kept) {
        const int w = term::display_width(spans[kept].text);
        if (used + w > width) break;
        used += w;
    }
    spans.resize(kept);
    return StyledLine(std::move(spans));
}

}  // namespace

DrawnFrame draw_chat_with(const App& app, term::Frame& frame, RenderedLinesCache& cache, WallTime now) {
    DrawnFrame drawn;
    cache.keep_messages(app.messages.size());
    const Rect area = frame.area();
    if (area.height < kMinFrameRows) return drawn;
    term::Buffer& buffer = frame.buffer();

    // Laid out once: the box's height and its rows both come from it.
    const term::InputLayout* input_box = lay_out_input_box(app, area.width, cache.input_layout());
    const auto areas = term::split_vertical(
        area, {term::Constraint::min(1), term::Constraint::length(1), term::Constraint::length(input_height(input_box)),
               term::Constraint::length(1), term::Constraint::length(1)});
    const Rect& messages = areas[0];
    const Rect& upper = areas[1];
    const Rect& input = areas[2];
    const Rect& lower = areas[3];
    const Rect& footer = areas[4];

    if (!app.streaming && app.messages.empty()) {
        buffer.clear(messages);
        draw_welcome_banner(buffer, messages);
    } else {
        draw_messages(buffer, messages, app, cache, now, drawn.times_change_at);
    }
    cache.end_frame();

    const SpanStyle separator_style = fg(separator_color(app));
    const std::string rule = repeat("─", area.width);
    buffer.set_string(upper.x, upper.y, rule, separator_style, upper.height > 0 ? upper.width : 0);
    draw_input(frame, input, app, input_box);
    buffer.set_string(lower.x, lower.y, rule, separator_style, lower.height > 0 ? lower.width : 0);
    draw_popup(buffer, messages, upper, app);
    // Counted with the list's rows; nothing to count without messages.
    const std::size_t conversation = app.messages.empty() ? 0 : cache.list_note().conversation;
    if (footer.height > 0)
        buffer.set_line(footer.x, footer.y, footer_line(app, footer.width, conversation), footer.width);

    frame.set_cursor_shape(app.key_mode == KeyMode::ViNormal ? term::CursorShape::SteadyBlock
                                                             : term::CursorShape::BlinkingBar);
    return drawn;
}

DrawnFrame draw_chat(const App& app, term::Frame& frame) {
    thread_local RenderedLinesCache cache;
    return draw_chat_with(app, frame, cache, wall_clock_now());
}

}  // namespace elvora::tui
