/*
 * Copies a parent cache's domain and token, each only when its lock can be taken at once and is
 * not poisoned; otherwise that part stays unset.
 */
#include "core/auth_cache.hpp"

namespace elvora {

void AuthCache::adopt(AuthCache& parent) {
    if (PoisonMutex::Guard guard(parent.config_mutex, std::try_to_lock); guard.owns_lock() && !guard.poisoned())
        cloud_api_domain = parent.cloud_api_domain;
    if (PoisonMutex::Guard guard(parent.token_mutex, std::try_to_lock); guard.owns_lock() && !guard.poisoned())
        token = parent.token;
}

}  // namespace elvora
