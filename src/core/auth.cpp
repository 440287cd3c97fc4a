// Service-account authentication: auth config, a signed five-minute JWT, and
// the exchange for a bearer token, cached per client.

#include <sodium.h>

#include <mutex>

#include "core/body_gate.hpp"
#include "core/client.hpp"
#include "core/utf8.hpp"

namespace elvora {
namespace {

constexpr std::uint64_t kTokenMargin = 300;   // a token is handed out only with more left than this
constexpr std::uint64_t kJwtLifetime = 300;

void sodium_ready() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) std::abort();
    });
}

std::string base64url(const unsigned char* data, std::size_t size) {
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(out.size() - 1);  // drop the terminating NUL
    return out;
}

std::string base64url(std::string_view text) {
    return base64url(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Reads a body whose status and JSON the auth steps judge themselves (no "detail" lookup).
// Kept as compact text: only a member or two is read from it.
Result<RawJson> read_auth_body(HttpOutcome reply, const std::string& send_context, const char* read_context,
                            const char* parse_context) {
    if (!reply) {
        auto& e = reply.error();
        if (e.stage == http::TransportError::Stage::Send)
            return fail(errors::RequestFailed{send_context, {std::move(e.message), "TransportError"}});
        return fail(errors::ResponseReadFailed{read_context, {std::move(e.message), "TransportError"}});
    }
    auto& r = reply.value();
    if (!utf8::is_valid(r.body))
        return fail(errors::ResponseReadFailed{read_context, {"stream did not contain valid UTF-8", "TransportError"}});
    if (r.status < 200 || r.status > 299) return fail(errors::ApiError{r.status, std::move(r.body)});
    if (auto invalid = json::validate(r.body))
        return fail(errors::JsonParseFailed{parse_context, {invalid->text(), "JsonError"}});
    return RawJson::from_view(json::View::root(r.body));
}

}  // namespace

Result<std::string> ElvoraClient::fetch_auth_config() const {
    AuthCache& cache = auth_.get();
    PoisonMutex::Guard guard(cache.config_mutex);
    if (guard.poisoned()) return fail(errors::MutexPoisoned{"cloud_api_domain"});
    if (cache.cloud_api_domain) return *cache.cloud_api_domain;

    http::Request req{"GET", instance_api_url_ + "/api/v1/auth/config", {}, std::nullopt};
    auto value = read_auth_body(api_agent_->send(req, http::BodyPolicy::ReadAll),
                                "failed to fetch auth config (" + req.url + ")", "auth config response", "auth config");
    if (!value) return std::move(value).take_failure();
    // Members are read in place: a reply of any shape costs about its own size.
    auto domain = value.value().view().find("cloud_api_domain");
    if (!domain || !domain->is_string()) return fail(errors::MissingField{"auth config", "cloud_api_domain"});
    cache.cloud_api_domain = domain->string();
    return *cache.cloud_api_domain;
}

Result<std::string> ElvoraClient::build_service_account_jwt(const std::string& cloud_api_domain,
                                                            std::uint64_t now) const {
    if (seed_.size() != crypto_sign_SEEDBYTES) return fail(errors::InvalidEd25519SeedLength{seed_.size()});
    sodium_ready();

    Json claims = Json::object();  // sorted map: aud, exp, iat, name, service_account, sub
    claims["aud"] = "https://" + cloud_api_domain + "/auth/token";
    claims["exp"] = now + kJwtLifetime;
    claims["iat"] = now;
    claims["name"] = service_account_id_;
    claims["service_account"] = service_account_id_;
    claims["sub"] = service_account_id_;
    std::string claims_json;
    try {
        claims_json = claims.dump();
    } catch (const nlohmann::json::exception& e) {
        return fail(errors::JwtSignFailed{{e.what(), "JwtError"}});
    }

    std::string signing_input = base64url(R"({"typ":"JWT","alg":"EdDSA"})") + "." + base64url(claims_json);

    // The expanded signing key exists only for this signature.
    SecretBytes secret_key(crypto_sign_SECRETKEYBYTES);
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char signature[crypto_sign_BYTES];
    if (crypto_sign_seed_keypair(public_key, secret_key.data(), seed_.data()) != 0 ||
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(signing_input.data()),
                             signing_input.size(), secret_key.data()) != 0) {
        return fail(errors::JwtSignFailed{{"Ed25519 signing failed", "JwtError"}});
    }
    secret_key.wipe();
    return signing_input + "." + base64url(signature, sizeof signature);
}

Result<std::pair<std::string, std::uint64_t>> ElvoraClient::exchange_token(const std::string& jwt) const {
    // The exchange only issues a token: when it meets a kept-alive connection
    // that has closed meanwhile, it goes again on a new one, as a GET would.
    http::Request req{"POST", instance_api_url_ + "/api/v1/auth/token", {{"Authorization", "Bearer " + jwt}},
                      std::nullopt, /*safe_to_resend=*/true};
    auto value = read_auth_body(api_agent_->send(req, http::BodyPolicy::ReadAll),
                                "failed to exchange token (" + req.url + ")", "token exchange response",
                                "token exchange response");
    if (!value) return std::move(value).take_failure();
    const json::View root = value.value().view();
    auto token = root.find("access_token");
    if (!token || !token->is_string()) return fail(errors::MissingField{"token exchange response", "access_token"});
    auto expiration = root.find("expiration");
    if (!expiration || expiration->kind() != json::Node::Kind::PosInt)
        return fail(errors::MissingField{"token exchange response", "expiration"});
    return std::make_pair(token->string(), expiration->pos_int());
}

Result<std::string> ElvoraClient::access_token() const {
    // Held across the whole refresh: concurrent callers wait for one refresh and reuse it.
    AuthCache& cache = auth_.get();
    PoisonMutex::Guard guard(cache.token_mutex);
    if (guard.poisoned()) return fail(errors::MutexPoisoned{"token cache"});
    // Whoever holds the token lock never waits for a body's place: calls
    // holding places may wait for this lock.
    BodyPassScope ungated(nullptr);

    auto now = clock_->unix_seconds();
    if (!now) return std::move(now).take_failure();
    if (cache.token && now.value() + kTokenMargin < cache.token->second) return cache.token->first;

    auto domain = fetch_auth_config();
    if (!domain) return std::move(domain).take_failure();
    auto jwt = build_service_account_jwt(domain.value(), now.value());
    if (!jwt) return std::move(jwt).take_failure();
    auto token = exchange_token(jwt.value());
    if (!token) return std::move(token).take_failure();
    cache.token = std::move(token.value());
    return cache.token->first;
}

}  // namespace elvora
