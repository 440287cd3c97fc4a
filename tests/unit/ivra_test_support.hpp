#pragma once
// Test helpers for the assistant: the fake instance's assistant controls and
// a clock whose sleeps only move a virtual monotonic time.

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_instance.hpp"

namespace elvora::testing {

// A call to the fake instance's control interface beyond what FakeInstance wraps.
inline json control_call(const std::string& method, const std::string& path, const json* body = nullptr) {
    return FakeInstance::shared().control(method, path, body);
}

// Busy threads and stop answers.
inline json ivra_settings(const json& settings) { return control_call("POST", "ivra", &settings); }
inline json ivra_state() { return control_call("GET", "ivra"); }
// One scripted reply stream.
inline json ivra_stream(const json& script) { return control_call("POST", "ivra/stream", &script); }

// Wall time is real (tokens and signatures need it); monotonic time only
// moves when the code under test sleeps, and every sleep is recorded.
class VirtualClock final : public Clock {
public:
    Result<std::uint64_t> unix_seconds() const override { return system_clock()->unix_seconds(); }
    std::chrono::steady_clock::time_point monotonic_now() const override {
        std::lock_guard lock(mutex_);
        return start_ + elapsed_;
    }
    void sleep_for(std::chrono::milliseconds duration) const override {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(duration);
        elapsed_ += duration;
    }
    std::vector<std::chrono::milliseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    mutable std::chrono::milliseconds elapsed_{0};
    mutable std::vector<std::chrono::milliseconds> sleeps_;
};

// Requests to paths that hold the given text, oldest first.
inline json requests_to(const json& all, const std::string& method, const std::string& path_part) {
    json out = json::array();
    for (const auto& r : all)
        if (r.at("method") == method && r.at("path").get<std::string>().find(path_part) != std::string::npos)
            out.push_back(r);
    return out;
}

}  // namespace elvora::testing
