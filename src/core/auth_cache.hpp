#pragma once
// What a client keeps of its authentication between calls: the instance's
// auth domain and the current access token. Each lock is held across its
// fetch, so concurrent callers wait for one fetch and reuse what it got.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/poison_mutex.hpp"

namespace elvora {

struct AuthCache {
    PoisonMutex config_mutex;
    std::optional<std::string> cloud_api_domain;
    PoisonMutex token_mutex;
    std::optional<std::pair<std::string, std::uint64_t>> token;  // the token and when it expires (Unix seconds)

    // In a forked child, from the parent's copy: takes what no parent thread
    // was fetching at the fork. A lock held then stays held here for good and
    // what it guards may be half-written, so that part is fetched again.
    void adopt(AuthCache& parent);
};

}  // namespace elvora
