// The streamed reply printer of `ivra run` (text output) over a long reply:
// the peak memory of the whole turn, printer included, above the process's
// baseline.
//
// The fake instance streams the reply as fast as it can, far faster than the
// printer shows it, so nearly the whole reply waits in the printer's backlog
// by the time the turn ends; the stop mark then prints the rest at once. This
// is the command's own sequence: start the printer, run the turn with the
// printer's two callbacks, stop the printer. Output goes to /dev/null through
// the command line's own console, one write per character or burst as on a
// terminal.
//
// Memory: peak RSS (VmHWM) with the kernel's high-water mark reset just
// before each turn (/proc/self/clear_refs), minus VmRSS at that moment. The
// same reply is also streamed with no printer (the event callback drops the
// text), which shows what the client itself needs; the difference is the
// printer's. The fake instance is another process; its memory is not counted.
//
// Exit status: 0 when the turns complete with the whole reply printed and the
// growth with the printer stays within --max-ratio times the reply; 1 when a
// check fails; 2 on a setup error.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "cli/common.hpp"
#include "cli/reply_printer.hpp"
#include "ivra_test_support.hpp"

namespace {

using elvora::testing::FakeInstance;
using elvora::testing::json;
using Clock = std::chrono::steady_clock;

constexpr double kMB = 1e6;

struct Options {
    double mb = 100;
    std::size_t delta_bytes = 4000;
    int rounds = 2;
    double max_ratio = 1.5;
};

[[noreturn]] void usage(const char* argv0, int code) {
    std::fprintf(code == 0 ? stdout : stderr,
                 "usage: %s [--mb N] [--delta-bytes N] [--rounds N] [--max-ratio X]\n"
                 "  --mb N           the reply, in MB of text (default 100)\n"
                 "  --delta-bytes N  text bytes per event (default 4000)\n"
                 "  --rounds N       turns with the printer, and as many without (default 2)\n"
                 "  --max-ratio X    the most the peak RSS growth with the printer may be, in\n"
                 "                   times the reply's size (default 1.5)\n",
                 argv0);
    std::exit(code);
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") usage(argv[0], 0);
        if (i + 1 >= argc) usage(argv[0], 2);
        std::string v = argv[++i];
        try {
            if (a == "--mb") o.mb = std::stod(v);
            else if (a == "--delta-bytes") o.delta_bytes = std::stoul(v);
            else if (a == "--rounds") o.rounds = std::stoi(v);
            else if (a == "--max-ratio") o.max_ratio = std::stod(v);
            else usage(argv[0], 2);
        } catch (const std::exception&) {
            usage(argv[0], 2);
        }
    }
    if (o.mb <= 0 || o.delta_bytes < 1 || o.rounds < 1 || o.max_ratio <= 0) usage(argv[0], 2);
    return o;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::stol(line.substr(n + 1));
    throw std::runtime_error(std::string("no ") + field + " in /proc/self/status");
}

// Resets the kernel's peak RSS of this process to its current RSS.
bool reset_peak_rss() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out) && status_kib("VmHWM") <= status_kib("VmRSS") + 64;
}

// The command line's console over /dev/null, counting what reaches standard output.
class NullConsole final : public elvora::cli::Console {
public:
    NullConsole() : fd_(open("/dev/null", O_WRONLY | O_CLOEXEC)), inner_(-1, fd_, fd_) {
        if (fd_ < 0) throw std::runtime_error("cannot open /dev/null");
    }
    ~NullConsole() override { close(fd_); }
    void write(elvora::cli::Stream stream, std::string_view text) override {
        if (stream == elvora::cli::Stream::Out) {
            out_bytes.fetch_add(text.size());
            out_writes.fetch_add(1);
        }
        inner_.write(stream, text);
    }
    void flush(elvora::cli::Stream stream) override { inner_.flush(stream); }
    elvora::cli::LineRead read_line() override { return {}; }
    bool stdin_is_terminal() override { return false; }

    std::atomic<std::size_t> out_bytes{0}, out_writes{0};

private:
    int fd_;
    elvora::cli::FdConsole inner_;
};

struct Run {
    bool completed = false;
    std::string failure;
    std::size_t printed = 0, writes = 0;
    double turn_s = 0, drain_s = 0;
    long before_kib = 0, peak_kib = 0;
    bool peak_reset = false;
    long growth_kib() const { return peak_kib - before_kib; }
};

Run turn(const elvora::ElvoraClient& client, std::size_t events, std::size_t delta_bytes, bool with_printer) {
    elvora::testing::ivra_stream({{"steps", json::array({{{"generate", {{"count", events}, {"size", delta_bytes}}}},
                                                         {{"event", "thread.done"}, {"data", json::object()}}})}});
    elvora::IvraChatRequest request;
    request.prompt = "write at length";
    NullConsole console;

    Run run;
    run.peak_reset = reset_peak_rss();
    run.before_kib = status_kib("VmRSS");
    const auto t0 = Clock::now();
    std::optional<elvora::cli::ReplyPrinter> printer;
    if (with_printer) {
        auto started = elvora::cli::start_reply_printer(console);
        if (!started) throw std::runtime_error("the printer did not start");
        printer.emplace(std::move(started.value()));
    }
    std::optional<std::string> thread_id;
    auto result = client.ivra_streaming(
        request, [&](const std::string& id) { elvora::cli::remember_thread_id(thread_id, id); },
        [&](elvora::IvraStreamEvent event) {
            return printer ? elvora::cli::forward_text_delta(printer->sender, event) : false;
        });
    const auto t1 = Clock::now();
    if (printer) elvora::cli::stop_reply_printer(*printer);
    const auto t2 = Clock::now();
    run.peak_kib = status_kib("VmHWM");

    run.turn_s = std::chrono::duration<double>(t1 - t0).count();
    run.drain_s = std::chrono::duration<double>(t2 - t1).count();
    run.printed = console.out_bytes.load();
    run.writes = console.out_writes.load();
    if (!result) run.failure = result.error().message();
    else if (result->stream_status != elvora::IvraStreamStatus::Completed) run.failure = "the turn did not complete";
    run.completed = run.failure.empty();
    return run;
}

int run(const Options& o) {
    const std::size_t events = static_cast<std::size_t>(o.mb * kMB / static_cast<double>(o.delta_bytes));
    const std::size_t reply_bytes = events * o.delta_bytes;
    if (events == 0) throw std::runtime_error("the reply holds no event: raise --mb");

    FakeInstance& fake = FakeInstance::shared();
    fake.reset();
    auto client = fake.client();

    std::printf("reply printer: a %.0f MB reply of %zu-byte text deltas from the fake instance, printed to /dev/null "
                "by ivra run's printer (text output)\n",
                reply_bytes / kMB, o.delta_bytes);
    std::printf("  %-12s %9s %9s %9s %9s %9s %8s %9s %9s\n", "run", "turn", "drain", "RSS KiB", "peak", "growth",
                "x reply", "printed", "writes");
    auto show = [&](const char* label, const Run& r) {
        std::printf("  %-12s %7.2f s %7.2f s %9ld %9ld %9ld %8.2f %7.0f MB %9zu  %s\n", label, r.turn_s, r.drain_s,
                    r.before_kib, r.peak_kib, r.growth_kib(), r.growth_kib() * 1024.0 / static_cast<double>(reply_bytes),
                    r.printed / kMB, r.writes, r.completed ? "" : r.failure.c_str());
    };

    // The connection, the token and the allocator's first arenas, with and without the printer.
    const std::size_t warm_events = std::max<std::size_t>(1, events / 20);
    show("warm-up", turn(*client, warm_events, o.delta_bytes, true));
    show("warm-up", turn(*client, warm_events, o.delta_bytes, false));

    bool ok = true, peak_reset = true;
    long worst_with = 0, worst_without = 0;
    for (int round = 1; round <= o.rounds; ++round) {
        Run without = turn(*client, events, o.delta_bytes, false);
        show(("no printer " + std::to_string(round)).c_str(), without);
        Run with = turn(*client, events, o.delta_bytes, true);
        show(("printer " + std::to_string(round)).c_str(), with);
        ok = ok && without.completed && with.completed && with.printed == reply_bytes;
        peak_reset = peak_reset && without.peak_reset && with.peak_reset;
        worst_with = std::max(worst_with, with.growth_kib());
        worst_without = std::max(worst_without, without.growth_kib());
    }

    const double ratio = worst_with * 1024.0 / static_cast<double>(reply_bytes);
    const bool within = peak_reset && ratio <= o.max_ratio;
    std::printf("\n");
    std::printf("  memory    peak RSS growth of the turn with the printer: %ld KiB, %.2f times the reply "
                "(without it: %ld KiB); bound %.2f times: %s\n",
                worst_with, ratio, worst_without, o.max_ratio, within ? "ok" : "FAILED");
    if (!peak_reset)
        std::printf("            the peak RSS could not be reset through /proc/self/clear_refs, so the peaks "
                    "cannot be measured\n");
    std::printf("  replies   every turn completed and printed the whole reply: %s\n", ok ? "ok" : "FAILED");
    return ok && within ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse_options(argc, argv);
    try {
        return run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_reply_printer: %s\n", e.what());
        return 2;
    }
}
