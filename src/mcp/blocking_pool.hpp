#pragma once
// The pool for blocking work: tool jobs and the standard-input reader run here
// so that the I/O threads never wait on the network or on a pipe. Threads are
// started on demand up to a limit and kept for later jobs.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace elvora::mcp {

class BlockingPool {
public:
    // `keep_alive` is held until the last thread has ended, detached ones
    // included: jobs may own objects that need it (strands of an I/O context).
    explicit BlockingPool(std::size_t max_threads, std::shared_ptr<void> keep_alive = nullptr);
    // Jobs not started yet are dropped; idle threads are joined; a thread still
    // inside a job is detached and ends with its job, which owns what it uses.
    ~BlockingPool();

    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // False (and the job dropped) once the pool is shutting down. Jobs must not throw.
    bool submit(std::function<void()> job);

private:
    struct State;
    struct Worker {
        std::thread thread;
        bool busy = false;
    };
    static void work(std::shared_ptr<State> state, Worker* self);

    std::shared_ptr<State> state_;
};

}  // namespace elvora::mcp
