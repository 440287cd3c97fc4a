/*
 * Drives the chat screen. run calls start once, then turn repeatedly until quit_if_asked sets
 * finished or a terminal call returns an error. Each turn retakes the terminal after a stop and
 * continue, advances the spinner and the paced reveal of streamed text, draws only when something
 * changed, then drains terminal input and worker events into the App, starts any stop or stream
 * worker that became due, and releases finished workers. Workers are reached through
 * parts_.workers and the shared cancel generation, request counter and thread slot; every reply
 * carries a request number, so events from a cancelled or superseded reply are dropped as stale.
 */
#include "tui/chat/chat_loop.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>

#include "tui/chat/code_points.hpp"
#include "tui/chat/input_editing.hpp"
#include "tui/terminal/input_decoder.hpp"
#include "tui/terminal/terminal_modes.hpp"

namespace elvora::tui {

using term::Key;
using term::KeyModifiers;

namespace {

constexpr std::uint64_t kWheelLines = 3;
constexpr std::int64_t kNanosPerRevealedChar = 5'000'000;  // 200 characters a second
// Above 50 waiting characters the reveal runs three times faster; above 200 it adds 100 characters
// a step to catch up.
constexpr std::size_t kCalmQueue = 50;
constexpr std::size_t kBusyQueue = 200;
constexpr std::uint64_t kCatchUpChars = 100;
constexpr std::string_view kStreamEndedUnexpectedly = "Ivra stream ended unexpectedly";

// Shifting by 20 gives whole mebibytes, rounded down.
std::string paste_cut_notice() {
    return "Paste too long: only its first " + std::to_string(term::InputDecoder::kMaxPasteBytes >> 20) +
           " MiB were kept";
}

}  // namespace

ChatLoop::ChatLoop(ChatLoopParts parts, ChatStart start) : parts_(std::move(parts)), start_(std::move(start)) {}

void ChatLoop::start() {
    // The ProviderInfo event this starts fills the footer's model and provider names whenever it
    // arrives.
    parts_.workers.start_provider_info(start_.model);
    app_ = App{};
    app_.history = std::move(parts_.history);
    app_.thread_id = start_.thread_id;
    app_.runtime_uuid = std::move(start_.runtime_uuid);
    app_.model = std::move(start_.model);
    app_.context_label = std::move(start_.context_label);
    const MonoTime now = parts_.services.monotonic_now();
    app_.reveal_tick = now;
    app_.spinner_tick = now;
    // The thread id was copied into app_ above before being moved here. The loader runs under
    // request number 0, which is current_request until the first prompt is sent, so its History is
    // only accepted if it comes back before then.
    if (start_.thread_id) parts_.workers.start_conversation_loader(std::move(*start_.thread_id), 0);
}

// Returns the first terminal error; an empty code means the user quit.
std::error_code ChatLoop::run() {
    start();
    bool finished = false;
    while (!finished)
        if (auto error = turn(finished)) return error;
    return {};
}

std::error_code ChatLoop::turn(bool& finished) {
    finished = false;
    if (auto error = retake_terminal_if_continued()) return error;
    // A frame costs as much as the visible reply is long: none is drawn
    // unless an event, a streaming step or a visible tick changed something.
    if (advance_spinner()) needs_frame_ = true;
    if (reveal()) needs_frame_ = true;
    if (shown_times_changed()) needs_frame_ = true;
    // drawn_at_ is taken before drawing so that shown_times_changed can tell when the wall clock
    // has gone back since this frame.
    if (needs_frame_) {
        drawn_at_ = parts_.services.wall_now();
        DrawnFrame drawn;
        if (auto error = parts_.terminal.draw([&](term::Frame& frame) { drawn = parts_.draw(app_, frame); }))
            return error;
        // Unset when the frame shows no time that will change, which stops time checks until the
        // next frame.
        times_change_at_ = drawn.times_change_at;
        needs_frame_ = false;
    }

    // Whatever else is already readable is taken too before the next frame:
    // a frame between the pieces of a pasted or typed emoji sequence would
    // show half a character.
    std::optional<term::Event> event;
    // Only the first poll waits up to kPollTimeout; later ones take only what is already readable.
    // At most kMaxEventsPerTurn are handled per turn, so a flood of input still gets frames, and
    // handling stops once quit is set.
    if (auto error = parts_.terminal.poll_event(kPollTimeout, event)) return error;
    for (int taken = 0; event && !app_.quit; ++taken) {
        handle_terminal_event(*event);
        needs_frame_ = true;
        if (taken + 1 >= kMaxEventsPerTurn) break;
        if (auto error = parts_.terminal.poll_event(std::chrono::milliseconds(0), event)) return error;
    }

    // Worker events are drained completely each turn.
    while (auto worker_event = parts_.events.try_receive()) {
        handle_worker_event(std::move(*worker_event));
        needs_frame_ = true;
    }
    // Runs after this turn's input, so a cancel or a prompt entered just now starts its worker
    // without waiting another turn.
    start_due_workers();
    parts_.workers.release_finished();
    return quit_if_asked(finished);
}

std::error_code ChatLoop::retake_terminal_if_continued() {
    // Without a take_continued callback the terminal is never retaken.
    if (!parts_.take_continued || !parts_.take_continued()) return {};
    // Stopped and continued: the stop put the terminal back (or another
    // program drew on it) meanwhile. Raw mode, the alternate screen, mouse
    // capture and bracketed paste again, then a whole frame.
    if (auto error = term::enter_chat_screen(parts_.io)) return error;
    parts_.terminal.forget_screen();
    needs_frame_ = true;
    return {};
}

// Shown while no text has arrived yet, while a cancel is finishing, or while a tool runs.
bool ChatLoop::spinner_shown() const {
    if (!app_.streaming) return false;
    return (app_.revealed_text.empty() && app_.pending_text.empty()) || app_.stopping || app_.active_tool;
}

// The frame says when a time it shows changes: no turn before that costs
// more than a clock reading. A clock set back makes every shown time suspect.
bool ChatLoop::shown_times_changed() {
    if (!times_change_at_) return false;
    const WallTime wall = parts_.services.wall_now();
    return *times_change_at_ <= wall || wall < drawn_at_;
}

bool ChatLoop::advance_spinner() {
    if (!app_.streaming) return false;
    const MonoTime now = parts_.services.monotonic_now();
    // The first test keeps the subtraction from going negative if the injected clock is behind
    // spinner_tick.
    if (now < app_.spinner_tick || now - app_.spinner_tick < kSpinnerStep) return false;
    // The frame advances even while the spinner is hidden, but only a shown spinner asks for a new
    // frame.
    app_.spinner_frame = (app_.spinner_frame + 1) % 10;
    app_.spinner_tick = now;
    return spinner_shown();
}

bool ChatLoop::reveal() {
    if (app_.pending_text.empty()) return false;
    const MonoTime now = parts_.services.monotonic_now();
    if (now < app_.reveal_tick) return false;
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - app_.reveal_tick).count();
    // Whole characters only: 12 ms elapsed gives a budget of 2, and because reveal_tick then moves
    // to now, the remaining 2 ms are dropped.
    const auto budget = static_cast<std::uint64_t>(elapsed / kNanosPerRevealedChar);
    if (budget == 0) return false;  // the time keeps adding up
    app_.reveal_tick = now;
    const std::size_t waiting = app_.pending_text.size();
    std::uint64_t count = budget;
    // With budget 2, 300 waiting reveals 102, 100 waiting reveals 6 and 40 waiting reveals 2; both
    // branches saturate instead of overflowing.
    if (waiting > kBusyQueue) count = budget > std::numeric_limits<std::uint64_t>::max() - kCatchUpChars
                                          ? std::numeric_limits<std::uint64_t>::max()
                                          : budget + kCatchUpChars;
    else if (waiting > kCalmQueue) count = budget > std::numeric_limits<std::uint64_t>::max() / 3
                                               ? std::numeric_limits<std::uint64_t>::max()
                                               : budget * 3;
    // Never more than are waiting, so the erase below stays in range.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, waiting));
    for (std::size_t i = 0; i < n; ++i) append_utf8(app_.revealed_text, app_.pending_text[i]);
    app_.pending_text.erase(app_.pending_text.begin(), app_.pending_text.begin() + static_cast<std::ptrdiff_t>(n));
    return n > 0;
}

void ChatLoop::handle_terminal_event(const term::Event& event) {
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, term::KeyEvent>) {
                handle_key_press(e);
            } else if constexpr (std::is_same_v<E, term::PasteEvent>) {
                handle_paste(app_, e.text);
                if (e.cut) app_.push_info_message(paste_cut_notice(), parts_.services.wall_now());
            } else if constexpr (std::is_same_v<E, term::MouseEvent>) {
                if (e.kind == term::MouseEvent::Kind::WheelUp) {
                    // Saturates at the largest offset instead of wrapping.
                    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - app_.scroll_offset;
                    app_.scroll_offset += std::min(kWheelLines, room);
                    app_.follow = false;
                } else if (e.kind == term::MouseEvent::Kind::WheelDown) {
                    // Reaching the bottom turns following back on: from offset 2 one notch gives
                    // offset 0 and follow true.
                    if (app_.scroll_offset <= kWheelLines) app_.follow = true;
                    app_.scroll_offset -= std::min(kWheelLines, app_.scroll_offset);
                }
            } else if constexpr (std::is_same_v<E, term::ResizeEvent>) {
                // While following, a resize stays pinned to the end; otherwise the offset is kept.
                if (app_.follow) app_.scroll_offset = 0;
            }
        },
        event);
}

void ChatLoop::handle_key_press(const term::KeyEvent& key) {
    // Key events of any other kind are ignored.
    if (key.kind != term::KeyKind::Press) return;
    // Ctrl-C while idle quits and while streaming cancels; a second Ctrl-C while that cancel is
    // still stopping forces the process out.
    if (key.is_char(U'c', KeyModifiers::Control)) {
        if (app_.stopping) {
            app_.force_quit = true;
            app_.quit = true;
        } else if (app_.streaming) {
            cancel();
        } else {
            app_.quit = true;
        }
        return;
    }
    // During a stream Esc only cancels, once, and is swallowed; otherwise it goes on to handle_key
    // like any other key.
    if (key.is(Key::Esc) && app_.streaming) {
        if (!app_.stopping) cancel();
        return;
    }
    if (key.is_char(U'o', KeyModifiers::Control)) {
        app_.show_tool_details = !app_.show_tool_details;
        return;
    }
    if (key.is_char(U'r', KeyModifiers::Control)) {
        app_.raw_markdown = !app_.raw_markdown;
        return;
    }
    handle_key(app_, key, parts_.services);
}

void ChatLoop::cancel() {
    const std::uint64_t cancelled = app_.current_request;
    // The release store publishes the cancelled request number to the workers. Bumping
    // current_request makes that reply's remaining events stale, and the text shown so far is kept
    // as an entry. streaming stays true until the stop ends the reply.
    parts_.shared.cancel_generation.store(cancelled, std::memory_order_release);
    app_.current_request += 1;
    app_.finish_streamed_reply(parts_.services.wall_now());
    app_.active_tool.reset();
    app_.stopping = true;
    app_.pending_stop = cancelled;
}

void ChatLoop::handle_worker_event(WorkerEvent event) {
    namespace we = worker_events;
    // Each event carries the request it belongs to; only the current one is applied.
    const auto stale = [&](std::uint64_t request) { return request != app_.current_request; };
    const auto now = [&] { return parts_.services.wall_now(); };
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, we::ThreadId>) {
                if (!stale(e.request)) app_.thread_id = std::move(e.thread_id);
            } else if constexpr (std::is_same_v<E, we::TextDelta>) {
                if (stale(e.request)) return;
                // Stored as code points, so reveal paces whole characters rather than bytes.
                const std::u32string chars = to_code_points(e.text);
                app_.pending_text.insert(app_.pending_text.end(), chars.begin(), chars.end());
            } else if constexpr (std::is_same_v<E, we::ToolCall>) {
                if (stale(e.request)) return;
                // Text streamed before the tool becomes its own entry, so the tool's entry follows
                // it.
                app_.finish_streamed_reply(now());
                app_.active_tool = ActiveTool{std::move(e.name), std::move(e.arguments)};
            } else if constexpr (std::is_same_v<E, we::ToolResult>) {
                if (stale(e.request)) return;
                std::string arguments;
                // The arguments come from the matching ToolCall; they stay empty if none arrived.
                if (app_.active_tool) arguments = std::move(app_.active_tool->arguments);
                app_.active_tool.reset();
                std::string text = "⚙ " + e.name + " → " + truncate_with_ellipsis(e.output);
                app_.messages.push_back(ChatMessage{std::move(text),
                                                    ToolCallInfo{e.name, std::move(arguments), std::move(e.output)},
                                                    now(), ChatRole::Info});
            } else if constexpr (std::is_same_v<E, we::Done>) {
                if (stale(e.request)) return;
                switch (e.status) {
                    case IvraStreamStatus::Completed: {
                        // The start time is read before end_reply clears it. The bell rings only
                        // when the reply took longer than kBellAfter, and the first test keeps a
                        // clock that went back from ringing it.
                        const std::optional<MonoTime> started = app_.stream_started;
                        app_.end_reply(now());
                        if (started) {
                            const MonoTime mono = parts_.services.monotonic_now();
                            if (mono > *started && mono - *started > kBellAfter) parts_.services.ring_bell();
                        }
                        break;
                    }
                    // State is left as it is; the cancel paths end the reply through StopFinished
                    // or start_due_workers.
                    case IvraStreamStatus::Cancelled:
                        break;
                    case IvraStreamStatus::Interrupted:
                        app_.end_reply(now());
                        app_.push_info_message("Connection lost: " + e.stream_error.value_or("stream interrupted"),
                                               now());
                        break;
                }
            } else if constexpr (std::is_same_v<E, we::Error>) {
                if (stale(e.request)) return;
                app_.end_reply(now());
                // An error whose text contains the unexpected-end message is reported as a lost
                // connection.
                const bool lost = e.message.find(kStreamEndedUnexpectedly) != std::string::npos;
                app_.push_info_message((lost ? "Connection lost: " : "Error: ") + e.message, now());
            } else if constexpr (std::is_same_v<E, we::ProviderInfo>) {
                // Not checked for staleness: provider info belongs to no reply.
                app_.model_name = std::move(e.model_name);
                app_.provider_name = std::move(e.provider_name);
            } else if constexpr (std::is_same_v<E, we::History>) {
                // History only fills an empty transcript; once a prompt or notice is shown it is
                // dropped.
                if (stale(e.request) || !app_.messages.empty()) return;
                app_.messages = std::move(e.messages);
            } else if constexpr (std::is_same_v<E, we::StopFinished>) {
                // Ignored unless a cancel is still stopping, e.g. after start_due_workers has
                // already ended the reply for lack of a thread.
                if (!app_.stopping) return;
                app_.end_reply(now());
                app_.push_info_message(e.error ? "Interrupt failed: " + *e.error : std::string("Cancelled"), now());
            }
        },
        event);
}

void ChatLoop::start_due_workers() {
    // exchange clears the pending stop, so each cancel is handled once.
    if (const auto stop = std::exchange(app_.pending_stop, std::nullopt)) {
        std::optional<std::string> thread;
        {
            // Copy and let go: the stop request itself runs on a worker, so a
            // slow server never holds the slot, nor the screen.
            std::lock_guard lock(parts_.shared.thread_slot.mutex);
            // The thread is used only when the slot belongs to the cancelled request. With none
            // known there is nothing to stop on the server, and the reply ends here with
            // "Cancelled".
            if (parts_.shared.thread_slot.request == *stop) thread = parts_.shared.thread_slot.thread_id;
        }
        if (thread) {
            parts_.workers.start_stop(std::move(*thread));
        } else {
            app_.end_reply(parts_.services.wall_now());
            app_.push_info_message("Cancelled", parts_.services.wall_now());
        }
    }
    // A new stream waits until the previous cancel has finished stopping.
    if (!app_.stopping && app_.pending_request) {
        IvraChatRequest request = std::move(*app_.pending_request);
        app_.pending_request.reset();
        // fetch_add returns the old value, so numbers start at 1 and never equal 0, the value
        // quit_if_asked reads as nothing cancelled.
        const std::uint64_t number = parts_.shared.request_counter.fetch_add(1) + 1;
        app_.current_request = number;
        {
            std::lock_guard lock(parts_.shared.thread_slot.mutex);
            // Drops the previous reply's thread id before the new worker can fill the slot.
            parts_.shared.thread_slot.thread_id.reset();
        }
        parts_.workers.start_stream(std::move(request), number);
    }
}

std::error_code ChatLoop::quit_if_asked(bool& finished) {
    if (!app_.quit) return {};
    // A reply still in progress would keep its worker, and the wait for the
    // workers, going as long as the server does: cancel it and leave at once.
    if (app_.streaming) parts_.shared.cancel_generation.store(app_.current_request, std::memory_order_release);
    if (auto error = term::leave_chat_screen(parts_.io)) return error;
    if (auto error = parts_.terminal.show_cursor()) return error;
    // terminal_restored is optional and runs only once the screen is back.
    if (parts_.terminal_restored) parts_.terminal_restored();
    // Ends the process through exit_process rather than returning when forced, or when a reply has
    // ever been cancelled, since a cancelled worker could keep the wait for workers going.
    if (app_.force_quit || parts_.shared.cancel_generation.load(std::memory_order_acquire) != 0) {
        parts_.exit_process(0);
    }
    // The terminal is restored; run returns an empty error code.
    finished = true;
    return {};
}

}  // namespace elvora::tui
