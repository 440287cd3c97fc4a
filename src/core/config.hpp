#pragma once
// The three settings a service account needs, from explicit values or the environment.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/secret.hpp"

namespace elvora {

struct Config {
    std::string service_account_id;
    SecretString service_account_key;
    std::string instance_api_url;

    // Settings resolve in the order identifier, key, URL; the first missing one fails.
    static Result<Config> with_overrides(std::optional<std::string> service_account_id,
                                         std::optional<std::string> service_account_key,
                                         std::optional<std::string> instance_api_url);
    static Result<Config> from_env();
};

// A non-empty explicit value wins, else a set, UTF-8, non-empty environment variable.
Result<std::string> resolve_setting(std::string_view field, const char* env_var,
                                    const std::optional<std::string>& explicit_value);

// Never shows the key.
std::string debug_string(const Config& config);

}  // namespace elvora
