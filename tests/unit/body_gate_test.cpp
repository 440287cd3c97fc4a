#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/body_gate.hpp"
#include "fake_instance.hpp"

namespace elvora {
namespace {

TEST(BodyGate, AtMostItsPlacesHoldLargeBodiesAndSmallOnesNeverWait) {
    BodyGate gate(2);
    std::atomic<int> holding{0};
    std::atomic<int> most{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            BodyGate::Pass pass(gate);
            pass.body_grew(BodyGate::LARGE_FROM - 1);
            EXPECT_FALSE(pass.holds());
            pass.body_grew(BodyGate::LARGE_FROM);
            EXPECT_TRUE(pass.holds());
            pass.body_grew(10 * BodyGate::LARGE_FROM);  // a place is taken once
            int now = ++holding;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            --holding;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(most.load(), 2);
    EXPECT_EQ(gate.free_places(), 2u);

    BodyGate::Pass early(gate);
    early.body_grew(BodyGate::LARGE_FROM);
    EXPECT_EQ(gate.free_places(), 1u);
    early.leave();
    EXPECT_EQ(gate.free_places(), 2u);
    EXPECT_FALSE(early.holds());
}

// Places held by bodies that stall do not stop the others for good: past the
// longest wait a body goes on without a place.
TEST(BodyGate, ABodyThatFindsNoPlaceInTimeGoesOnWithoutOne) {
    BodyGate gate(1, std::chrono::milliseconds(50));
    BodyGate::Pass stalled(gate);
    stalled.body_grew(BodyGate::LARGE_FROM);
    ASSERT_TRUE(stalled.holds());
    BodyGate::Pass next(gate);
    next.body_grew(BodyGate::LARGE_FROM);
    EXPECT_FALSE(next.holds());
    next.body_grew(2 * BodyGate::LARGE_FROM);  // asked once: it does not wait again
    EXPECT_FALSE(next.holds());
    next.leave();
    stalled.leave();
    EXPECT_EQ(gate.free_places(), 1u);
}

class BodyGateRequestTest : public testing::FakeInstanceTest {};

// The HTTP agent asks for a place once a body grows large, before it holds
// the body: with the one place taken, a large body waits while a small one
// of another call goes through; the large one is read once the place is free.
TEST_F(BodyGateRequestTest, ALargeBodyWaitsForAPlaceAndASmallOneDoesNot) {
    BodyGate gate(1);
    BodyGate::Pass taken(gate);
    taken.body_grew(BodyGate::LARGE_FROM);
    ASSERT_EQ(gate.free_places(), 0u);

    auto client = fake().client();
    ASSERT_TRUE(client->access_token().ok());  // the exchange is small anyway
    std::string large = "[]" + std::string(2 * BodyGate::LARGE_FROM, ' ');
    fake().script({{"method", "GET"}, {"path", "/api/v1/environments"}, {"body", large}});
    std::atomic<bool> large_held{false};
    auto large_call = std::async(std::launch::async, [&] {
        BodyGate::Pass pass(gate);
        BodyPassScope scope(&pass);
        auto result = client->list_environments();
        large_held = pass.holds();
        return result.ok();
    });
    ASSERT_EQ(large_call.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the large body was read without a place";

    auto small_call = std::async(std::launch::async, [&] {
        BodyGate::Pass pass(gate);
        BodyPassScope scope(&pass);
        auto result = client->list_projects();
        return result.ok() && !pass.holds();
    });
    ASSERT_EQ(small_call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(small_call.get());

    taken.leave();
    ASSERT_EQ(large_call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(large_call.get());
    EXPECT_TRUE(large_held.load());
    EXPECT_EQ(gate.free_places(), 1u);
}

}  // namespace
}  // namespace elvora
