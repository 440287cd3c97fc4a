/*
 * Tests the client's Ivra chat calls against the fake instance: the collecting ivra() call, and
 * the streaming ivra_streaming() call that posts a prompt, reports the thread identifier, then
 * reads server-sent events from that thread's updates stream. The fixture hands the client a
 * VirtualClock, so retry pauses are recorded in clock_->sleeps() rather than waited out. stream()
 * logs the thread callback and every event into log_ in call order. Each test first scripts the
 * fake's post replies or stream, then runs one turn. It then compares the result, the log, the
 * recorded requests and the sleeps.
 */
#include <set>
#include <thread>

#include "ivra_test_support.hpp"

namespace elvora::testing {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// A fixed thread identifier for tests that address an existing thread; kRuntime goes into a
// request body unchanged.
const std::string kChurnThread = "3f9d2a6e-0c1b-4d8e-9a57-6b1e2c3d4f50";
const std::string kRuntime = "7967b039-7108-40bb-b3f9-96679e4baafa";

// Builders for stream steps in the fake's {"event", "data"} shape. delta() makes a text delta,
// named() makes any event by name, and tool_call() makes a function call whose arguments are
// always {"x":1}.
json delta(const std::string& text) { return {{"event", "response.output_text.delta"}, {"data", {{"delta", text}}}}; }
json named(const std::string& name, json data = json::object()) { return {{"event", name}, {"data", std::move(data)}}; }
json tool_call(const std::string& id, const std::string& name) {
    return named("response.output_item.added",
                 {{"item", {{"type", "function_call"}, {"call_id", id}, {"name", name}, {"arguments", "{\"x\":1}"}}}});
}

// Renders each event as one log line. Anything that is neither a text delta nor a tool call is
// read as a tool output, so std::get throws bad_variant_access if the event holds any other
// alternative.
std::string describe(const IvraStreamEvent& event) {
    if (auto* d = std::get_if<IvraStreamEvent::TextDelta>(&event.value)) return "delta:" + d->text;
    if (auto* c = std::get_if<IvraStreamEvent::ToolCall>(&event.value))
        return "call:" + c->call_id + ":" + c->name + ":" + c->arguments;
    const auto& o = std::get<IvraStreamEvent::ToolOutput>(event.value);
    return "output:" + o.call_id + ":" + o.output;
}

// Each test gets a fresh VirtualClock and a client built with that clock as its first seam, the
// other two seams null.
class IvraChatTest : public FakeInstanceTest {
protected:
    void SetUp() override {
        FakeInstanceTest::SetUp();
        clock_ = std::make_shared<VirtualClock>();
        client_ = fake().client({clock_, nullptr, nullptr});
    }

    // One streamed turn; `log` gets "thread:{id}" and each event in call order.
    Result<IvraChatResponse> stream(const IvraChatRequest& request, std::function<bool(const IvraStreamEvent&)> stop = {}) {
        // Clearing first lets one test call stream() several times and compare only the latest
        // turn.
        log_.clear();
        return client_->ivra_streaming(
            request, [this](const std::string& id) { log_.push_back("thread:" + id); },
            [this, stop](IvraStreamEvent event) {
                log_.push_back(describe(event));
                // Without a stop function the callback returns false and the stream runs to its
                // end. A true return is what cancels the transfer in
                // StopFromTheCallbackEndsTheTransferAtOnce.
                return stop ? stop(event) : false;
            });
    }

    // With no thread the turn posts to /threads and creates one. With a thread the turn posts to
    // that thread's messages.
    static IvraChatRequest prompt(std::string text, std::optional<std::string> thread = std::nullopt) {
        IvraChatRequest r;
        r.prompt = std::move(text);
        r.thread_id = std::move(thread);
        return r;
    }

    static std::string updates_context(const std::string& thread) {
        return "GET /api/v1/ivra/threads/" + thread + "/updates";
    }
    // The text with "{}" standing for the updates context of the thread.
    static std::string fill(std::string text, const std::string& thread) {
        // Only the first "{}" is replaced. A text without one comes back unchanged, which keeps
        // the empty stream_error of completed cases empty.
        if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, updates_context(thread));
        return text;
    }
    // Cuts the thread out of the last recorded updates GET, so that needs at least one such
    // request. For example, "/api/v1/ivra/threads/t/updates" gives "t". This is how a collecting
    // turn that failed, and so reports no thread, is matched to its error text.
    static std::string last_stream_thread() {
        const std::string prefix = "/api/v1/ivra/threads/", suffix = "/updates";
        std::string path = requests_to(api_requests(), "GET", suffix).back()["path"];
        return path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    }

    std::shared_ptr<VirtualClock> clock_;
    std::unique_ptr<ElvoraClient> client_;
    std::vector<std::string> log_;
};

// A new thread posts the prompt to /threads, then opens the updates stream with the same
// Authorization header. The fake answers by echoing the prompt after "You said: ". Nothing pauses,
// so the clock records no sleeps.
TEST_F(IvraChatTest, NewThreadTurnCollectsTheReply) {
    auto r = client_->ivra(prompt("hello world"));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->message, "You said: hello world");
    EXPECT_EQ(r->stream_status, IvraStreamStatus::Completed);
    EXPECT_FALSE(r->stream_error.has_value());

    auto sent = resource_requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["method"], "POST");
    EXPECT_EQ(sent[0]["path"], "/api/v1/ivra/threads");
    EXPECT_EQ(sent[0]["body"], R"({"prompt":"hello world"})");
    EXPECT_EQ(header(sent[0], "Content-Type"), "application/json");
    EXPECT_EQ(sent[1]["method"], "GET");
    EXPECT_EQ(sent[1]["path"], "/api/v1/ivra/threads/" + r->thread_id + "/updates");
    EXPECT_EQ(header(sent[1], "Accept"), "text/event-stream");
    EXPECT_EQ(header(sent[1], "Authorization"), header(sent[0], "Authorization"));
    EXPECT_TRUE(clock_->sleeps().empty());

    // The reply landed in the new conversation.
    auto conversation = client_->get_conversation(r->thread_id);
    ASSERT_TRUE(conversation.ok()) << conversation.error().message();
    EXPECT_EQ(message_text(conversation->messages->back()), "You said: hello world");
}

// The thread_id in the post's answer, "c d", decides both which stream is opened and what the
// thread callback receives, even though the post went to "a/b". Both identifiers are seeded so
// that each path exists.
TEST_F(IvraChatTest, ContinuingAThreadPostsToItsMessagesAndFollowsTheThreadTheAnswerNames) {
    IvraChatRequest request = prompt("next", std::string("a/b"));
    request.runtime_uuid = kRuntime;
    request.model = "hr-small-2";
    fake().set_data({{"ivra_threads", json::array({{{"id", "a/b"}, {"updated_at", "u"}},
                                                   {{"id", "c d"}, {"updated_at", "u"}}})}});
    // The messages path encodes "a/b" as a%2Fb.
    fake().script({{"method", "POST"}, {"path", "/api/v1/ivra/threads/a%2Fb/messages"}, {"json", {{"thread_id", "c d"}}}});
    // The stream is scripted for "c d", the thread the answer names.
    ivra_stream({{"thread_id", "c d"}, {"steps", json::array({delta("Hi"), named("thread.done")})}});

    auto r = stream(request);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->thread_id, "c d");
    EXPECT_EQ(r->message, "") << "the streaming form collects nothing";
    EXPECT_EQ(log_, (std::vector<std::string>{"thread:c d", "delta:Hi"}));
    auto sent = resource_requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["path"], "/api/v1/ivra/threads/a%2Fb/messages");
    // Body keys come out sorted: model, prompt, runtime_uuid.
    EXPECT_EQ(sent[0]["body"], R"({"model":"hr-small-2","prompt":"next","runtime_uuid":")" + kRuntime + R"("})");
    EXPECT_EQ(sent[1]["path"], "/api/v1/ivra/threads/c%20d/updates");
}

// Any answer without a non-empty string thread_id ends the turn as an API error with HTTP 500.
// That covers a missing key, a number, null, an empty string and a non-object. The thread callback
// never runs and no stream is opened.
TEST_F(IvraChatTest, AnswerWithoutAThreadIdentifierFails) {
    for (json answer : {json{{"status", "running"}}, json{{"thread_id", 5}}, json{{"thread_id", nullptr}},
                        json{{"thread_id", ""}}, json::array({"t"})}) {
        // Clearing per answer keeps the one-request count specific to this case.
        fake().clear_requests();
        fake().script({{"method", "POST"}, {"path", "/api/v1/ivra/threads/" + kChurnThread + "/messages"},
                       {"json", answer}});
        auto r = stream(prompt("p", kChurnThread));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "API error (HTTP 500): missing thread_id in response") << answer.dump();
        EXPECT_TRUE(log_.empty());
        EXPECT_EQ(resource_requests().size(), 1u) << "no stream is opened";
    }
}

// As with any JSON object read here, a repeated key counts by its last value.
TEST_F(IvraChatTest, ARepeatedThreadIdentifierCountsByItsLastValue) {
    const std::string path = "/api/v1/ivra/threads/" + kChurnThread + "/messages";
    // A raw body keeps the duplicate key. The last value, 5, is not text, so the turn fails like a
    // missing identifier.
    fake().script({{"method", "POST"}, {"path", path}, {"body", R"({"thread_id":"a","thread_id":5})"}});
    auto last_not_text = stream(prompt("p", kChurnThread));
    ASSERT_FALSE(last_not_text.ok());
    EXPECT_EQ(last_not_text.error().message(), "API error (HTTP 500): missing thread_id in response");

    // The last top-level thread_id is the text identifier here. The earlier 5 and the nested "no"
    // are ignored, and whitespace around the object is accepted.
    fake().script({{"method", "POST"}, {"path", path},
                   {"body", " {\"thread_id\" : 5, \"x\": [{\"thread_id\": \"no\"}],\n \"thread_id\": \"" +
                                kChurnThread + "\"} "}});
    ivra_stream({{"thread_id", kChurnThread}, {"steps", json::array({named("thread.done")})}});
    auto last_text = stream(prompt("p", kChurnThread));
    ASSERT_TRUE(last_text.ok()) << last_text.error().message();
    EXPECT_EQ(last_text->thread_id, kChurnThread);
}

// A failed post to /threads is sent once and is never retried or stopped. API errors carry their
// detail. A body that is not JSON, even under status 201, and a body the client cannot read as
// UTF-8 each get the method and path as a prefix before the parse or read message.
TEST_F(IvraChatTest, PostFailures) {
    struct Case {
        json reply;
        std::string message;
    };
    const std::string context = "POST /api/v1/ivra/threads";
    const std::vector<Case> cases = {
        {{{"status", 409}, {"json", {{"detail", "busy"}}}}, "API error (HTTP 409): busy"},
        {{{"status", 422}, {"json", {{"detail", "unknown model: x"}}}}, "API error (HTTP 422): unknown model: x"},
        {{{"body", "ok"}}, "failed to parse JSON for " + context + " response: expected value at line 1 column 1"},
        {{{"status", 201}, {"body_b64", "/w=="}},
         "failed to read response body for " + context + ": stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        fake().clear_requests();
        json script = c.reply;
        script["method"] = "POST";
        script["path"] = "/api/v1/ivra/threads";
        fake().script(script);
        auto r = stream(prompt("p"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(resource_requests().size(), 1u) << "a new thread is never re-sent nor stopped";
    }
    EXPECT_TRUE(clock_->sleeps().empty());

    // Twice: the HTTP library resends once on a kept-alive connection that died unanswered.
    fake().script({{"method", "POST"}, {"path", "/api/v1/ivra/threads"}, {"action", "drop"}, {"times", 2}});
    // After the drops, the error is a RequestFailed whose message starts with the method and path.
    auto dropped = stream(prompt("p"));
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error().kind(), ErrorKind::RequestFailed);
    EXPECT_EQ(dropped.error().message().rfind(context + ": ", 0), 0u) << dropped.error().message();

    fake().clear_requests();
    // The lone \xE9 byte is not valid UTF-8, so serializing the request body fails before anything
    // is sent.
    auto unwritable = stream(prompt("caf\xE9"));
    ASSERT_FALSE(unwritable.ok());
    EXPECT_EQ(unwritable.error().kind(), ErrorKind::JsonSerializeFailed);
    EXPECT_EQ(unwritable.error().message().rfind("failed to serialize JSON for " + context + " request body: ", 0), 0u)
        << unwritable.error().message();
    EXPECT_TRUE(resource_requests().empty());

    // On a fresh client not even the authentication calls go out.
    fake().clear_requests();
    // An empty thread identifier is refused while the request path is built. On a client that has
    // not yet authenticated, this shows that the check happens before any network call.
    auto empty_thread = fake().client()->ivra_streaming(prompt("p", std::string("")), {}, {});
    ASSERT_FALSE(empty_thread.ok());
    EXPECT_EQ(empty_thread.error().message(), "missing `thread_id` in request path");
    EXPECT_TRUE(api_requests().empty());
}

// The fake answers busy three times for this thread. The client sends one stop after the first
// busy answer, then resends the same message after each 500 ms pause until it is accepted. The
// sequence is messages, stop, three more messages, then the stream.
TEST_F(IvraChatTest, BusyThreadGetsOneStopAndTheMessageAgainEveryHalfSecond) {
    ivra_settings({{"busy", {{kChurnThread, 3}}}});
    auto r = client_->ivra(prompt("again", kChurnThread));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->message, "You said: again");

    auto sent = resource_requests();
    std::vector<std::string> calls;
    for (auto& s : sent) {
        std::string path = s["path"];
        // The last path segment names the call.
        calls.push_back(path.substr(path.rfind('/') + 1));
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"messages", "stop", "messages", "messages", "messages", "updates"}));
    for (auto& post : requests_to(sent, "POST", "/messages")) EXPECT_EQ(post["body"], R"({"prompt":"again"})");
    EXPECT_EQ(clock_->sleeps(), (std::vector<ms>{500ms, 500ms, 500ms}));
}

// Resends run for 30 s of virtual time in 500 ms steps, giving 61 posts and 60 pauses. The last
// 409 is then returned as an ApiError rather than a read failure. One stop is sent, and its
// failure does not end the loop.
TEST_F(IvraChatTest, BusyThreadFailsWithTheLast409AfterThirtySeconds) {
    const std::string path = "/api/v1/ivra/threads/" + kChurnThread + "/messages";
    // Sends at 0, 0.5, ..., 30 s: 61 in all; the last answer's body cannot be read.
    fake().script({{"method", "POST"}, {"path", path}, {"status", 409}, {"json", {{"detail", "busy"}}}, {"times", 60}});
    fake().script({{"method", "POST"}, {"path", path}, {"status", 409}, {"body_b64", "/w=="}});
    // A failing stop request changes nothing.
    fake().script({{"method", "POST"}, {"path", "/api/v1/ivra/threads/" + kChurnThread + "/stop"}, {"status", 500}});

    auto r = stream(prompt("p", kChurnThread));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::ApiError);
    EXPECT_EQ(r.error().message(), "API error (HTTP 409): ") << "the last 409, its unreadable body as empty";
    auto sent = resource_requests();
    EXPECT_EQ(requests_to(sent, "POST", "/messages").size(), 61u);
    EXPECT_EQ(requests_to(sent, "POST", "/stop").size(), 1u);
    EXPECT_TRUE(requests_to(sent, "GET", "/updates").empty());
    EXPECT_EQ(clock_->sleeps(), std::vector<ms>(60, 500ms));
    EXPECT_TRUE(log_.empty());
}

// The fake refuses the first two stream opens. The first attempt reuses the post's token. Each
// retry follows a pause that doubles, 500 ms then 1000 ms, and carries a freshly fetched token, so
// three distinct tokens and three token requests appear in all.
TEST_F(IvraChatTest, StreamOpeningIsTriedWithThePostsTokenThenAFreshTokenAfterEachPause) {
    // Tokens this close to expiry are never reused, so each fetch shows as a new token.
    fake().settings({{"token_expiration", system_clock()->unix_seconds().value() + 100}});
    ivra_stream({{"refuse", 2}, {"steps", json::array({delta("ok"), named("thread.done")})}});
    auto r = stream(prompt("p"));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->stream_status, IvraStreamStatus::Completed);
    EXPECT_EQ(log_, (std::vector<std::string>{"thread:" + r->thread_id, "delta:ok"}));
    EXPECT_EQ(clock_->sleeps(), (std::vector<ms>{500ms, 1000ms}));

    auto sent = resource_requests();
    auto gets = requests_to(sent, "GET", "/updates");
    ASSERT_EQ(gets.size(), 3u);
    const std::string posted_with = header(sent[0], "Authorization");
    // gets[0] is the first of the three attempts.
    EXPECT_EQ(header(gets[0], "Authorization"), posted_with) << "the first attempt fetches no token";
    std::set<std::string> tokens = {posted_with};
    for (auto& g : gets) tokens.insert(header(g, "Authorization"));
    EXPECT_EQ(tokens.size(), 3u) << "each later attempt carries a token fetched after its pause";
    EXPECT_EQ(fake().stats()["token_requests"], 3) << "one token for the post, one for each retried attempt";
}

// Four refusals use up the attempts: four GETs with pauses of 500, 1000 and 2000 ms between them.
// The error is a RequestFailed prefixed with the updates context.
TEST_F(IvraChatTest, StreamThatNeverOpensFailsAfterTheFourthAttempt) {
    ivra_stream({{"refuse", 4}, {"steps", json::array({named("thread.done")})}});
    auto r = stream(prompt("p"));
    ASSERT_FALSE(r.ok());
    ASSERT_EQ(log_.size(), 1u) << "the thread was known before the stream was tried";
    // substr(7) drops the seven-character "thread:" prefix of the first log line.
    std::string thread = log_[0].substr(7);
    EXPECT_EQ(r.error().kind(), ErrorKind::RequestFailed);
    EXPECT_EQ(r.error().message().rfind(updates_context(thread) + ": ", 0), 0u) << r.error().message();
    EXPECT_EQ(requests_to(resource_requests(), "GET", "/updates").size(), 4u);
    EXPECT_EQ(clock_->sleeps(), (std::vector<ms>{500ms, 1000ms, 2000ms}));
}

// Once the stream request gets any HTTP answer, it is not reopened, whether the answer is an error
// status, an empty body, an oversized body or an unreadable body. Each case makes exactly one
// updates GET, and no pause is recorded.
TEST_F(IvraChatTest, StreamAnsweredWithAnErrorStatusIsNotRetried) {
    fake().set_data({{"ivra_threads", json::array({{{"id", "t"}, {"updated_at", "u"}}})}});
    const std::string path = "/api/v1/ivra/threads/t/updates";
    struct Case {
        json reply;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"status", 404}, {"json", {{"detail", "Thread not found"}}}}, "API error (HTTP 404): Thread not found"},
        {{{"status", 502}, {"body", ""}}, "API error (HTTP 502): "},
        {{{"status", 500}, {"action", "oversize"}, {"size", 11 * 1024 * 1024}},
         "failed to read response body for GET " + path + ": response body is larger than 10485760 bytes"},
        {{{"status", 503}, {"body_b64", "/w=="}},
         "failed to read response body for GET " + path + ": stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        fake().clear_requests();
        json script = c.reply;
        script["method"] = "GET";
        script["path"] = path;
        fake().script(script);
        auto r = stream(prompt("p", std::string("t")));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(requests_to(resource_requests(), "GET", "/updates").size(), 1u);
    }
    // A refusal scripted with status 503 is not retried, unlike the plain refusals of the earlier
    // tests. Its status text serves as the detail.
    ivra_stream({{"refuse", 1}, {"refuse_with", 503}});
    auto refused = stream(prompt("p", std::string("t")));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "API error (HTTP 503): Service Unavailable");
    EXPECT_TRUE(clock_->sleeps().empty());
}

// Each script runs twice: through the streaming form to check status and stream_error, then
// through ivra() to check the collected text or its error. thread.done and thread.stopped complete
// the stream, and stopped does so even with non-JSON data. response.error interrupts it with its
// message, or with "response error" when there is none. A stream that ends before either kind of
// terminal event is interrupted.
TEST_F(IvraChatTest, HowTheStreamEnds) {
    struct Case {
        const char* name;
        json script;
        IvraStreamStatus status;
        std::string stream_error;  // "{}" stands for the updates context
        std::string ivra;          // the collected text, or the collecting form's error
    };
    const std::string ended = "{} ended before terminal event";
    const std::vector<Case> cases = {
        {"done", {{"steps", {delta("Hel"), delta("lo"), named("thread.done")}}}, IvraStreamStatus::Completed, "",
         "Hello"},
        {"stopped", {{"steps", {delta("so far"), named("thread.stopped", "not json")}}}, IvraStreamStatus::Completed, "",
         "so far"},
        {"error with message", {{"steps", {delta("a"), named("response.error", {{"message", "model overloaded"}})}}},
         IvraStreamStatus::Interrupted, "model overloaded", "Ivra stream ended unexpectedly: model overloaded"},
        {"error without message", {{"steps", {named("response.error", "oops")}}}, IvraStreamStatus::Interrupted,
         "response error", "Ivra stream ended unexpectedly: response error"},
        {"clean end", {{"steps", {delta("a"), delta("b")}}}, IvraStreamStatus::Interrupted, ended,
         "Ivra stream ended unexpectedly: " + ended},
        {"closed connection as the end",
         {{"framing", "close"}, {"steps", {delta("a"), {{"raw", "event: ignored.name\n"}}}}},
         IvraStreamStatus::Interrupted, ended, "Ivra stream ended unexpectedly: " + ended},
        {"last event without its blank line", {{"steps", {delta("x"), {{"raw", "event: thread.done"}}}}},
         IvraStreamStatus::Completed, "", "x"},
        {"events after the end are never read",
         {{"steps", {delta("a"), named("thread.done"), delta("b"), {{"hold", 30}}}}}, IvraStreamStatus::Completed, "",
         "a"},
    };
    // The cases also show that a final event without its blank line still counts, and that steps
    // after thread.done, including a 30 s hold, are never read.
    for (const auto& c : cases) {
        ivra_stream(c.script);
        auto r = stream(prompt("p"));
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
        EXPECT_EQ(r->stream_status, c.status) << c.name;
        EXPECT_EQ(r->stream_error.has_value(), c.status == IvraStreamStatus::Interrupted) << c.name;
        // The streaming form knows its thread even when interrupted, so the context is filled from
        // the result.
        EXPECT_EQ(r->stream_error.value_or(""), fill(c.stream_error, r->thread_id)) << c.name;

        // Scripting again gives the collecting turn the same stream.
        ivra_stream(c.script);
        auto collected = client_->ivra(prompt("p"));
        // A failed collecting turn reports no thread, so its thread is read from the last updates
        // request.
        EXPECT_EQ(collected.ok() ? collected->message : collected.error().message(),
                  fill(c.ivra, last_stream_thread()))
            << c.name;
    }
}

// A stream that breaks mid-line, or that carries bytes that are not UTF-8, fails with
// SseParseError. Events before the fault are still delivered, and a stream that had answered is
// not reopened.
TEST_F(IvraChatTest, BrokenStreamsFailWithSseErrors) {
    struct Case {
        json steps;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {{delta("a"), {{"raw", "data: half"}}, {{"drop", true}}}, "SSE stream error: failed to read SSE line: "},
        {{delta("a"), {{"raw_b64", "ZGF0YTog/woK"}}, named("thread.done")},
         "SSE stream error: failed to read SSE line: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        ivra_stream({{"steps", c.steps}});
        auto r = stream(prompt("p"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), ErrorKind::SseParseError);
        EXPECT_EQ(r.error().message().rfind(c.message_start, 0), 0u) << r.error().message();
        EXPECT_EQ(log_.back(), "delta:a") << "events before the fault were delivered";
        EXPECT_TRUE(clock_->sleeps().empty()) << "a stream that answered is never reopened";
    }
}

// The ": keep-alive" comment, response.created and thread.done produce no callback. The other
// events reach the callback in the order sent, across the 50 ms pause.
TEST_F(IvraChatTest, EventsArriveInOrderAsTheyAreSent) {
    ivra_stream({{"steps",
                  {delta("Looking"), {{"pause", 0.05}}, tool_call("c1", "list_flows"),
                   named("response.run_item_stream_event.tool_call_output_item", {{"call_id", "c1"}, {"output", "3 flows"}}),
                   {{"raw", ": keep-alive\n\n"}}, named("response.created"), delta(" done."), named("thread.done")}}});
    auto r = stream(prompt("p"));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(log_, (std::vector<std::string>{"thread:" + r->thread_id, "delta:Looking", "call:c1:list_flows:{\"x\":1}",
                                              "output:c1:3 flows", "delta: done."}));
}

// The callback returns true on the tool call, which shares a chunk with delta "b". The turn ends
// as Cancelled right there: "b" is never delivered and the 30 s hold is not waited out. The call's
// missing arguments show up as {}.
TEST_F(IvraChatTest, StopFromTheCallbackEndsTheTransferAtOnce) {
    // The second delta travels in the same chunk as the tool call; the stream then stays open.
    ivra_stream({{"steps",
                  {delta("a"),
                   {{"raw", "event: response.output_item.added\ndata: {\"item\":{\"type\":\"function_call\","
                            "\"call_id\":\"c1\",\"name\":\"run_flow\"}}\n\n"
                            "event: response.output_text.delta\ndata: {\"delta\":\"b\"}\n\n"}},
                   {{"hold", 30}},
                   delta("c")}}});
    auto started = std::chrono::steady_clock::now();
    auto r = stream(prompt("p"), [](const IvraStreamEvent& e) {
        return std::holds_alternative<IvraStreamEvent::ToolCall>(e.value);
    });
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->stream_status, IvraStreamStatus::Cancelled);
    EXPECT_FALSE(r->stream_error.has_value());
    EXPECT_EQ(log_, (std::vector<std::string>{"thread:" + r->thread_id, "delta:a", "call:c1:run_flow:{}"}));
    EXPECT_LT(took, 10s) << "the held stream is not waited for";

    // The server sees the connection go away while it holds the stream.
    json outcome;
    // Polls the fake's stream log up to 100 times at 20 ms, about 2 s in all, until the server
    // records how the stream ended.
    for (int i = 0; i < 100; ++i) {
        outcome = ivra_state()["stream_log"].back()["outcome"];
        if (!outcome.is_null()) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(outcome, "client_closed");

    // The same client can take a normal turn after the cancelled one.
    auto collecting = client_->ivra(prompt("p"));
    ASSERT_TRUE(collecting.ok()) << "the collecting form never stops: " << collecting.error().message();
}

// An exception thrown by the event callback propagates out of ivra_streaming instead of becoming
// an error result. The held stream is abandoned within 10 s.
TEST_F(IvraChatTest, CallbackExceptionsReachTheCaller) {
    ivra_stream({{"steps", {delta("a"), {{"hold", 30}}}}});
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW((void)client_->ivra_streaming(prompt("p"), {},
                                               [](IvraStreamEvent) -> bool { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // The client stays usable.
    auto again = client_->ivra(prompt("p"));
    // A new turn on the same client succeeds after the exception.
    EXPECT_TRUE(again.ok()) << again.error().message();
}

}  // namespace
}  // namespace elvora::testing
