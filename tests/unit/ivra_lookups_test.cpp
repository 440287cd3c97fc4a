/*
 * Exercises the Ivra lookup calls of ElvoraClient against a fake instance: listing providers and
 * conversations, resolving a model or conversation from user text, fetching one conversation and
 * stopping a thread. Each test gets a client from the fixture. It may replace the fake's data with
 * set_data or queue one reply with script, then calls the client. It then checks both the returned
 * value or error message and the requests the fake recorded. Several tests call clear_requests
 * first, so that request counts cover only the calls that follow.
 */
#include "ivra_test_support.hpp"

namespace elvora::testing {
namespace {

// Identifiers of threads in the fake's default data. The title search for "invoice ROUNDING" below
// finds kInvoiceThread.
const std::string kChurnThread = "3f9d2a6e-0c1b-4d8e-9a57-6b1e2c3d4f50";
const std::string kInvoiceThread = "8c47e1b2-5d3a-4f60-b9e8-1a2b3c4d5e6f";

// Builds a provider in the shape of the providers listing. default_model is filled but plays no
// part in the resolution cases, which match only ids and names.
json provider(const std::string& id, const std::string& name, json models) {
    return {{"id", id}, {"name", name}, {"default_model", "unused"}, {"models", std::move(models)}};
}
json model(const std::string& id, const std::string& name) { return {{"id", id}, {"name", name}}; }

class IvraLookupsTest : public FakeInstanceTest {
protected:
    // gtest runs SetUp before every test, so each test works with a freshly made client.
    void SetUp() override {
        FakeInstanceTest::SetUp();
        client_ = fake().client();
    }
    std::unique_ptr<ElvoraClient> client_;
};

// The default data holds three providers. The listing keeps the server's order, and to_output
// writes each one with its keys as id, name, default_model, models.
TEST_F(IvraLookupsTest, ProvidersComeInServerOrder) {
    auto listed = client_->list_ivra_providers();
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].id, "heron");
    EXPECT_EQ((*listed)[2].name, "\u00C9toile Mod\u00E8les");
    EXPECT_EQ(to_output((*listed)[1]).dump(),
              R"({"id":"corvid","name":"Corvid Labs","default_model":"corvid-pro","models":)"
              R"([{"id":"corvid-pro","name":"Corvid Pro"},{"id":"corvid-flash","name":"Corvid Flash"}]})");
    EXPECT_EQ(last_request()["path"], "/api/v1/ivra/providers");

    // An empty provider array from the server gives an ok, empty list rather than an error.
    fake().set_data({{"ivra_providers", json::array()}});
    auto none = client_->list_ivra_providers();
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

// Models match on id or name after both sides are lower-cased. With no provider, every provider's
// models are searched, and a name found on two providers is an error. A given provider is first
// matched the same way by id or name, and inside it the first matching model wins. Provider gamma
// is named "alpha", so "ALPHA" hits two providers.
TEST_F(IvraLookupsTest, ModelResolution) {
    fake().set_data({{"ivra_providers",
                      json::array({provider("alpha", "Alpha AI", {model("a-1", "Shared"), model("a-2", "A-1")}),
                                   provider("beta", "Beta", {model("b-1", "Shared"), model("\u00C9CLAIR-x", "\u00C9clair Grand"),
                                                             model("odos", "\u039F\u0394\u039F\u03A3"),
                                                             model("ist", "\u0130stanbul")}),
                                   provider("empty", "Empty", json::array()),
                                   provider("gamma", "alpha", {model("g-1", "Gamma One")})})}});
    using Opt = std::optional<std::string>;
    struct Case {
        Opt provider;
        Opt model;
        std::string result;  // the model id, or the error's message
    };
    // Error texts list in data order. With no provider they list every model name across all
    // providers. An unknown provider lists each provider as name (id). A known provider lists only
    // its own model names and quotes the provider's stored name, so "empty" is reported as
    // 'Empty'. "istanbul" fails because lower-casing the capital gives i plus a combining dot, and
    // only the other spelling contains that.
    const std::vector<Case> cases = {
        {std::nullopt, "a-2", "a-2"},
        {std::nullopt, "GAMMA one", "g-1"},
        {"Alpha AI", "A-1", "a-1"},  // the first model in order wins: a-1 by id before a-2 by name
        {"BETA", "shared", "b-1"},
        {"beta", "SHARED", "b-1"},
        {std::nullopt, "\u00E9clair grand", "\u00C9CLAIR-x"},
        {std::nullopt, "\u00E9CLAIR-X", "\u00C9CLAIR-x"},
        {std::nullopt, "\u03BF\u03B4\u03BF\u03C2", "odos"},  // the capital's full lower case ends in a final sigma
        {std::nullopt, "i\u0307STANBUL", "ist"},
        {std::nullopt, "istanbul", "no ivra model found matching 'istanbul', available: Shared, A-1, Shared, "
                                   "\u00C9clair Grand, \u039F\u0394\u039F\u03A3, \u0130stanbul, Gamma One"},
        {std::nullopt, "shared",
         "multiple ivra models found with title 'shared', use --uuid to specify one: a-1 (Shared (Alpha AI)), "
         "b-1 (Shared (Beta))"},
        {"ALPHA", "x",
         "multiple ivra providers found with title 'ALPHA', use --uuid to specify one: alpha (Alpha AI), gamma (alpha)"},
        {"nope", "shared",
         "no ivra provider found matching 'nope', available: Alpha AI (alpha), Beta (beta), Empty (empty), alpha (gamma)"},
        {"Beta", "Zeta",
         "no model on provider 'Beta' found matching 'Zeta', available: Shared, \u00C9clair Grand, "
         "\u039F\u0394\u039F\u03A3, \u0130stanbul"},
        {"empty", "x", "no model on provider 'Empty' found matching 'x', available: "},
    };
    for (const auto& c : cases) {
        auto r = client_->resolve_ivra_model(c.provider, c.model);
        std::string got = r.ok() ? r->value_or("<none>") : r.error().message();
        EXPECT_EQ(got, c.result) << c.provider.value_or("<none>") << " / " << c.model.value_or("<none>");
        EXPECT_EQ(last_request()["path"], "/api/v1/ivra/providers");
    }

    fake().clear_requests();
    // With no model text the result is ok and empty whatever the provider, even the unknown
    // "nope". No request is recorded, so the provider is not looked up at all.
    for (Opt p : {Opt(), Opt("Beta"), Opt("nope")}) {
        auto r = client_->resolve_ivra_model(p, std::nullopt);
        ASSERT_TRUE(r.ok());
        EXPECT_FALSE(r->has_value());
    }
    EXPECT_TRUE(api_requests().empty()) << "no model: nothing is asked, not even a token";
}

// ConversationFilters is built positionally as offset, limit, title. The query lists only the
// fields that are set, always in that order, with the title percent-encoded.
TEST_F(IvraLookupsTest, ListingSendsThePresentFiltersInOrder) {
    struct Case {
        ConversationFilters filters;
        std::string path;
        std::size_t count;
    };
    // An offset of 0 and an empty title are still sent, because presence and not value decides.
    // The counts are what the fake's default threads give for each query.
    const std::vector<Case> cases = {
        {{}, "/api/v1/ivra/threads", 3},
        {{std::nullopt, 1, std::nullopt}, "/api/v1/ivra/threads?limit=1", 1},
        {{1, 5, std::string("Invoice rounding")}, "/api/v1/ivra/threads?offset=1&limit=5&title=Invoice%20rounding", 0},
        {{0, std::nullopt, std::string("")}, "/api/v1/ivra/threads?offset=0&title=", 2},
    };
    for (const auto& c : cases) {
        auto page = client_->list_conversations(c.filters);
        ASSERT_TRUE(page.ok()) << page.error().message();
        EXPECT_EQ(last_request()["path"], c.path);
        EXPECT_EQ(page->threads.size(), c.count) << c.path;
    }
    // An unfiltered listing reports a total of 3, and its third thread has no title, which the
    // output writes as null.
    auto all = client_->list_conversations({});
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->total, 3u);
    // The listing leaves the messages out, so the output leaves the key out.
    EXPECT_EQ(to_output(all->threads[2]).dump(),
              R"({"id":"d1e2f3a4-b5c6-4789-8abc-def012345678","title":null,"updated_at":"2025-05-30T08:00:00Z"})");
}

// Fetching one conversation returns its messages and context_window_stats. message_text gives the
// second message's text. The output writes its keys in a fixed order with the optional pair last.
TEST_F(IvraLookupsTest, ConversationLookupReadsMessagesAndStatistics) {
    auto c = client_->get_conversation(kChurnThread);
    ASSERT_TRUE(c.ok()) << c.error().message();
    ASSERT_TRUE(c->messages.has_value());
    ASSERT_EQ(c->messages->size(), 2u);
    EXPECT_EQ(message_text((*c->messages)[1]), "The join_orders task could not find the column 'customer_id' in orders.");
    EXPECT_EQ((*c->context_window_stats)["input_tokens"], 1834);
    auto out = to_output(c.value());
    std::vector<std::string> keys;
    for (auto& [k, v] : out.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "updated_at", "messages", "context_window_stats"}));

    // An id holding a slash and a space is sent as one path segment, encoded as %2F and %20. The
    // empty messages array is kept in the output, while the absent stats are left out.
    fake().set_data({{"ivra_threads", json::array({{{"id", "a/b c"}, {"updated_at", "u"}, {"messages", json::array()}}})}});
    auto escaped = client_->get_conversation("a/b c");
    ASSERT_TRUE(escaped.ok()) << escaped.error().message();
    EXPECT_EQ(last_request()["path"], "/api/v1/ivra/threads/a%2Fb%20c");
    EXPECT_EQ(to_output(escaped.value()).dump(), R"({"id":"a/b c","title":null,"updated_at":"u","messages":[]})");

    // The server's 404 comes back as an error carrying its status and detail text, not as an empty
    // result.
    auto missing = client_->get_conversation("nope");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "API error (HTTP 404): Thread not found");
}

// Resolution first fetches the text as a thread id and, on success, stops after that one request.
// Only when that fetch fails with 404 does it search with ?title=, so a title costs two requests.
TEST_F(IvraLookupsTest, ConversationResolutionTriesTheIdentifierFirst) {
    auto by_id = client_->resolve_conversation_id(kInvoiceThread);
    ASSERT_TRUE(by_id.ok()) << by_id.error().message();
    EXPECT_EQ(by_id.value(), kInvoiceThread);
    EXPECT_EQ(resource_requests().size(), 1u);

    fake().clear_requests();
    auto by_title = client_->resolve_conversation_id("invoice ROUNDING");
    ASSERT_TRUE(by_title.ok()) << by_title.error().message();
    EXPECT_EQ(by_title.value(), kInvoiceThread);
    auto sent = resource_requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["path"], "/api/v1/ivra/threads/invoice%20ROUNDING");
    EXPECT_EQ(sent[1]["path"], "/api/v1/ivra/threads?title=invoice%20ROUNDING");

    // A title search with no hits fails with a message naming the title as given.
    auto none = client_->resolve_conversation_id("zzz");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "no conversation found with title 'zzz'");

    // The server decides what matches; an untitled match shows an empty title.
    fake().script({{"method", "GET"}, {"path", "/api/v1/ivra/threads"},
                   {"json", {{"threads", json::array({{{"id", "t1"}, {"title", "Plan"}, {"updated_at", "u"}},
                                                      {{"id", "t2"}, {"updated_at", "u"}}})}}}});
    auto two = client_->resolve_conversation_id("Plan");
    ASSERT_FALSE(two.ok());
    EXPECT_EQ(two.error().message(),
              "multiple conversations found with title 'Plan', use --uuid to specify one: t1 (Plan), t2 ()");

    // The server's own identifier is returned, not the text given.
    fake().script({{"method", "GET"}, {"path", "/api/v1/ivra/threads/ABC"},
                   {"json", {{"id", "abc"}, {"updated_at", "u"}}}});
    auto renamed = client_->resolve_conversation_id("ABC");
    ASSERT_TRUE(renamed.ok());
    EXPECT_EQ(renamed.value(), "abc");
}

// Any other failure of the id fetch is returned as it is, and no title search follows. The cases
// are a 400, a 403 whose empty body gives an empty detail, and a 200 whose body lacks updated_at.
// The parse error names the method and path, then adds the reader's message with its line and
// column.
TEST_F(IvraLookupsTest, ConversationResolutionSearchesTitlesOnlyAfterA404) {
    struct Case {
        json reply;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"status", 400}, {"json", {{"detail", "bad id"}}}}, "API error (HTTP 400): bad id"},
        {{{"status", 403}, {"body", ""}}, "API error (HTTP 403): "},
        {{{"status", 200}, {"json", {{"id", "x"}}}},
         "failed to parse JSON for GET /api/v1/ivra/threads/Plan response: missing field `updated_at` at line 1 column 10"},
    };
    for (const auto& c : cases) {
        fake().clear_requests();
        // Each case adds the method and path to its reply, so the fake answers the id fetch of
        // Plan with it.
        json script = c.reply;
        script["method"] = "GET";
        script["path"] = "/api/v1/ivra/threads/Plan";
        fake().script(script);
        auto r = client_->resolve_conversation_id("Plan");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(resource_requests().size(), 1u) << "no title search after " << c.reply.dump();
    }

    // A 404 of the title search itself is an API error like any other.
    fake().script({{"method", "GET"}, {"path", "/api/v1/ivra/threads"}, {"status", 404}, {"json", {{"detail", "gone"}}}});
    // The error carries the title search's detail, so the id fetch of Plan missed with a 404 first
    // and the scripted search was reached.
    auto search = client_->resolve_conversation_id("Plan");
    ASSERT_FALSE(search.ok());
    EXPECT_EQ(search.error().message(), "API error (HTTP 404): gone");
}

// A conversation argument is resolved to a thread id, here kInvoiceThread, and the thread argument
// is then ignored. Without one, the given thread id is returned as it is. With neither, the result
// is ok and empty. Neither of these last two sends a request.
TEST_F(IvraLookupsTest, ThreadResolutionPrefersTheConversation) {
    auto from_conversation = client_->resolve_thread_id(std::string("Invoice"), std::string("ignored"));
    ASSERT_TRUE(from_conversation.ok()) << from_conversation.error().message();
    EXPECT_EQ(from_conversation.value(), kInvoiceThread);

    fake().clear_requests();
    auto given = client_->resolve_thread_id(std::nullopt, std::string("t-9"));
    ASSERT_TRUE(given.ok());
    EXPECT_EQ(given.value(), "t-9");
    auto neither = client_->resolve_thread_id(std::nullopt, std::nullopt);
    ASSERT_TRUE(neither.ok());
    EXPECT_FALSE(neither->has_value());
    EXPECT_TRUE(api_requests().empty());
}

// stop_thread posts with no body and no Content-Type header and returns the reply parsed as JSON.
// The fake answers stopping first and stopped on the repeat call.
TEST_F(IvraLookupsTest, StopReturnsTheAnswerAsJson) {
    auto first = client_->stop_thread(kChurnThread);
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(first.value(), Json({{"status", "stopping"}, {"thread_id", kChurnThread}}));
    json sent = last_request();
    EXPECT_EQ(sent["method"], "POST");
    EXPECT_EQ(sent["path"], "/api/v1/ivra/threads/" + kChurnThread + "/stop");
    EXPECT_TRUE(sent["body"].is_null());
    EXPECT_EQ(header(sent, "Content-Type"), "<absent>");
    auto second = client_->stop_thread(kChurnThread);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value()["status"], "stopped");

    struct Case {
        json reply;
        std::string result;
    };
    // Any JSON value is returned, even a bare string. An empty body is a parse error whose text
    // names the encoded path. A 404 becomes an API error as in the other calls.
    const std::vector<Case> cases = {
        {{{"json", json::object()}}, "{}"},
        {{{"json", "stopped"}}, "\"stopped\""},
        // Kept as the value it reads as: keys sorted, the last of a repeated key.
        {{{"body", " { \"status\" : \"a\", \"b\": [1, 2],\n\"status\":\"stopping\" } "}},
         R"({"b":[1,2],"status":"stopping"})"},
        {{{"body", ""}},
         "failed to parse JSON for POST /api/v1/ivra/threads/a%2Fb/stop response: EOF while parsing a value at line 1 "
         "column 0"},
        {{{"status", 404}, {"json", {{"detail", "Thread not found"}}}}, "API error (HTTP 404): Thread not found"},
    };
    for (const auto& c : cases) {
        json script = c.reply;
        script["method"] = "POST";
        script["path"] = "/api/v1/ivra/threads/a%2Fb/stop";
        fake().script(script);
        auto r = client_->stop_thread("a/b");
        EXPECT_EQ(r.ok() ? r->dump() : r.error().message(), c.result);
    }
}

// Empty identifiers fail locally with messages naming the path parameter, and
// resolve_conversation_id refuses an empty text too. None of the three sends a request.
TEST_F(IvraLookupsTest, EmptyIdentifiersAreRefusedBeforeAnyRequest) {
    fake().clear_requests();
    auto conversation = client_->get_conversation("");
    ASSERT_FALSE(conversation.ok());
    EXPECT_EQ(conversation.error().message(), "missing `id` in request path");
    auto stop = client_->stop_thread("");
    ASSERT_FALSE(stop.ok());
    EXPECT_EQ(stop.error().message(), "missing `thread_id` in request path");
    EXPECT_FALSE(client_->resolve_conversation_id("").ok());
    EXPECT_TRUE(api_requests().empty());
}

}  // namespace
}  // namespace elvora::testing
