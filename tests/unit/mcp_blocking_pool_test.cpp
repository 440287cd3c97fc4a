#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "mcp/blocking_pool.hpp"
#include "mcp/runtime.hpp"

namespace elvora::mcp {
namespace {

using namespace std::chrono_literals;

// Jobs wait on it until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::size_t waiting = 0;

    void pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        --waiting;
    }
    bool wait_waiting(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return waiting >= count; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// A job that waits for the instance must never hold up another one: the
// runtime's pool grows past any number of held jobs the transports let in.
TEST(BlockingPool, HeldJobsNeverDelayTheNextOne) {
    auto gate = std::make_shared<Gate>();
    Runtime runtime;
    constexpr std::size_t held = 200;
    for (std::size_t i = 0; i < held; ++i) ASSERT_EQ(runtime.blocking().submit([gate] { gate->pass(); }), BlockingPool::Submitted::started);
    ASSERT_TRUE(gate->wait_waiting(held)) << "every held job should have a thread";

    std::promise<void> ran;
    auto done = ran.get_future();
    ASSERT_EQ(runtime.blocking().submit([&ran] { ran.set_value(); }), BlockingPool::Submitted::started);
    EXPECT_EQ(done.wait_for(30s), std::future_status::ready);
    gate->release();
}

TEST(BlockingPool, AtTheCeilingJobsWaitForAFreeThreadUpToTheQueueBound) {
    auto gate = std::make_shared<Gate>();
    BlockingPool pool(BlockingPool::Options{.max_threads = 2, .max_queued = 2}, nullptr);
    std::atomic<int> ran{0};
    for (int i = 0; i < 2; ++i) pool.submit([gate, &ran] { gate->pass(); ++ran; });
    ASSERT_TRUE(gate->wait_waiting(2));
    EXPECT_EQ(pool.submit([&ran] { ++ran; }), BlockingPool::Submitted::started);
    EXPECT_EQ(pool.submit([&ran] { ++ran; }), BlockingPool::Submitted::started);
    // A job beyond the bound is refused rather than kept.
    EXPECT_EQ(pool.submit([&ran] { ran += 100; }), BlockingPool::Submitted::full);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(pool.threads(), 2u);
    gate->release();
    for (int i = 0; i < 3000 && ran.load() < 4; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ran.load(), 4);
}

// A burst's threads end once idle, down to the warm ones; they run on a
// small stack.
TEST(BlockingPool, IdleThreadsEndAndStacksAreSmall) {
    BlockingPool::Options options;
    options.idle_timeout = 50ms;
    options.warm_threads = 1;
    options.stack_bytes = 256 * 1024;
    BlockingPool pool(options, nullptr);
    auto gate = std::make_shared<Gate>();
    std::atomic<std::size_t> largest_stack{0};
    for (int i = 0; i < 8; ++i) {
        pool.submit([gate, &largest_stack] {
            pthread_attr_t attributes;
            std::size_t size = 0;
            if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
                pthread_attr_getstacksize(&attributes, &size);
                pthread_attr_destroy(&attributes);
            }
            if (size > largest_stack.load()) largest_stack = size;
            gate->pass();
        });
    }
    ASSERT_TRUE(gate->wait_waiting(8));
    EXPECT_EQ(pool.threads(), 8u);
    gate->release();
    for (int i = 0; i < 3000 && pool.threads() > 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.threads(), 1u);
    EXPECT_GT(largest_stack.load(), 0u);
    // The C library may round the size up, but nowhere near the default 8 MiB.
    EXPECT_LE(largest_stack.load(), 1024u * 1024u);
    // The warm thread still takes work.
    std::promise<void> ran;
    pool.submit([&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace elvora::mcp
