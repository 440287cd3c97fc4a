/*
 * Resolves each setting from an explicit value or its environment variable and builds a Config. It
 * handles the service account key so that each of its plain copies is handed to SecretString as
 * soon as it has been used.
 */
#include "core/config.hpp"

#include <cstdlib>

#include "core/utf8.hpp"

namespace elvora {

Result<std::string> resolve_setting(std::string_view field, const char* env_var,
                                    const std::optional<std::string>& explicit_value) {
    // The variable is read even when an explicit value will win; a value that is not UTF-8 counts
    // as unset.
    const char* env = std::getenv(env_var);
    std::optional<std::string_view> from_env;
    if (env != nullptr && utf8::is_valid(env)) from_env = std::string_view(env);

    // An explicit empty string falls through: an explicit "" with the variable set to "abc" gives
    // "abc".
    if (explicit_value && !explicit_value->empty()) return *explicit_value;
    if (from_env && !from_env->empty()) return std::string(*from_env);

    std::string flag(field);
    // The error names the matching flag: service_account_id becomes service-account-id.
    for (char& c : flag)
        if (c == '_') c = '-';
    return fail(errors::MissingConfig{std::string(field), env_var, flag});
}

Result<Config> Config::with_overrides(std::optional<std::string> service_account_id,
                                      std::optional<std::string> service_account_key,
                                      std::optional<std::string> instance_api_url) {
    // The explicit key moves into a wiped buffer first, whatever fails later.
    std::optional<SecretString> explicit_key;
    if (service_account_key) explicit_key = SecretString::take(*service_account_key);

    auto id = resolve_setting("service_account_id", "ELVORA_SERVICE_ACCOUNT_ID", service_account_id);
    if (!id) return std::move(id).take_failure();
    std::optional<std::string> key_value;
    if (explicit_key) key_value = std::string(explicit_key->view());
    auto key = resolve_setting("service_account_key", "ELVORA_SERVICE_ACCOUNT_KEY", key_value);
    // The temporary plain copy passed to resolve_setting is handed to a SecretString that is
    // dropped at once, whether resolving worked or not.
    if (key_value) SecretString::take(*key_value);
    if (!key) return std::move(key).take_failure();
    SecretString secret = SecretString::take(key.value());
    auto url = resolve_setting("instance_api_url", "ELVORA_INSTANCE_API_URL", instance_api_url);
    if (!url) return std::move(url).take_failure();
    return Config{std::move(id.value()), std::move(secret), std::move(url.value())};
}

Result<Config> Config::from_env() { return with_overrides(std::nullopt, std::nullopt, std::nullopt); }

std::string debug_string(const Config& config) {
    return "Config { service_account_id: \"" + config.service_account_id +
           "\", service_account_key: <redacted>, instance_api_url: \"" + config.instance_api_url + "\" }";
}

}  // namespace elvora
