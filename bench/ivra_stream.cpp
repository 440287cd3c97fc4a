// A long assistant reply streamed from the fake instance through
// ElvoraClient::ivra_streaming: the client's memory stays flat however long the
// reply is, how long an event takes from the server's write to the event
// callback, and how fast the text arrives.
//
// The fake instance generates the reply: N text deltas of S bytes, each written
// and flushed on its own, then the terminal event. Each delta's text starts
// with the server's CLOCK_MONOTONIC reading taken just before it wrote the
// event (the generate step's "stamp" option), so the event callback, which
// sees only the text, reads the send time out of the very event it was handed
// and subtracts it from steady_clock::now() (CLOCK_MONOTONIC too, on Linux).
// Nothing sits between the parser and the callback to do the bookkeeping, and
// the timestamp travels the whole client path: socket, HTTP library, event
// parser, JSON decoding of the event data, callback.
//
// Memory: peak RSS (VmHWM) of this process per reply, with the kernel's
// high-water mark reset before each one (/proc/self/clear_refs), and VmRSS
// sampled every few milliseconds by a second thread as a cross-check. The
// latency buffer is allocated and touched before any measurement, so it is
// part of every baseline and not of any growth. The fake instance is another
// process; its memory is not counted.
//
// Latency two ways:
//   - under load: every event of the full-speed replies; when the client
//     keeps up the socket buffer stays near empty and this is the path's own
//     delay, when it does not the figure shows the backlog;
//   - paced: short deltas a millisecond apart, like a chat reply, where each
//     event meets an idle client.
//
// Throughput: text bytes delivered over the wall time of the whole turn (the
// prompt post and the stream), and over the CPU time of the calling thread
// (the client does all its work there), which gives what the client could take
// from a faster server; the fake instance is a Python process and may well be
// the slower end.
//
// Exit status: 0 when every check holds, 1 when one fails, 2 on a setup error.

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ivra_test_support.hpp"

namespace {

using elvora::testing::FakeInstance;
using elvora::testing::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kStampDigits = 20;  // the fake instance's stamp width
constexpr double kMB = 1e6;

struct Options {
    double big_mb = 100;
    double small_mb = 10;
    std::size_t delta_bytes = 4000;
    int rounds = 3;
    std::size_t paced_events = 1000;
    std::size_t paced_delta_bytes = 64;
    double paced_ms = 1;
    long max_growth_kib = 1024;
};

[[noreturn]] void usage(const char* argv0, int code) {
    std::fprintf(code == 0 ? stdout : stderr,
                 "usage: %s [--mb N] [--small-mb N] [--delta-bytes N] [--rounds N]\n"
                 "          [--paced-events N] [--paced-delta-bytes N] [--paced-ms X] [--max-growth-kib N]\n"
                 "  --mb N                 the long reply, in MB of text (default 100)\n"
                 "  --small-mb N           the reply it is compared with (default 10)\n"
                 "  --delta-bytes N        text bytes per event of both (default 4000, at least 20)\n"
                 "  --rounds N             rounds of both replies (default 3)\n"
                 "  --paced-events N       events of the paced reply (default 1000; 0: none)\n"
                 "  --paced-delta-bytes N  text bytes per paced event (default 64, at least 20)\n"
                 "  --paced-ms X           pause between paced events (default 1)\n"
                 "  --max-growth-kib N     the most the peak RSS of the long reply may exceed the\n"
                 "                         short one's, in KiB (default 1024)\n",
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
            if (a == "--mb") o.big_mb = std::stod(v);
            else if (a == "--small-mb") o.small_mb = std::stod(v);
            else if (a == "--delta-bytes") o.delta_bytes = std::stoul(v);
            else if (a == "--rounds") o.rounds = std::stoi(v);
            else if (a == "--paced-events") o.paced_events = std::stoul(v);
            else if (a == "--paced-delta-bytes") o.paced_delta_bytes = std::stoul(v);
            else if (a == "--paced-ms") o.paced_ms = std::stod(v);
            else if (a == "--max-growth-kib") o.max_growth_kib = std::stol(v);
            else usage(argv[0], 2);
        } catch (const std::exception&) {
            usage(argv[0], 2);
        }
    }
    if (o.big_mb <= 0 || o.small_mb <= 0 || o.small_mb >= o.big_mb || o.delta_bytes < kStampDigits ||
        o.rounds < 1 || o.paced_delta_bytes < kStampDigits || o.paced_ms < 0 || o.max_growth_kib < 0)
        usage(argv[0], 2);
    return o;
}

// -- memory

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

// Samples VmRSS on its own thread until stopped, so the callback path stays untouched.
class RssSampler {
public:
    RssSampler() : thread_([this] { loop(); }) {}
    ~RssSampler() { stop(); }
    void begin() {
        max_kib_.store(status_kib("VmRSS"));
        running_.store(true);
    }
    long end() {
        running_.store(false);
        return max_kib_.load();
    }
    void stop() {
        quit_.store(true);
        if (thread_.joinable()) thread_.join();
    }

private:
    void loop() {
        while (!quit_.load()) {
            if (running_.load()) {
                long now = status_kib("VmRSS");
                long seen = max_kib_.load();
                while (now > seen && !max_kib_.compare_exchange_weak(seen, now)) {
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    std::atomic<bool> quit_{false}, running_{false};
    std::atomic<long> max_kib_{0};
    std::thread thread_;
};

// -- statistics

struct Latency {
    double median_us = 0, p99_us = 0, worst_us = 0;
};

// Sorts the samples in place.
Latency summarise(std::vector<std::int64_t>& ns, std::size_t count) {
    Latency l;
    if (count == 0) return l;
    auto b = ns.begin(), e = ns.begin() + static_cast<std::ptrdiff_t>(count);
    std::sort(b, e);
    auto at = [&](double q) { return ns[std::min(count - 1, static_cast<std::size_t>(q * (count - 1) + 0.5))] / 1e3; };
    l.median_us = count % 2 ? ns[count / 2] / 1e3 : (ns[count / 2 - 1] + ns[count / 2]) / 2e3;
    l.p99_us = at(0.99);
    l.worst_us = ns[count - 1] / 1e3;
    return l;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::int64_t mono_ns(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// -- one streamed turn

struct Reply {
    std::size_t events = 0;
    std::size_t delta_bytes = 0;
    double pause_s = 0;
};

struct Run {
    std::size_t events = 0;      // text deltas the callback saw
    std::size_t text_bytes = 0;  // their text
    std::size_t bad = 0;         // events that were not a well-formed stamped delta, or out of order
    bool completed = false;
    std::string failure;
    double wall_s = 0;  // the whole turn
    double cpu_s = 0;   // the calling thread's
    long rss_before_kib = 0, peak_kib = 0, sampled_max_kib = 0, rss_after_kib = 0;
    bool peak_reset = false;
    Latency latency;
};

class Bench {
public:
    explicit Bench(std::size_t max_events) : latency_ns_(max_events, 0) {}  // touched now, before any baseline

    Run stream(const Reply& reply) {
        json generate = {{"count", reply.events}, {"size", reply.delta_bytes}, {"stamp", true}};
        if (reply.pause_s > 0) generate["pause"] = reply.pause_s;
        elvora::testing::ivra_stream(
            {{"steps", json::array({{{"generate", generate}}, {{"event", "thread.done"}, {"data", json::object()}}})}});
        if (reply.events > latency_ns_.size()) throw std::runtime_error("latency buffer too small");

        Run run;
        std::int64_t last_stamp = 0;
        const auto on_event = [&](elvora::IvraStreamEvent event) {
            const std::int64_t seen = mono_ns(Clock::now());
            auto* delta = std::get_if<elvora::IvraStreamEvent::TextDelta>(&event.value);
            std::int64_t sent = 0;
            if (!delta || delta->text.size() != reply.delta_bytes ||
                std::from_chars(delta->text.data(), delta->text.data() + kStampDigits, sent).ptr !=
                    delta->text.data() + kStampDigits ||
                sent < last_stamp || sent > seen || run.events >= reply.events) {
                ++run.bad;
                return false;
            }
            last_stamp = sent;
            latency_ns_[run.events++] = seen - sent;
            run.text_bytes += delta->text.size();
            return false;
        };
        elvora::IvraChatRequest request;
        request.prompt = "write at length";

        run.peak_reset = reset_peak_rss();
        run.rss_before_kib = status_kib("VmRSS");
        sampler_.begin();
        const double cpu0 = thread_cpu_seconds();
        const auto t0 = Clock::now();
        auto turn = client_->ivra_streaming(request, {}, on_event);
        run.wall_s = std::chrono::duration<double>(Clock::now() - t0).count();
        run.cpu_s = thread_cpu_seconds() - cpu0;
        run.sampled_max_kib = sampler_.end();
        run.peak_kib = status_kib("VmHWM");
        run.rss_after_kib = status_kib("VmRSS");

        if (!turn) run.failure = turn.error().message();
        else if (turn->stream_status != elvora::IvraStreamStatus::Completed)
            run.failure = std::string("the turn ended ") + std::string(elvora::to_text(turn->stream_status)) +
                          (turn->stream_error ? ": " + *turn->stream_error : "");
        run.completed = run.failure.empty();
        run.latency = summarise(latency_ns_, run.events);
        return run;
    }

    void stop_sampler() { sampler_.stop(); }

private:
    std::vector<std::int64_t> latency_ns_;
    std::unique_ptr<elvora::ElvoraClient> client_ = FakeInstance::shared().client();
    RssSampler sampler_;
};

bool run_ok(const Run& r, const Reply& reply) {
    return r.completed && r.bad == 0 && r.events == reply.events && r.text_bytes == reply.events * reply.delta_bytes;
}

std::string size_text(std::size_t bytes) {
    char text[32];
    if (bytes >= 1000000) std::snprintf(text, sizeof text, "%.0f MB", bytes / kMB);
    else std::snprintf(text, sizeof text, "%.0f kB", bytes / 1e3);
    return text;
}

void print_run(const char* label, const Run& r, const Reply& reply) {
    std::printf("  %-9s %7s %7zu %8.2f s %7.1f MB/s %7.2f s %8.0f MB/s  %7ld %7ld %+7ld  %8.0f %8.0f %8.0f  %s\n", label,
                size_text(reply.events * reply.delta_bytes).c_str(), r.events, r.wall_s, r.text_bytes / kMB / r.wall_s,
                r.cpu_s, r.text_bytes / kMB / std::max(r.cpu_s, 1e-9), r.rss_before_kib, r.peak_kib,
                r.peak_kib - r.rss_before_kib, r.latency.median_us, r.latency.p99_us, r.latency.worst_us,
                run_ok(r, reply) ? "ok" : "FAILED");
    if (!r.failure.empty()) std::printf("            %s\n", r.failure.c_str());
    if (r.bad) std::printf("            %zu events were not a stamped %zu-byte delta in order\n", r.bad, reply.delta_bytes);
}

int run(const Options& o) {
    const Reply big{static_cast<std::size_t>(o.big_mb * kMB / o.delta_bytes), o.delta_bytes, 0};
    const Reply small{static_cast<std::size_t>(o.small_mb * kMB / o.delta_bytes), o.delta_bytes, 0};
    const Reply warm{std::max<std::size_t>(1, small.events / 10), o.delta_bytes, 0};
    const Reply paced{o.paced_events, o.paced_delta_bytes, o.paced_ms / 1e3};
    if (small.events == 0) throw std::runtime_error("the short reply holds no event: raise --small-mb");

    FakeInstance& fake = FakeInstance::shared();  // its own server process
    fake.reset();
    Bench bench(std::max(big.events, paced.events));

    std::printf("ivra stream: replies of %zu-byte text deltas from the fake instance through ivra_streaming, "
                "each event flushed on its own; %u cores\n",
                o.delta_bytes, std::thread::hardware_concurrency());
    std::printf("  %-9s %7s %7s %10s %12s %9s %13s  %7s %7s %7s  %8s %8s %8s\n", "run", "text", "events", "wall",
                "wall rate", "cpu", "cpu rate", "RSS KiB", "peak", "growth", "median", "p99", "worst");
    std::printf("  %-9s %7s %7s %10s %12s %9s %13s  %7s %7s %7s  %26s\n", "", "", "", "", "", "", "", "before",
                "VmHWM", "", "latency, us");

    bool ok = true;
    bool peak_reset = true;
    print_run("warm-up", bench.stream(warm), warm);  // the connection, the token, the allocator's first arenas

    std::vector<long> growth;  // the long reply's peak over the short one's, per round
    long sampled_growth = 0;
    std::vector<double> wall_rate, cpu_rate, medians, p99s;
    double worst = 0;
    for (int round = 1; round <= o.rounds; ++round) {
        Run s = bench.stream(small);
        print_run(("short " + std::to_string(round)).c_str(), s, small);
        Run b = bench.stream(big);
        print_run(("long " + std::to_string(round)).c_str(), b, big);
        ok = ok && run_ok(s, small) && run_ok(b, big);
        peak_reset = peak_reset && s.peak_reset && b.peak_reset;
        growth.push_back(b.peak_kib - s.peak_kib);
        sampled_growth = std::max(sampled_growth, b.sampled_max_kib - s.sampled_max_kib);
        wall_rate.push_back(b.text_bytes / kMB / b.wall_s);
        cpu_rate.push_back(b.text_bytes / kMB / b.cpu_s);
        medians.push_back(b.latency.median_us);
        p99s.push_back(b.latency.p99_us);
        worst = std::max(worst, b.latency.worst_us);
    }
    Run p;
    if (paced.events) {
        p = bench.stream(paced);
        print_run("paced", p, paced);
        ok = ok && run_ok(p, paced);
    }
    bench.stop_sampler();

    const long max_growth = *std::max_element(growth.begin(), growth.end());
    const bool flat = peak_reset && max_growth <= o.max_growth_kib && sampled_growth <= o.max_growth_kib;
    std::printf("\n");
    std::printf("  memory    peak RSS of a %s reply minus that of a %s one: %+ld KiB at most over %d round(s) "
                "(VmRSS sampled every 2 ms: %+ld KiB); bound %ld KiB: %s\n",
                size_text(big.events * big.delta_bytes).c_str(), size_text(small.events * small.delta_bytes).c_str(),
                max_growth, o.rounds, sampled_growth, o.max_growth_kib, flat ? "ok" : "FAILED");
    if (!peak_reset)
        std::printf("            the peak RSS could not be reset through /proc/self/clear_refs, so the peaks "
                    "cannot be compared\n");
    std::printf("  latency   server write to event callback, %s reply: median %.0f us, p99 %.0f us (medians of %d "
                "round(s)), worst %.0f us\n",
                size_text(big.events * big.delta_bytes).c_str(), median(medians), median(p99s), o.rounds, worst);
    if (paced.events)
        std::printf("            paced, %zu events of %zu bytes %.3g ms apart: median %.0f us, p99 %.0f us, worst "
                    "%.0f us\n",
                    paced.events, paced.delta_bytes, o.paced_ms, p.latency.median_us, p.latency.p99_us,
                    p.latency.worst_us);
    std::printf("  rate      %.0f MB/s of text over the whole turn, %.0f MB per CPU second of the calling thread "
                "(medians of %d round(s))\n",
                median(wall_rate), median(cpu_rate), o.rounds);
    std::printf("  streams   every turn completed with every delta, in order: %s\n", ok ? "ok" : "FAILED");
    return ok && flat ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse_options(argc, argv);
    try {
        return run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_ivra_stream: %s\n", e.what());
        return 2;
    }
}
