#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/body_gate.hpp"
#include "mcp/line_stream.hpp"
#include "mcp/runtime.hpp"
#include "mcp/stdio_transport.hpp"
#include "mcp/write_backlog.hpp"
#include "heap_peak.hpp"
#include "mcp_test_support.hpp"

namespace elvora::mcp {
namespace {

// A pipe whose ends close with the test.
struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    // A socket pair instead, as clients that spawn servers over one use.
    struct Socket {};
    explicit Pipe(Socket) { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~Pipe() {
        close_write();
        close_read();
    }
    void write(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            auto n = ::write(fds[1], text.data() + done, text.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<std::size_t>(n);
        }
    }
    void close_write() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
    void close_read() {
        if (fds[0] >= 0) ::close(fds[0]);
        fds[0] = -1;
    }
    std::string read_all() {
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }
    int fds[2] = {-1, -1};
};

TEST(LineReader, SplitsLinesAndSkipsOverlongOnes) {
    Pipe pipe;
    std::thread writer([&] {
        pipe.write("first\r\n\nsecond\n");
        pipe.write(std::string(100, 'x') + "\n");      // over the limit, in one piece
        pipe.write(std::string(70, 'y'));                // over the limit, across writes
        pipe.write(std::string(70, 'y') + "\nthird\n");
        pipe.write(std::string(64, 'z') + "\n");
        // At the limit, with CR LF ends: the line end does not count, wherever the reads cut it.
        pipe.write(std::string(64, 'c') + "\r");
        pipe.write("\n" + std::string(64, 'd') + "\r\n");
        pipe.write(std::string(65, 'e') + "\r\n");
        pipe.write("last without newline");
        pipe.close_write();
    });
    LineReader reader(pipe.fds[0], 64);
    using S = LineReader::Status;
    std::vector<std::pair<S, std::string>> got;
    std::string line;
    for (S status; (status = reader.next(line)) != S::End;) got.emplace_back(status, status == S::Line ? line : "");
    writer.join();
    EXPECT_EQ(got, (std::vector<std::pair<S, std::string>>{{S::Line, "first"},
                                                             {S::Line, ""},
                                                             {S::Line, "second"},
                                                             {S::Oversize, ""},
                                                             {S::Oversize, ""},
                                                             {S::Line, "third"},
                                                             {S::Line, std::string(64, 'z')},
                                                             {S::Line, std::string(64, 'c')},
                                                             {S::Line, std::string(64, 'd')},
                                                             {S::Oversize, ""},
                                                             {S::Line, "last without newline"}}));
}

TEST(LineReader, StopWakesABlockedRead) {
    Pipe pipe;
    LineReader reader(pipe.fds[0]);
    auto result = std::async(std::launch::async, [&] {
        std::string line;
        return reader.next(line);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reader.stop();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), LineReader::Status::Stopped);
}

TEST(LineWriter, WritesWholeLinesFromManyThreads) {
    Pipe pipe;
    auto reading = std::async(std::launch::async, [&] { return pipe.read_all(); });
    {
        LineWriter writer(pipe.fds[1]);
        std::vector<std::thread> threads;
        for (char c : std::string("abcd")) {
            threads.emplace_back([&writer, c] {
                for (int i = 0; i < 50; ++i) writer.write(std::string(10000, c));
            });
        }
        for (auto& t : threads) t.join();
        writer.close();
        EXPECT_FALSE(writer.write("dropped"));
    }
    pipe.close_write();
    std::string out = reading.get();
    std::size_t lines = 0;
    for (std::size_t start = 0; start < out.size(); ++lines) {
        std::size_t end = out.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string line = out.substr(start, end - start);
        ASSERT_EQ(line, std::string(10000, line[0]));
        start = end + 1;
    }
    EXPECT_EQ(lines, 200u);
}

// The transport over pipes, with the test catalogue.
class StdioTest : public ::testing::Test {
protected:
    std::future<BasicResult<void, ServeError>> serve(std::shared_ptr<const McpServer> server) {
        return std::async(std::launch::async, [this, server] {
            return serve_stdio(runtime, server, StdioStreams{input.fds[0], output.fds[1]});
        });
    }
    std::shared_ptr<const McpServer> server = McpServer::create(testing::idle_client(), testing::test_catalogue());
    Runtime runtime{Runtime::Options{2, 8}};
    Pipe input;
    Pipe output;
};

TEST_F(StdioTest, InputEndingBeforeInitializeIsAHandshakeFailure) {
    auto served = serve(server);
    input.write(R"({"jsonrpc":"2.0","id":1,"method":"server/discover"})" "\n");
    input.close_write();
    ASSERT_EQ(served.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto result = served.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "input ended before the initialize request");
    output.close_write();
    EXPECT_EQ(output.read_all(),
              R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"session not initialized"}})" "\n");
}

TEST_F(StdioTest, ServesASessionAndEndsWithTheInputDroppingCallsStillRunning) {
    auto served = serve(server);
    input.write(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})" "\n"
                R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
                R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"sleep","arguments":{"ms":20000}}})" "\n"
                "not json\n"
                R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n");
    input.write(std::string(MAX_LINE_BYTES + 10, ' ') + "\n");
    input.close_write();
    // The run does not wait for the slow call (20 s) to end.
    ASSERT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(served.get().ok());
    output.close_write();
    std::string out = output.read_all();
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(out.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 4u) << out;
    EXPECT_EQ(lines[0].rfind(R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18")", 0), 0u);
    EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
    EXPECT_EQ(lines[2], R"({"jsonrpc":"2.0","id":2,"result":{}})");
    EXPECT_EQ(lines[3],
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: message over 4 MiB"}})");
}

// As many held calls as may be outstanding never delay one more, and the end
// of input ends the run while they are still held.
TEST(StdioHeldCalls, OneMoreCallAnswersAtOnceAndTheEndOfInputDoesNotWait) {
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        int held = 0;
        bool released = false;
    };
    auto hold = std::make_shared<Hold>();
    auto tools = testing::test_catalogue();
    tools.push_back(testing::make_tool("held", [hold](const nlohmann::json*) -> std::variant<BlockingJob, ToolError> {
        return BlockingJob([hold](ElvoraClient&) -> ToolOutcome {
            std::unique_lock lock(hold->mutex);
            ++hold->held;
            hold->changed.notify_all();
            hold->changed.wait(lock, [&] { return hold->released; });
            return std::string("late");
        });
    }));
    auto server = McpServer::create(testing::idle_client(), std::move(tools));
    Pipe input;
    Pipe output;
    auto run = std::make_unique<Runtime>();
    auto served = std::async(std::launch::async, [&] {
        return serve_stdio(*run, server, StdioStreams{input.fds[0], output.fds[1]});
    });
    std::string lines = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})" "\n"
                        R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
    constexpr int held = 100;
    for (int i = 1; i <= held; ++i) {
        lines += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/call","params":{"name":"held"}})" "\n";
    }
    input.write(lines);
    {
        std::unique_lock lock(hold->mutex);
        ASSERT_TRUE(hold->changed.wait_for(lock, std::chrono::seconds(30), [&] { return hold->held == held; }))
            << hold->held << " of the calls started";
    }
    input.write(R"({"jsonrpc":"2.0","id":"more","method":"tools/call","params":{"name":"echo"}})" "\n");
    std::string got;  // the reply to "more", after the initialize reply
    for (std::string line; got.empty();) {
        char c;
        ASSERT_EQ(::read(output.fds[0], &c, 1), 1);
        if (c != '\n') {
            line += c;
        } else {
            if (line.find(R"("id":"more")") != std::string::npos) got = line;
            line.clear();
        }
    }
    EXPECT_EQ(got, R"({"jsonrpc":"2.0","id":"more","result":{"content":[{"type":"text","text":"null"}],"isError":false}})");
    input.close_write();
    ASSERT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(served.get().ok());
    run.reset();
    {
        std::lock_guard lock(hold->mutex);
        hold->released = true;
        hold->changed.notify_all();
    }
    // The held calls' late outcomes were dropped.
    output.close_write();
    EXPECT_EQ(output.read_all(), "");
}

// The server's output read a line at a time, in large reads.
struct OutputLines {
    int fd;
    std::string unread;
    // False at the end of the output.
    bool next(std::string& line) {
        for (std::size_t end; (end = unread.find('\n')) == std::string::npos;) {
            char buffer[65536];
            auto n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return false;
            unread.append(buffer, static_cast<std::size_t>(n));
        }
        std::size_t end = unread.find('\n');
        line = unread.substr(0, end);
        unread.erase(0, end + 1);
        return true;
    }
};

// Waits (generously) for `ready`, checking every few milliseconds.
template <class Ready>
bool eventually(Ready ready) {
    for (int i = 0; i < 3000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready();
}

// A client that asks and does not read makes the server hold no more than the
// backlog's cap of replies (plus what was under way): past it no new message
// is taken. Once the client reads, the rest is taken in order and every
// message is answered.
TEST(StdioBacklog, TakesNoMessagePastTheCapUntilTheRepliesAreRead) {
    std::signal(SIGPIPE, SIG_IGN);
    auto server = McpServer::create(testing::idle_client(), testing::test_catalogue_with_big_result());
    Runtime runtime{Runtime::Options{2, 8}};
    Pipe input;
    Pipe output;
    auto backlog = std::make_shared<WriteBacklog>(1024 * 1024);
    auto served = std::async(std::launch::async, [&] {
        return serve_stdio(runtime, server, StdioStreams{input.fds[0], output.fds[1]}, backlog);
    });
    // However the test ends, the run sees its input end first.
    struct EndInput {
        Pipe& pipe;
        ~EndInput() { pipe.close_write(); }
    } end_input{input};
    input.write(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})" "\n"
                R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
    OutputLines replies{output.fds[0]};
    std::string line;
    ASSERT_TRUE(replies.next(line));

    // Three replies of 600 kB: the first fills the pipe and waits, the others behind it.
    constexpr std::size_t BYTES = 600 * 1000;
    for (int id = 1; id <= 3; ++id) {
        input.write(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                    R"(,"method":"tools/call","params":{"name":"big","arguments":{"bytes":)" + std::to_string(BYTES) +
                    "}}}\n");
    }
    ASSERT_TRUE(eventually([&] { return backlog->waiting() >= 3 * BYTES; })) << backlog->waiting();
    // A message that needs no reply is still taken; then the reader stops.
    input.write(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})" "\n");
    ASSERT_TRUE(eventually([&] { return backlog->paused(); })) << "the reader never stopped";
    std::string pings;
    for (int id = 4; id <= 8; ++id) pings += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})" "\n";
    input.write(pings);
    int unread = 0;
    ASSERT_EQ(::ioctl(input.fds[0], FIONREAD, &unread), 0);
    EXPECT_EQ(unread, static_cast<int>(pings.size()));
    EXPECT_TRUE(backlog->paused());

    // The client reads: everything is answered, each once, the pings in the order sent.
    std::vector<int> big_ids;
    std::vector<int> ping_ids;
    while (big_ids.size() + ping_ids.size() < 8 && replies.next(line)) {
        auto reply = nlohmann::json::parse(line);
        if (reply["result"].contains("content")) {
            big_ids.push_back(reply["id"].get<int>());
            EXPECT_GE(reply["result"]["content"][0]["text"].get<std::string>().size(), BYTES);
        } else {
            EXPECT_EQ(reply["result"], nlohmann::json::object());
            ping_ids.push_back(reply["id"].get<int>());
        }
    }
    std::sort(big_ids.begin(), big_ids.end());
    EXPECT_EQ(big_ids, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ping_ids, (std::vector<int>{4, 5, 6, 7, 8}));
    EXPECT_TRUE(eventually([&] { return backlog->waiting() == 0; })) << backlog->waiting();
    EXPECT_EQ(backlog->pauses(), 1u);
    input.close_write();
    ASSERT_EQ(served.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(served.get().ok());
}

// Calls all taken before any reply exists (so the cap on taking new ones
// never came into play) still hold no more than the cap in memory: the replies
// past it wait in unnamed files and come out whole. Without a usable
// directory they wait in memory, as before.
class StdioBacklogFiles : public ::testing::TestWithParam<bool> {};

TEST_P(StdioBacklogFiles, RepliesPastTheCapWaitInFilesAndComeOutWhole) {
    std::signal(SIGPIPE, SIG_IGN);
    const bool usable = GetParam();
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    constexpr std::size_t BYTES = 600 * 1000;
    auto tools = testing::test_catalogue();
    tools.push_back(testing::make_tool("gated", [gate](const nlohmann::json* args) -> std::variant<BlockingJob, ToolError> {
        char fill = args->at("fill").get<std::string>().at(0);
        return BlockingJob([gate, fill](ElvoraClient&) -> ToolOutcome {
            std::unique_lock lock(gate->mutex);
            ++gate->started;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->open; });
            return std::string(BYTES, fill);
        });
    }));
    auto server = McpServer::create(testing::idle_client(), std::move(tools));
    char directory_template[] = "/tmp/elvora-backlog-test-XXXXXX";
    ASSERT_NE(::mkdtemp(directory_template), nullptr);
    const std::string directory = directory_template;
    struct RemoveDirectory {
        std::string path;
        ~RemoveDirectory() { ::rmdir(path.c_str()); }
    } remove_directory{directory};
    constexpr std::size_t CAP = 1024 * 1024;
    auto backlog = std::make_shared<WriteBacklog>(CAP, usable ? directory : directory + "/missing");
    Runtime runtime{Runtime::Options{2, 32}};
    Pipe input;
    Pipe output;
    auto served = std::async(std::launch::async, [&] {
        return serve_stdio(runtime, server, StdioStreams{input.fds[0], output.fds[1]}, backlog);
    });
    struct EndInput {
        Pipe& pipe;
        Gate& gate;
        ~EndInput() {
            {
                std::lock_guard lock(gate.mutex);
                gate.open = true;
            }
            gate.changed.notify_all();
            pipe.close_write();
        }
    } end_input{input, *gate};

    constexpr int CALLS = 12;
    std::string lines = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})" "\n"
                        R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
    for (int id = 1; id <= CALLS; ++id) {
        lines += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                 R"(,"method":"tools/call","params":{"name":"gated","arguments":{"fill":")" +
                 std::string(1, static_cast<char>('a' + id)) + "\"}}}\n";
    }
    input.write(lines);
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->started == CALLS; }))
            << gate->started << " of the calls started";
    }
    // Counted from here: what the replies cost while they wait.
    std::optional<elvora::testing::HeapPeak> heap;
    if (elvora::testing::HeapPeak::available()) heap.emplace();
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->changed.notify_all();
    ASSERT_TRUE(eventually([&] { return backlog->waiting() >= CALLS * BYTES; })) << backlog->waiting();
    if (usable) {
        EXPECT_LE(backlog->peak_in_memory(), CAP);
        EXPECT_EQ(backlog->filed(), static_cast<std::uint64_t>(CALLS - 1));
        // A filed reply's text is freed, not only emptied: the heap holds the
        // one reply in memory and a piece of the one being written.
        // (Eventually: a reply counts as waiting just before its text goes.)
        if (heap) {
            EXPECT_TRUE(eventually([&] { return heap->held() < static_cast<std::int64_t>(CAP + BYTES); }))
                << heap->held() << " bytes held while waiting";
        }
    } else {
        EXPECT_GE(backlog->peak_in_memory(), CALLS * BYTES);
        EXPECT_EQ(backlog->filed(), 0u);
    }

    // The client reads: every reply whole, once.
    OutputLines replies{output.fds[0]};
    std::vector<int> ids;
    std::string line;
    ASSERT_TRUE(replies.next(line));  // the initialize reply
    while (static_cast<int>(ids.size()) < CALLS && replies.next(line)) {
        auto reply = nlohmann::json::parse(line);
        int id = reply["id"].get<int>();
        ids.push_back(id);
        EXPECT_EQ(reply["result"]["content"][0]["text"].get<std::string>(), std::string(BYTES, static_cast<char>('a' + id)))
            << "reply " << id;
    }
    std::sort(ids.begin(), ids.end());
    std::vector<int> expected(CALLS);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(ids, expected);
    EXPECT_TRUE(eventually([&] { return backlog->waiting() == 0 && backlog->in_memory() == 0; }));
    // The files never had a name there.
    EXPECT_EQ(::rmdir(directory.c_str()), 0) << "files left in " << directory;
    input.close_write();
    ASSERT_EQ(served.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(served.get().ok());
}

INSTANTIATE_TEST_SUITE_P(Directories, StdioBacklogFiles, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Usable" : "Missing"; });

// Over standard input a call's large instance bodies take a place at the
// session's gate (see BodyGate): the job runs with a pass.
TEST(StdioBodyGate, ToolJobsRunWithAPass) {
    auto tools = testing::test_catalogue();
    tools.push_back(testing::make_tool("pass", [](const nlohmann::json*) -> std::variant<BlockingJob, ToolError> {
        return BlockingJob([](ElvoraClient&) -> ToolOutcome {
            return std::string(current_body_pass() ? "with a pass" : "without");
        });
    }));
    auto server = McpServer::create(testing::idle_client(), std::move(tools));
    Runtime runtime;
    Pipe input;
    Pipe output;
    auto served = std::async(std::launch::async, [&] {
        return serve_stdio(runtime, server, StdioStreams{input.fds[0], output.fds[1]});
    });
    input.write(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})" "\n"
                R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
                R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"pass"}})" "\n");
    std::string out;
    while (out.find(R"("id":1,)") == std::string::npos || out.back() != '\n') {
        char buffer[4096];
        auto n = ::read(output.fds[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        out.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_NE(out.find(R"("text":"with a pass")"), std::string::npos) << out;
    input.close_write();
    ASSERT_EQ(served.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(served.get().ok());
}

// Closing the input ends the session also while the reader waits for the
// client to read: the replies still waiting are dropped.
// How the client ends its input: closing a pipe raises a hang-up; a socket
// half-closed for writing only raises a read hang-up, its own end still open.
enum class InputEnd { ClosedPipe, HalfClosedSocket };

class StdioBacklogEnd : public ::testing::TestWithParam<InputEnd> {};

TEST_P(StdioBacklogEnd, ClosingTheInputEndsARunThatWaitsForTheClientToRead) {
    std::signal(SIGPIPE, SIG_IGN);
    auto server = McpServer::create(testing::idle_client(), testing::test_catalogue_with_big_result());
    Runtime runtime{Runtime::Options{2, 8}};
    bool socket = GetParam() == InputEnd::HalfClosedSocket;
    Pipe input = socket ? Pipe{Pipe::Socket{}} : Pipe{};
    Pipe output;
    auto backlog = std::make_shared<WriteBacklog>(1024 * 1024);
    auto served = std::async(std::launch::async, [&] {
        return serve_stdio(runtime, server, StdioStreams{input.fds[0], output.fds[1]}, backlog);
    });
    struct EndInput {
        Pipe& pipe;
        ~EndInput() { pipe.close_write(); }
    } end_input{input};
    std::string lines = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})" "\n"
                        R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
    for (int id = 1; id <= 3; ++id) {
        lines += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                 R"(,"method":"tools/call","params":{"name":"big","arguments":{"bytes":600000}}})" "\n";
    }
    input.write(lines);
    ASSERT_TRUE(eventually([&] { return backlog->waiting() > backlog->cap(); })) << backlog->waiting();
    input.write(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})" "\n");
    ASSERT_TRUE(eventually([&] { return backlog->paused(); }));
    if (socket) {
        ASSERT_EQ(::shutdown(input.fds[1], SHUT_WR), 0);
    } else {
        input.close_write();
    }
    ASSERT_EQ(served.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the run waited for the client";
    EXPECT_TRUE(served.get().ok());
}

INSTANTIATE_TEST_SUITE_P(Inputs, StdioBacklogEnd, ::testing::Values(InputEnd::ClosedPipe, InputEnd::HalfClosedSocket),
                         [](const auto& info) {
                             return info.param == InputEnd::ClosedPipe ? "ClosedPipe" : "HalfClosedSocket";
                         });

TEST_F(StdioTest, AClosedOutputEndsTheSession) {
    // The failed write must come back as an error, as in the program's process.
    std::signal(SIGPIPE, SIG_IGN);
    auto served = serve(server);
    output.close_read();
    input.write(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})" "\n");
    ASSERT_EQ(served.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(served.get().ok());
}

TEST_F(StdioTest, AnInterruptEndsTheRunWhileAReplyIsStuckOnAnUnreadOutput) {
    std::signal(SIGPIPE, SIG_IGN);
    auto served = serve(server);
    input.write(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})" "\n");
    std::string first;
    for (char c; first.empty() || first.back() != '\n';) {
        ASSERT_EQ(::read(output.fds[0], &c, 1), 1);
        first += c;
    }
    // One reply far larger than the pipe: its write blocks, as with a client
    // that has stopped reading.
    input.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
    input.write(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"x":")" +
                std::string(1 << 20, 'a') + "\"}}}\n");
    int pending = 0;
    for (int i = 0; i < 3000 && pending < 4096; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(::ioctl(output.fds[0], FIONREAD, &pending), 0);
    }
    ASSERT_GE(pending, 4096) << "the reply never started";
    // The reader took the call's line, so the interrupt watch is in place.
    std::raise(SIGINT);
    auto status = served.wait_for(std::chrono::seconds(10));
    // Reading the reply unblocks the stuck write either way.
    std::string rest;
    char buffer[65536];
    while (rest.empty() || rest.back() != '\n') {
        auto n = ::read(output.fds[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        rest.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_EQ(status, std::future_status::ready) << "the run hung on the blocked write";
    EXPECT_TRUE(served.get().ok());
}

}  // namespace
}  // namespace elvora::mcp
