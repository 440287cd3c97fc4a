#pragma once
// The asynchronous runtime the MCP server runs on: an I/O context served by a
// few threads, and a pool for blocking work. The caller builds it and runs an
// entry operation on its own thread, which waits while the runtime works.

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "mcp/blocking_pool.hpp"

namespace elvora::mcp {

class Runtime {
public:
    struct Options {
        std::size_t io_threads = 2;
        // Far above the work the transports let in: see BlockingPool.
        std::size_t max_blocking_threads = BlockingPool::Options{}.max_threads;
        // Starts one I/O thread; may throw std::system_error (no threads left).
        std::function<std::thread(std::function<void()>)> start_thread = [](std::function<void()> body) {
            return std::thread(std::move(body));
        };
    };

    Runtime();
    // Throws what starting an I/O thread throws, after the ones already
    // started have ended.
    explicit Runtime(Options options);
    // Stops the I/O threads (pending handlers are dropped) and then the pool.
    // The I/O context itself lives on until the last detached tool job has
    // ended, since such a job may still hold one of its strands.
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io() { return *io_; }
    BlockingPool& blocking() { return *blocking_; }

private:
    void stop_io_threads();

    std::shared_ptr<boost::asio::io_context> io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::unique_ptr<BlockingPool> blocking_;
    std::vector<std::thread> threads_;
};

}  // namespace elvora::mcp
