/*
 * Supplies the real Clock: the system wall clock, the steady clock and a thread sleep, behind one
 * process-wide shared instance.
 */
#include "core/clock.hpp"

#include <thread>

namespace elvora {
namespace {

class SystemClock final : public Clock {
public:
    Result<std::uint64_t> unix_seconds() const override {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        // A time before the epoch would wrap in the unsigned cast, so it fails instead;
        // duration_cast truncates, so 1.9 s after the epoch reads 1.
        if (since.count() < 0)
            return fail(errors::SystemClockBeforeUnixEpoch{{"the wall clock reads a time before 1970-01-01", "SystemTimeError"}});
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    }
    std::chrono::steady_clock::time_point monotonic_now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds duration) const override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
    static const auto clock = std::make_shared<const SystemClock>();
    return clock;
}

}  // namespace elvora
