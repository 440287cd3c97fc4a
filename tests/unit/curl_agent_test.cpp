// The libcurl agent under load and under failing callbacks, against the fake
// instance: many threads on one client, and sinks that throw mid-transfer.

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/http.hpp"
#include "fake_instance.hpp"

namespace elvora::testing {
namespace {

class CurlAgentTest : public FakeInstanceTest {};

std::size_t open_descriptors() {
    std::size_t n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++n;
        closedir(dir);
    }
    return n;
}

long long counter(const json& stats, const char* name) { return stats.at(name).get<long long>(); }

TEST_F(CurlAgentTest, ManyThreadsShareOneClientWithAConnectionEach) {
    constexpr int kThreads = 32;
    constexpr int kCallsEach = 100;
    auto client = fake().client();
    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    std::string first_failure;
    std::mutex failure_mutex;

    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Start together, so that the first calls overlap as much as they can.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < kCallsEach; ++i) {
                auto r = client->list_environments();
                if (r.ok() && !r->empty()) continue;
                if (failures.fetch_add(1) == 0) {
                    std::lock_guard lock(failure_mutex);
                    first_failure = r.ok() ? "an empty list" : r.error().message();
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    json stats = fake().stats();
    std::printf("[ figures  ] %d threads x %d calls on one client: %.2f s, %lld connections, %lld token exchanges\n",
                kThreads, kCallsEach, seconds, counter(stats, "connections"), counter(stats, "token_requests"));
    EXPECT_EQ(failures.load(), 0) << first_failure;
    EXPECT_EQ(counter(stats, "requests"), kThreads * kCallsEach + 2) << "every call, plus one token refresh";
    EXPECT_EQ(counter(stats, "token_requests"), 1);
    EXPECT_GE(counter(stats, "connections"), 1);
    EXPECT_LE(counter(stats, "connections"), kThreads) << "a connection per concurrent caller at most";

    // Once the crowd is gone, calls one after another keep to one kept connection.
    const long long before = counter(stats, "connections");
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(client->list_environments().ok());
    EXPECT_EQ(counter(fake().stats(), "connections"), before);
}

struct SinkFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A sink callback that throws stops the transfer; the exception comes out of
// stream() itself, and nothing of the transfer is left behind.
TEST_F(CurlAgentTest, ExceptionFromASinkCallbackLeavesNothingBehind) {
    auto agent = http::make_curl_agent({"agent-test", std::chrono::seconds(30), {}});
    http::Request request{"GET", fake().url() + "/api/v1/environments", {{"Accept", "application/json"}}, {}};

    enum class Where { Head, FirstData };
    for (Where where : {Where::Head, Where::FirstData}) {
        SCOPED_TRACE(where == Where::Head ? "throwing from on_head" : "throwing from on_data");
        // One transfer first, so the kept connection is already counted below.
        ASSERT_TRUE(agent->send(request, http::BodyPolicy::ReadAll).ok());
        const std::size_t descriptors = open_descriptors();
        for (int i = 0; i < 20; ++i) {
            http::StreamSink sink;
            sink.on_head = [&](std::uint16_t) -> bool {
                if (where == Where::Head) throw SinkFault("head");
                return true;
            };
            sink.on_data = [&](std::string_view) -> bool { throw SinkFault("data"); };
            EXPECT_THROW((void)agent->stream(request, sink), SinkFault);
        }
        // The aborted connections are closed, not kept open on a lost handle.
        EXPECT_LE(open_descriptors(), descriptors + 1);

        auto after = agent->send(request, http::BodyPolicy::ReadAll);
        ASSERT_TRUE(after.ok()) << after.error().message;
        EXPECT_EQ(after->status, 401) << "the agent still works";
    }
}

}  // namespace
}  // namespace elvora::testing
