#pragma once
// A terminal for tests: input is a script of byte chunks and size changes,
// every write is recorded, and a chosen write can be made to fail.

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tui/terminal/terminal_io.hpp"

namespace elvora::term {

class FakeTerminalIo final : public TerminalIo {
public:
    struct Step {
        std::string bytes;                 // input that is ready at this wait
        std::optional<TerminalSize> size;  // a size change at this wait
        bool times_out = false;            // the wait runs its whole timeout
        std::chrono::milliseconds elapse{0};  // time the wait takes otherwise
    };

    explicit FakeTerminalIo(TerminalSize size = {80, 24}) : size_(size) {}

    // Each wait_input call takes the next step; without one it times out.
    // The clock moves only by waits: a timeout by the whole wait, a wake-up
    // by a signal by the time given, input and size changes not at all.
    void script_input(std::string bytes) { steps_.push_back({std::move(bytes), std::nullopt}); }
    void script_resize(TerminalSize size) { steps_.push_back({{}, size}); }
    void script_timeout() { steps_.push_back({{}, std::nullopt, true}); }
    void script_wakeup(std::chrono::milliseconds after) { steps_.push_back({{}, std::nullopt, false, after}); }

    // The write with this index (0-based) and every one after fails.
    void fail_writes_from(std::size_t index) { fail_from_ = index; }

    const std::vector<std::string>& writes() const { return writes_; }
    std::string output() const {
        std::string all;
        for (const auto& w : writes_) all += w;
        return all;
    }
    void clear_output() { writes_.clear(); }
    bool raw_mode() const { return raw_; }
    int flushes() const { return flushes_; }
    int waits() const { return waits_; }
    std::chrono::milliseconds last_wait() const { return last_wait_; }
    std::vector<std::string> log;  // "raw on", "raw off", "write", "flush" in call order

    std::error_code enable_raw_mode() override {
        log.push_back("raw on");
        raw_ = true;
        return {};
    }
    std::error_code disable_raw_mode() override {
        log.push_back("raw off");
        raw_ = false;
        return {};
    }
    std::error_code write(std::string_view bytes) override {
        if (attempted_writes_++ >= fail_from_) return std::make_error_code(std::errc::io_error);
        log.push_back("write");
        writes_.emplace_back(bytes);
        return {};
    }
    std::error_code flush() override {
        log.push_back("flush");
        ++flushes_;
        return {};
    }
    std::error_code size(TerminalSize& out) override {
        out = size_;
        return {};
    }
    std::error_code wait_input(std::chrono::milliseconds timeout, std::string& bytes, bool& resized) override {
        ++waits_;
        last_wait_ = timeout;
        resized = false;
        if (steps_.empty()) {
            now_ += timeout;
            return {};
        }
        Step s = std::move(steps_.front());
        steps_.pop_front();
        now_ += s.times_out ? timeout : s.elapse;
        bytes += s.bytes;
        if (s.size) {
            size_ = *s.size;
            resized = true;
        }
        return {};
    }
    std::chrono::steady_clock::time_point now() const override { return now_; }

private:
    TerminalSize size_;
    std::deque<Step> steps_;
    std::vector<std::string> writes_;
    std::size_t attempted_writes_ = 0;
    std::size_t fail_from_ = static_cast<std::size_t>(-1);
    bool raw_ = false;
    int flushes_ = 0;
    int waits_ = 0;
    std::chrono::milliseconds last_wait_{};
    std::chrono::steady_clock::time_point now_{};
};

}  // namespace elvora::term
