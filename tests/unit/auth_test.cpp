/*
 * Tests how the client obtains access tokens against a fake instance: the first call fetches the
 * auth config once, then exchanges a signed JWT for a token that later calls reuse only while more
 * than five minutes of it remain. Cases cover concurrent callers sharing one refresh, the exact
 * bytes of the JWT header and claims, the error text for bad config and exchange replies,
 * resending authentication requests that meet a closed connection, and a cache that refuses every
 * call once an exception has escaped a refresh. Each looped case resets the fake first, so its
 * stats and scripted replies start empty.
 */
#include <sodium.h>

#include <atomic>
#include <thread>

#include "fake_instance.hpp"

namespace elvora::testing {
namespace {

// A clock whose Unix time is fixed at construction, so expiry comparisons do not drift during a
// test; monotonic time stays real and sleeps return at once. The value is atomic, so reads from
// the client's threads are not a data race.
class FixedClock final : public Clock {
public:
    explicit FixedClock(std::uint64_t now) : now_(now) {}
    Result<std::uint64_t> unix_seconds() const override { return now_.load(); }
    std::chrono::steady_clock::time_point monotonic_now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds) const override {}
    std::atomic<std::uint64_t> now_;
};

// Real seconds since the epoch, used both for the fake's token expiration and for the fixed clock,
// so the two agree on what "now" is.
std::uint64_t wall_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Decodes one URL-safe, unpadded base64 part of a JWT. The buffer is as long as the input, which
// always suffices because decoding shrinks the text; `len` receives the decoded length and the
// string is cut to it.
std::string decode_segment(const std::string& segment) {
    std::string out(segment.size(), '\0');
    std::size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), segment.data(), segment.size(),
                      nullptr, &len, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(len);
    return out;
}

class AuthTest : public FakeInstanceTest {};

TEST_F(AuthTest, TokenIsReusedOnlyWithMoreThanFiveMinutesLeft) {
    struct Case {
        std::uint64_t left;
        int exchanges_after_two_calls;
    };
    // With the clock fixed at `now`, 301 seconds left is more than five minutes, so the second
    // call reuses the token (one exchange); at exactly 300 or at 0 left the token counts as
    // expiring and each call exchanges again (two).
    for (const Case& c : {Case{301, 1}, Case{300, 2}, Case{0, 2}}) {
        fake().reset();
        std::uint64_t now = wall_now();
        fake().settings({{"token_expiration", now + c.left}});
        auto clock = std::make_shared<FixedClock>(now);
        // The fixed clock is handed in, so the client measures the token's remaining time against
        // `now` rather than real time.
        auto client = fake().client({clock, nullptr, nullptr});
        ASSERT_TRUE(client->access_token().ok());
        auto again = client->access_token();
        ASSERT_TRUE(again.ok()) << again.error().message();
        auto stats = fake().stats();
        EXPECT_EQ(stats["token_requests"], c.exchanges_after_two_calls) << "left " << c.left;
        EXPECT_EQ(stats["auth_config_requests"], 1) << "the domain is fetched once per client";
    }
}

TEST_F(AuthTest, EightThreadsOnAFreshClientShareOneRefresh) {
    auto client = fake().client();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    std::vector<std::string> tokens(8);
    // Eight threads call at once on a client holding neither domain nor token. One config fetch,
    // one exchange and eight equal tokens show that the callers waited on a single refresh. Each
    // thread writes only its own slot of `tokens`, so no lock is needed.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            auto t = client->access_token();
            if (!t) ++failures;
            else tokens[i] = t.value();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    auto stats = fake().stats();
    EXPECT_EQ(stats["auth_config_requests"], 1);
    EXPECT_EQ(stats["token_requests"], 1);
    for (const auto& t : tokens) EXPECT_EQ(t, tokens[0]);
}

TEST_F(AuthTest, JwtCarriesSortedClaimsAndFiveMinuteLifetime) {
    auto client = fake().client();
    ASSERT_TRUE(client->access_token().ok());
    json token_request;
    // Keeps the last token request recorded.
    for (auto& r : api_requests())
        if (r["path"] == "/api/v1/auth/token") token_request = r;
    ASSERT_FALSE(token_request.is_null());
    EXPECT_EQ(token_request["method"], "POST");
    EXPECT_TRUE(token_request["body"].is_null() || token_request["body"] == "");
    std::string auth = header(token_request, "Authorization");
    // `rfind` from position 0 tests for the prefix only.
    ASSERT_EQ(auth.rfind("Bearer ", 0), 0u);
    std::string jwt = auth.substr(7);
    auto dot1 = jwt.find('.');
    auto dot2 = jwt.find('.', dot1 + 1);
    // Compared as raw text, so key order and the absence of spaces both matter.
    EXPECT_EQ(decode_segment(jwt.substr(0, dot1)), R"({"typ":"JWT","alg":"EdDSA"})");
    std::string claims = decode_segment(jwt.substr(dot1 + 1, dot2 - dot1 - 1));
    json parsed = json::parse(claims);
    std::uint64_t iat = parsed["iat"];
    std::string id = test_account()["service_account_id"];
    // Claims are written in key order with no spaces, and `exp` is `iat` plus 300: an `iat` of
    // 1000 gives `exp` 1300. The name, service account and subject all carry the service account
    // id.
    std::string expected = R"({"aud":"https://auth.elvora.test/auth/token","exp":)" + std::to_string(iat + 300) +
                           R"(,"iat":)" + std::to_string(iat) + R"(,"name":")" + id + R"(","service_account":")" + id +
                           R"(","sub":")" + id + R"("})";
    EXPECT_EQ(claims, expected);
    // The auth config call carries no bearer token.
    EXPECT_EQ(header(api_requests()[0], "Authorization"), "<absent>");
    EXPECT_EQ(header(api_requests()[0], "User-Agent"), "elvora-tools/1.5.0");
}

TEST_F(AuthTest, AuthConfigFailures) {
    struct Case {
        json reply;
        std::string message;
    };
    // Config failures: a non-2xx status reports its body, or compact JSON; a non-object reply and
    // a non-string domain both report the domain missing; cut-off JSON reports a parse error; a
    // body given as base64 that is not valid UTF-8 reports a read error.
    const std::vector<Case> cases = {
        {{{"status", 404}, {"body", "Not Found"}}, "API error (HTTP 404): Not Found"},
        {{{"status", 500}, {"json", {{"detail", "boom"}}}}, R"(API error (HTTP 500): {"detail":"boom"})"},
        {{{"json", json::array()}}, "missing `cloud_api_domain` in auth config"},
        {{{"json", {{"cloud_api_domain", 5}}}}, "missing `cloud_api_domain` in auth config"},
        {{{"body", "{"}}, "failed to parse JSON for auth config: EOF while parsing an object at line 1 column 1"},
        {{{"body_b64", "/w=="}}, "failed to read response body for auth config response: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        fake().reset();
        // Method and path confine the scripted reply to the config request.
        json script = c.reply;
        script["method"] = "GET";
        script["path"] = "/api/v1/auth/config";
        fake().script(script);
        auto r = fake().client()->access_token();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST_F(AuthTest, ExchangeFailuresAndDomainStaysCached) {
    struct Case {
        json reply;
        std::string message;
    };
    // The expiration must be a non-negative integer: 1.5, "99", -1 and a missing value all give
    // the same message.
    const std::vector<Case> cases = {
        {{{"status", 401}, {"json", {{"detail", "bad"}}}}, R"(API error (HTTP 401): {"detail":"bad"})"},
        {{{"json", {{"expiration", 5}}}}, "missing `access_token` in token exchange response"},
        {{{"json", {{"access_token", "t"}, {"expiration", 1.5}}}}, "missing `expiration` in token exchange response"},
        {{{"json", {{"access_token", "t"}, {"expiration", "99"}}}}, "missing `expiration` in token exchange response"},
        {{{"json", {{"access_token", "t"}, {"expiration", -1}}}}, "missing `expiration` in token exchange response"},
        {{{"json", {{"access_token", "t"}}}}, "missing `expiration` in token exchange response"},
    };
    for (const auto& c : cases) {
        fake().reset();
        json script = c.reply;
        script["method"] = "POST";
        script["path"] = "/api/v1/auth/token";
        fake().script(script);
        auto client = fake().client();
        auto r = client->access_token();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.message);
        // The next call fetches only a token: the domain was kept.
        ASSERT_TRUE(client->access_token().ok());
        auto stats = fake().stats();
        EXPECT_EQ(stats["auth_config_requests"], 1);
        EXPECT_EQ(stats["token_requests"], 2);
    }
}

// The first request after an idle time meets the kept-alive connection the
// instance has closed meanwhile; often that is the token refresh of a read.
// Neither authentication request changes anything, so each goes again on a new
// connection and the read goes out after it.
TEST_F(AuthTest, AuthenticationRequestsMeetingAClosedKeptConnectionAreSentAgain) {
    struct Case {
        std::string method;
        std::string path;
        json warm_up;  // a scripted reply to the first call, which leaves its connection open
    };
    const std::vector<Case> cases = {
        // An answered failure keeps the domain unfetched for the next call.
        {"GET", "/api/v1/auth/config", {{"method", "GET"}, {"path", "/api/v1/auth/config"}, {"status", 503}}},
        {"POST", "/api/v1/auth/token", {{"method", "GET"}, {"path", "/api/v1/projects"}, {"action", "pass"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        fake().reset();
        fake().settings({{"token_expiration", 1000}});  // every call refreshes its token
        auto client = fake().client();
        fake().script(c.warm_up);
        (void)client->list_projects();
        // Only requests from the second read are counted below.
        fake().clear_requests();
        // "drop" closes the connection instead of answering the matching request.
        fake().script({{"method", c.method}, {"path", c.path}, {"action", "drop"}});
        auto r = client->list_projects();
        ASSERT_TRUE(r.ok()) << r.error().message();
        int sent = 0;
        for (const auto& request : api_requests())
            if (request["method"] == c.method && request["path"] == c.path) ++sent;
        EXPECT_EQ(sent, 2) << "dropped once, then sent again";
        // A single resource request means the read went out only after authentication had
        // succeeded.
        ASSERT_EQ(resource_requests().size(), 1u);
        EXPECT_EQ(resource_requests()[0]["path"], "/api/v1/projects");
        EXPECT_EQ(fake().stats()["connections"], 2) << "the second copy goes on a new connection";
    }
}

// An expiration of 1000 seconds since the epoch is long past, so the stored token is stale on
// every call: three calls, three exchanges.
TEST_F(AuthTest, ExpiredTokenIsStoredAndRefreshedEveryTime) {
    fake().settings({{"token_expiration", 1000}});
    auto client = fake().client();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->access_token().ok());
    EXPECT_EQ(fake().stats()["token_requests"], 3);
}

// The base URL's trailing slash is kept and each path is appended as is, giving a leading "//".
TEST_F(AuthTest, TrailingSlashUrlDoublesTheSlash) {
    auto created = ElvoraClient::create(fake().config("/"));
    ASSERT_TRUE(created.ok());
    auto r = created.value()->access_token();
    ASSERT_TRUE(r.ok()) << r.error().message();
    auto requests = api_requests();
    EXPECT_EQ(requests[0]["path"], "//api/v1/auth/config");
    EXPECT_EQ(requests[1]["path"], "//api/v1/auth/token");
}

// Nothing is expected to listen on port 1, so the request fails before any reply; the message
// starts with the full config URL that failed.
TEST_F(AuthTest, UnreachableInstanceNamesTheUrl) {
    Config config = fake().config();
    config.instance_api_url = "http://127.0.0.1:1";
    auto client = ElvoraClient::create(std::move(config));
    auto r = client.value()->access_token();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::RequestFailed);
    EXPECT_EQ(r.error().message().rfind("failed to fetch auth config (http://127.0.0.1:1/api/v1/auth/config): ", 0), 0u)
        << r.error().message();
}

// A key of 43 'A' characters is not the fake's account key, so the instance refuses the signed
// exchange with 401, reported as an API error.
TEST_F(AuthTest, WrongKeyIsRefusedByTheInstance) {
    Config config = fake().config();
    config.service_account_key = SecretString(std::string(43, 'A'));
    auto client = ElvoraClient::create(std::move(config));
    auto r = client.value()->access_token();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::ApiError);
    EXPECT_EQ(r.error().as<errors::ApiError>()->status, 401);
}

}  // namespace
}  // namespace elvora::testing

namespace elvora::testing {
namespace {

// An agent whose first call dies with an exception, as a fault deep in a
// refresh would; every later call is refused so nothing reaches the network.
class ThrowingAgent final : public http::Agent {
public:
    // The post-increment makes only the first call throw; every later one returns a send-stage
    // transport error, and `calls_` counts every attempt.
    BasicResult<http::Reply, http::TransportError> send(const http::Request&, http::BodyPolicy) override {
        if (calls_++ == 0) throw std::runtime_error("fault inside the refresh");
        return fail(http::TransportError{http::TransportError::Stage::Send, "unreachable", 0});
    }
    // Streaming always fails the same way; this test issues only plain requests.
    BasicResult<std::uint16_t, http::TransportError> stream(const http::Request&, http::StreamSink&) override {
        return fail(http::TransportError{http::TransportError::Stage::Send, "unreachable", 0});
    }
    int calls_ = 0;
};

// The exception escapes `access_token` in the middle of a refresh. Afterwards the client returns
// the poisoned-cache error without calling the agent, which is why `calls_` stays at 1.
TEST(TokenCachePoisoning, AFaultDuringARefreshPoisonsTheCache) {
    Config config;
    config.service_account_id = "sa";
    config.service_account_key = SecretString(std::string(43, 'A'));
    config.instance_api_url = "http://127.0.0.1:1";
    auto agent = std::make_shared<ThrowingAgent>();
    auto client = ElvoraClient::create(std::move(config), {nullptr, agent, agent});
    ASSERT_TRUE(client.ok());
    EXPECT_THROW((void)client.value()->access_token(), std::runtime_error);
    auto after = client.value()->access_token();
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error().message(),
              "internal synchronization error: token cache mutex poisoned, client state may be inconsistent \u2014 "
              "recreate client");
    EXPECT_EQ(agent->calls_, 1) << "a poisoned cache sends nothing";
}

}  // namespace
}  // namespace elvora::testing
