// State kept per process: a forked child gets its own, starting from what its
// parent had settled and never from what a parent thread was in the middle of.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/auth_cache.hpp"
#include "core/per_process.hpp"
#include "child_process.hpp"

namespace elvora {
namespace {

struct Probe {
    int value = 0;
    const Probe* adopted_from = nullptr;
    void adopt(Probe& parent) {
        adopted_from = &parent;
        value = parent.value;
    }
};

// Runs `check` in a forked child; true if it returned true there.
template <class Check>
bool in_child(Check check) {
    return testing::run_in_child([&] { return check() ? 0 : 1; }) == 0;
}

TEST(PerProcess, AChildGetsItsOwnStateAdoptedFromTheParentsAndKeepsIt) {
    PerProcess<Probe> state;
    Probe* parents = &state.get();
    parents->value = 7;
    EXPECT_EQ(&state.get(), parents);
    EXPECT_TRUE(in_child([&] {
        Probe& own = state.get();
        bool fresh = &own != parents && own.adopted_from == parents && own.value == 7;
        own.value = 8;
        bool kept = &state.get() == &own;
        // A grandchild adopts from its parent (the child), not from the first process.
        bool grandchild = in_child([&] {
            Probe& next = state.get();
            return &next != &own && next.adopted_from == &own && next.value == 8;
        });
        return fresh && kept && grandchild;
    }));
    EXPECT_EQ(&state.get(), parents);
    EXPECT_EQ(parents->value, 7);
    EXPECT_EQ(parents->adopted_from, nullptr);
}

// Holds a lock on another thread until released, as a parent thread in the
// middle of a fetch would at a fork.
class HeldLock {
public:
    explicit HeldLock(PoisonMutex& mutex)
        : thread_([&mutex, this] {
              PoisonMutex::Guard guard(mutex);
              taken_.set_value();
              release_.get_future().wait();
          }) {
        taken_.get_future().wait();
    }
    ~HeldLock() {
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> taken_;
    std::promise<void> release_;
    std::thread thread_;
};

void poison(PoisonMutex& mutex) {
    try {
        PoisonMutex::Guard guard(mutex);
        throw 1;
    } catch (int) {
    }
}

TEST(AuthCacheAdopt, TakesOnlyWhatNoThreadWasChanging) {
    enum class Lock { Free, Held, Poisoned };
    struct Case {
        Lock config;
        Lock token;
        bool domain_taken;
        bool token_taken;
    };
    const Case cases[] = {
        {Lock::Free, Lock::Free, true, true},
        {Lock::Free, Lock::Held, true, false},
        {Lock::Held, Lock::Free, false, true},
        {Lock::Held, Lock::Held, false, false},
        {Lock::Free, Lock::Poisoned, true, false},
        {Lock::Poisoned, Lock::Free, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "config " << static_cast<int>(c.config) << ", token " << static_cast<int>(c.token));
        AuthCache parent;
        parent.cloud_api_domain = "auth.example.test";
        parent.token = std::make_pair(std::string("tok"), std::uint64_t{1234});
        if (c.config == Lock::Poisoned) poison(parent.config_mutex);
        if (c.token == Lock::Poisoned) poison(parent.token_mutex);
        std::optional<HeldLock> config_held, token_held;
        if (c.config == Lock::Held) config_held.emplace(parent.config_mutex);
        if (c.token == Lock::Held) token_held.emplace(parent.token_mutex);

        AuthCache child;
        child.adopt(parent);
        EXPECT_EQ(child.cloud_api_domain.has_value(), c.domain_taken);
        EXPECT_EQ(child.token.has_value(), c.token_taken);
        if (c.token_taken) EXPECT_EQ(child.token->first, "tok");
        // The parent's locks are left as they were: still free (or still held).
        if (c.config != Lock::Held) EXPECT_TRUE(PoisonMutex::Guard(parent.config_mutex, std::try_to_lock).owns_lock());
        if (c.token != Lock::Held) EXPECT_TRUE(PoisonMutex::Guard(parent.token_mutex, std::try_to_lock).owns_lock());
    }
}

}  // namespace
}  // namespace elvora
