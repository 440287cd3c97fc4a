#pragma once
// The pool for blocking work: tool jobs and the standard-input reader run here
// so that the I/O threads never wait on the network or on a pipe.
//
// The pool is elastic: a job that finds no idle thread gets a new one at once,
// up to a ceiling far above what the transports let in (they bound the work in
// flight: the connection cap over HTTP, 128 outstanding messages over standard
// input). So a call waiting minutes on a slow instance never delays another
// call. Threads run on small stacks and end after a while without work, so a
// burst costs its threads only while it lasts. A cancelled call's job runs on
// to its end outside those bounds, so the queue behind the ceiling is capped too.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace elvora::mcp {

class BlockingPool {
public:
    struct Options {
        std::size_t max_threads = 4096;
        // Enough for a client call (TLS, the JSON readers' bounded recursion)
        // with a wide margin; the default 8 MiB would reserve 32 GiB at the ceiling.
        std::size_t stack_bytes = 512 * 1024;
        // A thread without work for this long ends, down to `warm_threads`.
        std::chrono::milliseconds idle_timeout{30000};
        std::size_t warm_threads = 4;
        // Jobs that may wait for a thread once all `max_threads` are busy.
        std::size_t max_queued = 1024;
    };

    enum class Submitted { started, full, stopping };

    // `keep_alive` is held until the last thread has ended, detached ones
    // included: jobs may own objects that need it (strands of an I/O context).
    explicit BlockingPool(std::size_t max_threads, std::shared_ptr<void> keep_alive = nullptr);
    BlockingPool(Options options, std::shared_ptr<void> keep_alive);
    // Jobs not started yet are dropped; idle threads are joined; a thread still
    // inside a job is detached and ends with its job, which owns what it uses.
    ~BlockingPool();

    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Jobs must not throw. At the ceiling, or when the system has no thread to
    // give, the job waits for the next thread that is free; with `max_queued`
    // already waiting it is dropped (`full`), as it is once the pool is
    // shutting down (`stopping`).
    Submitted submit(std::function<void()> job);

    // Threads alive now (busy or idle).
    std::size_t threads() const;

private:
    struct State;
    struct Worker;
    static void* entry(void* start);
    static void work(const std::shared_ptr<State>& state, Worker* self);

    std::shared_ptr<State> state_;
};

}  // namespace elvora::mcp
