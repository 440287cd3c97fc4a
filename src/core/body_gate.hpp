#pragma once
// A bound on how many large reply bodies a caller's threads take in at once.
// A caller that runs many calls side by side (the MCP server, whose client may
// send a burst of large questions at once) bounds the memory their bodies and
// what is made of them cost without bounding the calls themselves: a call that
// waits for the instance holds nothing, a small body never waits, and a call
// whose body grows large waits here for a place, TCP holding the instance back
// meanwhile. Streams (the assistant's replies) are never gated: they last as
// long as a conversation turn.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace elvora {

class BodyGate {
public:
    // Bodies from this size on need a place.
    static constexpr std::size_t LARGE_FROM = 1024 * 1024;

    // A place not free within `most_wait` is not waited for any longer: the
    // body goes on without one. Places held by bodies that stall (an
    // instance that stops sending mid-body) must not stop every other one.
    static constexpr std::chrono::milliseconds MOST_WAIT{30'000};

    explicit BodyGate(std::size_t places, std::chrono::milliseconds most_wait = MOST_WAIT)
        : most_wait_(most_wait), free_(places) {}

    // One piece of work's hold on a place: taken the first time one of its
    // bodies grows large, kept for the rest of the work (what the body is
    // turned into costs as much as the body), given back with the pass.
    class Pass {
    public:
        explicit Pass(BodyGate& gate) : gate_(gate) {}
        ~Pass() { leave(); }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

        // A body of this thread's work has grown to `bytes`: from the large
        // size on, waits for a place once (at most the gate's longest wait).
        void body_grew(std::size_t bytes);
        // Gives the place back early (the work goes on to a stream).
        void leave();
        bool holds() const { return held_; }

    private:
        BodyGate& gate_;
        bool held_ = false;
        bool asked_ = false;
    };

    std::size_t free_places() const;

private:
    bool take();  // false when no place came free in time
    void give_back();

    const std::chrono::milliseconds most_wait_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t free_;
};

// The pass of the work this thread runs, or null: its bodies are not gated.
BodyGate::Pass*& current_body_pass();

// Sets this thread's pass for a scope and puts the previous one back after.
class BodyPassScope {
public:
    explicit BodyPassScope(BodyGate::Pass* pass) : saved_(current_body_pass()) { current_body_pass() = pass; }
    ~BodyPassScope() { current_body_pass() = saved_; }
    BodyPassScope(const BodyPassScope&) = delete;
    BodyPassScope& operator=(const BodyPassScope&) = delete;

private:
    BodyGate::Pass* saved_;
};

}  // namespace elvora
