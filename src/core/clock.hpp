#pragma once
// Time seam: wall clock for token lifetimes, monotonic clock and sleep for retry loops.

#include <chrono>
#include <cstdint>
#include <memory>

#include "core/error.hpp"

namespace elvora {

class Clock {
public:
    virtual ~Clock() = default;
    // Whole seconds since the Unix epoch, fraction dropped.
    virtual Result<std::uint64_t> unix_seconds() const = 0;
    virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) const = 0;
};

std::shared_ptr<const Clock> system_clock();

}  // namespace elvora
