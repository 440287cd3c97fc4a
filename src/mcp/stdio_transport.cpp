#include "mcp/stdio_transport.hpp"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>

#include "core/text.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/line_stream.hpp"
#include "mcp/logging.hpp"
#include "mcp/memory_return.hpp"
#include "mcp/session.hpp"
#include "mcp/spilled_reply.hpp"

namespace elvora::mcp {
namespace {

namespace asio = boost::asio;

// Reading pauses while this many messages await their replies: a client that
// writes faster than it reads cannot make the server hold more.
constexpr std::size_t MAX_OUTSTANDING = 128;

// Calls that may take in a large instance body at once. All the outstanding
// messages may be calls sent in one burst, before any reply exists: without
// this their bodies, records and replies would all be held together.
constexpr std::size_t LARGE_BODIES_AT_ONCE = 8;

bool blank(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

class StdioRun : public std::enable_shared_from_this<StdioRun> {
public:
    using Outcome = BasicResult<void, ServeError>;

    StdioRun(Runtime& runtime, std::shared_ptr<const McpServer> server, StdioStreams streams,
             std::shared_ptr<WriteBacklog> backlog)
        : strand_(asio::make_strand(runtime.io())),
          pool_(runtime.blocking()),
          session_(Session::create(std::move(server), runtime.blocking(),
                                   std::make_shared<BodyGate>(LARGE_BODIES_AT_ONCE))),
          backlog_(std::move(backlog)),
          reader_(streams.input),
          writer_(streams.output) {}

    Outcome run() {
        switch (pool_.submit([self = shared_from_this()] { self->read_loop(); })) {
            case BlockingPool::Submitted::started: break;
            case BlockingPool::Submitted::full: return fail(ServeError{"no thread to read standard input"});
            case BlockingPool::Submitted::stopping: return fail(ServeError{"the runtime is shutting down"});
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return outcome_.has_value(); });
        // Nothing may reach the I/O context once the caller can tear the runtime down.
        gate_open_ = false;
        stopping_ = true;
        changed_.notify_all();
        lock.unlock();
        backlog_->stop();
        reader_.stop();
        lock.lock();
        changed_.wait(lock, [&] { return reader_done_; });
        return std::move(*outcome_);
    }

private:
    // On the pool: lines in, each handled right here in arrival order (the
    // handshake depends on it); tool jobs go on to the pool from the session.
    void read_loop() {
        std::string line;
        bool watching = false;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || outstanding_ < MAX_OUTSTANDING; });
                if (stopping_) break;
            }
            // A client that does not read its replies gets no more of them made.
            // One that closes its input meanwhile has ended the session: what
            // it sent but was not taken is dropped with the calls still running.
            if (!backlog_->wait_for_room([this] { return reader_.hung_up(); })) {
                if (reader_.hung_up()) post([self = shared_from_this()] { self->input_ended(); });
                break;
            }
            auto status = reader_.next(line);
            if (status == LineReader::Status::Stopped) break;
            if (status == LineReader::Status::End) {
                post([self = shared_from_this()] { self->input_ended(); });
                break;
            }
            bool oversize = status == LineReader::Status::Oversize;
            if (!oversize && blank(line)) continue;
            {
                std::lock_guard lock(mutex_);
                ++outstanding_;
            }
            auto reply = [self = shared_from_this()](std::string message) { self->reply(std::move(message)); };
            if (oversize) {
                reply(jsonrpc::encode_error(nullptr, jsonrpc::PARSE_ERROR, "Parse error: message over 4 MiB"));
            } else {
                session_->receive(line, std::move(reply));
            }
            if (!watching && session_->initialize_received()) {
                watching = true;
                // Installed before the next line is read, so that a client that
                // has seen any later reply can rely on Ctrl-C ending the run.
                if (post([self = shared_from_this()] { self->watch_interrupts(); })) {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [&] { return watch_settled_ || stopping_; });
                }
            }
        }
        std::lock_guard lock(mutex_);
        reader_done_ = true;
        changed_.notify_all();
    }

    // Posts to the strand unless the run is over. False when the gate is closed.
    template <class F>
    bool post(F&& handler) {
        std::lock_guard lock(mutex_);
        if (!gate_open_) return false;
        asio::post(strand_, std::forward<F>(handler));
        return true;
    }

    // On any thread: one message has been answered (or needs no answer).
    void reply(std::string message) {
        if (!message.empty()) {
            const std::size_t size = message.size();
            const bool large = size >= LARGE_REPLY;
            auto place = backlog_->add(size);
            std::optional<SpilledReply> filed;
            if (place == WriteBacklog::Place::file) {
                filed = SpilledReply::write(message, backlog_->file_directory());
                if (filed) {
                    release(message);
                } else {
                    log_debug("a waiting reply of {} bytes could not go to a file in {}: it waits in memory", size,
                              backlog_->file_directory());
                    backlog_->keep_in_memory(size);
                    place = WriteBacklog::Place::memory;
                }
            }
            // What made the reply is freed by now: give it back while the reply waits.
            if (large) large_reply_held();
            bool written = filed ? writer_.write_from(filed->fd(), size) : writer_.write(message);
            release(message);
            filed.reset();
            backlog_->remove(size, place);
            if (large) large_reply_freed();
            if (!written) {
                // The output is gone: nobody can read further replies.
                post([self = shared_from_this()] { self->finish({}); });
            }
        }
        {
            std::lock_guard lock(mutex_);
            --outstanding_;
        }
        changed_.notify_all();
    }

    // On the strand.
    void input_ended() {
        if (!session_->initialize_received()) {
            finish(fail(ServeError{"input ended before the initialize request"}));
            return;
        }
        // The client has closed the session: calls still running are detached
        // and their outcome discarded (the closed writer drops late replies).
        finish({});
    }

    void watch_interrupts() {
        if (!finished_) {
            interrupts_ = std::make_unique<asio::signal_set>(strand_);
            boost::system::error_code error;
            interrupts_->add(SIGINT, error);
            if (error) {
                // A failed handler counts as an interrupt: the run ends cleanly now.
                finish({});
            } else {
                interrupts_->async_wait(asio::bind_executor(
                    strand_, [self = shared_from_this()](const boost::system::error_code& error, int) {
                        if (error == asio::error::operation_aborted) return;
                        log_info("interrupted, ending the session");
                        self->finish({});
                    }));
            }
        }
        std::lock_guard lock(mutex_);
        watch_settled_ = true;
        changed_.notify_all();
    }

    void finish(Outcome outcome) {
        if (finished_) return;
        finished_ = true;
        interrupts_.reset();
        writer_.close();
        std::lock_guard lock(mutex_);
        outcome_ = std::move(outcome);
        changed_.notify_all();
    }

    asio::strand<asio::io_context::executor_type> strand_;
    BlockingPool& pool_;
    std::shared_ptr<Session> session_;
    std::shared_ptr<WriteBacklog> backlog_;
    LineReader reader_;
    LineWriter writer_;

    // Strand only.
    std::unique_ptr<asio::signal_set> interrupts_;
    bool finished_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t outstanding_ = 0;  // lines not yet answered
    bool stopping_ = false;
    bool reader_done_ = false;
    bool watch_settled_ = false;
    bool gate_open_ = true;
    std::optional<Outcome> outcome_;
};

}  // namespace

BasicResult<void, ServeError> serve_stdio(Runtime& runtime, std::shared_ptr<const McpServer> server,
                                          StdioStreams streams, std::shared_ptr<WriteBacklog> backlog) {
    if (!backlog) backlog = std::make_shared<WriteBacklog>(WriteBacklog::DEFAULT_CAP, spill_directory_from_environment());
    auto run = std::make_shared<StdioRun>(runtime, std::move(server), streams, std::move(backlog));
    return run->run();
}

}  // namespace elvora::mcp
