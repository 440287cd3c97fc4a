#include <stdlib.h>

#include <filesystem>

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

TEST_F(TlsTest, UntrustedCertificateIsRefused) {
    setenv("SSL_CERT_FILE", (dir_ / "other-ca.pem").c_str(), 1);
    auto client = instance_->client();
    auto r = client->access_token();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::RequestFailed);
    EXPECT_NE(r.error().message().find("certificate"), std::string::npos) << r.error().message();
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
