// The chat turn: post the prompt, wait out a busy thread, then follow the
// reply stream until it ends, fails or the caller stops it.

#include <array>
#include <exception>

#include "core/client.hpp"
#include "core/sse_parser.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"

namespace elvora {
namespace {

using namespace std::chrono_literals;

// Measured from just before the first post. With replies that come back at once, posts go out at
// 0, 0.5, … 30 s, 61 in all, before the last busy error is returned.
constexpr std::chrono::seconds kBusyWindow = 30s;
constexpr std::chrono::milliseconds kBusyPause = 500ms;
// Pauses before the second, third and fourth attempt to open the stream.
constexpr std::array<std::chrono::milliseconds, 3> kStreamPauses = {500ms, 1000ms, 2000ms};

// Turns the parsed events of one stream into callback calls and an ending.
class ReplyFollower {
public:
    // Holds a reference to the callback, so the follower must not outlive it. With an empty
    // callback, content events are dropped, but terminal events still end the turn.
    explicit ReplyFollower(const IvraEventCallback& on_event) : on_event_(on_event) {}

    // The reader's sink: false once the turn has ended.
    bool take(SseEvent&& event) {
        auto outcome = interpret_sse_event(event);
        if (std::holds_alternative<SseSkip>(outcome)) return true;
        if (std::holds_alternative<SseCompleted>(outcome)) {
            status_ = IvraStreamStatus::Completed;
            return false;
        }
        if (auto* interrupted = std::get_if<SseInterrupted>(&outcome)) {
            status_ = IvraStreamStatus::Interrupted;
            error_ = std::move(interrupted->message);
            return false;
        }
        if (on_event_ && on_event_(std::move(std::get<IvraStreamEvent>(outcome)))) {
            status_ = IvraStreamStatus::Cancelled;
            return false;
        }
        return true;
    }

    const std::optional<IvraStreamStatus>& status() const { return status_; }
    std::optional<std::string>& error() { return error_; }

private:
    const IvraEventCallback& on_event_;
    std::optional<IvraStreamStatus> status_;
    std::optional<std::string> error_;
};

// What one attempt at the stream received.
struct Attempt {
    // Set by on_head; for an empty body it stays false and the status comes from stream()'s result
    // instead.
    bool head_seen = false;
    std::uint16_t status = 0;
    std::string error_body;  // only for a status outside 2xx
    // Set when a non-2xx body would go past kMaxBodyBytes; that body is then abandoned rather than
    // cut short.
    bool error_body_too_large = false;
    std::optional<Error> failure;
    std::exception_ptr thrown;  // from a callback, carried across the HTTP library
};

// A body over the cap becomes a ReadBody transport error whose message names the same limit as
// kMaxBodyBytes. Otherwise the status and the collected body, moved out of the attempt, go through
// ensure_success, which here only sees non-2xx statuses.
Error status_failure(std::uint16_t status, Attempt& attempt, const std::string& context) {
    if (attempt.error_body_too_large) {
        return ensure_success(fail(http::TransportError{http::TransportError::Stage::ReadBody,
                                                        "response body is larger than 10485760 bytes", status}),
                              context)
            .error();
    }
    return ensure_success(http::Reply{status, std::move(attempt.error_body)}, context).error();
}

}  // namespace

Result<IvraChatResponse> ElvoraClient::ivra_streaming(const IvraChatRequest& request,
                                                      const IvraThreadCallback& on_thread,
                                                      const IvraEventCallback& on_event) const {
    const Json body = request.to_body();
    std::string post_path = "/api/v1/ivra/threads";
    if (request.thread_id) {
        // An empty identifier would post a new thread instead.
        auto segment = required_segment(*request.thread_id, "thread_id");
        if (!segment) return std::move(segment).take_failure();
        post_path += "/" + segment.value() + "/messages";
    }
    auto token = access_token();
    if (!token) return std::move(token).take_failure();
    const std::string post_context = context_of("POST", post_path);
    std::string body_text;
    // dump can throw, e.g. on a prompt that is not valid UTF-8; that becomes a failed result
    // instead of an exception.
    try {
        body_text = body.dump();
    } catch (const nlohmann::json::exception& e) {
        return fail(errors::JsonSerializeFailed{post_context + " request body", {e.what(), "JsonError"}});
    }

    // Post the prompt; a busy thread gets one stop request and the same message again.
    const auto deadline = clock_->monotonic_now() + kBusyWindow;
    std::optional<Error> last_busy;
    std::string answer;
    for (;;) {
        http::Request post;
        post.method = "POST";
        post.url = instance_api_url_ + post_path;
        post.headers = {{"Authorization", "Bearer " + token.value()}, {"Content-Type", "application/json"}};
        post.body = body_text;
        HttpOutcome sent = api_agent_->send(post, http::BodyPolicy::ReadAll);
        std::uint16_t status = sent ? sent->status : sent.error().status;
        bool answered = sent || sent.error().stage == http::TransportError::Stage::ReadBody;
        // Only a message to an existing thread treats 409 as busy; a 409 on a new thread, like any
        // other status, goes through read_json_text below. A 409 whose body failed to read still
        // counts as busy, with empty text.
        if (request.thread_id && answered && status == 409) {
            std::string text;
            // A body that is not valid UTF-8 is dropped, so the error is built from empty text.
            if (sent && utf8::is_valid(sent->body)) text = std::move(sent->body);
            bool first = !last_busy;
            last_busy = api_error_from_body(409, text);
            // The stop request goes out only after the first 409, and its result is ignored; later
            // rounds just wait and post again.
            if (first) (void)stop_thread(*request.thread_id);
            // The deadline is checked after the latest busy error is recorded, so the caller gets
            // that error, not the first.
            if (clock_->monotonic_now() >= deadline) return fail(std::move(*last_busy));
            clock_->sleep_for(kBusyPause);
            token = access_token();
            if (!token) return std::move(token).take_failure();
            continue;
        }
        auto read = read_json_text(std::move(sent), post_context);
        if (!read) return std::move(read).take_failure();
        answer = std::move(read.value());
        break;
    }

    // The answer names the thread, also when the request did. Only that is
    // read of it, in place, and it is let go before the stream.
    std::string thread_id;
    if (const auto named = json::View::root(answer).find("thread_id"); named && named->is_string())
        thread_id = named->string();
    release(answer);
    // A missing or non-string thread_id is reported as a server error with status 500, and no
    // stream is attempted.
    if (thread_id.empty()) return fail(errors::ApiError{500, "missing thread_id in response"});
    // Runs before the stream opens, so the caller learns the thread even when the stream then
    // fails.
    if (on_thread) on_thread(thread_id);

    const std::string stream_path = "/api/v1/ivra/threads/" + encode_path_segment(thread_id) + "/updates";
    const std::string stream_context = context_of("GET", stream_path);
    std::string last_transport_failure;

    // Four attempts: the first at once, the others after 0.5, 1 and 2 s, 3.5 s of waiting in all.
    for (std::size_t attempt_no = 0; attempt_no <= kStreamPauses.size(); ++attempt_no) {
        // The first attempt goes at once with the token the prompt was posted
        // with; each later one waits, then takes the latest token.
        if (attempt_no > 0) {
            clock_->sleep_for(kStreamPauses[attempt_no - 1]);
            token = access_token();
            if (!token) return std::move(token).take_failure();
        }

        http::Request get;
        get.method = "GET";
        get.url = instance_api_url_ + stream_path;
        get.headers = {{"Authorization", "Bearer " + token.value()}, {"Accept", "text/event-stream"}};

        // Fresh per attempt. A retry happens only when no reply head came, so no event has reached
        // the callback and none is delivered twice.
        Attempt attempt;
        SseReader reader;
        ReplyFollower follower(on_event);
        const SseReader::Sink to_follower = [&follower](SseEvent&& e) { return follower.take(std::move(e)); };

        http::StreamSink sink;
        sink.on_head = [&attempt](std::uint16_t status) {
            attempt.head_seen = true;
            attempt.status = status;
            return true;
        };
        sink.on_data = [&](std::string_view bytes) {
            try {
                // A non-2xx body is collected, not parsed, up to kMaxBodyBytes: e.g. with exactly
                // 10 MiB held, one more byte sets the flag and stops the transfer.
                if (!http::is_success(attempt.status)) {
                    if (attempt.error_body.size() + bytes.size() > http::kMaxBodyBytes) {
                        attempt.error_body_too_large = true;
                        return false;
                    }
                    attempt.error_body.append(bytes);
                    return true;
                }
                auto fed = reader.feed(bytes, to_follower);
                if (!fed) {
                    attempt.failure = std::move(fed.error());
                    return false;
                }
                return !reader.done();  // ends the transfer as soon as the turn has ended
            } catch (...) {
                attempt.thrown = std::current_exception();
                return false;
            }
        };

        auto streamed = streaming_agent_->stream(get, sink);
        // Rethrown before the result is looked at, so a callback's exception wins over any
        // transport failure.
        if (attempt.thrown) std::rethrow_exception(attempt.thrown);

        if (!streamed) {
            auto& failure = streamed.error();
            bool answered = attempt.head_seen || failure.stage == http::TransportError::Stage::ReadBody;
            // No reply head means nothing was received, so the attempt is retried. After the last
            // attempt, the loop ends with this message.
            if (!answered) {
                last_transport_failure = std::move(failure.message);
                continue;
            }
            std::uint16_t status = attempt.head_seen ? attempt.status : failure.status;
            if (!http::is_success(status)) {
                return fail(ensure_success(fail(http::TransportError{http::TransportError::Stage::ReadBody,
                                                                     std::move(failure.message), status}),
                                           stream_context)
                                .error());
            }
            if (attempt.failure) return fail(std::move(*attempt.failure));
            // A 2xx stream cut off mid-body: a parse failure is reported first; otherwise the
            // reader words the transport failure.
            return fail(reader.read_failed(failure.message));
        }

        std::uint16_t status = attempt.head_seen ? attempt.status : streamed.value();
        if (!http::is_success(status)) return fail(status_failure(status, attempt, stream_context));
        if (attempt.failure) return fail(std::move(*attempt.failure));
        // No terminal event yet: finish lets the reader hand over what it still holds, which may
        // be the terminal event.
        if (!follower.status()) {
            auto finished = reader.finish(to_follower);
            if (!finished) return std::move(finished).take_failure();
        }

        IvraChatResponse response;
        response.thread_id = std::move(thread_id);
        if (follower.status()) {
            response.stream_status = *follower.status();
            response.stream_error = std::move(follower.error());
        } else {
            response.stream_status = IvraStreamStatus::Interrupted;
            response.stream_error = stream_context + " ended before terminal event";
        }
        return response;
    }
    // Reached only when all four attempts failed before any reply head.
    return fail(errors::RequestFailed{stream_context, {std::move(last_transport_failure), "TransportError"}});
}

Result<IvraChatResponse> ElvoraClient::ivra(const IvraChatRequest& request) const {
    std::string collected;
    // Keeps only text deltas. Returning false means this callback never cancels, so any status
    // other than Completed is an interruption.
    auto turn = ivra_streaming(request, {}, [&collected](IvraStreamEvent event) {
        if (auto* delta = std::get_if<IvraStreamEvent::TextDelta>(&event.value)) collected += delta->text;
        return false;
    });
    if (!turn) return turn;
    if (turn->stream_status != IvraStreamStatus::Completed)
        return fail(errors::IvraStreamEndedUnexpectedly{turn->stream_error.value_or("stream did not complete")});
    turn->message = std::move(collected);
    return turn;
}

}  // namespace elvora
