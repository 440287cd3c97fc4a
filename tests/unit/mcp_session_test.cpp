/*
 * Tests Session, which takes one JSON-RPC line at a time and answers through the callback passed
 * with that line. An empty string means no reply. Only ping is answered until initialize and then
 * notifications/initialized bring the stage to Ready. Tool calls run as jobs on the blocking pool
 * the session was created with, so their replies arrive later, in finish order, and are collected
 * through testing::Replies. A cancellation answers its call with an empty string at once. Further
 * tests cover ids echoed as written, memory held for large results, decoding errors for numbers
 * past 64 bits, and Runtime teardown and thread start-up.
 */
#include <atomic>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include "mcp/blocking_pool.hpp"
#include "mcp/runtime.hpp"
#include "mcp/session.hpp"
#include "heap_peak.hpp"
#include "mcp/tool.hpp"
#include "mcp_test_support.hpp"

namespace elvora::mcp {
namespace {

using nlohmann::json;
using testing::Replies;

// Gives the client name "first", which the second initialize must not replace in peer_info.
const char* const INITIALIZE =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"first","version":"1"}}})";
const char* const INITIALIZED = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// Builds a tools/call request. `extra` is spliced in after the name inside params, so it must
// start with a comma. For example, call(12, "echo", R"(,"task":{"ttl":1000})") yields params
// {"name":"echo","task":{"ttl":1000}}.
std::string call(int id, const std::string& name, const std::string& extra = "") {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + name +
           "\"" + extra + "}}";
}

class SessionTest : public ::testing::Test {
protected:
    // Answers one message synchronously, or fails when the reply is not immediate.
    std::string ask(const std::string& line) {
        // The marker stays in place when receive returns without calling the callback, which is
        // how an answer left to a pool job shows up here.
        std::string got = "<no reply>";
        session->receive(line, [&](std::string message) { got = std::move(message); });
        return got;
    }
    void handshake() {
        ask(INITIALIZE);
        // The initialized notification must be answered at once with the empty string, meaning
        // nothing is sent.
        EXPECT_EQ(ask(INITIALIZED), "");
    }
    std::shared_ptr<Session> make(std::shared_ptr<const McpServer> server) {
        return Session::create(std::move(server), pool);
    }

    // Declared before `session`, so the pool is built first and destroyed after the session that
    // uses it.
    BlockingPool pool{8};
    std::shared_ptr<Session> session = make(McpServer::create(testing::idle_client(), testing::test_catalogue()));
};

TEST_F(SessionTest, InitializeAnswersTheServerInformation) {
    EXPECT_EQ(ask(INITIALIZE),
              R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},)"
              R"("serverInfo":{"name":"elvora-tools","version":"1.5.0"},)"
              R"("instructions":"Elvora MCP server. Provides tools to manage workspaces, deployments, flows, and chat with Ivra."}})");
    // initialize alone moves the stage only to Initializing, and Ready waits for the notification.
    EXPECT_EQ(session->stage(), Session::Stage::Initializing);
    // A second initialize gets the same answer and keeps the first peer information.
    std::string again = ask(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"second"}}})");
    // Only the results are compared, since the two replies carry different ids.
    EXPECT_EQ(json::parse(again)["result"], json::parse(ask(INITIALIZE))["result"]);
    EXPECT_EQ((*session->peer_info())["clientInfo"]["name"], "first");
}

TEST_F(SessionTest, RequestsBeforeTheHandshakeAreRefusedAndTheSessionWaits) {
    const std::string not_initialized =
        R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"session not initialized"}})";
    // A probe before initialize (hosts send discovery requests first).
    EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":5,"method":"server/discover","params":{}})"), not_initialized);
    EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})"), not_initialized);
    // ping is the one request answered before the handshake, and it does not count as
    // initialization.
    EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":"p","method":"ping"})"), R"({"jsonrpc":"2.0","id":"p","result":{}})");
    EXPECT_FALSE(session->initialize_received());

    ask(INITIALIZE);
    // Initialized, but the handshake is not complete until the notification.
    EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})"), not_initialized);
    EXPECT_EQ(ask(INITIALIZED), "");
    EXPECT_EQ(session->stage(), Session::Stage::Ready);
    EXPECT_NE(ask(R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})").find(R"("result":{"tools":[)"),
              std::string::npos);
}

TEST_F(SessionTest, AnswersEachMethodAsAServerWithToolsOnly) {
    handshake();
    struct Case {
        std::string line;
        std::string reply;
    };
    // These answers all come synchronously through ask, so each is produced without a pool job.
    // Lists for prompts and resources are empty. Unsupported methods get -32601 with the method
    // name as message, and a parse error gets id null. A notification or a peer's response gets
    // "". Tool-call problems found before running (unknown name, task parameter, missing name, bad
    // arguments) get -32602, and a throwing decoder gets -32603.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        {R"({"jsonrpc":"2.0","id":2,"method":"prompts/list"})", R"({"jsonrpc":"2.0","id":2,"result":{"prompts":[]}})"},
        {R"({"jsonrpc":"2.0","id":3,"method":"resources/list","params":{"cursor":"x"}})",
         R"({"jsonrpc":"2.0","id":3,"result":{"resources":[]}})"},
        {R"({"jsonrpc":"2.0","id":4,"method":"resources/templates/list"})",
         R"({"jsonrpc":"2.0","id":4,"result":{"resourceTemplates":[]}})"},
        {R"({"jsonrpc":"2.0","id":5,"method":"resources/read","params":{"uri":"x"}})",
         R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"resources/read"}})"},
        {R"({"jsonrpc":"2.0","id":6,"method":"logging/setLevel","params":{"level":"info"}})",
         R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"logging/setLevel"}})"},
        {R"({"jsonrpc":"2.0","id":7,"method":"no/such"})",
         R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"no/such"}})"},
        {"{oops", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{}})", ""},
        {R"({"jsonrpc":"2.0","id":9,"result":{}})", ""},
        // Tool lookup is exact: case and spaces count.
        {call(10, "Echo"), R"({"jsonrpc":"2.0","id":10,"error":{"code":-32602,"message":"tool not found"}})"},
        {call(11, "echo "), R"({"jsonrpc":"2.0","id":11,"error":{"code":-32602,"message":"tool not found"}})"},
        {call(12, "echo", R"(,"task":{"ttl":1000})"),
         R"({"jsonrpc":"2.0","id":12,"error":{"code":-32602,"message":"Tool does not support task-based invocation"}})"},
        {R"({"jsonrpc":"2.0","id":13,"method":"tools/call","params":{}})",
         R"({"jsonrpc":"2.0","id":13,"error":{"code":-32602,"message":"Invalid params: missing tool name"}})"},
        {call(14, "bad_args"),
         R"({"jsonrpc":"2.0","id":14,"error":{"code":-32602,"message":"failed to deserialize parameters: missing field `title_or_id`"}})"},
        {call(15, "decode_throws"),
         R"({"jsonrpc":"2.0","id":15,"error":{"code":-32603,"message":"decoder blew up"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ask(c.line), c.reply);
    }
    // None of the failures ended anything.
    EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":99,"method":"ping"})"), R"({"jsonrpc":"2.0","id":99,"result":{}})");
}

TEST_F(SessionTest, ListsToolsSortedByNameBytes) {
    std::vector<Tool> tools;
    for (const char* name : {"list_flows", "b", "ivra", "list_flow_runs", "B", "a", "get_workspace"}) {
        tools.push_back(testing::make_tool(name, nullptr));
    }
    // A second tool named "a" is added last. The listing shows its description, so the later entry
    // wins.
    tools.push_back(Tool{"a", "replaces the first a", nullptr, nullptr});
    session = make(McpServer::create(testing::idle_client(), std::move(tools)));
    handshake();
    json listing = json::parse(ask(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"))["result"];
    std::vector<std::string> names;
    for (const auto& tool : listing["tools"]) {
        names.push_back(tool["name"]);
        std::vector<std::string> keys;
        for (const auto& [key, value] : tool.items()) keys.push_back(key);
        // A parsed json object keeps its keys sorted, so this checks that each tool carries
        // exactly these three keys, whatever order they were written in.
        EXPECT_EQ(keys, (std::vector<std::string>{"description", "inputSchema", "name"}));
    }
    // Byte order puts the uppercase "B" before every lowercase name, and "list_flow_runs" before
    // "list_flows" because '_' sorts before 's'.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "get_workspace", "ivra", "list_flow_runs", "list_flows"}));
    EXPECT_EQ(listing["tools"][1]["description"], "replaces the first a");
    EXPECT_EQ(listing["tools"][0]["inputSchema"], (json{{"properties", json::object()}, {"type", "object"}}));
    // No "nextCursor" means the whole catalogue comes in one page.
    EXPECT_FALSE(listing.contains("nextCursor"));
}

TEST_F(SessionTest, ToolCallsAnswerWithOneTextItemOrAnError) {
    handshake();
    Replies replies;
    session->receive(call(1, "echo", R"(,"arguments":{"b":1,"a":"\u00e9"})"), replies.sink());
    session->receive(call(2, "echo"), replies.sink());
    session->receive(call(3, "throws"), replies.sink());
    session->receive(call(4, "refuses"), replies.sink());
    auto got = replies.wait_for(4);
    // The four jobs may finish in any order, so the replies are sorted before comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{
                       R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"{\"a\":\"é\",\"b\":1}"}],"isError":false}})",
                       R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"null"}],"isError":false}})",
                       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"task join error: job blew up"}})",
                       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32603,"message":"no found with title 'x'"}})",
                   }));
}

TEST_F(SessionTest, WithoutClientCallsReportWhyAfterDecoding) {
    session = make(McpServer::without_client("instance_api_url is required", testing::test_catalogue()));
    handshake();
    // The not-configured error is raised only after the arguments have decoded. tools/list still
    // works without a client.
    EXPECT_EQ(ask(call(1, "echo")),
              R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Elvora client is not configured: )"
              R"(instance_api_url is required. Set ELVORA_SERVICE_ACCOUNT_ID, ELVORA_SERVICE_ACCOUNT_KEY, and )"
              R"(ELVORA_INSTANCE_API_URL in the MCP server environment."}})");
    // Bad arguments are reported first, as on a configured server.
    EXPECT_NE(ask(call(2, "bad_args")).find("-32602"), std::string::npos);
    EXPECT_NE(ask(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})").find("\"echo\""), std::string::npos);
}

TEST_F(SessionTest, CallsRunConcurrentlyAndAnswerInTheOrderTheyFinish) {
    handshake();
    Replies replies;
    // The 400 ms sleep starts first, yet echo and ping must both reply before it.
    session->receive(call(1, "sleep", R"(,"arguments":{"ms":400})"), replies.sink());
    session->receive(call(2, "echo"), replies.sink());
    session->receive(R"({"jsonrpc":"2.0","id":3,"method":"ping"})", replies.sink());
    auto got = replies.wait_for(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[2].find(R"("id":1)"), std::string::npos) << "the slow call should answer last";
}

TEST_F(SessionTest, ACancelledCallIsNotAnswered) {
    handshake();
    Replies replies;
    session->receive(call(7, "sleep", R"(,"arguments":{"ms":300})"), replies.sink());
    // The cancellation is a notification, so ask gets "". The cancelled call's own sink receives
    // the empty reply.
    EXPECT_EQ(ask(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})"), "");
    // The cancellation answers the call with nothing at once; the job's own end sends nothing more.
    EXPECT_EQ(replies.wait_for(1), (std::vector<std::string>{""}));
    session->receive(call(8, "sleep", R"(,"arguments":{"ms":500})"), replies.sink());
    // all() staying at 2 shows that call 7's job, once it finished, added nothing after the
    // cancellation's empty reply.
    EXPECT_EQ(replies.wait_for(2).size(), 2u);
    EXPECT_EQ(replies.all().size(), 2u);
    // Cancelling what is not in flight changes nothing.
    EXPECT_EQ(ask(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"nope"}})"), "");
}

// A large result is wrapped into its reply in one string of the reply's size,
// and the result text is gone before the transport gets the reply: what waits
// to be written is the reply alone.
TEST_F(SessionTest, ALargeResultCostsItsReplyOnceWhileItWaits) {
    // HeapPeak measures heap held and peak, which only works with the sanitizer allocator.
    if (!elvora::testing::HeapPeak::available()) GTEST_SKIP() << "needs the sanitizer allocator's hooks";
    session = make(McpServer::create(testing::idle_client(), testing::test_catalogue_with_big_result()));
    handshake();
    // An 8 MiB result, large enough that any extra copy of it stands out against the slack below.
    constexpr std::size_t BYTES = 8 * 1024 * 1024;
    std::string reply;
    std::int64_t held_at_hand_over = 0;
    std::int64_t peak = 0;
    {
        Replies done;
        elvora::testing::HeapPeak heap;
        session->receive(call(1, "big", R"(,"arguments":{"bytes":)" + std::to_string(BYTES) + "}"),
                         [&](std::string message) {
                             // Records the heap held at the moment the reply is handed over,
                             // before the callback moves it anywhere.
                             held_at_hand_over = heap.held();
                             reply = std::move(message);
                             done.add({});
                         });
        ASSERT_EQ(done.wait_for(1).size(), 1u);
        peak = heap.peak();
    }
    auto size = static_cast<std::int64_t>(reply.size());
    ASSERT_GT(size, static_cast<std::int64_t>(BYTES));
    std::string text = json::parse(reply)["result"]["content"][0]["text"].get<std::string>();
    EXPECT_GE(text.size(), BYTES);
    EXPECT_EQ(text.substr(0, 15), "    \"title\": \"w");
    // For a reply of about 8.4 MB, at most about 8.4 MB plus 256 KiB may be held at hand-over, and
    // about 16.8 MB plus 256 KiB at peak.
    constexpr std::int64_t slack = 256 * 1024;
    EXPECT_LE(held_at_hand_over, size + slack) << "held when handed over, for a reply of " << size;
    // The result text and its reply exist together once; nothing else of that size.
    EXPECT_LE(peak, 2 * size + slack) << "peak while made, for a reply of " << size;
}

TEST_F(SessionTest, RepliesEchoTheIdAsWrittenAndCancelByItsValue) {
    handshake();
    // An integer past 64 bits is echoed digit for digit rather than re-printed.
    EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})"),
              R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"result":{}})");
    Replies replies;
    session->receive(R"({"jsonrpc":"2.0","id":1e3,"method":"tools/call","params":{"name":"echo"}})", replies.sink());
    EXPECT_EQ(replies.wait_for(1), (std::vector<std::string>{
                                       R"({"jsonrpc":"2.0","id":1e3,"result":{"content":[{"type":"text","text":"null"}],"isError":false}})"}));
    // The slow call is found by the value of its id, however the cancellation writes it.
    session->receive(R"({"jsonrpc":"2.0","id":2E1,"method":"tools/call","params":{"name":"sleep","arguments":{"ms":2000}}})",
                     replies.sink());
    // 2E1 in the call and 2e1 in the cancellation are written differently but are both 20, so the
    // match is by numeric value.
    EXPECT_EQ(ask(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2e1}})"), "");
    EXPECT_EQ(replies.wait_for(2).back(), "");
}

// Past 64 bits a parsed number cannot say how it was written; the session
// tells the decoder where each one stands, so a float stays a floating point
// whatever its size and only an integer is out of range, also when the same
// value is written the other way elsewhere in the message.
TEST_F(SessionTest, WideCountsWrittenAsFloatsAreFloatingPointsAndAsIntegersOutOfRange) {
    session = make(McpServer::create(testing::idle_client(), tool_catalogue()));
    handshake();
    // The two expected outcomes for the same value 2^64, depending on whether it was written as a
    // float or as an integer.
    const char* const as_float = "invalid type: floating point `18446744073709551616.0`, expected u64";
    const char* const out_of_range = "invalid value: integer out of 64-bit range, expected u64";
    const std::pair<std::string, std::string> cases[] = {
        {R"({"limit":1e19})", "invalid type: floating point `1e+19`, expected u64"},
        {R"({"limit":1e20})", "invalid type: floating point `1e+20`, expected u64"},
        {R"({"limit":-1e20})", "invalid type: floating point `-1e+20`, expected u64"},
        {R"({"limit":1.8446744073709552e19})", as_float},
        {R"({"limit":18446744073709551616})", out_of_range},
        {R"({"limit":-9223372036854775809})", out_of_range},
        // The same value both ways in one message: each is judged where it stands.
        {R"({"other":1.8446744073709552e19,"limit":18446744073709551616})", out_of_range},
        {R"({"limit":1.8446744073709552e19,"other":[18446744073709551616]})", as_float},
        {R"({"a/b~":{"limit":[1.8446744073709552e19]},"limit":18446744073709551616})", out_of_range},
        // A key given twice holds its last value.
        {R"({"limit":1.8446744073709552e19,"limit":18446744073709551616})", out_of_range},
        {R"({"limit":18446744073709551616,"limit":1.8446744073709552e19})", as_float},
    };
    for (const auto& [arguments, message] : cases) {
        // Each case's decoding failure must come back as -32602 with the decoder's message after
        // the fixed prefix.
        EXPECT_EQ(ask(call(4, "list_conversations", R"(,"arguments":)" + arguments)),
                  R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"failed to deserialize parameters: )" +
                      message + "\"}}")
            << arguments;
    }
}

// The transports' reply callbacks hold strands of the runtime. A call still
// running when the runtime is torn down ends later on its detached thread and
// drops its callback there: the I/O context must still exist then.
TEST(SessionShutdown, ACallOutlivingTheRuntimeDropsItsReplyAfterwardsSafely) {
    struct Flag {
        std::mutex mutex;
        std::condition_variable changed;
        bool dropped = false;
    };
    auto flag = std::make_shared<Flag>();
    struct OnDrop {
        std::shared_ptr<Flag> flag;
        ~OnDrop() {
            std::lock_guard lock(flag->mutex);
            flag->dropped = true;
            flag->changed.notify_all();
        }
    };
    {
        // The inner scope destroys the runtime while the 300 ms call below is still running.
        Runtime runtime{Runtime::Options{1, 2}};
        auto session = Session::create(McpServer::create(testing::idle_client(), testing::test_catalogue()),
                                       runtime.blocking());
        auto ask = [&](const char* line) { session->receive(line, [](std::string) {}); };
        ask(INITIALIZE);
        ask(INITIALIZED);
        auto strand = boost::asio::make_strand(runtime.io());
        auto on_drop = std::make_shared<OnDrop>(OnDrop{flag});
        // The callback holds a strand of the runtime's I/O context along with the OnDrop owner.
        session->receive(call(1, "sleep", R"(,"arguments":{"ms":300})"), [strand, on_drop](std::string) {});
        // After the reset the callback holds the only reference to OnDrop, so `dropped` turns true
        // exactly when the callback itself is destroyed.
        on_drop.reset();
        // Let the job start: only a running job outlives the pool.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::unique_lock lock(flag->mutex);
    // Waits up to 30 seconds for the call to end after teardown and drop its callback.
    EXPECT_TRUE(flag->changed.wait_for(lock, std::chrono::seconds(30), [&] { return flag->dropped; }));
    lock.unlock();
    // The detached thread finishes what follows the drop.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Threads can run out: the I/O threads already running end before the
// runtime's construction fails, instead of being torn down while they run.
TEST(RuntimeStart, AnIoThreadThatCannotStartFailsTheRuntimeAfterTheOthersHaveEnded) {
    std::atomic<int> started = 0;
    std::atomic<int> ended = 0;
    Runtime::Options options{3, 2};
    options.start_thread = [&](std::function<void()> body) {
        // The third start throws once two threads are running, imitating a system out of threads.
        if (started == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        ++started;
        return std::thread([&ended, body = std::move(body)] {
            body();
            ++ended;
        });
    };
    // Runtime construction must rethrow the failure, and by then both started threads must have
    // ended, which `ended` checks right after.
    EXPECT_THROW(Runtime{options}, std::system_error);
    EXPECT_EQ(ended, 2);
}

}  // namespace
}  // namespace elvora::mcp
