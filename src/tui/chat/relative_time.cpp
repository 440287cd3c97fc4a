#include "tui/chat/relative_time.hpp"

#include <chrono>
#include <cstdint>
#include <limits>

namespace elvora::tui {

namespace {

// Whole seconds from `timestamp` to `now`; 0 for a timestamp in the future.
std::uint64_t age_seconds(WallTime timestamp, WallTime now) {
    const bool past = timestamp.seconds < now.seconds ||
                      (timestamp.seconds == now.seconds && timestamp.nanos <= now.nanos);
    if (!past) return 0;
    // Unsigned difference: exact even for timestamps far in the past.
    std::uint64_t seconds = static_cast<std::uint64_t>(now.seconds) - static_cast<std::uint64_t>(timestamp.seconds);
    if (now.nanos < timestamp.nanos) --seconds;  // the last second is not whole yet
    return seconds;
}

}  // namespace

std::optional<WallTime> relative_time_changes_at(WallTime timestamp, WallTime now) {
    const std::uint64_t seconds = age_seconds(timestamp, now);
    // The age at which the next text begins: each text holds for a whole unit.
    const std::uint64_t unit = seconds < 3600 ? 60 : 3600;
    if (seconds > std::numeric_limits<std::uint64_t>::max() - unit) return std::nullopt;
    const std::uint64_t next = (seconds / unit + 1) * unit;
    // Room left above the timestamp before the clock's largest second.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::uint64_t room = timestamp.seconds >= 0 ? kMax - static_cast<std::uint64_t>(timestamp.seconds)
                                                      : kMax + static_cast<std::uint64_t>(-(timestamp.seconds + 1)) + 1;
    if (next > room) return std::nullopt;
    return WallTime{static_cast<std::int64_t>(static_cast<std::uint64_t>(timestamp.seconds) + next), timestamp.nanos};
}

std::string relative_time(WallTime timestamp, WallTime now) {
    const std::uint64_t seconds = age_seconds(timestamp, now);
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
