#pragma once
// Many threads making calls on one client at the same time, against a fake
// instance that counts the connections it accepts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_instance.hpp"

namespace elvora::testing {

// Resets the instance, then `threads` threads each make `calls` list calls on
// one client, all starting together; checks that every call succeeds over at
// most one connection per thread with one token exchange, and that calls one
// after another afterwards open no further connection.
inline void check_concurrent_calls(FakeInstance& fake, const char* label, int threads, int calls) {
    fake.reset();
    auto client = fake.client();
    std::atomic<int> failures{0}, ready{0};
    std::string first_failure;
    std::mutex failure_mutex;

    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() < threads) std::this_thread::yield();
            for (int i = 0; i < calls; ++i) {
                auto r = client->list_environments();
                if (r.ok() && !r->empty()) continue;
                if (failures.fetch_add(1) == 0) {
                    std::lock_guard lock(failure_mutex);
                    first_failure = r.ok() ? "an empty list" : r.error().message();
                }
            }
        });
    }
    for (auto& t : pool) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    json stats = fake.stats();
    const auto connections = stats.at("connections").get<long long>();
    const auto tokens = stats.at("token_requests").get<long long>();
    std::printf("[ figures  ] %s: %d threads x %d calls on one client: %.2f s, %lld connections, %lld token exchange(s)\n",
                label, threads, calls, seconds, connections, tokens);
    EXPECT_EQ(failures.load(), 0) << first_failure;
    EXPECT_EQ(stats.at("requests").get<long long>(), 1LL * threads * calls + 2) << "every call, plus one token refresh";
    EXPECT_EQ(tokens, 1);
    EXPECT_GE(connections, 1);
    EXPECT_LE(connections, threads) << "a connection per concurrent caller at most";

    // Once the crowd is gone, calls one after another keep to one kept connection.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(client->list_environments().ok());
    EXPECT_EQ(fake.stats().at("connections").get<long long>(), connections);
}

}  // namespace elvora::testing
