#pragma once
// Test access to the project's fake instance API server: one server process
// per test binary, reset before each test that asks for it.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/client.hpp"
#include "core/config.hpp"

namespace elvora::testing {

using nlohmann::json;

// A helper server of the tests (a Python script) that prints {"url": ...} when
// it listens and ends when its standard input closes.
class ServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> args);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    const std::string& url() const { return url_; }

private:
    int pid_ = -1;
    int stdin_fd_ = -1;
    std::string url_;
};

class FakeInstance {
public:
    struct Options {
        std::string tls_cert;
        std::string tls_key;
        std::string ca_file;  // trusted by the control channel of a TLS instance
    };

    explicit FakeInstance(const Options& options = {});
    ~FakeInstance();
    FakeInstance(const FakeInstance&) = delete;
    FakeInstance& operator=(const FakeInstance&) = delete;

    // The shared plain-HTTP instance, reset to its sample data.
    static FakeInstance& shared();

    const std::string& url() const { return url_; }

    void reset();
    void settings(const json& settings);
    void set_data(const json& data);
    // One scripted reply; see the server's control interface.
    void script(const json& reply);
    json requests();  // recorded API requests, oldest first
    void clear_requests();
    json stats();

    // The test account's configuration against this instance.
    Config config(const std::string& url_suffix = "") const;
    std::unique_ptr<ElvoraClient> client(ElvoraClient::Seams seams = {}) const;

    // Any call to the control interface, e.g. "GET", "stats".
    json control(const std::string& method, const std::string& path, const json* body = nullptr);

private:
    std::string ca_file_;
    ServerProcess process_;
    std::string url_;
};

// Reads tests/fake_instance/test_account.json.
json test_account();
std::string source_path(const std::string& relative);

}  // namespace elvora::testing

#include <gtest/gtest.h>

namespace elvora::testing {

// Base fixture: the shared fake instance, reset to sample data before each test.
class FakeInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { fake().reset(); }
    static FakeInstance& fake() { return FakeInstance::shared(); }
    // The recorded API requests (control calls are never recorded).
    static json api_requests() { return fake().requests(); }
    static json last_request() {
        json all = fake().requests();
        return all.empty() ? json() : all.back();
    }
    // Requests other than the two authentication calls.
    static json resource_requests() {
        json out = json::array();
        for (auto& r : fake().requests()) {
            std::string path = r.at("path");
            if (path.find("/api/v1/auth/") == std::string::npos) out.push_back(r);
        }
        return out;
    }
    static std::string header(const json& request, const std::string& name) {
        for (auto& pair : request.at("headers")) {
            std::string n = pair[0];
            if (strcasecmp(n.c_str(), name.c_str()) == 0) return pair[1];
        }
        return "<absent>";
    }
};

}  // namespace elvora::testing
