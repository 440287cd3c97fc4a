// The chat's workers against the fake instance: the reply stream and its
// cancel, the stop with its backoff, the conversation loader and the
// provider lookup. Each is checked by the events it sends.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ivra_test_support.hpp"
#include "tui/chat/workers.hpp"

namespace elvora::testing {
namespace {

using namespace std::chrono_literals;
namespace we = tui::worker_events;

// The thread that every continuing request targets; stop_requests counts POSTs to this thread's
// stop path.
const std::string kChurnThread = "3f9d2a6e-0c1b-4d8e-9a57-6b1e2c3d4f50";

// Builds one step of the fake stream: a text delta event; named below builds any event from its
// name and data.
json delta(const std::string& text) { return {{"event", "response.output_text.delta"}, {"data", {{"delta", text}}}}; }
json named(const std::string& name, json data = json::object()) { return {{"event", name}, {"data", std::move(data)}}; }
// A function_call item with the fixed arguments {"x":1}, which the worker passes on as the
// ToolCall's arguments.
json tool_call(const std::string& id, const std::string& name) {
    return named("response.output_item.added",
                 {{"item", {{"type", "function_call"}, {"call_id", id}, {"name", name}, {"arguments", "{\"x\":1}"}}}});
}
// Matched to its call by call_id; in the stream test the id "c9" has no earlier call and gives a
// result with an empty name.
json tool_output(const std::string& id, const std::string& output) {
    return named("response.run_item_stream_event.tool_call_output_item", {{"call_id", id}, {"output", output}});
}

// Turns each worker event into one line ending in its request number, so a whole run compares as a
// vector of strings. ProviderInfo carries no request, and the final branch gives "stopped" with
// the error or "-".
std::string describe(const tui::WorkerEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, we::ThreadId>) return "thread " + e.thread_id + " #" + std::to_string(e.request);
            else if constexpr (std::is_same_v<E, we::TextDelta>) return "text " + e.text + " #" + std::to_string(e.request);
            else if constexpr (std::is_same_v<E, we::ToolCall>) return "call " + e.name + " " + e.arguments + " #" + std::to_string(e.request);
            else if constexpr (std::is_same_v<E, we::ToolResult>) return "result [" + e.name + "] " + e.output + " #" + std::to_string(e.request);
            else if constexpr (std::is_same_v<E, we::Done>) return std::string("done ") + std::string(to_text(e.status)) + " " + e.stream_error.value_or("-") + " #" + std::to_string(e.request);
            else if constexpr (std::is_same_v<E, we::Error>) return "error " + e.message + " #" + std::to_string(e.request);
            else if constexpr (std::is_same_v<E, we::ProviderInfo>) return "provider " + e.model_name + " / " + e.provider_name.value_or("-");
            else if constexpr (std::is_same_v<E, we::History>) return "history " + std::to_string(e.messages.size()) + " #" + std::to_string(e.request);
            else return "stopped " + e.error.value_or("-");
        },
        event);
}

class WorkersTest : public FakeInstanceTest {
protected:
    // Each test gets its own VirtualClock, whose sleeps the stop tests read back, and a client
    // built on it.
    void SetUp() override {
        FakeInstanceTest::SetUp();
        clock_ = std::make_shared<VirtualClock>();
        client_ = fake().client({clock_, nullptr, nullptr});
    }
    // Drains every event waiting on the channel without blocking, so each call sees only the
    // events sent since the previous one.
    std::vector<std::string> received() {
        std::vector<std::string> out;
        while (auto e = channel_.second.try_receive()) out.push_back(describe(*e));
        return out;
    }
    std::vector<tui::WorkerEvent> received_events() {
        std::vector<tui::WorkerEvent> out;
        while (auto e = channel_.second.try_receive()) out.push_back(std::move(*e));
        return out;
    }
    // A request on the existing kChurnThread, so the worker posts to that thread's messages path.
    static IvraChatRequest continuing(std::string prompt) {
        IvraChatRequest r;
        r.prompt = std::move(prompt);
        r.thread_id = kChurnThread;
        return r;
    }
    std::size_t stop_requests() {
        return requests_to(api_requests(), "POST", "/api/v1/ivra/threads/" + kChurnThread + "/stop").size();
    }

    std::shared_ptr<VirtualClock> clock_;
    std::unique_ptr<ElvoraClient> client_;
    tui::ChatShared shared_;
    // The test holds both ends: workers send through first, and the helpers read through second.
    std::pair<tui::WorkerChannel::Sender, tui::WorkerChannel::Receiver> channel_ = tui::WorkerChannel::open();
};

// Request number 4 is stamped on every event. The thread id is sent first and also stored in the
// shared thread slot, and a stream that ends normally sends no stop.
TEST_F(WorkersTest, StreamPassesTextToolsAndTheEndOn) {
    ivra_stream({{"steps", json::array({delta("Hel"), delta("lo"), tool_call("c1", "list_flows"),
                                        tool_output("c1", "3 flows"), tool_output("c9", "orphan"),
                                        named("thread.done")})}});
    tui::stream_worker(channel_.first, continuing("hi"), *client_, shared_, 4);
    EXPECT_EQ(received(), (std::vector<std::string>{"thread " + kChurnThread + " #4", "text Hel #4", "text lo #4",
                                                    "call list_flows {\"x\":1} #4", "result [list_flows] 3 flows #4",
                                                    "result [] orphan #4", "done completed - #4"}));
    // The slot is read under its own mutex.
    std::lock_guard lock(shared_.thread_slot.mutex);
    EXPECT_EQ(shared_.thread_slot.request, 4u);
    EXPECT_EQ(shared_.thread_slot.thread_id, kChurnThread);
    EXPECT_EQ(stop_requests(), 0u);
}

TEST_F(WorkersTest, StreamFailuresAndInterruptionsAreReported) {
    // A response.error after some text ends the reply as interrupted, with the server's message as
    // stream_error.
    ivra_stream({{"steps", json::array({delta("a"), named("response.error", {{"message", "model overloaded"}})})}});
    tui::stream_worker(channel_.first, continuing("hi"), *client_, shared_, 1);
    EXPECT_EQ(received().back(), "done interrupted model overloaded #1");

    // A 500 on posting the message means no stream at all: one Error event with the status and
    // detail, and no Done.
    fake().script({{"method", "POST"}, {"path", "/api/v1/ivra/threads/" + kChurnThread + "/messages"},
                   {"status", 500}, {"json", {{"detail", "boom"}}}});
    tui::stream_worker(channel_.first, continuing("hi"), *client_, shared_, 2);
    EXPECT_EQ(received(), std::vector<std::string>{"error API error (HTTP 500): boom #2"});
}

TEST_F(WorkersTest, CancelledBeforeTheThreadIsKnownStopsAtTheFirstEventThenStopsTheThreadOnce) {
    shared_.cancel_generation = 3;  // the user cancelled reply 3 before the server answered
    // The hold keeps the stream open for 30 s, so the time check shows that the worker stops at
    // the first event instead of waiting for it.
    ivra_stream({{"steps", json::array({delta("never shown"), {{"hold", 30}}})}});
    const auto started = std::chrono::steady_clock::now();
    tui::stream_worker(channel_.first, continuing("hi"), *client_, shared_, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "stops without waiting for the held stream";
    const auto events = received();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "thread " + kChurnThread + " #3") << "sent anyway; the loop drops it";
    // rfind at position 0 checks only that the text starts with "done ".
    EXPECT_EQ(events[1].rfind("done ", 0), 0u) << events[1];
    EXPECT_EQ(stop_requests(), 1u);

    // A newer reply's thread in the slot is not stopped by the old worker.
    fake().clear_requests();
    shared_.cancel_generation = 5;
    ivra_stream({{"steps", json::array({delta("x"), named("thread.done")})}});
    tui::stream_worker(channel_.first, continuing("hi"), *client_, shared_, 5);
    received();
    // The requests were cleared just before, so this single stop belongs to reply 5, cancelled the
    // same way.
    EXPECT_EQ(stop_requests(), 1u);
}

// The stop is scripted to answer after 3 s. While it is in flight, the test takes the slot mutex
// itself and times how long that takes.
TEST_F(WorkersTest, ASlowStopNeverHoldsTheThreadSlot) {
    shared_.cancel_generation = 1;
    ivra_stream({{"steps", json::array({delta("x"), {{"hold", 30}}})}});
    fake().script({{"method", "POST"}, {"path", "/api/v1/ivra/threads/" + kChurnThread + "/stop"},
                   {"json", {{"status", "stopped"}}}, {"delay", 3}});
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        tui::stream_worker(channel_.first, continuing("hi"), *client_, shared_, 1);
        finished = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Waits up to 20 s for the stop request to show up, or for the worker to end first.
    while (std::chrono::steady_clock::now() < deadline && stop_requests() == 0 && !finished)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);  // the stop request is on its way
    const auto before = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(shared_.thread_slot.mutex);
    }
    const auto waited = std::chrono::steady_clock::now() - before;
    // Read before join: had the worker already returned, the timing above would say nothing about
    // a stop in flight.
    const bool stop_in_flight = !finished;
    worker.join();
    EXPECT_TRUE(stop_in_flight) << "the scripted stop answers after 3 s";
    EXPECT_LT(waited, 1s) << "the loop would have frozen until the stop answered";
    EXPECT_EQ(stop_requests(), 1u);
}

TEST_F(WorkersTest, StopAsksAgainWithGrowingPausesWhileStopping) {
    // The fake answers once as still stopping, so there are two stop requests with one 100 ms
    // pause between them.
    ivra_settings({{"stopping_answers", 1}});
    tui::stop_worker(channel_.first, kChurnThread, *client_, *clock_);
    EXPECT_EQ(received(), std::vector<std::string>{"stopped -"});
    EXPECT_EQ(clock_->sleeps(), std::vector<std::chrono::milliseconds>{100ms});
    EXPECT_EQ(stop_requests(), 2u);

    fake().clear_requests();
    ivra_settings({{"stopping_answers", 0}});
    // A thread that stops at once gets one request and no pause; the single recorded sleep is the
    // one left from the first run on the same clock.
    tui::stop_worker(channel_.first, "8c47e1b2-5d3a-4f60-b9e8-1a2b3c4d5e6f", *client_, *clock_);
    EXPECT_EQ(received(), std::vector<std::string>{"stopped -"});
    EXPECT_EQ(clock_->sleeps().size(), 1u) << "stopped at once: no pause";
}

TEST_F(WorkersTest, StopGivesUpAfterThirtySeconds) {
    ivra_settings({{"stopping_answers", 1000}});
    tui::stop_worker(channel_.first, kChurnThread, *client_, *clock_);
    EXPECT_EQ(received(), std::vector<std::string>{"stopped API error (HTTP 408): thread " + kChurnThread +
                                                   " did not stop within 30 seconds"});
    const auto sleeps = clock_->sleeps();
    ASSERT_GT(sleeps.size(), 5u);
    // The pauses double from 100 ms and are capped at 500 ms.
    EXPECT_EQ(std::vector<std::chrono::milliseconds>(sleeps.begin(), sleeps.begin() + 5),
              (std::vector<std::chrono::milliseconds>{100ms, 200ms, 400ms, 500ms, 500ms}));
    // The pauses add up to at least 30 s, yet the last one starts before the 30 s mark. Each pause
    // is followed by one more request, so there is one request more than there are pauses.
    std::chrono::milliseconds total{0};
    for (auto s : sleeps) total += s;
    EXPECT_GE(total, 30s);
    EXPECT_LT(total - sleeps.back(), 30s) << "no pause starts after the deadline";
    EXPECT_EQ(stop_requests(), sleeps.size() + 1);
}

TEST_F(WorkersTest, StopFailureIsReported) {
    // A failing stop ends the worker with the error text in its stopped event.
    fake().script({{"method", "POST"}, {"path", "/api/v1/ivra/threads/" + kChurnThread + "/stop"}, {"status", 500},
                   {"json", {{"detail", "no"}}}});
    tui::stop_worker(channel_.first, kChurnThread, *client_, *clock_);
    EXPECT_EQ(received(), std::vector<std::string>{"stopped API error (HTTP 500): no"});
}

TEST_F(WorkersTest, ConversationLoaderKeepsUserAndAssistantTexts) {
    // One message for each case the loader drops or alters: system role, empty assistant text, no
    // created_at, a created_at too large to convert, no role, and an entry that is not an object.
    fake().set_data({{"ivra_threads",
                      json::array({{{"id", "t"},
                                    {"updated_at", "u"},
                                    {"messages", json::array({
                                                     {{"role", "system"}, {"content", "rules"}, {"created_at", 1}},
                                                     {{"role", "user"}, {"content", "question"}, {"created_at", 1.5}},
                                                     {{"role", "assistant"}, {"content", ""}, {"created_at", 2}},
                                                     {{"role", "assistant"}, {"content", "answer"}},
                                                     {{"role", "user"}, {"content", "huge"}, {"created_at", 1e300}},
                                                     {{"content", "no role"}},
                                                     "not an object",
                                                 })}}})}});
    tui::load_conversation_worker(channel_.first, "t", *client_, 0);
    auto events = received_events();
    ASSERT_EQ(events.size(), 1u);
    const auto& history = std::get<we::History>(events[0]);
    EXPECT_EQ(history.request, 0u);
    // Only user and assistant messages with text remain, assistants as ChatRole::Ivra. A
    // created_at of 1.5 seconds becomes {1, 500000000}, and a missing or out-of-range value gives
    // {0, 0}.
    const std::vector<tui::ChatMessage> expected = {
        {"question", std::nullopt, {1, 500'000'000}, tui::ChatRole::User},
        {"answer", std::nullopt, {0, 0}, tui::ChatRole::Ivra},
        {"huge", std::nullopt, {0, 0}, tui::ChatRole::User},
    };
    EXPECT_EQ(history.messages, expected);

    tui::load_conversation_worker(channel_.first, "no-such-thread", *client_, 0);
    EXPECT_TRUE(received().empty()) << "a conversation that cannot be read sends nothing";
}

TEST_F(WorkersTest, ProviderInfoFromTheListing) {
    // The model name matches the listing regardless of case and is shown by its display name; with
    // no model, the provider's default is used.
    tui::provider_info_worker(channel_.first, std::string("hr small 2"), *client_);
    tui::provider_info_worker(channel_.first, std::nullopt, *client_);
    EXPECT_EQ(received(), (std::vector<std::string>{"provider HR Small 2 / Heron AI", "provider HR Large 2 / Heron AI"}));

    // A failed listing falls back to the model id after its last slash, with no provider.
    fake().script({{"method", "GET"}, {"path", "/api/v1/ivra/providers"}, {"status", 500}, {"json", {{"detail", "x"}}}});
    tui::provider_info_worker(channel_.first, std::string("vendor/model-x"), *client_);
    EXPECT_EQ(received(), std::vector<std::string>{"provider model-x / -"}) << "a failed listing counts as empty";
}

// Each prompt starts a thread; one that has ended must not keep its stack
// until the chat ends.
TEST_F(WorkersTest, AnEndedWorkerIsReleasedBeforeTheChatEnds) {
    // The launcher runs each worker on a thread of its own and keeps it until release_finished
    // drops those that have returned.
    tui::ThreadedWorkerLauncher launcher(channel_.first, *client_, shared_, *clock_);
    for (int round = 0; round < 3; ++round) {
        launcher.start_provider_info(std::nullopt);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::optional<tui::WorkerEvent> event;
        while (!(event = channel_.second.try_receive()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(event) << "the worker reported";
        // It has sent its event; give it the moment it needs to return.
        while (launcher.threads_held() > 0 && std::chrono::steady_clock::now() < deadline) {
            launcher.release_finished();
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(launcher.threads_held(), 0u) << "round " << round;
    }
}

TEST(ProviderInfo, MatchingRules) {
    // The second provider's default is not among its models, and its one model id mixes cases.
    const std::vector<IvraProvider> providers = {
        {"heron", "Heron AI", "hr-large-2", {{"hr-large-2", "HR Large 2"}, {"hr-small-2", "HR Small 2"}}},
        {"odd", "Odd", "missing-default", {{"Case-ID", "Odd One"}}},
    };
    struct Case {
        std::optional<std::string> model;
        std::string name;
        std::optional<std::string> provider;
    };
    // Ids and display names both match regardless of case. An unknown id keeps the text after its
    // last '/', or else after its last '.', so "a/b.c" gives "b.c".
    const std::vector<Case> cases = {
        {std::nullopt, "HR Large 2", "Heron AI"},
        {"hr-small-2", "HR Small 2", "Heron AI"},
        {"HR-SMALL-2", "HR Small 2", "Heron AI"},
        {"odd one", "Odd One", "Odd"},
        {"case-id", "Odd One", "Odd"},
        {"acme/turbo-9", "turbo-9", std::nullopt},
        {"acme.turbo.v9", "v9", std::nullopt},
        {"a/b.c", "b.c", std::nullopt},
        {"plain", "plain", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto info = tui::provider_info(providers, c.model);
        EXPECT_EQ(info.model_name, c.name) << c.model.value_or("-");
        EXPECT_EQ(info.provider_name, c.provider) << c.model.value_or("-");
    }
    // An empty listing with no model gives an empty name and no provider.
    EXPECT_EQ(tui::provider_info({}, std::nullopt).model_name, "");
    EXPECT_EQ(tui::provider_info({}, std::nullopt).provider_name, std::nullopt);
    // A default with no matching entry is shown as the raw id.
    const std::vector<IvraProvider> no_default_entry = {{"p", "P", "raw-default", {}}};
    EXPECT_EQ(tui::provider_info(no_default_entry, std::nullopt).model_name, "raw-default");
}

TEST(WorkerChannel, SendsAfterTheReceiverIsGoneAreDropped) {
    auto [sender, receiver] = tui::WorkerChannel::open();
    EXPECT_TRUE(sender.send(we::StopFinished{}));
    {
        // Moving the receiver into this scope destroys it when the scope ends; the send after that
        // returns false.
        auto gone = std::move(receiver);
    }
    EXPECT_FALSE(sender.send(we::StopFinished{}));
}

}  // namespace
}  // namespace elvora::testing
