#pragma once
// The unbounded channel from the worker threads to the chat loop: any number
// of senders, one receiver that never blocks. A send after the receiver is
// gone is dropped; workers never wait on the loop.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "tui/chat/worker_event.hpp"

namespace elvora::tui {

class WorkerChannel {
    struct State {
        std::mutex mutex;
        std::deque<WorkerEvent> queue;
        bool receiver_alive = true;
    };

public:
    class Sender {
    public:
        // False when the receiver is gone.
        bool send(WorkerEvent event) const {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(event));
            return true;
        }

    private:
        friend class WorkerChannel;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        Receiver(Receiver&&) = default;
        Receiver& operator=(Receiver&&) = default;
        ~Receiver() {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->queue.clear();
        }
        std::optional<WorkerEvent> try_receive() {
            std::lock_guard lock(state_->mutex);
            if (state_->queue.empty()) return std::nullopt;
            WorkerEvent event = std::move(state_->queue.front());
            state_->queue.pop_front();
            return event;
        }

    private:
        friend class WorkerChannel;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> open() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

// The latest reply's number and thread, written by the stream worker as soon
// as the server names the thread, read by the loop to stop the right thread.
struct ThreadSlot {
    std::mutex mutex;
    std::uint64_t request = 0;
    std::optional<std::string> thread_id;
};

}  // namespace elvora::tui
