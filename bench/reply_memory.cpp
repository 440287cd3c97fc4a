// Peak memory of the client reading the largest replies the size cap lets
// through, in the shapes that cost the most per byte: many small numbers, many
// empty arrays, deep small arrays, an object with a million members, and the
// shortest workspace records; each as a whole list reply (list_workspaces), as
// a flow run's free-form `error` (get_flow_run), as a conversation's
// free-form `messages` (get_conversation), as the whole answer to a stop
// request (stop_thread) and beside the thread identifier in the answer to a
// chat's prompt (ivra, which then follows a short reply stream).
//
// Then the peak of printing (the pretty JSON of `-o json` and of every tool
// result) a flow run read with such an `error`, in the shapes whose printed
// text is still a few times their own: many empty objects, many empty arrays,
// many small numbers and an object with a million members. (Deeply nested
// arrays print a line for every bracket, indented by its depth, so their text
// alone is a hundred times the value's: no printer can do better.) The
// printing process first reads the run, hands the memory that reading freed
// back (malloc_trim) and takes its baseline with the run in hand.
//
// Each shape is measured in a fresh process (this program, run again with
// --measure), so no memory another shape freed is at hand: it makes its
// client, makes one warm-up call (token exchange, connection), notes its
// resident set, resets the kernel's peak mark (/proc/self/clear_refs) and makes
// the measured call. The figure is the peak resident set above that baseline,
// and its ratio to the body size.
//
// Exit status: 0 when every shape stays within 10 times its body size,
// 1 when one does not, 2 on a setup error.

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "core/pretty_json.hpp"
#include "fake_instance.hpp"

namespace {

using elvora::testing::FakeInstance;
using nlohmann::json;

constexpr double kAllowedRatio = 10.0;
constexpr std::size_t kCap = elvora::http::kMaxBodyBytes;

const std::string kFlowRunHead =
    R"({"name":"n","flow":"f","build_uuid":"b","runtime_uuid":"r","status":"failed","created_at":"c","error":)";

// An array of as many `item`s as fit in `room` bytes.
std::string repeated(std::size_t room, std::string_view item) {
    std::size_t n = (room - 1) / (item.size() + 1);
    std::string s = "[";
    s.reserve(n * (item.size() + 1) + 1);
    for (std::size_t i = 0; i < n; ++i) {
        s += item;
        s += i + 1 < n ? ',' : ']';
    }
    return s;
}

// Fills `room` bytes at most with one JSON value of the shape.
std::string numbers(std::size_t room) { return repeated(room, "0"); }
std::string empty_arrays(std::size_t room) { return repeated(room, "[]"); }
std::string empty_objects(std::size_t room) { return repeated(room, "{}"); }

// Groups of arrays nested 64 deep: nearly every byte opens or closes an array.
std::string deep_arrays(std::size_t room) {
    constexpr std::size_t depth = 64;
    std::string group = std::string(depth, '[') + std::string(depth, ']');
    std::size_t n = (room - 1) / (group.size() + 1);
    std::string s = "[";
    s.reserve(n * (group.size() + 1) + 1);
    for (std::size_t i = 0; i < n; ++i) {
        s += group;
        s += i + 1 < n ? ',' : ']';
    }
    return s;
}

// A million members with short distinct keys; far below the cap, as the
// member count, not the size, is what costs.
std::string million_members(std::size_t room) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr std::size_t letters = sizeof alphabet - 1;
    std::string s = "{";
    for (std::size_t i = 0; i < 1'000'000; ++i) {
        std::string key;
        std::size_t k = i;
        do {
            key += alphabet[k % letters];
            k /= letters;
        } while (k > 0);
        std::string member = "\"" + key + "\":0";
        if (s.size() + member.size() + 2 > room) break;
        if (i > 0) s += ',';
        s += member;
    }
    return s + "}";
}

// The shortest records a workspace list can hold: the array form, every
// string empty, the optional ones null.
std::string minimal_records(std::size_t room) {
    return repeated(room, R"(["","","","workspace","","",null,"","",null])");
}

struct Shape {
    const char* name;
    std::string (*make)(std::size_t room);
};

const Shape kShapes[] = {
    {"many small numbers", numbers},
    {"many empty arrays", empty_arrays},
    {"deep small arrays", deep_arrays},
    {"a million members", million_members},
    {"minimal records", minimal_records},
};

const Shape kPrintedShapes[] = {
    {"many empty objects", empty_objects},
    {"many empty arrays", empty_arrays},
    {"many small numbers", numbers},
    {"a million members", million_members},
};

enum class Path { ListWorkspaces, FlowRunError, ConversationMessages, StopThread, ChatAnswer, PrintFlowRun };
constexpr Path kPaths[] = {Path::ListWorkspaces, Path::FlowRunError, Path::ConversationMessages, Path::StopThread,
                           Path::ChatAnswer};

const char* path_name(Path path) {
    switch (path) {
        case Path::ListWorkspaces: return "list_workspaces";
        case Path::FlowRunError: return "get_flow_run";
        case Path::ConversationMessages: return "get_conversation";
        case Path::StopThread: return "stop_thread";
        case Path::ChatAnswer: return "ivra";
        case Path::PrintFlowRun: return "print flow run";
    }
    return "";
}

const std::string kConversationHead = R"({"id":"t","updated_at":"u","messages":)";
// A thread of the fake instance's startup data, so the reply stream that
// follows the answer is its default one: a single closing event.
const std::string kChatThread = "3f9d2a6e-0c1b-4d8e-9a57-6b1e2c3d4f50";
const std::string kChatAnswerHead = R"({"thread_id":")" + kChatThread + R"(","extra":)";

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::stol(line.substr(n + 1));
    throw std::runtime_error(std::string("no ") + field + " in /proc/self/status");
}

void reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    if (!out.flush()) throw std::runtime_error("cannot reset the peak resident set (/proc/self/clear_refs)");
}

struct Measured {
    long baseline_kib = 0;
    long above_kib = 0;
    std::string outcome;
};

// In the measuring process: the warm-up call, then the measured one.
Measured measure(const std::string& url, Path path) {
    json account = elvora::testing::test_account();
    elvora::Config config;
    config.service_account_id = account.at("service_account_id").get<std::string>();
    config.service_account_key = elvora::SecretString(account.at("service_account_key").get<std::string>());
    config.instance_api_url = url;
    account = json();
    auto created = elvora::ElvoraClient::create(std::move(config), {});
    if (!created) throw std::runtime_error(created.error().message());
    auto client = std::move(created.value());
    auto call = [&]() -> std::string {
        if (path == Path::ListWorkspaces) {
            auto r = client->list_workspaces({});
            return r ? "ok, " + std::to_string(r->size()) + " records" : "error: " + r.error().message();
        }
        if (path == Path::FlowRunError) {
            auto r = client->get_flow_run("r", "n");
            return r ? std::string(r->error ? "ok, error kept" : "ok, no error") : "error: " + r.error().message();
        }
        if (path == Path::ConversationMessages) {
            auto r = client->get_conversation("t");
            return r ? "ok, " + std::to_string(r->messages ? r->messages->size() : 0) + " messages"
                     : "error: " + r.error().message();
        }
        if (path == Path::StopThread) {
            auto r = client->stop_thread("t");
            return r ? "ok, " + std::to_string(r->text().size()) + " bytes kept" : "error: " + r.error().message();
        }
        elvora::IvraChatRequest request;
        request.prompt = "p";
        auto r = client->ivra(request);
        return r ? "ok, thread " + r->thread_id.substr(0, 8) : "error: " + r.error().message();
    };
    if (path == Path::PrintFlowRun) {
        auto run = client->get_flow_run("r", "n");
        if (!run) throw std::runtime_error("reading the run failed: " + run.error().message());
        malloc_trim(0);
        Measured m;
        m.baseline_kib = status_kib("VmRSS");
        reset_peak();
        auto start = std::chrono::steady_clock::now();
        std::size_t printed = elvora::pretty_json(run.value()).size();
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        m.above_kib = status_kib("VmHWM") - m.baseline_kib;
        m.outcome = "ok, " + std::to_string(printed) + " bytes printed in " + std::to_string(took.count()) + " ms";
        return m;
    }
    std::string warm = call();
    if (warm.rfind("ok", 0) != 0) throw std::runtime_error("the warm-up call failed: " + warm);
    Measured m;
    m.baseline_kib = status_kib("VmRSS");
    reset_peak();
    m.outcome = call();
    m.above_kib = status_kib("VmHWM") - m.baseline_kib;
    return m;
}

Measured run_in_child(const FakeInstance& fake, Path path) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    std::string self = "/proc/self/exe";
    std::vector<std::string> args = {self, "--measure", path_name(path), fake.url()};
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the measuring process failed: " + (text.empty() ? "no report" : text));
    Measured m;
    std::size_t a = text.find(' '), b = text.find(' ', a + 1);
    m.baseline_kib = std::stol(text.substr(0, a));
    m.above_kib = std::stol(text.substr(a + 1, b - a - 1));
    m.outcome = text.substr(b + 1);
    return m;
}

// Scripts the reply, measures one row in a fresh process and prints it.
bool measure_row(FakeInstance& fake, Path path, const char* shape, std::string body, const std::string& api_path,
                 const json& warm_up) {
    std::size_t body_size = body.size();
    fake.control("DELETE", "script");
    if (!warm_up.is_null()) fake.script(warm_up);
    json measured = {{"path", api_path}, {"body", std::move(body)}};
    if (warm_up.contains("method")) measured["method"] = warm_up["method"];
    fake.script(measured);
    body = std::string();

    Measured m = run_in_child(fake, path);
    double ratio = static_cast<double>(m.above_kib) * 1024.0 / static_cast<double>(body_size);
    bool ok = ratio <= kAllowedRatio;
    std::string outcome = m.outcome.size() > 60 ? m.outcome.substr(0, 57) + "..." : m.outcome;
    std::printf("  %-16s %-18s %8.2f MiB %8.1f MiB %6.1fx  %s%s\n", path_name(path), shape,
                static_cast<double>(body_size) / (1024.0 * 1024.0), static_cast<double>(m.above_kib) / 1024.0, ratio,
                ok ? "" : "OVER ", outcome.c_str());
    std::fflush(stdout);
    return ok;
}

int run() {
    FakeInstance fake;
    fake.reset();
    std::printf("reply memory: peak resident set above the baseline while the client reads one reply\n");
    std::printf("  body cap %zu bytes; allowed: %.0f times the body size\n\n", kCap, kAllowedRatio);
    std::printf("  %-16s %-18s %10s %12s %7s  %s\n", "call", "shape", "body", "peak above", "ratio", "outcome");
    bool all_ok = true;
    for (Path path : kPaths) {
        for (const Shape& shape : kShapes) {
            std::string body;
            std::string api_path;
            json warm_up;
            if (path == Path::ListWorkspaces) {
                body = shape.make(kCap);
                api_path = "/api/v1/runtimes";
                warm_up = {{"path", api_path}, {"json", json::array()}};
            } else if (path == Path::FlowRunError) {
                body = kFlowRunHead + shape.make(kCap - kFlowRunHead.size() - 1) + "}";
                api_path = "/api/v1/flow-runs/n";
                warm_up = {{"path", api_path}, {"body", kFlowRunHead + "null}"}};
            } else if (path == Path::ConversationMessages) {
                body = kConversationHead + shape.make(kCap - kConversationHead.size() - 1) + "}";
                api_path = "/api/v1/ivra/threads/t";
                warm_up = {{"path", api_path}, {"body", kConversationHead + "[]}"}};
            } else if (path == Path::StopThread) {
                body = shape.make(kCap);
                api_path = "/api/v1/ivra/threads/t/stop";
                warm_up = {{"path", api_path}, {"body", R"({"status":"stopped"})"}};
            } else {
                body = kChatAnswerHead + shape.make(kCap - kChatAnswerHead.size() - 1) + "}";
                api_path = "/api/v1/ivra/threads";
                warm_up = {{"method", "POST"}, {"path", api_path}, {"body", kChatAnswerHead + "null}"}};
            }
            all_ok = measure_row(fake, path, shape.name, std::move(body), api_path, warm_up) && all_ok;
        }
    }
    std::printf("\n  printing: peak resident set above the baseline while a flow run read with the\n"
                "  shape as its `error` is printed; the ratio is to the body of the reply\n\n");
    for (const Shape& shape : kPrintedShapes) {
        std::string body = kFlowRunHead + shape.make(kCap - kFlowRunHead.size() - 1) + "}";
        all_ok = measure_row(fake, Path::PrintFlowRun, shape.name, std::move(body), "/api/v1/flow-runs/n", json()) &&
                 all_ok;
    }
    fake.control("DELETE", "script");
    std::printf("\n  every shape within %.0f times its body size: %s\n", kAllowedRatio, all_ok ? "ok" : "FAILED");
    return all_ok ? 0 : 1;
}

}  // namespace

// The measuring process: prints "<baseline KiB> <above KiB> <outcome>".
int measure_main(const std::string& path, const std::string& url) {
    try {
        Path which = Path::ListWorkspaces;
        for (Path p : kPaths)
            if (path == path_name(p)) which = p;
        if (path == path_name(Path::PrintFlowRun)) which = Path::PrintFlowRun;
        Measured m = measure(url, which);
        std::printf("%ld %ld %s", m.baseline_kib, m.above_kib, m.outcome.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::printf("%s", e.what());
        return 2;
    }
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--measure") return measure_main(argv[2], argv[3]);
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_reply_memory: %s\n", e.what());
        return 2;
    }
}
