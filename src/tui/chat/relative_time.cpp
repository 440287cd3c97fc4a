#include "tui/chat/relative_time.hpp"

#include <chrono>
#include <cstdint>

namespace elvora::tui {

std::string relative_time(WallTime timestamp, WallTime now) {
    std::uint64_t seconds = 0;
    const bool past = timestamp.seconds < now.seconds ||
                      (timestamp.seconds == now.seconds && timestamp.nanos <= now.nanos);
    if (past) {
        // Unsigned difference: exact even for timestamps far in the past.
        seconds = static_cast<std::uint64_t>(now.seconds) - static_cast<std::uint64_t>(timestamp.seconds);
        if (now.nanos < timestamp.nanos) --seconds;  // the last second is not whole yet
    }
    if (seconds < 60) return "just now";
    if (seconds < 3600) return std::to_string(seconds / 60) + "m ago";
    return std::to_string(seconds / 3600) + "h ago";
}

WallTime wall_clock_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return {static_cast<std::int64_t>(seconds.count()), static_cast<std::uint32_t>(nanos.count())};
}

}  // namespace elvora::tui
