/*
 * Runs blocking jobs on raw pthreads so that each thread gets a chosen stack size. `submit` queues
 * a job under the shared mutex and either wakes an idle thread or starts a new one. Each thread
 * loops in `work`, taking jobs and retiring after an idle timeout while more than `warm_threads`
 * are alive. All shared data lives in `State`, which every thread co-owns, so detached threads can
 * outlive the pool object. `keep_alive` goes when the last owner does.
 */
#include "mcp/blocking_pool.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <vector>

#include "mcp/logging.hpp"

namespace elvora::mcp {

struct BlockingPool::Worker {
    pthread_t handle{};
    // The destructor reads this flag to choose between detaching and joining the thread.
    bool busy = false;
};

struct BlockingPool::State {
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::list<Worker> workers;  // stable addresses: each thread keeps a pointer to its entry
    // The number of threads inside `wait_for`; `submit` compares it with the queue length.
    std::size_t idle = 0;
    Options options;
    bool stopping = false;
    std::shared_ptr<void> keep_alive;  // released with the last thread
};

namespace {

// Heap-allocated hand-off through pthread's void pointer; `entry` takes ownership and frees it.
struct Start {
    std::shared_ptr<void> state;
    void* worker;
};

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::shared_ptr<void> keep_alive)
    : BlockingPool(Options{.max_threads = max_threads}, std::move(keep_alive)) {}

BlockingPool::BlockingPool(Options options, std::shared_ptr<void> keep_alive) : state_(std::make_shared<State>()) {
    // A ceiling of zero is raised to one, so a job can always get a thread.
    if (options.max_threads == 0) options.max_threads = 1;
    state_->options = options;
    state_->keep_alive = std::move(keep_alive);
}

BlockingPool::~BlockingPool() {
    std::vector<pthread_t> joinable;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        // Dropping the queued jobs stops woken threads from taking more.
        state_->jobs.clear();
        for (auto& worker : state_->workers) {
            if (worker.busy) {
                pthread_detach(worker.handle);
            } else {
                joinable.push_back(worker.handle);
            }
        }
    }
    state_->wake.notify_all();
    // Joining happens outside the lock, because idle threads need the mutex to see `stopping` and
    // return.
    for (auto handle : joinable) pthread_join(handle, nullptr);
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->workers.size();
}

BlockingPool::Submitted BlockingPool::submit(std::function<void()> job) {
    std::unique_lock lock(state_->mutex);
    if (state_->stopping) return Submitted::stopping;
    const bool at_ceiling = state_->workers.size() >= state_->options.max_threads;
    // Queued jobs that idle threads are about to take do not count toward `max_queued`. With 2
    // idle threads and `max_queued` 1024, a job is refused once 1026 are queued.
    if (at_ceiling && state_->jobs.size() >= state_->idle + state_->options.max_queued) return Submitted::full;
    state_->jobs.push_back(std::move(job));
    // A wake is enough when the idle threads cover every queued job. With 1 idle thread and 1 job
    // it wakes; with 2 jobs a new thread starts, unless the ceiling forbids it.
    if (state_->idle >= state_->jobs.size() || at_ceiling) {
        lock.unlock();
        state_->wake.notify_one();
        return Submitted::started;
    }
    Worker& worker = state_->workers.emplace_back();
    worker.busy = true;  // it takes a job at once
    pthread_attr_t attributes;
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_attr_setstacksize(&attributes, state_->options.stack_bytes);
        // The new thread waits for the lock held here, so its handle is stored before it looks.
        auto* start = new (std::nothrow) Start{state_, &worker};
        if (start != nullptr) {
            started = pthread_create(&worker.handle, &attributes, &BlockingPool::entry, start) == 0;
            if (!started) delete start;
        }
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        // The lock has been held since `emplace_back`, so the failed entry is still the last one.
        state_->workers.pop_back();
        // The queued job waits for a thread that already exists, if any.
        if (state_->workers.empty()) {
            state_->jobs.pop_back();
            return Submitted::full;
        }
        log_error("no thread for a blocking job; it waits for a busy one");
    }
    return Submitted::started;
}

void* BlockingPool::entry(void* raw) {
    std::shared_ptr<State> state;
    Worker* self;
    {
        std::unique_ptr<Start> start(static_cast<Start*>(raw));
        // This shared pointer keeps `State` alive for the thread's whole life. `Start` is freed at
        // the closing brace, before any job runs.
        state = std::static_pointer_cast<State>(std::move(start->state));
        self = static_cast<Worker*>(start->worker);
    }
    work(state, self);
    return nullptr;
}

void BlockingPool::work(const std::shared_ptr<State>& state, Worker* self) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        while (!state->stopping && state->jobs.empty()) {
            self->busy = false;
            ++state->idle;
            auto woke = state->wake.wait_for(lock, state->options.idle_timeout);
            --state->idle;
            // A notify or a spurious wake only re-checks the loop condition. Retiring needs a real
            // timeout with nothing queued.
            if (woke == std::cv_status::timeout && state->jobs.empty() && !state->stopping &&
                state->workers.size() > state->options.warm_threads) {
                // Nobody joins a retired thread: it lets itself go.
                pthread_detach(self->handle);
                state->workers.remove_if([self](const Worker& w) { return &w == self; });
                // `self` no longer exists once its entry is removed, so the thread returns at
                // once.
                return;
            }
        }
        if (state->stopping) return;
        self->busy = true;
        auto job = std::move(state->jobs.front());
        state->jobs.pop_front();
        lock.unlock();
        // The job runs without the lock, so `submit` and other threads are not held up.
        job();
        job = nullptr;  // what the job owns goes before the lock is taken again
        lock.lock();
    }
}

}  // namespace elvora::mcp
