/*
 * Fakes for the chat's outside world: FakeChatServices answers both clocks from public fields the
 * test sets, keeps each saved entry and copied text in order and counts bells, while
 * RecordingLauncher turns each worker start into one log line, so a test compares the order of
 * starts as a list of strings.
 */
#pragma once
// Test doubles for the chat state's handlers and the loop: services with a
// clock moved by hand, and a worker launcher that only records.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tui/chat/chat_loop.hpp"
#include "tui/chat/chat_services.hpp"

namespace elvora::testing {

class FakeChatServices final : public tui::ChatServices {
public:
    tui::WallTime wall_now() const override { return wall; }
    tui::MonoTime monotonic_now() const override { return mono; }
    void save_history_entry(std::string_view entry) override { saved.emplace_back(entry); }
    std::optional<std::string> copy_to_clipboard(std::string_view text) override {
        // A set clipboard_error is returned as the failure and nothing is recorded; otherwise the
        // text is kept and an empty optional means success.
        if (clipboard_error) return clipboard_error;
        copied.emplace_back(text);
        return std::nullopt;
    }
    void ring_bell() override { ++bells; }

    // Moves only the monotonic clock; wall stays as the test set it.
    void advance(std::chrono::milliseconds by) { mono += by; }

    tui::WallTime wall{1'750'000'000, 0};
    tui::MonoTime mono = tui::MonoTime{} + std::chrono::hours(1);
    std::vector<std::string> saved;
    std::vector<std::string> copied;
    std::optional<std::string> clipboard_error;
    int bells = 0;
};

class RecordingLauncher final : public tui::WorkerLauncher {
public:
    void start_provider_info(std::optional<std::string> model) override {
        // A missing model logs as "-", e.g. "provider-info -".
        log.push_back("provider-info " + model.value_or("-"));
    }
    void start_conversation_loader(std::string thread_id, std::uint64_t request) override {
        log.push_back("load " + thread_id + " #" + std::to_string(request));
    }
    void start_stream(IvraChatRequest request, std::uint64_t number) override {
        // The log line reads request.prompt before the request is moved into requests, so these
        // two lines must keep their order.
        log.push_back("stream " + request.prompt + " #" + std::to_string(number));
        requests.push_back(std::move(request));
    }
    void start_stop(std::string thread_id) override { log.push_back("stop " + thread_id); }

    std::vector<std::string> log;
    std::vector<IvraChatRequest> requests;
};

}  // namespace elvora::testing
