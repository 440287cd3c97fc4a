#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "concurrent_calls.hpp"
#include "fake_instance.hpp"

namespace elvora::testing {
namespace {

// Trust comes from OpenSSL's default verify paths, so SSL_CERT_FILE picks the CA.
class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::filesystem::temp_directory_path() / ("elvora-tls-" + std::to_string(getpid()));
        std::string command = source_path("tests/fake_instance/make-test-ca") + " " + dir_.string();
        ASSERT_EQ(system(command.c_str()), 0);
        instance_ = new FakeInstance({(dir_ / "server.pem").string(), (dir_ / "server.key").string(),
                                      (dir_ / "ca.pem").string()});
    }
    static void TearDownTestSuite() {
        delete instance_;
        std::filesystem::remove_all(dir_);
    }
    void TearDown() override {
        if (saved_) setenv("SSL_CERT_FILE", saved_->c_str(), 1);
        else unsetenv("SSL_CERT_FILE");
        unsetenv("https_proxy");
    }
    void SetUp() override {
        const char* v = getenv("SSL_CERT_FILE");
        if (v) saved_ = v;
    }
    static inline std::filesystem::path dir_;
    static inline FakeInstance* instance_ = nullptr;
    std::optional<std::string> saved_;
};

TEST_F(TlsTest, TrustedCaFromSslCertFileIsAccepted) {
    ASSERT_EQ(instance_->url().rfind("https://", 0), 0u);
    setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
    auto client = instance_->client();
    auto envs = client->list_environments();
    ASSERT_TRUE(envs.ok()) << envs.error().message();
}

// Each handle of the pool makes its own TLS connection; sessions are shared.
TEST_F(TlsTest, ManyThreadsShareOneClientWithAConnectionEach) {
    setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
    check_concurrent_calls(*instance_, "TLS", 32, 100);
}

// Calls whose answers differ from one another, so that a reply meant for
// another call is seen as wrong.
std::vector<std::function<std::string(const ElvoraClient&)>> distinct_calls(const ElvoraClient& client) {
    std::vector<std::function<std::string(const ElvoraClient&)>> calls;
    auto text = [](auto&& r, auto&& show) -> std::string { return r.ok() ? show(r.value()) : "error: " + r.error().message(); };
    auto runtimes = client.list_runtimes({});
    if (!runtimes.ok()) throw std::runtime_error(runtimes.error().message());
    for (const auto& rt : runtimes.value()) {
        std::string uuid = rt.uuid;
        calls.push_back([=](const ElvoraClient& c) { return text(c.get_runtime(uuid), [](auto& v) { return v.title; }); });
        calls.push_back([=](const ElvoraClient& c) {
            return text(c.list_flows(uuid), [&](auto& v) { return uuid + ":" + std::to_string(v.size()) + " flows"; });
        });
    }
    calls.push_back([=](const ElvoraClient& c) {
        return text(c.list_environments(), [](auto& v) { return v.front().title + " environments"; });
    });
    calls.push_back([=](const ElvoraClient& c) {
        return text(c.list_projects(), [](auto& v) { return v.back().title + " projects"; });
    });
    return calls;
}

// Counts the calls whose answer is not the expected one; prints the first.
int wrong_answers(const ElvoraClient& client, const std::vector<std::function<std::string(const ElvoraClient&)>>& calls,
                  const std::vector<std::string>& expected, int count, int offset, const char* who) {
    int wrong = 0;
    for (int i = 0; i < count; ++i) {
        std::size_t k = static_cast<std::size_t>(i + offset) % calls.size();
        std::string got = calls[k](client);
        if (got != expected[k] && wrong++ == 0)
            std::fprintf(stderr, "%s: call %zu answered '%s', expected '%s'\n", who, k, got.c_str(), expected[k].c_str());
    }
    return wrong;
}

// Calls on `threads` threads at once, `count` each; the number of wrong answers.
int wrong_answers_concurrently(const ElvoraClient& client,
                               const std::vector<std::function<std::string(const ElvoraClient&)>>& calls,
                               const std::vector<std::string>& expected, int threads, int count, const char* who) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] { wrong += wrong_answers(client, calls, expected, count, t, who); });
    for (auto& t : pool) t.join();
    return wrong.load();
}

// A client used before fork keeps working on both sides: each process only
// uses connections it opened itself, and the child's end, client released,
// leaves the parent's connections (and TLS sessions) untouched.
TEST_F(TlsTest, ClientSurvivesForkOnBothSides) {
    setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
    for (FakeInstance* instance : {&FakeInstance::shared(), instance_}) {
        SCOPED_TRACE(instance->url());
        instance->reset();
        auto client = instance->client();
        const auto calls = distinct_calls(*client);
        std::vector<std::string> expected;
        for (const auto& call : calls) expected.push_back(call(*client));
        // Several kept-alive connections in the pool, as after concurrent use.
        ASSERT_EQ(wrong_answers_concurrently(*client, calls, expected, 4, 20, "warm-up"), 0);

        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int wrong = wrong_answers_concurrently(*client, calls, expected, 2, 100, "child");
            client.reset();  // released in the child: must not close the parent's connections
            _exit(wrong > 100 ? 100 : wrong);
        }
        int wrong = wrong_answers_concurrently(*client, calls, expected, 2, 100, "parent");
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(wrong, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "wrong answers in the child";

        // The parent's kept connections are still open and its own.
        const auto connections = instance->stats().at("connections").get<long long>();
        EXPECT_EQ(wrong_answers_concurrently(*client, calls, expected, 4, 20, "parent after the child"), 0);
        EXPECT_EQ(instance->stats().at("connections").get<long long>(), connections);
    }
}

TEST_F(TlsTest, UntrustedCertificateIsRefused) {
    setenv("SSL_CERT_FILE", (dir_ / "other-ca.pem").c_str(), 1);
    auto client = instance_->client();
    auto r = client->access_token();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::RequestFailed);
    EXPECT_NE(r.error().message().find("certificate"), std::string::npos) << r.error().message();
}

// Leaving https for plain http would send the body (and the request itself)
// unencrypted: such a redirect is refused at any step, for any method, before
// anything goes to the http address.
TEST_F(TlsTest, RedirectFromHttpsToPlainHttpIsRefused) {
    setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
    FakeInstance& plain = FakeInstance::shared();
    plain.reset();
    const std::string http_target = plain.url() + "/api/v1/runtimes/u1";
    struct Case {
        std::string method;
        int status;
        bool after_a_https_step;  // first redirected within https, then to http
        std::function<std::optional<Error>(const ElvoraClient&)> call;
    };
    auto error_of = [](auto&& result) -> std::optional<Error> {
        if (result.ok()) return std::nullopt;
        return std::optional<Error>(result.error());
    };
    RuntimeUpdate update;
    update.title = "New";
    const std::vector<Case> cases = {
        {"GET", 302, false, [&](const ElvoraClient& c) { return error_of(c.get_runtime("u1")); }},
        {"PATCH", 307, false, [&](const ElvoraClient& c) { return error_of(c.update_runtime("u1", update)); }},
        {"PATCH", 308, true, [&](const ElvoraClient& c) { return error_of(c.update_runtime("u1", update)); }},
        {"POST", 301, false, [&](const ElvoraClient& c) { return error_of(c.pause_runtime("u1")); }},
        {"DELETE", 303, false, [&](const ElvoraClient& c) { return error_of(c.delete_runtime("u1")); }},
    };
    auto client = instance_->client();
    for (const auto& c : cases) {
        const std::string path = c.method == "POST" ? "/api/v1/runtimes/u1:pause" : "/api/v1/runtimes/u1";
        SCOPED_TRACE(c.method + " " + path + " answered " + std::to_string(c.status));
        std::string first_hop = path;
        if (c.after_a_https_step) {
            first_hop = "/step" + path;
            instance_->script({{"method", c.method}, {"path", path}, {"action", "redirect"}, {"status", c.status},
                               {"location", first_hop}});
        }
        instance_->script({{"method", c.method}, {"path", first_hop}, {"action", "redirect"}, {"status", c.status},
                           {"location", http_target}});
        auto error = c.call(*client);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), ErrorKind::RequestFailed) << error->message();
        EXPECT_NE(error->message().find("redirect from https to plain http (" + plain.url() + ")"), std::string::npos)
            << error->message();
        EXPECT_EQ(plain.requests(), json::array()) << "nothing reaches the http address";
        EXPECT_EQ(plain.stats()["connections"], 0);
        instance_->control("DELETE", "script");
    }
}

// Through a CONNECT proxy the proxy's own "200 Connection established" is not
// the instance's answer: a failure behind it is still a failed request.
TEST_F(TlsTest, ProxyTunnelFailuresAreRequestFailures) {
    ServerProcess proxy({ELVORA_PYTHON, source_path("tests/fake_instance/connect_proxy.py")});
    setenv("https_proxy", proxy.url().c_str(), 1);

    setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
    auto trusted = instance_->client()->list_environments();
    ASSERT_TRUE(trusted.ok()) << "tunnelled: " << trusted.error().message();

    setenv("SSL_CERT_FILE", (dir_ / "other-ca.pem").c_str(), 1);
    auto untrusted = instance_->client()->access_token();
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error().kind(), ErrorKind::RequestFailed) << untrusted.error().message();

    Config unreachable = instance_->config();
    unreachable.instance_api_url = "https://127.0.0.1:1";
    auto refused = ElvoraClient::create(std::move(unreachable)).value()->access_token();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), ErrorKind::RequestFailed) << refused.error().message();
}

}  // namespace
}  // namespace elvora::testing
