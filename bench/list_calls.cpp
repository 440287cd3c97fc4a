// 1,000 list calls on one client, against the fake instance, beside the curl
// command-line tool making the same requests over one kept-alive connection.
//
// Shows that the client opens one connection and makes one token exchange for
// its whole life, and gives the time per call of both, with their ratio.
// The connection and exchange counts come from the fake instance's own
// counters (/_control/stats). curl runs the request recorded from the client,
// every header included, from a config file that lists the URL once per call;
// its time per call is the difference between a run with the timed calls and
// a run without them, so process start and connection setup drop out. Each
// round times both; the medians of the rounds are reported.
//
// Exit status: 0 when every check holds, 1 when one fails, 2 on a setup error.

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_instance.hpp"

extern char** environ;

namespace {

using elvora::testing::FakeInstance;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Options {
    int calls = 1000;
    int warmup = 20;
    int rounds = 5;
    std::string curl = "curl";
    std::string cpu = "auto";
};

[[noreturn]] void usage(const char* argv0, int code) {
    std::fprintf(code == 0 ? stdout : stderr,
                 "usage: %s [--calls N] [--warmup N] [--rounds N] [--curl PATH] [--cpu N|auto|none]\n"
                 "  --calls N    timed list calls per round (default 1000)\n"
                 "  --warmup N   untimed calls before the first round (default 20)\n"
                 "  --rounds N   rounds of client and curl timing; the median is reported (default 5)\n"
                 "  --curl PATH  the curl command-line tool (default: curl from PATH)\n"
                 "  --cpu N      the one CPU that the fake instance, the client and curl share;\n"
                 "               auto (default): the highest this process may use; none: no pinning\n",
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
            if (a == "--calls") o.calls = std::stoi(v);
            else if (a == "--warmup") o.warmup = std::stoi(v);
            else if (a == "--rounds") o.rounds = std::stoi(v);
            else if (a == "--curl") o.curl = v;
            else if (a == "--cpu") o.cpu = v;
            else usage(argv[0], 2);
        } catch (const std::exception&) {
            usage(argv[0], 2);
        }
    }
    if (o.calls < 1 || o.warmup < 1 || o.rounds < 1) usage(argv[0], 2);
    return o;
}

// Pins this process, and so every process it starts, to one CPU. The fake
// instance answers one request at a time, so a call is a ping-pong between two
// processes; on one CPU neither waits for another CPU to wake, and the timings
// measure work instead of scheduling. Returns the CPU, or -1 when not pinned.
int pin_to_one_cpu(const std::string& choice) {
    if (choice == "none") return -1;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) throw std::runtime_error("sched_getaffinity failed");
    int cpu = -1;
    if (choice == "auto") {
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &allowed)) cpu = i;  // the highest: CPU 0 tends to take the most interrupts
    } else {
        try {
            cpu = std::stoi(choice);
        } catch (const std::exception&) {
            throw std::runtime_error("--cpu takes a CPU number, auto or none");
        }
        if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed))
            throw std::runtime_error("CPU " + choice + " is not one this process may use");
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) throw std::runtime_error("sched_setaffinity failed");
    return cpu;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

long long counter(const json& stats, const char* name) { return stats.at(name).get<long long>(); }

// A header set in a form that ignores order and name case.
std::vector<std::pair<std::string, std::string>> header_set(const json& request) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& pair : request.at("headers")) {
        std::string name = pair[0];
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        out.emplace_back(name, pair[1].get<std::string>());
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool same_request(const json& a, const json& b) {
    return a.at("method") == b.at("method") && a.at("path") == b.at("path") && header_set(a) == header_set(b);
}

// The last recorded list request (the request log holds only API calls).
json last_list_request(FakeInstance& fake) {
    json all = fake.requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        std::string path = (*it).at("path");
        if ((*it).at("method") == "GET" && path.rfind("/api/v1/runtimes", 0) == 0) return *it;
    }
    throw std::runtime_error("no list request was recorded");
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A curl config that repeats the recorded request `count` times; curl runs its
// URLs one after another and keeps the connection alive between them.
std::string write_curl_config(const std::string& dir, const std::string& base_url, const json& request, int count) {
    std::ostringstream cfg;
    cfg << "silent\nshow-error\nfail\nfail-early\n";
    for (const auto& pair : request.at("headers")) {
        std::string name = pair[0];
        std::string value = pair[1];
        if (strcasecmp(name.c_str(), "Host") == 0) continue;  // curl sends the same one
        if (strcasecmp(name.c_str(), "Accept-Encoding") == 0) {
            cfg << "compressed\n";  // the same list, from the same libcurl, and decoding of it
            continue;
        }
        cfg << "header = " << quoted(name + ": " + value) << "\n";
    }
    std::string url = base_url + request.at("path").get<std::string>();
    for (int i = 0; i < count; ++i) cfg << "url = " << quoted(url) << "\noutput = \"/dev/null\"\n";
    std::string path = dir + "/curl-" + std::to_string(count) + ".cfg";
    std::ofstream out(path);
    out << cfg.str();
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
    return path;
}

// Runs curl with the config; returns its wall-clock time in seconds.
double run_curl(const std::string& curl, const std::string& config, const std::string& dir) {
    std::string err_path = dir + "/curl.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // -q first: no ~/.curlrc, so only the config below shapes the requests.
    std::vector<std::string> args = {curl, "-q", "--config", config};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    auto start = Clock::now();
    int rc = posix_spawnp(&pid, curl.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + curl + ": " + std::strerror(rc));
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed");
    double elapsed = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(err_path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        throw std::runtime_error("curl failed (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                                 "): " + text);
    }
    return elapsed;
}

struct CurlRun {
    double seconds = 0;
    long long connections = 0;
    long long requests = 0;
};

CurlRun timed_curl_run(FakeInstance& fake, const Options& o, const std::string& config, const std::string& dir) {
    fake.clear_requests();
    json before = fake.stats();
    CurlRun run;
    run.seconds = run_curl(o.curl, config, dir);
    json after = fake.stats();
    run.connections = counter(after, "connections") - counter(before, "connections");
    run.requests = counter(after, "requests") - counter(before, "requests");
    return run;
}

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/bench_list_calls.XXXXXX";
        if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        path_ = templ;
    }
    ~TempDir() {
        for (const auto& f : files_) unlink(f.c_str());
        rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }
    void own(const std::string& file) { files_.push_back(file); }

private:
    std::string path_;
    std::vector<std::string> files_;
};

int run(const Options& o) {
    int cpu = pin_to_one_cpu(o.cpu);
    FakeInstance fake;  // its own server process, with the sample data
    fake.reset();
    TempDir tmp;

    json start = fake.stats();
    auto client = fake.client();
    const elvora::RuntimeFilters filters;
    size_t per_reply = 0;
    auto call = [&] {
        auto listed = client->list_workspaces(filters);
        if (!listed) throw std::runtime_error("list_workspaces failed: " + listed.error().message());
        per_reply = listed->size();
    };

    for (int i = 0; i < o.warmup; ++i) call();
    json template_request = last_list_request(fake);
    fake.clear_requests();

    // Prepared once: a warm-up run, then the same run with the timed calls added;
    // their difference is the time of the timed calls alone, with curl's start,
    // connection setup and first requests taken out.
    std::string short_cfg = write_curl_config(tmp.path(), fake.url(), template_request, o.warmup);
    std::string long_cfg = write_curl_config(tmp.path(), fake.url(), template_request, o.warmup + o.calls);
    tmp.own(short_cfg);
    tmp.own(long_cfg);
    tmp.own(tmp.path() + "/curl.err");

    std::vector<double> client_us, curl_us;
    long long client_connections = 0;        // opened while the client was calling
    long long first_connections = -1, first_tokens = -1;  // after warm-up and the first timed calls
    bool curl_one_connection = true;
    bool curl_all_requests = true;
    json before_calls = start;
    for (int round = 0; round < o.rounds; ++round) {
        // Each timed run starts with an empty request log, so that both meet the same server.
        fake.clear_requests();
        if (round > 0) before_calls = fake.stats();  // the first round counts from before the client was made
        auto t0 = Clock::now();
        for (int i = 0; i < o.calls; ++i) call();
        client_us.push_back(seconds_since(t0) * 1e6 / o.calls);
        json after_calls = fake.stats();
        client_connections += counter(after_calls, "connections") - counter(before_calls, "connections");
        if (round == 0) {
            first_connections = client_connections;
            first_tokens = counter(after_calls, "token_requests") - counter(start, "token_requests");
        }

        CurlRun shorter = timed_curl_run(fake, o, short_cfg, tmp.path());
        CurlRun longer = timed_curl_run(fake, o, long_cfg, tmp.path());
        curl_us.push_back((longer.seconds - shorter.seconds) * 1e6 / o.calls);
        curl_one_connection = curl_one_connection && shorter.connections == 1 && longer.connections == 1;
        curl_all_requests = curl_all_requests && shorter.requests == o.warmup && longer.requests == o.warmup + o.calls;
    }
    // curl makes no token exchange, so every one counted is the client's.
    json end = fake.stats();
    long long token_exchanges = counter(end, "token_requests") - counter(start, "token_requests");

    // The curl request must be the client's own: method, path and query, every header.
    json log = fake.requests();
    json curl_request = log.empty() ? json() : log.back();
    bool same = !curl_request.is_null() && same_request(template_request, curl_request);

    double client_med = median(client_us);
    double curl_med = median(curl_us);
    long long first_calls = o.warmup + o.calls;
    long long total_calls = o.warmup + 1LL * o.calls * o.rounds;
    bool client_ok = first_connections == 1 && first_tokens == 1 && client_connections == 1 && token_exchanges == 1;
    bool curl_ok = curl_one_connection && curl_all_requests && same;

    auto mark = [](bool ok) { return ok ? "ok" : "FAILED"; };
    auto spread = [](const std::vector<double>& v) {
        char text[64];
        std::snprintf(text, sizeof text, "rounds %.1f-%.1f", *std::min_element(v.begin(), v.end()),
                      *std::max_element(v.begin(), v.end()));
        return std::string(text);
    };
    std::printf("list calls: one client, %d timed list_workspaces calls a round, beside curl making the same requests\n",
                o.calls);
    std::printf("  request  GET %s, %zu records a reply, fake instance on loopback\n",
                template_request.at("path").get<std::string>().c_str(), per_reply);
    if (cpu >= 0)
        std::printf("  cpu      %d, shared by the fake instance, the client and curl (--cpu none: unpinned)\n", cpu);
    else
        std::printf("  cpu      unpinned\n");
    std::printf("  client   %7.1f us/call  %s\n", client_med, spread(client_us).c_str());
    std::printf("  curl     %7.1f us/call  %s; one curl process, one kept-alive connection\n", curl_med,
                spread(curl_us).c_str());
    std::printf("  ratio    %7.2f          client / curl, medians of %d rounds\n", client_med / curl_med, o.rounds);
    std::printf("  client   %lld connection, %lld token exchange in its first %lld calls; %lld and %lld in all %lld: %s\n",
                first_connections, first_tokens, first_calls, client_connections, token_exchanges, total_calls,
                mark(client_ok));
    std::printf("  curl     one connection a run: %s; every request answered: %s; the client's own request: %s\n",
                mark(curl_one_connection), mark(curl_all_requests), mark(same));
    if (!same) {
        std::fprintf(stderr, "client request: %s\ncurl request:   %s\n", template_request.dump().c_str(),
                     curl_request.dump().c_str());
    }
    return client_ok && curl_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse_options(argc, argv);
    try {
        return run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_list_calls: %s\n", e.what());
        return 2;
    }
}
