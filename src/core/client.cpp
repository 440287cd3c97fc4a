/*
 * Builds the client from its configuration and holds the reply rules that every call uses. A
 * transport failure, invalid UTF-8, a non-2xx status and, for JSON, an invalid document each
 * become a typed error carrying the call's context. request_text is the generic path: it gets an
 * access token, serializes any body, sends the request through the API agent reading the whole
 * body, and hands the reply to read_success_text.
 */
#include "core/client.hpp"

#include "core/key_decoding.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"

namespace elvora {

using namespace std::chrono_literals;

Result<std::unique_ptr<ElvoraClient>> ElvoraClient::create(Config config) { return create(std::move(config), {}); }

Result<std::unique_ptr<ElvoraClient>> ElvoraClient::create(Config config, Seams seams) {
    std::unique_ptr<ElvoraClient> client(new ElvoraClient());
    // The two default agents differ only in which of the two timeout slots gets 30 seconds.
    client->api_agent_ = seams.api_agent ? seams.api_agent
                                         : http::make_curl_agent({USER_AGENT, std::chrono::milliseconds(30s), {}});
    client->streaming_agent_ = seams.streaming_agent
                                   ? seams.streaming_agent
                                   : http::make_curl_agent({USER_AGENT, {}, std::chrono::milliseconds(30s)});
    client->clock_ = seams.clock ? seams.clock : system_clock();

    auto seed = decode_service_account_key(config.service_account_key.view());
    // Wiped before the result is checked, so the key text leaves the config whether decoding
    // worked or not.
    config.service_account_key.wipe();
    if (!seed) return std::move(seed).take_failure();
    client->seed_ = std::move(seed.value());
    client->service_account_id_ = std::move(config.service_account_id);
    client->instance_api_url_ = std::move(config.instance_api_url);
    return client;
}

ElvoraClient::~ElvoraClient() { seed_.wipe(); }

// For example, GET and /runtimes give "GET /runtimes", the prefix of every error context.
std::string ElvoraClient::context_of(std::string_view method, std::string_view path) {
    std::string context(method);
    context += ' ';
    context += path;
    return context;
}

Result<std::string> required_segment(std::string_view value, const char* field) {
    if (value.empty()) return fail(errors::MissingField{"request path", field});
    return encode_path_segment(value);
}

Error api_error_from_body(std::uint16_t status, std::string_view body) {
    // validate answers nothing for valid JSON; a string detail, as in a 404 with {"detail":"Not
    // found"}, becomes the message, and any other body is kept whole.
    if (!json::validate(body)) {
        const auto detail = json::View::root(body).find("detail");
        if (detail && detail->is_string()) return errors::ApiError{status, detail->string()};
    }
    return errors::ApiError{status, std::string(body)};
}

namespace {

Error transport_error(http::TransportError&& failure, const std::string& context) {
    if (failure.stage == http::TransportError::Stage::Send)
        return errors::RequestFailed{context, {std::move(failure.message), "TransportError"}};
    return errors::ResponseReadFailed{context, {std::move(failure.message), "TransportError"}};
}

}  // namespace

Result<std::string> read_success_text(HttpOutcome reply, const std::string& context) {
    if (!reply) return fail(transport_error(std::move(reply.error()), context));
    auto& r = reply.value();
    // UTF-8 is checked before the status, so an error reply with invalid bytes reports a read
    // failure, not an ApiError.
    if (!utf8::is_valid(r.body))
        return fail(errors::ResponseReadFailed{context, {"stream did not contain valid UTF-8", "TransportError"}});
    if (!http::is_success(r.status)) return fail(api_error_from_body(r.status, r.body));
    return std::move(r.body);
}

Status ensure_success(HttpOutcome reply, const std::string& context) {
    if (!reply) {
        // A 2xx whose unread body broke off is still a success: the body is not ours to judge.
        const auto& e = reply.error();
        if (e.stage == http::TransportError::Stage::ReadBody && http::is_success(e.status)) return {};
        return fail(transport_error(std::move(reply.error()), context));
    }
    if (http::is_success(reply->status)) return {};
    // The reply here is always a non-2xx, so read_success_text always fails and only its failure
    // is kept.
    auto text = read_success_text(std::move(reply), context);
    return std::move(text).take_failure();
}

Result<std::string> read_json_text(HttpOutcome reply, const std::string& context) {
    auto text = read_success_text(std::move(reply), context);
    if (!text) return std::move(text).take_failure();
    if (auto invalid = json::validate(text.value()))
        return fail(errors::JsonParseFailed{context + " response", {invalid->text(), "JsonError"}});
    return text;
}

Result<std::string> ElvoraClient::request_text(std::string_view method, const std::string& path,
                                               const Json* body) const {
    // The token comes first: an authentication failure means no request is built or sent.
    auto token = access_token();
    if (!token) return std::move(token).take_failure();

    http::Request req;
    req.method = std::string(method);
    req.url = instance_api_url_ + path;
    std::string context = context_of(method, path);
    if (body != nullptr) {
        // dump() can throw, for example on a string that is not valid UTF-8; that is turned into a
        // failure instead of leaving the call.
        try {
            req.body = body->dump();
        } catch (const nlohmann::json::exception& e) {
            return fail(errors::JsonSerializeFailed{context + " request body", {e.what(), "JsonError"}});
        }
    }
    req.headers.push_back({"Authorization", "Bearer " + token.value()});
    if (body != nullptr) req.headers.push_back({"Content-Type", "application/json"});
    return read_success_text(api_agent_->send(req, http::BodyPolicy::ReadAll), context);
}

}  // namespace elvora
