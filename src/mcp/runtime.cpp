#include "mcp/runtime.hpp"

#include <exception>

#include "mcp/logging.hpp"
#include "mcp/standard_descriptors.hpp"

namespace elvora::mcp {

Runtime::Runtime() : Runtime(Options{}) {}

namespace {

// The first descriptors the runtime creates (its epoll instance, the pool's
// pipes) must not take a standard stream's number.
std::shared_ptr<boost::asio::io_context> make_io_context(std::size_t threads) {
    reserve_standard_descriptors();
    return std::make_shared<boost::asio::io_context>(static_cast<int>(threads == 0 ? 1 : threads));
}

}  // namespace

Runtime::Runtime(Options options)
    : io_(make_io_context(options.io_threads)),
      work_(boost::asio::make_work_guard(*io_)),
      blocking_(std::make_unique<BlockingPool>(options.max_blocking_threads, io_)) {
    std::size_t count = options.io_threads == 0 ? 1 : options.io_threads;
    auto serve = [this] {
        // A handler that throws must not take the process down; the thread goes on serving.
        for (;;) {
            try {
                io_->run();
                return;
            } catch (const std::exception& e) {
                log_error("I/O handler failed: {}", e.what());
            } catch (...) {
                log_error("I/O handler failed");
            }
        }
    };
    threads_.reserve(count);  // so that storing a started thread cannot fail
    try {
        for (std::size_t i = 0; i < count; ++i) threads_.push_back(options.start_thread(serve));
    } catch (...) {
        // The threads already running use this object: they end before it goes.
        stop_io_threads();
        throw;
    }
}

Runtime::~Runtime() {
    stop_io_threads();
    blocking_.reset();
}

void Runtime::stop_io_threads() {
    work_.reset();
    io_->stop();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
}

}  // namespace elvora::mcp
