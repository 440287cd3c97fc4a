#include "mcp/blocking_pool.hpp"

#include <vector>

namespace elvora::mcp {

struct BlockingPool::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::list<Worker> workers;  // stable addresses: each thread keeps a pointer to its entry
    std::size_t idle = 0;
    std::size_t max_threads = 1;
    bool stopping = false;
    std::shared_ptr<void> keep_alive;  // released with the last thread
};

BlockingPool::BlockingPool(std::size_t max_threads, std::shared_ptr<void> keep_alive)
    : state_(std::make_shared<State>()) {
    state_->max_threads = max_threads == 0 ? 1 : max_threads;
    state_->keep_alive = std::move(keep_alive);
}

BlockingPool::~BlockingPool() {
    std::vector<std::thread> joinable;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->jobs.clear();
        for (auto& worker : state_->workers) {
            if (worker.busy) {
                worker.thread.detach();
            } else {
                joinable.push_back(std::move(worker.thread));
            }
        }
    }
    state_->wake.notify_all();
    for (auto& thread : joinable) thread.join();
}

bool BlockingPool::submit(std::function<void()> job) {
    std::unique_lock lock(state_->mutex);
    if (state_->stopping) return false;
    state_->jobs.push_back(std::move(job));
    if (state_->idle >= state_->jobs.size() || state_->workers.size() >= state_->max_threads) {
        lock.unlock();
        state_->wake.notify_one();
        return true;
    }
    Worker& worker = state_->workers.emplace_back();
    worker.busy = true;  // it takes a job at once
    try {
        worker.thread = std::thread(&BlockingPool::work, state_, &worker);
    } catch (const std::system_error&) {
        state_->workers.pop_back();
        // The queued job waits for a thread that already exists, if any.
        if (state_->workers.empty()) {
            state_->jobs.pop_back();
            return false;
        }
    }
    return true;
}

void BlockingPool::work(std::shared_ptr<State> state, Worker* self) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        while (!state->stopping && state->jobs.empty()) {
            self->busy = false;
            ++state->idle;
            state->wake.wait(lock);
            --state->idle;
        }
        if (state->stopping) return;
        self->busy = true;
        auto job = std::move(state->jobs.front());
        state->jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // what the job owns goes before the lock is taken again
        lock.lock();
    }
}

}  // namespace elvora::mcp
