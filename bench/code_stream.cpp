// CPU cost of a reply that streams in, drawn by the chat view frame after
// frame as the chat reveals it: a fenced code block of 1,000 lines (about
// 40 KB, Python, coloured by the highlighter) against prose of the same size
// (paragraphs of the same lines' length). Each frame reveals what the chat
// reveals in one 16 ms frame of a 40 KB reply spread over 10 s; the whole
// reveal is timed, in CPU time of this process, per frame and in all. Then
// the same for the last frames of a 60,000-line block and of as much prose,
// where each frame's cost shows how it grows with what is already there.
//
// Exit status: 0 when streaming code costs at most about twice what prose
// does, 1 when not, 2 on a setup error.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tui/chat/chat_view.hpp"
#include "tui/render/code_highlight.hpp"
#include "tui/render/markdown.hpp"

namespace {

constexpr int kWidth = 120;
constexpr int kHeight = 40;
constexpr double kMaxCodeToProse = 2.5;  // "about twice", with room for a busy machine

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Line `i` of a Python block, about 40 bytes, with strings, numbers,
// comments and a docstring now and then.
std::string code_line(int i) {
    switch (i % 8) {
        case 0: return "def step_" + std::to_string(i) + "(rows, limit=10):";
        case 1: return "    \"\"\"Rows past the limit, newest first.";
        case 2: return "    Skips the archived ones.\"\"\"";
        case 3: return "    kept = [r for r in rows if r.ok]  # " + std::to_string(i);
        case 4: return "    total = sum(r.size for r in kept) * 1.5";
        case 5: return "    name = f\"run-{limit}-\" + 'x' * 3";
        case 6: return "    return sorted(kept)[-limit:], total";
        default: return "";
    }
}

// Prose of the same line lengths: paragraphs of a few lines each.
std::string prose_line(int i) {
    if (i % 8 == 7) return "";
    static const char* const words[] = {"the", "flow", "run", "finished", "after", "three", "retries",
                                        "with", "status", "ok", "and", "then", "paused", "its", "schedule"};
    std::string line;
    for (int w = 0; line.size() < code_line(i).size(); ++w) {
        if (!line.empty()) line += ' ';
        line += words[(i * 7 + w * 3) % 15];
    }
    return line;
}

std::string code_reply(int lines) {
    std::string text = "Here is the module:\n\n```python\n";
    for (int i = 0; i < lines; ++i) text += code_line(i) + "\n";
    return text + "```\n";
}

std::string prose_reply(int lines) {
    std::string text = "Here is the summary:\n\n";
    for (int i = 0; i < lines; ++i) text += prose_line(i) + "\n";
    return text;
}

struct Figures {
    int frames = 0;
    double total_ms = 0;
    double median_ms = 0;
    double worst_ms = 0;
};

// Frames of the chat view while `reply` is revealed from `from` bytes on,
// `step` bytes a frame, for at most `max_frames` frames.
Figures stream(const std::string& reply, std::size_t from, std::size_t step, int max_frames) {
    elvora::tui::App app;
    const elvora::tui::WallTime now{1'800'000'000, 0};
    app.messages.push_back({"Write me the module.", std::nullopt, now, elvora::tui::ChatRole::User});
    app.streaming = true;
    elvora::tui::RenderedLinesCache cache;
    elvora::term::Buffer buffer({0, 0, kWidth, kHeight});
    std::vector<double> ms;
    for (std::size_t shown = from; shown <= reply.size() && static_cast<int>(ms.size()) < max_frames; shown += step) {
        app.revealed_text = reply.substr(0, shown);
        app.spinner_frame = static_cast<unsigned>(ms.size() % 10);
        buffer.reset();
        elvora::term::Frame frame(buffer);
        const double start = cpu_ms();
        elvora::tui::draw_chat_with(app, frame, cache, now);
        ms.push_back(cpu_ms() - start);
    }
    Figures f;
    f.frames = static_cast<int>(ms.size());
    for (double m : ms) f.total_ms += m;
    std::sort(ms.begin(), ms.end());
    f.median_ms = ms.empty() ? 0 : ms[ms.size() / 2];
    f.worst_ms = ms.empty() ? 0 : ms.back();
    return f;
}

void report(const char* name, const Figures& f) {
    std::printf("  %-28s %5d frames  total %9.1f ms  median %7.3f ms  worst %7.3f ms a frame\n", name, f.frames,
                f.total_ms, f.median_ms, f.worst_ms);
}

}  // namespace

int main() {
    if (elvora::tui::load_markdown_renderer()) {
        std::fprintf(stderr, "bench_code_stream: no Markdown renderer\n");
        return 2;
    }
    // The highlighter's data is loaded once per process; not part of a frame.
    (void)elvora::tui::render_markdown("```python\nx = 1\n```\n", elvora::tui::ChatRole::Ivra, false);

    bool ok = true;
    const std::string code = code_reply(1000), prose = prose_reply(1000);
    // 40 KB over 10 s at one frame every 16 ms: about 64 bytes a frame.
    const std::size_t step = std::max<std::size_t>(1, code.size() * 16 / 10'000);
    std::printf("bench_code_stream: chat view %dx%d; a reply revealed %zu bytes a frame\n", kWidth, kHeight, step);
    std::printf("1,000 lines: code %zu bytes, prose %zu bytes, the whole reveal\n", code.size(), prose.size());
    const std::uint64_t lines_before = elvora::tui::CodeHighlighter::lines_highlighted();
    const Figures code_figures = stream(code, 0, step, 1 << 20);
    const std::uint64_t highlighted = elvora::tui::CodeHighlighter::lines_highlighted() - lines_before;
    const Figures prose_figures = stream(prose, 0, step, 1 << 20);
    report("code", code_figures);
    report("prose", prose_figures);
    const double ratio = code_figures.total_ms / std::max(prose_figures.total_ms, 1e-9);
    std::printf("  code / prose: %.2f x; lines highlighted in all: %llu (the block has 1,000)\n", ratio,
                static_cast<unsigned long long>(highlighted));
    if (ratio > kMaxCodeToProse) {
        std::printf("FAIL: streaming code costs more than %.1f x what prose does\n", kMaxCodeToProse);
        ok = false;
    }

    const std::string big_code = code_reply(60'000), big_prose = prose_reply(60'000);
    std::printf("60,000 lines: code %zu bytes, prose %zu bytes, the last 30 frames of the reveal\n", big_code.size(),
                big_prose.size());
    // The first of the frames renders the whole text; the others what a frame adds.
    const Figures big_code_figures = stream(big_code, big_code.size() - 31 * step, step, 31);
    const Figures big_prose_figures = stream(big_prose, big_prose.size() - 31 * step, step, 31);
    report("code", big_code_figures);
    report("prose", big_prose_figures);
    std::printf("  code / prose, median frame: %.2f x\n",
                big_code_figures.median_ms / std::max(big_prose_figures.median_ms, 1e-9));
    return ok ? 0 : 1;
}
