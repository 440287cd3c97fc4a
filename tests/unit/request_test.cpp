/*
 * Tests the client's HTTP layer against a scripted fake instance from FakeInstanceTest. Each case
 * scripts replies for a method and path, makes a client call, then checks the returned error kind
 * and message, or the requests the fake recorded. The cases cover how API error messages are
 * built, limits and encoding when reading a body, resending only reads after a dropped kept-alive
 * connection, redirect rules, oversized heads, gzip, the request body format and connection reuse.
 * Loops that script each case clear leftover replies with control("DELETE", "script") so an unused
 * reply cannot answer the next case.
 */
#include <functional>

#include "fake_instance.hpp"

namespace elvora::testing {
namespace {

class RequestTest : public FakeInstanceTest {};

// A complete runtime reply for calls that must decode a Runtime.
const json kRuntimeJson = {{"uuid", "u1"}, {"id", "i1"}, {"title", "T"}, {"kind", "workspace"},
                           {"project_uuid", "p"}, {"environment_uuid", "e"}, {"created_at", "c"},
                           {"updated_at", "u"}, {"health", "running"}};

// The message is "API error (HTTP n): " followed by detail only when detail is a string. A detail
// that is null, an object or an array gives the whole body as compact JSON instead, and a body
// that is not JSON is copied verbatim, spaces and trailing newline included.
TEST_F(RequestTest, ApiErrorMessageComesFromDetailOrTheWholeBody) {
    struct Case {
        int status;
        json reply;
        std::string message;
    };
    const std::vector<Case> cases = {
        {404, {{"json", {{"detail", "Runtime not found"}}}}, "API error (HTTP 404): Runtime not found"},
        {500, {{"json", {{"detail", {{"a", 1}}}}}}, R"(API error (HTTP 500): {"detail":{"a":1}})"},
        {500, {{"json", {{"detail", nullptr}}}}, R"(API error (HTTP 500): {"detail":null})"},
        {422, {{"json", {{"detail", json::array({1})}}}}, R"(API error (HTTP 422): {"detail":[1]})"},
        {502, {{"body", "<html>Bad Gateway</html>\n"}}, "API error (HTTP 502): <html>Bad Gateway</html>\n"},
        {403, {{"body", ""}}, "API error (HTTP 403): "},
        {400, {{"body", " [\"detail\"] "}}, "API error (HTTP 400):  [\"detail\"] "},
    };
    auto client = fake().client();
    for (const auto& c : cases) {
        // Each reply carries either "json" or a raw "body"; the method, path and status are added
        // per case.
        json script = c.reply;
        script["method"] = "GET";
        script["path"] = "/api/v1/environments";
        script["status"] = c.status;
        fake().script(script);
        auto r = client->list_environments();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(r.error().as<errors::ApiError>()->status, c.status);
    }
}

// An empty 204 body is still parsed and fails at column 0, not treated as an empty list. Text
// after the value is rejected, invalid UTF-8 is a read failure rather than a parse failure even on
// a 500, and the size limit of 10485760 bytes (10 * 1024 * 1024) fails a body one byte over it, on
// a 500 as well.
TEST_F(RequestTest, BodyReadingRules) {
    struct Case {
        json reply;
        ErrorKind kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"status", 204}, {"body", ""}}, ErrorKind::JsonParseFailed,
         "failed to parse JSON for GET /api/v1/environments response: EOF while parsing a value at line 1 column 0"},
        {{{"body", "[] x"}}, ErrorKind::JsonParseFailed,
         "failed to parse JSON for GET /api/v1/environments response: trailing characters at line 1 column 4"},
        {{{"body_b64", "WyL/Il0="}}, ErrorKind::ResponseReadFailed,
         "failed to read response body for GET /api/v1/environments: stream did not contain valid UTF-8"},
        {{{"status", 500}, {"body_b64", "/w=="}}, ErrorKind::ResponseReadFailed,
         "failed to read response body for GET /api/v1/environments: stream did not contain valid UTF-8"},
        {{{"action", "oversize"}, {"size", 10 * 1024 * 1024 + 1}}, ErrorKind::ResponseReadFailed,
         "failed to read response body for GET /api/v1/environments: response body is larger than 10485760 bytes"},
        {{{"action", "oversize"}, {"status", 500}, {"size", 11 * 1024 * 1024}}, ErrorKind::ResponseReadFailed,
         "failed to read response body for GET /api/v1/environments: response body is larger than 10485760 bytes"},
    };
    auto client = fake().client();
    for (const auto& c : cases) {
        json script = c.reply;
        script["method"] = "GET";
        script["path"] = "/api/v1/environments";
        fake().script(script);
        auto r = client->list_environments();
        ASSERT_FALSE(r.ok()) << c.reply.dump();
        EXPECT_EQ(r.error().kind(), c.kind) << r.error().message();
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST_F(RequestTest, BodyOfExactlyTenMebibytesIsRead) {
    // A JSON string of 10 MiB in all, padded with white space the reader allows.
    std::string body = "[]" + std::string(10 * 1024 * 1024 - 2, ' ');
    fake().script({{"method", "GET"}, {"path", "/api/v1/environments"}, {"body", body}});
    auto r = fake().client()->list_environments();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->empty());
}

TEST_F(RequestTest, TransportFailuresNameTheCall) {
    auto client = fake().client();
    // Twice: the HTTP library resends once on a kept-alive connection that died unanswered.
    fake().script({{"method", "GET"}, {"path", "/api/v1/environments"}, {"action", "drop"}, {"times", 2}});
    auto dropped = client->list_environments();
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error().kind(), ErrorKind::RequestFailed);
    // rfind(..., 0) == 0 checks that the message starts with the method and path.
    EXPECT_EQ(dropped.error().message().rfind("GET /api/v1/environments: ", 0), 0u) << dropped.error().message();

    // A connection cut partway through the body is a ResponseReadFailed, unlike a drop before any
    // reply, which is a RequestFailed.
    fake().script({{"method", "GET"}, {"path", "/api/v1/environments"}, {"action", "drop_mid_body"},
                   {"json", json::array({{{"uuid", "u"}, {"id", "i"}, {"title", "t"}}})}});
    auto cut = client->list_environments();
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().kind(), ErrorKind::ResponseReadFailed) << cut.error().message();
}

// A write that may have reached the instance goes out once: when the kept-alive
// connection it was sent on closes unanswered, the call fails instead.
TEST_F(RequestTest, UnansweredWriteOnAKeptConnectionIsNeverResent) {
    struct Case {
        std::string method;
        std::string path;
        // error_of reduces each call's result type to optional<Error>, so calls with different
        // return types fit one std::function.
        std::function<std::optional<Error>(const ElvoraClient&)> call;
    };
    auto error_of = [](auto&& result) -> std::optional<Error> {
        if (result.ok()) return std::nullopt;
        return std::optional<Error>(result.error());
    };
    // update lives outside the table because the lambdas capture it by reference.
    RuntimeUpdate update;
    update.title = "New";
    const std::vector<Case> cases = {
        {"POST", "/api/v1/workspaces",
         [&](const ElvoraClient& c) {
             return error_of(c.create_workspace(RuntimeCreate::create("W", "e", "p", "small", "main")));
         }},
        {"POST", "/api/v1/runtimes/u1:pause", [&](const ElvoraClient& c) { return error_of(c.pause_runtime("u1")); }},
        {"POST", "/api/v1/runtimes/u1/flows/f:run",
         [&](const ElvoraClient& c) { return error_of(c.run_flow("u1", "f", json{{"k", 1}}, false)); }},
        {"POST", "/api/v1/ivra/threads",
         [&](const ElvoraClient& c) { return error_of(c.ivra(IvraChatRequest{"hello", {}, {}, {}})); }},
        {"PATCH", "/api/v1/runtimes/u1",
         [&](const ElvoraClient& c) { return error_of(c.update_runtime("u1", update)); }},
        {"DELETE", "/api/v1/runtimes/u1", [&](const ElvoraClient& c) { return error_of(c.delete_runtime("u1")); }},
    };
    auto client = fake().client();
    // Each case warms the connection first, then clears the recorded requests so that only the
    // write under test is counted; exactly one send is expected.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        // The runtime read of run_flow and the warm-up leave one kept-alive connection.
        fake().script({{"method", "GET"}, {"path", "/api/v1/runtimes/u1"}, {"json", kRuntimeJson}});
        ASSERT_TRUE(client->list_environments().ok());
        fake().clear_requests();
        // Dropped twice, so a resend would be dropped too and counted.
        fake().script({{"method", c.method}, {"path", c.path}, {"action", "drop"}, {"times", 2}});
        auto error = c.call(*client);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), ErrorKind::RequestFailed) << error->message();
        EXPECT_EQ(error->message().rfind(c.method + " " + c.path + ": ", 0), 0u) << error->message();
        int sent = 0;
        for (const auto& r : resource_requests())
            if (r["method"] == c.method && r["path"] == c.path) ++sent;
        EXPECT_EQ(sent, 1);
        // Clears the unused second drop, and the runtime read for every call except run_flow,
        // before the next case.
        fake().control("DELETE", "script");
    }
}

// A read has no side effect: one that met a connection closed unanswered is sent again.
TEST_F(RequestTest, UnansweredReadOnAKeptConnectionIsRetried) {
    auto client = fake().client();
    // This first call opens the kept-alive connection, so the scripted drop falls on a reused
    // connection; success means the dropped read was sent again.
    ASSERT_TRUE(client->list_environments().ok());
    fake().script({{"method", "GET"}, {"path", "/api/v1/projects"}, {"action", "drop"}});
    auto r = client->list_projects();
    ASSERT_TRUE(r.ok()) << r.error().message();
}

TEST_F(RequestTest, RedirectedPatchKeepsItsMethodAndBody) {
    auto client = fake().client();
    RuntimeUpdate update;
    update.title = "New";
    // On each of these statuses the PATCH reaches the new location with its method, body and
    // Content-Type unchanged.
    for (int status : {301, 302, 307, 308}) {
        SCOPED_TRACE(status);
        fake().script({{"method", "PATCH"}, {"path", "/api/v1/runtimes/u1"}, {"action", "redirect"},
                       {"status", status}, {"location", "/moved/u1"}});
        // This script names no method, so it answers whatever method arrives at that path.
        fake().script({{"path", "/moved/u1"}, {"json", kRuntimeJson}});
        auto r = client->update_runtime("u1", update);
        ASSERT_TRUE(r.ok()) << r.error().message();
        json moved = last_request();
        EXPECT_EQ(moved["path"], "/moved/u1");
        EXPECT_EQ(moved["method"], "PATCH");
        EXPECT_EQ(moved["body"], R"({"title":"New"})");
        EXPECT_EQ(header(moved, "Content-Type"), "application/json");
    }
}

// A 303 names another resource to read: whatever the method, it is followed
// by one GET without a body, so a write never reaches a second resource.
TEST_F(RequestTest, SeeOtherIsFollowedByAGetWithoutBody) {
    struct Case {
        std::string method;
        std::string path;
        std::string location;  // of the 303; "elsewhere" is the same server under another host name
        std::function<bool(const ElvoraClient&)> call;
    };
    RuntimeUpdate update;
    update.title = "New";
    std::string elsewhere = fake().url();
    elsewhere.replace(elsewhere.find("127.0.0.1"), 9, "localhost");
    const std::vector<Case> cases = {
        {"PATCH", "/api/v1/runtimes/u1", "/moved/u1",
         [&](const ElvoraClient& c) { return c.update_runtime("u1", update).ok(); }},
        {"DELETE", "/api/v1/runtimes/u1", "/moved/u1",
         [&](const ElvoraClient& c) { return c.delete_runtime("u1").ok(); }},
        {"POST", "/api/v1/workspaces", "/moved/u1",
         [&](const ElvoraClient& c) {
             return c.create_workspace(RuntimeCreate::create("W", "e", "p", "small", "main")).ok();
         }},
        {"POST", "/api/v1/runtimes/u1:pause", "/moved/u1",
         [&](const ElvoraClient& c) { return c.pause_runtime("u1").ok(); }},
        {"PATCH", "/api/v1/runtimes/u1", elsewhere + "/moved/u1",
         [&](const ElvoraClient& c) { return c.update_runtime("u1", update).ok(); }},
    };
    auto client = fake().client();
    // Fetching the token before the loop keeps each case's requests down to the call itself and
    // the follow-up.
    ASSERT_TRUE(client->access_token().ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + " to " + c.location);
        fake().clear_requests();
        fake().script({{"method", c.method}, {"path", c.path}, {"action", "redirect"}, {"status", 303},
                       {"location", c.location}});
        // Were the write sent on, it would meet this reply and be counted.
        fake().script({{"path", "/moved/u1"}, {"json", kRuntimeJson}, {"times", 2}});
        EXPECT_TRUE(c.call(*client));
        // Exactly two requests: the original and a GET to the new location without body or
        // Content-Type.
        json sent = api_requests();
        ASSERT_EQ(sent.size(), 2u) << sent.dump();
        EXPECT_EQ(sent[0]["method"], c.method);
        const json& moved = sent[1];
        EXPECT_EQ(moved["method"], "GET");
        EXPECT_EQ(moved["path"], "/moved/u1");
        EXPECT_EQ(moved["body"], nullptr);
        EXPECT_EQ(header(moved, "Content-Type"), "<absent>");
        // The token goes along within the origin only, as on any redirect.
        bool same_origin = c.location.rfind("/", 0) == 0;
        EXPECT_EQ(header(moved, "Authorization") != "<absent>", same_origin);
        fake().control("DELETE", "script");
    }

    // Redirects before the 303 are followed as they come, and the limit of ten
    // counts them all.
    fake().clear_requests();
    // Chain: the 307 resends the PATCH with its body to /step/u1, whose 303 then turns it into a
    // GET, three requests in all.
    fake().script({{"method", "PATCH"}, {"path", "/api/v1/runtimes/u1"}, {"action", "redirect"}, {"status", 307},
                   {"location", "/step/u1"}});
    fake().script({{"method", "PATCH"}, {"path", "/step/u1"}, {"action", "redirect"}, {"status", 303},
                   {"location", "/moved/u1"}});
    fake().script({{"method", "GET"}, {"path", "/moved/u1"}, {"json", kRuntimeJson}});
    ASSERT_TRUE(client->update_runtime("u1", update).ok());
    json chain = api_requests();
    ASSERT_EQ(chain.size(), 3u) << chain.dump();
    EXPECT_EQ(chain[1]["method"], "PATCH");
    EXPECT_EQ(chain[1]["body"], R"({"title":"New"})");
    EXPECT_EQ(chain[2]["method"], "GET");

    // Ten 307s back to the same path, then a 303. Requests 1 to 10 are each answered by a followed
    // 307, request 11 meets the 303, and following that as the eleventh redirect exceeds the
    // limit, so the GET is never sent.
    fake().script({{"method", "PATCH"}, {"path", "/api/v1/runtimes/u1"}, {"action", "redirect"}, {"status", 307},
                   {"location", "/api/v1/runtimes/u1"}, {"times", 10}});
    fake().script({{"method", "PATCH"}, {"path", "/api/v1/runtimes/u1"}, {"action", "redirect"}, {"status", 303},
                   {"location", "/moved/u1"}});
    fake().clear_requests();
    auto too_many = client->update_runtime("u1", update);
    ASSERT_FALSE(too_many.ok());
    EXPECT_EQ(too_many.error().kind(), ErrorKind::RequestFailed);
    EXPECT_NE(too_many.error().message().find("redirects"), std::string::npos) << too_many.error().message();
    EXPECT_EQ(api_requests().size(), 11u) << "the GET would be the twelfth request";
}

// Heads too large for the HTTP library fail with a message naming the cause,
// not the library's "Out of memory".
TEST_F(RequestTest, OversizedHeadsAreNamedAsSuch) {
    json many_headers = json::object();
    // Thirty headers of 50000 bytes each make 1500000 bytes in all, spread over many headers
    // instead of one huge header.
    for (int i = 0; i < 30; ++i) many_headers["X-Part-" + std::to_string(i)] = std::string(50 * 1000, 'a');
    struct Case {
        json script;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"method", "GET"}, {"path", "/api/v1/projects"}, {"json", json::array()},
          {"headers", {{"X-Big", std::string(1024 * 1024, 'a')}}}},
         "GET /api/v1/projects: the reply's header is too large"},
        {{{"method", "GET"}, {"path", "/api/v1/projects"}, {"json", json::array()}, {"headers", many_headers}},
         "GET /api/v1/projects: the reply's header is too large"},
        // A token reply under the body limit whose token cannot go into a header.
        {{{"method", "POST"}, {"path", "/api/v1/auth/token"},
          {"json", {{"access_token", std::string(9 * 1024 * 1024, 't')}, {"expiration", 99999999999ull}}}},
         "GET /api/v1/projects: request header Authorization is too large to send"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        fake().script(c.script);
        // A fresh client each time makes each case fetch its own token.
        auto r = fake().client()->list_projects();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), ErrorKind::RequestFailed);
        EXPECT_EQ(r.error().message().rfind(c.message, 0), 0u) << r.error().message();
    }
    // A URL over the limit is named as the URL, not as the first header.
    auto r = fake().client()->list_flows(std::string(1024 * 1024, 'u'));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::RequestFailed);
    const std::string& message = r.error().message();
    // The search begins 64 characters before the end, so the phrase must sit near the end of the
    // message, whose start may carry the long path.
    EXPECT_NE(message.find(": URL is too large to send (", message.size() - 64), std::string::npos)
        << message.substr(message.size() - 200);
}

TEST_F(RequestTest, GzipRepliesAreDecompressed) {
    // The fake compresses this reply; the client returns the decoded list.
    fake().script({{"method", "GET"}, {"path", "/api/v1/profiles"}, {"json", {"a", "b"}}, {"gzip", true}});
    auto r = fake().client()->list_profiles(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(RequestTest, BodylessPostSendsNoContentTypeAndBodiesAreCompactSorted) {
    auto client = fake().client();
    fake().script({{"method", "POST"}, {"path", "/api/v1/runtimes/u1:pause"}, {"json", kRuntimeJson}});
    ASSERT_TRUE(client->pause_runtime("u1").ok());
    json pause = last_request();
    EXPECT_EQ(header(pause, "Content-Type"), "<absent>");
    // A POST without a body sends no Content-Type, and its recorded body is accepted as either
    // null or empty.
    EXPECT_TRUE(pause["body"].is_null() || pause["body"] == "");

    fake().script({{"method", "PATCH"}, {"path", "/api/v1/runtimes/u1"}, {"json", kRuntimeJson}});
    RuntimeUpdate update;
    update.auto_snooze_timeout_minutes = 30;
    update.title = "New";
    update.git_branch = "dev";
    ASSERT_TRUE(client->update_runtime("u1", update).ok());
    json patch = last_request();
    EXPECT_EQ(header(patch, "Content-Type"), "application/json");
    // The body is compact with sorted keys, and git_branch goes out under working_git_branch, the
    // name Runtime also reads.
    EXPECT_EQ(patch["body"], R"({"auto_snooze_timeout_minutes":30,"title":"New","working_git_branch":"dev"})");
    EXPECT_EQ(header(patch, "Authorization").rfind("Bearer ", 0), 0u);
}

TEST_F(RequestTest, RedirectsAreFollowedWithinTheOriginOnly) {
    auto client = fake().client();
    // Same origin: followed, the token goes along.
    fake().script({{"method", "GET"}, {"path", "/api/v1/projects"}, {"action", "redirect"}, {"status", 307},
                   {"location", "/moved/projects"}});
    fake().script({{"method", "GET"}, {"path", "/moved/projects"}, {"json", json::array()}});
    auto same = client->list_projects();
    ASSERT_TRUE(same.ok()) << same.error().message();
    EXPECT_EQ(last_request()["path"], "/moved/projects");
    EXPECT_EQ(header(last_request(), "Authorization").rfind("Bearer ", 0), 0u);

    // Another origin (the same server under another host name): followed without the token.
    std::string other = fake().url();
    other.replace(other.find("127.0.0.1"), 9, "localhost");
    // This redirect names no status, leaving the fake's default in place.
    fake().script({{"method", "GET"}, {"path", "/api/v1/projects"}, {"action", "redirect"},
                   {"location", other + "/elsewhere"}});
    fake().script({{"method", "GET"}, {"path", "/elsewhere"}, {"json", json::array()}});
    auto cross = client->list_projects();
    ASSERT_TRUE(cross.ok()) << cross.error().message();
    EXPECT_EQ(last_request()["path"], "/elsewhere");
    EXPECT_EQ(header(last_request(), "Authorization"), "<absent>");

    // Other schemes are never followed.
    fake().script({{"method", "GET"}, {"path", "/api/v1/projects"}, {"action", "redirect"},
                   {"location", "file:///etc/passwd"}});
    // A file: location fails the call as a RequestFailed instead of being followed.
    auto file = client->list_projects();
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().kind(), ErrorKind::RequestFailed) << file.error().message();
}

TEST_F(RequestTest, OnlyHttpUrlsAreUsed) {
    Config config = fake().config();
    // Creating the client still succeeds; the non-HTTP URL fails only at the first request.
    config.instance_api_url = "file:///etc";
    auto client = ElvoraClient::create(std::move(config));
    auto r = client.value()->access_token();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::RequestFailed);
}

TEST_F(RequestTest, TokenWithLineBreakIsNeverSent) {
    // The token carries CR LF, so sending it as a header would split it into extra header lines.
    fake().script({{"method", "POST"}, {"path", "/api/v1/auth/token"},
                   {"json", {{"access_token", "abc\r\nX-Injected: 1"}, {"expiration", 99999999999ull}}}});
    auto client = fake().client();
    auto r = client->list_projects();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::RequestFailed);
    EXPECT_EQ(r.error().message().rfind("GET /api/v1/projects: ", 0), 0u);
    // The token is refused before any resource request leaves the client, and the message still
    // names the call.
    EXPECT_TRUE(resource_requests().empty());
}

TEST_F(RequestTest, ClientReusesOneConnection) {
    auto client = fake().client();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(client->list_environments().ok());
    // Twenty sequential calls share the single connection the fake counted.
    EXPECT_EQ(fake().stats()["connections"], 1);
}

}  // namespace
}  // namespace elvora::testing
