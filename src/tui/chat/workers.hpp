#pragma once
// The chat's network calls, each on its own worker thread: the reply stream,
// the stop of a cancelled reply, the conversation loader and the provider
// lookup. They report only through the channel and never touch the App.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/client.hpp"
#include "core/clock.hpp"
#include "tui/chat/chat_loop.hpp"
#include "tui/chat/worker_channel.hpp"

namespace elvora::tui {

inline constexpr std::chrono::seconds kStopDeadline{30};
inline constexpr std::chrono::milliseconds kFirstStopPause{100};
inline constexpr std::chrono::milliseconds kLongestStopPause{500};

// Runs one chat turn and passes its text, tool calls and end on as reply
// `request`'s events. Once the reply is cancelled it stops at the next event
// and, when the server named the thread, stops that thread.
void stream_worker(const WorkerChannel::Sender& sender, const IvraChatRequest& request, const ElvoraClient& client,
                   ChatShared& shared, std::uint64_t request_number);

// Stops a thread, asking again with growing pauses while it reports
// "stopping", for at most 30 seconds.
void stop_worker(const WorkerChannel::Sender& sender, const std::string& thread_id, const ElvoraClient& client,
                 const Clock& clock);

// Sends the conversation's user and assistant messages; nothing when it cannot be read.
void load_conversation_worker(const WorkerChannel::Sender& sender, const std::string& thread_id,
                              const ElvoraClient& client, std::uint64_t request_number);

// Sends the provider and model names for the footer.
void provider_info_worker(const WorkerChannel::Sender& sender, const std::optional<std::string>& model,
                          const ElvoraClient& client);

// The pure halves of the last two.
std::vector<ChatMessage> conversation_entries(const Conversation& conversation);
worker_events::ProviderInfo provider_info(const std::vector<IvraProvider>& providers,
                                          const std::optional<std::string>& model);

// Starts each worker on a thread of its own and joins them all when it is
// destroyed, so none outlives the client and the shared objects. A worker
// that has ended is joined at the next start or release_finished, so its
// stack is not kept until the chat ends.
class ThreadedWorkerLauncher final : public WorkerLauncher {
public:
    ThreadedWorkerLauncher(WorkerChannel::Sender sender, const ElvoraClient& client, ChatShared& shared,
                           const Clock& clock);
    ~ThreadedWorkerLauncher() override;
    ThreadedWorkerLauncher(const ThreadedWorkerLauncher&) = delete;
    ThreadedWorkerLauncher& operator=(const ThreadedWorkerLauncher&) = delete;

    void start_provider_info(std::optional<std::string> model) override;
    void start_conversation_loader(std::string thread_id, std::uint64_t request) override;
    void start_stream(IvraChatRequest request, std::uint64_t request_number) override;
    void start_stop(std::string thread_id) override;

    void release_finished() override;
    void join_all();
    // Waits up to `limit` for every worker to end; true when they all have.
    bool all_ended_within(std::chrono::milliseconds limit);
    // Threads not joined yet, ended or not.
    std::size_t threads_held() const { return threads_.size(); }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };

    template <class Work>
    void spawn(Work work);

    WorkerChannel::Sender sender_;
    const ElvoraClient& client_;
    ChatShared& shared_;
    const Clock& clock_;
    std::vector<Worker> threads_;
};

}  // namespace elvora::tui
