/*
 * Runs the chat's network calls on worker threads and turns their results into WorkerEvents on the
 * channel. stream_worker records the server-named thread in the shared ThreadSlot and forwards
 * text, tool calls and tool outputs tagged with the reply number, checking the shared cancel
 * generation before each event. stop_worker polls stop_thread with doubling pauses, and the loader
 * and provider workers wrap pure helpers that turn responses into entries and names.
 * ThreadedWorkerLauncher owns every thread and gives each an ended flag that is set once its work
 * returns. It joins ended threads before each new start, and all of them when it is destroyed.
 */
#include "tui/chat/workers.hpp"

#include <cmath>
#include <unordered_map>

#include "core/ivra_lowercase.hpp"

namespace elvora::tui {

namespace we = worker_events;

namespace {

// A reply counts as cancelled once cancel_generation has reached its number, so raising the
// generation to N cancels reply N and every reply numbered below it.
bool cancelled(const ChatShared& shared, std::uint64_t request_number) {
    return shared.cancel_generation.load(std::memory_order_acquire) >= request_number;
}

// True only when the reply's top-level status is the string "stopping"; a missing or non-string
// status reads as stopped.
bool reports_stopping(const RawJson& reply) {
    const auto status = reply.view().find("status");
    return status && status->is_string() && status->string() == "stopping";
}

// Splits a seconds value into whole seconds and nanoseconds, and a non-number gives the default
// WallTime. For example, 1.25 gives 1 s and 250000000 ns, while -1.25 floors to -2 with a fraction
// of 0.75, so the nanoseconds are never negative.
WallTime wall_time_of(const Json& created_at) {
    if (!created_at.is_number()) return {};
    const double seconds = created_at.get<double>();
    // Times beyond what the chat can show fall back to the epoch.
    constexpr double kLimit = 9.2e18;
    // NaN and infinities are caught first, and 9.2e18 stays under the int64 limit of about
    // 9.22e18, so the cast below cannot overflow.
    if (!std::isfinite(seconds) || seconds >= kLimit || seconds <= -kLimit) return {};
    const double whole = std::floor(seconds);
    auto nanos = static_cast<std::uint32_t>((seconds - whole) * 1e9);
    // Floating-point rounding can turn a fraction just below 1 into 1e9 nanoseconds; the clamp
    // keeps it a valid fraction.
    if (nanos >= 1'000'000'000U) nanos = 999'999'999U;
    return WallTime{static_cast<std::int64_t>(whole), nanos};
}

// The part after the last "/", else after the last ".", else all of it.
std::string short_model_name(const std::string& model) {
    // For example, "vendor/model-1" gives "model-1", and "a.b.c" with no slash gives "c".
    if (const auto slash = model.rfind('/'); slash != std::string::npos) return model.substr(slash + 1);
    if (const auto dot = model.rfind('.'); dot != std::string::npos) return model.substr(dot + 1);
    return model;
}

}  // namespace

void stream_worker(const WorkerChannel::Sender& sender, const IvraChatRequest& request, const ElvoraClient& client,
                   ChatShared& shared, std::uint64_t request_number) {
    // Tool outputs carry only the call id, so each call's name is kept here to label its result; a
    // repeated call id keeps the latest name.
    std::unordered_map<std::string, std::string> tool_names;
    const auto on_thread = [&](const std::string& thread_id) {
        {
            // The slot is written before the ThreadId event is sent, so the thread to stop is
            // known even before the loop reads that event.
            std::lock_guard lock(shared.thread_slot.mutex);
            shared.thread_slot.request = request_number;
            shared.thread_slot.thread_id = thread_id;
        }
        sender.send(we::ThreadId{thread_id, request_number});
    };
    const auto on_event = [&](IvraStreamEvent event) -> bool {
        // Once the reply is cancelled, its events are no longer forwarded and true is returned;
        // every forwarded event returns false.
        if (cancelled(shared, request_number)) return true;
        std::visit(
            [&](auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, IvraStreamEvent::TextDelta>) {
                    sender.send(we::TextDelta{std::move(e.text), request_number});
                } else if constexpr (std::is_same_v<E, IvraStreamEvent::ToolCall>) {
                    tool_names[e.call_id] = e.name;
                    sender.send(we::ToolCall{std::move(e.name), std::move(e.arguments), request_number});
                } else if constexpr (std::is_same_v<E, IvraStreamEvent::ToolOutput>) {
                    const auto it = tool_names.find(e.call_id);
                    // An output whose call id was never seen gets an empty tool name.
                    sender.send(we::ToolResult{it == tool_names.end() ? std::string() : it->second,
                                               std::move(e.output), request_number});
                }
            },
            event.value);
        return false;
    };
    auto reply = client.ivra_streaming(request, on_thread, on_event);

    // Checked again after the stream, so a cancel that came during or after it still stops the
    // server thread. Only the thread this reply recorded is stopped; a later reply's thread in the
    // slot is left alone.
    if (cancelled(shared, request_number)) {
        std::optional<std::string> thread;
        {
            // Copied out so the stop request never runs under the slot's lock.
            std::lock_guard lock(shared.thread_slot.mutex);
            if (shared.thread_slot.request == request_number) thread = shared.thread_slot.thread_id;
        }
        // The stop's result is ignored, and the Done or Error below is still sent; the loop can
        // drop it by its reply number.
        if (thread) (void)client.stop_thread(*thread);
    }
    if (reply) sender.send(we::Done{reply->stream_status, std::move(reply->stream_error), request_number});
    else sender.send(we::Error{reply.error().message(), request_number});
}

// Each path sends one StopFinished: it holds an error message when a stop call fails or the
// deadline passes, and is empty once the thread no longer reports stopping.
void stop_worker(const WorkerChannel::Sender& sender, const std::string& thread_id, const ElvoraClient& client,
                 const Clock& clock) {
    auto reply = client.stop_thread(thread_id);
    if (!reply) {
        sender.send(we::StopFinished{reply.error().message()});
        return;
    }
    if (!reports_stopping(reply.value())) {
        sender.send(we::StopFinished{});
        return;
    }
    // The pauses run 100, 200, 400, 500, 500 ms and so on. The deadline is checked only before
    // each sleep, so the last round can finish past it by up to one pause plus one call.
    const auto deadline = clock.monotonic_now() + kStopDeadline;
    auto pause = kFirstStopPause;
    while (clock.monotonic_now() < deadline) {
        clock.sleep_for(pause);
        auto again = client.stop_thread(thread_id);
        pause = std::min(pause * 2, kLongestStopPause);
        if (!again) {
            sender.send(we::StopFinished{again.error().message()});
            return;
        }
        if (!reports_stopping(again.value())) {
            sender.send(we::StopFinished{});
            return;
        }
    }
    const Error timeout = errors::ApiError{408, "thread " + thread_id + " did not stop within 30 seconds"};
    sender.send(we::StopFinished{timeout.message()});
}

// Keeps, in order, the object messages whose role is "user" or "assistant" and whose text is not
// empty; every other role or shape is skipped. A missing messages list gives no entries.
std::vector<ChatMessage> conversation_entries(const Conversation& conversation) {
    std::vector<ChatMessage> entries;
    if (!conversation.messages) return entries;
    for (const RawJson& message : *conversation.messages) {
        const Json item = message.json();
        if (!item.is_object()) continue;
        const auto role_it = item.find("role");
        if (role_it == item.end() || !role_it->is_string()) continue;
        const auto& role = role_it->get_ref<const std::string&>();
        ChatRole chat_role;
        if (role == "user") chat_role = ChatRole::User;
        else if (role == "assistant") chat_role = ChatRole::Ivra;
        else continue;
        std::string text = message_text(item);
        if (text.empty()) continue;
        const auto created = item.find("created_at");
        // A message without created_at gets the default WallTime.
        entries.push_back(ChatMessage{std::move(text), std::nullopt,
                                      created == item.end() ? WallTime{} : wall_time_of(*created), chat_role});
    }
    return entries;
}

void load_conversation_worker(const WorkerChannel::Sender& sender, const std::string& thread_id,
                              const ElvoraClient& client, std::uint64_t request_number) {
    auto conversation = client.get_conversation(thread_id);
    // A failed fetch sends nothing, so the loop keeps what it already shows.
    if (!conversation) return;
    sender.send(we::History{conversation_entries(conversation.value()), request_number});
}

// With no model asked for, the first provider's default model is named, by its listed name if it
// has one, else by its id. Otherwise a model matches by exact id, or by id or name compared
// lowercased, searching providers in order. With no match, the short name is shown with no
// provider; for example, "x/Foo" gives "Foo".
we::ProviderInfo provider_info(const std::vector<IvraProvider>& providers, const std::optional<std::string>& model) {
    if (!model) {
        // No providers and no model give an empty ProviderInfo.
        if (providers.empty()) return {};
        const IvraProvider& first = providers.front();
        for (const IvraProviderModel& m : first.models)
            if (m.id == first.default_model) return {m.name, first.name};
        return {first.default_model, first.name};
    }
    const std::string lower = unicode_lowercase(*model);
    for (const IvraProvider& provider : providers)
        for (const IvraProviderModel& m : provider.models)
            if (m.id == *model || unicode_lowercase(m.id) == lower || unicode_lowercase(m.name) == lower)
                return {m.name, provider.name};
    return {short_model_name(*model), std::nullopt};
}

void provider_info_worker(const WorkerChannel::Sender& sender, const std::optional<std::string>& model,
                          const ElvoraClient& client) {
    auto providers = client.list_ivra_providers();
    // A failed provider list still sends info, built from no providers, so the footer falls back
    // to the model's short name or to empty names.
    sender.send(provider_info(providers ? providers.value() : std::vector<IvraProvider>{}, model));
}

ThreadedWorkerLauncher::ThreadedWorkerLauncher(WorkerChannel::Sender sender, const ElvoraClient& client,
                                               ChatShared& shared, const Clock& clock)
    : sender_(std::move(sender)), client_(client), shared_(shared), clock_(clock) {}

// Joins every thread, running ones included, so no worker outlives the client, shared state or
// clock it refers to.
ThreadedWorkerLauncher::~ThreadedWorkerLauncher() { join_all(); }

void ThreadedWorkerLauncher::join_all() {
    for (Worker& w : threads_)
        if (w.thread.joinable()) w.thread.join();
    threads_.clear();
}

// Polls every 10 ms and joins ended workers each round; it returns true as soon as none are held.
// Running workers are never joined here, so after a false they are still held.
bool ThreadedWorkerLauncher::all_ended_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        release_finished();
        if (threads_.empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ThreadedWorkerLauncher::release_finished() {
    // An ended worker is only returning from its thread: the join is short.
    std::erase_if(threads_, [](Worker& w) {
        // The flag is stored with release only after the work returns, so once it reads true the
        // join waits only for the thread to exit.
        if (!w.ended->load(std::memory_order_acquire)) return false;
        if (w.thread.joinable()) w.thread.join();
        return true;
    });
}

template <class Work>
void ThreadedWorkerLauncher::spawn(Work work) {
    // Ended workers are joined first, so threads_ holds only live or just-ending threads.
    release_finished();
    // A worker that cannot start leaves the chat as if its call had failed.
    try {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        // Room is reserved before the thread starts, so the push_back cannot throw while a running
        // thread exists; destroying a joinable std::thread would terminate the process.
        threads_.reserve(threads_.size() + 1);
        // The flag is held by shared_ptr, so both the thread and the launcher can reach it however
        // long the other lives.
        std::thread thread([work = std::move(work), ended]() mutable {
            try {
                work();
            } catch (...) {
                // Out of memory inside a worker: its events are lost, the chat goes on.
            }
            // Set after the work whether it returned or threw, so release_finished can join the
            // thread.
            ended->store(true, std::memory_order_release);
        });
        threads_.push_back(Worker{std::move(thread), std::move(ended)});
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
}

void ThreadedWorkerLauncher::start_provider_info(std::optional<std::string> model) {
    // Each start copies the sender and moves its arguments into the thread. client_, shared_ and
    // clock_ are reached through this, which the destructor's join keeps valid.
    spawn([this, sender = sender_, model = std::move(model)] { provider_info_worker(sender, model, client_); });
}

void ThreadedWorkerLauncher::start_conversation_loader(std::string thread_id, std::uint64_t request) {
    spawn([this, sender = sender_, thread_id = std::move(thread_id), request] {
        load_conversation_worker(sender, thread_id, client_, request);
    });
}

void ThreadedWorkerLauncher::start_stream(IvraChatRequest request, std::uint64_t request_number) {
    spawn([this, sender = sender_, request = std::move(request), request_number] {
        stream_worker(sender, request, client_, shared_, request_number);
    });
}

void ThreadedWorkerLauncher::start_stop(std::string thread_id) {
    spawn([this, sender = sender_, thread_id = std::move(thread_id)] {
        stop_worker(sender, thread_id, client_, clock_);
    });
}

}  // namespace elvora::tui
