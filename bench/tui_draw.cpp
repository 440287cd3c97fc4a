// Drawing cost of the terminal layer on a 120x40 screen:
//   - fill: a full frame of styled text (several spans a row, some wide
//     characters) drawn into the cell grid;
//   - diff: the escape output of a frame against the one before, for a whole
//     new screen, a screen scrolled by one row (every row changes) and a frame
//     where only the input line changed;
//   - frame: Terminal::draw end to end (fill, diff, one write to a terminal
//     that discards it) for a scrolled screen and an input-line change;
//   - wrap: word wrap of 1,000 message lines to the width, counting their
//     rows without building them, and drawing only the rows that show;
//   - view: the chat view drawing a 1,000-message chat scrolled to the
//     middle, through Terminal::draw: the first frame (every message body
//     rendered), a frame scrolled by one row, a frame where only the input
//     line changed, and a frame of a reply that is still streaming;
//   - large: a key echoed (one character typed, one frame) with a 5 MB
//     one-paragraph reply in view, and with a 3,000-level nested list in
//     view; the first frame of each, the resident memory that frame left
//     behind (freed heap the allocator kept included) against the reply's
//     size, and what the chat view's cache holds;
//   - input: a key echoed with 1 MB and 5 MB of words pasted on one input
//     line, typed at its end and at its start; the frame of the paste itself;
//   - chat: a key echoed and a scroll by one row with 60,000 messages, and the
//     first frame that counts them all;
//   - idle: the chat loop left alone for an hour of its clock (a turn every
//     16 ms) with timestamps on and 60,000 messages made 7 s apart: the frames
//     drawn and the CPU time of all the turns against the hour.
// Each case runs many times; the median and 99th percentile per run (one run
// is one frame for the view cases) are reported, with the bytes one run
// writes where that applies.
//
// Exit status: 0 when it ran, 2 on a setup error.

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sample_chat.hpp"
#include "tui/terminal/buffer.hpp"
#include "tui/chat/chat_loop.hpp"
#include "tui/chat/chat_view.hpp"
#include "tui/chat/code_points.hpp"
#include "tui/terminal/screen_diff.hpp"
#include "tui/terminal/terminal.hpp"
#include "tui/terminal/wrap.hpp"

namespace {

using namespace elvora::term;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 120;
constexpr int kHeight = 40;

class DiscardingTerminalIo final : public TerminalIo {
public:
    std::size_t bytes = 0;
    std::error_code enable_raw_mode() override { return {}; }
    std::error_code disable_raw_mode() override { return {}; }
    std::error_code write(std::string_view b) override {
        bytes += b.size();
        return {};
    }
    std::error_code flush() override { return {}; }
    std::error_code size(TerminalSize& out) override {
        out = {kWidth, kHeight};
        return {};
    }
    std::error_code wait_input(std::chrono::milliseconds, std::string&, bool&) override { return {}; }
};

SpanStyle rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b, Modifiers m = {}) {
    return SpanStyle::foreground(Rgb{r, g, b}, m);
}

// A chat-like line: a label, prose with a wide character and inline code;
// neighbouring lines differ all along, as scrolled text does.
StyledLine sample_line(int n) {
    static const char* const prose[] = {
        " the flow run finished with status \xe2\x9c\x93 succeeded after ",
        " three retries were needed before the deployment became healthy: ",
        " workspace quotas are checked first, then the runtime image with ",
        " no records matched the filter, so nothing was changed by ",
        " the schedule fires every fifteen minutes from now on through ",
    };
    const std::string id = std::to_string(n);
    const std::string pad(static_cast<std::size_t>(n % 4), ' ');
    return StyledLine(std::vector<StyledSpan>{
        {"  " + pad, {}},
        {"ivra " + id, rgb(232, 67, 67, Modifier::Bold)},
        {prose[n % 5], {}},
        {"`", rgb(100, 100, 100)},
        {"run_flow --id " + id, rgb(255, 140, 80)},
        {"`", rgb(100, 100, 100)},
        {" \xe4\xbd\xa0\xe5\xa5\xbd and more words to fill the row up to its end", rgb(200, 200, 200, Modifier::Italic)},
    });
}

void fill(Buffer& buf, int first_line) {
    for (int y = 0; y < kHeight - 1; ++y) buf.set_line(0, y, sample_line(first_line + y), kWidth);
    buf.set_string(0, kHeight - 1, " \xe2\x9d\xaf tell me about flow " + std::to_string(first_line), rgb(232, 67, 67), kWidth);
}

struct Figures {
    double median_us = 0, p99_us = 0;
};

Figures time_runs(int runs, const std::function<void(int)>& body) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        body(i);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

void report(const char* name, const Figures& f, const std::string& extra = "") {
    std::printf("  %-34s median %8.1f us   p99 %8.1f us   %s\n", name, f.median_us, f.p99_us, extra.c_str());
}

// Resident memory of this process in bytes; with `trim`, after handing
// freed heap back, so that what earlier cases dropped does not count.
std::size_t resident_bytes(bool trim) {
    if (trim) malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

// About `bytes` of prose in one paragraph: words, some emphasis and code.
std::string one_paragraph(std::size_t bytes) {
    static const char* const words[] = {"the",  "flow",    "run",   "**finished**", "after", "`retry`",
                                        "with", "status", "ok",    "and",          "then",  "*paused*",
                                        "its",  "deployment", "für", "über",       "schedule", "again"};
    std::string text;
    text.reserve(bytes + 16);
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        text += words[(i * 7 + i / 3) % (sizeof words / sizeof *words)];
        text += ' ';
    }
    return text;
}

// A bullet list nested `levels` deep, one item a level.
std::string nested_list(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- item " + std::to_string(i) + "\n";
    return text;
}

// A chat of one prompt and `reply`, the end of the reply in view; a key
// typed into the input line is one frame.
void key_echo_case(Terminal& term, const char* name, const std::string& reply) {
    elvora::tui::App app;
    const elvora::tui::WallTime now{1'800'000'000, 0};
    app.messages.push_back({"Tell me everything.", std::nullopt, now, elvora::tui::ChatRole::User});
    app.messages.push_back({reply, std::nullopt, now, elvora::tui::ChatRole::Ivra});
    elvora::tui::RenderedLinesCache cache;
    auto frame = [&] { (void)term.draw([&](Frame& f) { (void)elvora::tui::draw_chat_with(app, f, cache, now); }); };
    const std::size_t before = resident_bytes(true);
    const auto cold = time_runs(1, [&](int) { frame(); });
    const std::size_t after = resident_bytes(false);  // as the chat keeps it
    const double grown = static_cast<double>(after - std::min(before, after));
    char extra[160];
    std::snprintf(extra, sizeof extra, "resident +%.1f MB, %.1f x the reply; cache holds %.1f MB", grown / 1e6,
                  grown / static_cast<double>(reply.size()), static_cast<double>(cache.held_bytes()) / 1e6);
    report((std::string(name) + ": first frame").c_str(), cold, extra);
    const auto typed = time_runs(100, [&](int i) {
        app.input.push_back(static_cast<char32_t>('a' + i % 26));
        if (app.input.size() > 60) app.input.clear();
        app.cursor = app.input.size();
        frame();
    });
    report((std::string(name) + ": key echo").c_str(), typed);
}

// `bytes` of words pasted on one input line, then keys typed at its end and
// at its start, one frame each.
void long_input_case(Terminal& term, const char* name, std::size_t bytes) {
    elvora::tui::App app;
    app.input = elvora::tui::to_code_points(one_paragraph(bytes));
    app.cursor = app.input.size();
    elvora::tui::RenderedLinesCache cache;
    const elvora::tui::WallTime now{1'800'000'000, 0};
    auto frame = [&] { (void)term.draw([&](Frame& f) { (void)elvora::tui::draw_chat_with(app, f, cache, now); }); };
    report((std::string(name) + ": the paste's frame").c_str(), time_runs(1, [&](int) { frame(); }));
    auto type = [&](int i) {
        app.input.insert(app.cursor, 1, static_cast<char32_t>('a' + i % 26));
        ++app.cursor;
        frame();
    };
    report((std::string(name) + ": key echo at the end").c_str(), time_runs(200, type));
    app.cursor = 0;
    frame();
    report((std::string(name) + ": key echo at the start").c_str(), time_runs(200, type));
}

// 60,000 messages: the first frame, then keys and scrolling.
void long_chat_case(Terminal& term) {
    elvora::tui::App app = elvora::bench::sample_app(60'000, kWidth);
    elvora::tui::RenderedLinesCache cache;
    const elvora::tui::WallTime now{1'800'000'000, 0};
    auto frame = [&] { (void)term.draw([&](Frame& f) { (void)elvora::tui::draw_chat_with(app, f, cache, now); }); };
    report("chat: 60,000 messages, first frame", time_runs(1, [&](int) { frame(); }),
           std::to_string(app.messages.size()) + " entries");
    const std::uint64_t middle = app.scroll_offset;
    report("chat: 60,000 messages, key echo", time_runs(500, [&](int i) {
               app.input.push_back(static_cast<char32_t>('a' + i % 26));
               if (app.input.size() > 60) app.input.clear();
               app.cursor = app.input.size();
               frame();
           }));
    report("chat: 60,000 messages, scrolled a row", time_runs(500, [&](int i) {
               app.scroll_offset = middle + static_cast<std::uint64_t>(i % 2);
               frame();
           }));
    app.scroll_offset = 0;
    app.show_timestamps = true;
    frame();
    report("chat: 60,000 messages, key, times on", time_runs(500, [&](int i) {
               app.input.push_back(static_cast<char32_t>('a' + i % 26));
               if (app.input.size() > 60) app.input.clear();
               app.cursor = app.input.size();
               frame();
           }));
}

class BenchServices final : public elvora::tui::ChatServices {
public:
    elvora::tui::WallTime wall_now() const override { return wall; }
    elvora::tui::MonoTime monotonic_now() const override { return mono; }
    void save_history_entry(std::string_view) override {}
    std::optional<std::string> copy_to_clipboard(std::string_view) override { return std::nullopt; }
    void ring_bell() override {}
    elvora::tui::WallTime wall{};
    elvora::tui::MonoTime mono{};
};

class NoWorkers final : public elvora::tui::WorkerLauncher {
public:
    void start_provider_info(std::optional<std::string>) override {}
    void start_conversation_loader(std::string, std::uint64_t) override {}
    void start_stream(elvora::IvraChatRequest, std::uint64_t) override {}
    void start_stop(std::string) override {}
};

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The chat loop idle for an hour of its clock with timestamps on: each turn
// moves both clocks on by the poll's 16 ms, as a terminal with no input would.
void idle_case(Terminal& term, TerminalIo& io) {
    BenchServices services;
    NoWorkers workers;
    elvora::tui::ChatShared shared;
    auto [sender, receiver] = elvora::tui::WorkerChannel::open();
    elvora::tui::RenderedLinesCache cache;
    int frames = 0;
    elvora::tui::ChatLoop loop(
        elvora::tui::ChatLoopParts{term, io, services, workers, shared, receiver,
                                   [&](const elvora::tui::App& a, Frame& f) {
                                       ++frames;
                                       return elvora::tui::draw_chat_with(a, f, cache, services.wall);
                                   },
                                   {}, [] {}, [](int) {}},
        {});
    loop.start();
    const std::int64_t last = 1'800'000'000;
    elvora::tui::App& app = loop.app();
    for (auto& m : elvora::bench::sample_chat(60'000))
        app.messages.push_back({m.text, std::nullopt, {}, m.role});
    for (std::size_t i = 0; i < app.messages.size(); ++i)
        app.messages[i].timestamp = {last - static_cast<std::int64_t>(app.messages.size() - 1 - i) * 7, 0};
    app.show_timestamps = true;
    services.wall = {last + 10, 0};
    bool finished = false;
    (void)loop.turn(finished);  // the first frame lays out every message
    const int first = frames;
    constexpr auto kTurn = std::chrono::milliseconds(16);
    constexpr int kTurns = 3600 * 1000 / 16;
    const double cpu0 = thread_cpu_seconds();
    for (int i = 0; i < kTurns; ++i) {
        services.mono += kTurn;
        services.wall.nanos += 16'000'000;
        if (services.wall.nanos >= 1'000'000'000) {
            services.wall.nanos -= 1'000'000'000;
            ++services.wall.seconds;
        }
        (void)loop.turn(finished);
    }
    const double cpu = thread_cpu_seconds() - cpu0;
    char line[200];
    std::snprintf(line, sizeof line, "  %-34s %d frames, %.2f s of CPU over the hour: %.3f %% of a core\n",
                  "idle: an hour, 60,000 messages", frames - first, cpu, cpu / 3600 * 100);
    std::fputs(line, stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // With an argument, only the later groups named in it run: "input", "chat", "idle".
    const std::string only = argc > 1 ? argv[1] : "";
    const auto wanted = [&](const char* group) { return only.empty() || only.find(group) != std::string::npos; };
    const int runs = 2000;
    const Rect area{0, 0, kWidth, kHeight};
    std::printf("bench_tui_draw: %dx%d screen, %d runs a case\n", kWidth, kHeight, runs);

    DiscardingTerminalIo io;
    Terminal term(io, ColorOutput::Enabled);
    if (term.init()) {
        std::fprintf(stderr, "bench_tui_draw: terminal set-up failed\n");
        return 2;
    }
    if (!only.empty()) {
        if (wanted("input")) {
            long_input_case(term, "input: 1 MB", 1'000'000);
            long_input_case(term, "input: 5 MB", 5'000'000);
        }
        if (wanted("chat")) long_chat_case(term);
        if (wanted("idle")) idle_case(term, io);
        return 0;
    }

    Buffer buf(area);
    report("fill: full frame into the grid", time_runs(runs, [&](int i) {
               buf.reset();
               fill(buf, i);
           }));

    Buffer blank(area), frame_a(area), frame_b(area), typed(area);
    fill(frame_a, 0);
    fill(frame_b, 1);  // every row moved up by one
    fill(typed, 0);
    typed.set_string(0, kHeight - 1, " \xe2\x9d\xaf tell me about flow 0!", rgb(232, 67, 67), kWidth);

    std::string out;
    std::size_t bytes = 0;
    auto diff_case = [&](const char* name, const Buffer& before, const Buffer& after) {
        const auto f = time_runs(runs, [&](int) {
            out.clear();
            append_diff(before, after, ColorOutput::Enabled, out);
            bytes = out.size();
        });
        report(name, f, std::to_string(bytes) + " bytes");
    };
    diff_case("diff: whole new screen", blank, frame_a);
    diff_case("diff: scrolled by one row", frame_a, frame_b);
    diff_case("diff: only the input line", frame_a, typed);

    std::size_t before = 0;
    const auto scrolled = time_runs(runs, [&](int i) {
        before = io.bytes;
        (void)term.draw([&](Frame& f) { fill(f.buffer(), i); });
    });
    report("frame: scrolled by one row", scrolled, std::to_string(io.bytes - before) + " bytes written");
    const auto input_only = time_runs(runs, [&](int i) {
        before = io.bytes;
        (void)term.draw([&](Frame& f) {
            fill(f.buffer(), 0);
            f.buffer().set_string(30, kHeight - 1, std::to_string(i % 10), {}, 1);
            f.set_cursor(31, kHeight - 1);
        });
    });
    report("frame: only the input line", input_only, std::to_string(io.bytes - before) + " bytes written");

    std::vector<StyledLine> messages;
    for (int i = 0; i < 1000; ++i) messages.push_back(sample_line(i));
    std::size_t rows = 0;
    const auto built = time_runs(200, [&](int) { rows = wrap_lines(messages, kWidth - 1).size(); });
    report("wrap: 1,000 lines, rows built", built, std::to_string(rows) + " rows");
    const auto counted = time_runs(200, [&](int) { rows = wrapped_row_count(messages, kWidth - 1); });
    report("wrap: 1,000 lines, rows counted", counted, std::to_string(rows) + " rows");
    Buffer view(area);
    const auto visible = time_runs(200, [&](int) {
        view.reset();
        draw_wrapped(view, {0, 0, kWidth - 1, kHeight - 5}, messages, rows - static_cast<std::size_t>(kHeight - 5));
    });
    report("wrap: 1,000 lines, last rows drawn", visible, "counted all, built the visible");

    // The chat view itself, 1,000 messages scrolled to the middle, each
    // frame end to end through Terminal::draw.
    elvora::tui::App app = elvora::bench::sample_app(1000, kWidth);
    elvora::tui::RenderedLinesCache cache;
    const elvora::tui::WallTime now{1'800'000'000, 0};
    const std::uint64_t middle = app.scroll_offset;
    auto view_frame = [&](const elvora::tui::App& a) {
        before = io.bytes;
        (void)term.draw([&](Frame& f) { (void)elvora::tui::draw_chat_with(a, f, cache, now); });
    };
    const auto cold = time_runs(1, [&](int) { view_frame(app); });
    report("view: first frame, every body rendered", cold, std::to_string(io.bytes - before) + " bytes written");
    const auto view_scrolled = time_runs(runs, [&](int i) {
        app.scroll_offset = middle + static_cast<std::uint64_t>(i % 2);
        view_frame(app);
    });
    report("view: scrolled by one row", view_scrolled, std::to_string(io.bytes - before) + " bytes written");
    app.scroll_offset = middle;
    const auto view_typed = time_runs(runs, [&](int i) {
        app.input.push_back(static_cast<char32_t>('a' + i % 26));
        if (app.input.size() > 60) app.input.clear();
        app.cursor = app.input.size();
        view_frame(app);
    });
    report("view: only the input line", view_typed, std::to_string(io.bytes - before) + " bytes written");
    app.input.clear();
    app.cursor = 0;
    app.streaming = true;
    app.scroll_offset = 0;
    const std::string reply = elvora::bench::prose(1) + "\n\n" + elvora::bench::table(1);
    const auto view_streaming = time_runs(runs, [&](int i) {
        app.revealed_text = reply.substr(0, static_cast<std::size_t>(i * 3) % reply.size());
        app.spinner_frame = static_cast<unsigned>(i % 10);
        view_frame(app);
    });
    report("view: streaming reply grows 3 chars", view_streaming, std::to_string(io.bytes - before) + " bytes written");

    key_echo_case(term, "large: 5 MB paragraph", one_paragraph(5'000'000));
    key_echo_case(term, "large: 3,000-level list", nested_list(3000));

    long_input_case(term, "input: 1 MB", 1'000'000);
    long_input_case(term, "input: 5 MB", 5'000'000);
    long_chat_case(term);
    idle_case(term, io);
    return 0;
}
