#pragma once

#include <cstdint>

namespace elvora {

// How many forks this process came out of: 0 in the process that started,
// one more in each child. Forks count from the first call on.
std::uint64_t fork_generation() noexcept;

}  // namespace elvora
