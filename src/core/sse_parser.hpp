#pragma once
// Server-sent events of the assistant's reply stream: a push parser fed with
// the body bytes as they arrive, and the meaning of each event.
//
// Only the "event:" and "data:" fields and blank lines as event ends are
// understood; other fields and comments are skipped as they stream past, never
// kept, whatever their length, and nothing reconnects.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/ivra_models.hpp"
#include "core/utf8.hpp"

namespace elvora::json {
class View;
}

namespace elvora {

inline constexpr std::size_t kMaxSseDataLines = 100000;
// One event's data may not outgrow the cap on reply bodies, nor may its name.
inline constexpr std::size_t kMaxSseEventBytes = 10 * 1024 * 1024;

struct SseEvent {
    std::optional<std::string> event;  // the last "event:" value
    std::string data;                  // data lines joined with "\n"

    friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

class SseReader {
public:
    // Receives each complete event; answering false stops the reader at once,
    // and nothing more is parsed, not even bytes already fed.
    using Sink = std::function<bool(SseEvent&&)>;

    // Parses the next bytes of the body.
    Status feed(std::string_view bytes, const Sink& sink);
    // The body ended cleanly: an unterminated last line and an event without
    // its closing blank line still count.
    Status finish(const Sink& sink);
    // The body could not be read further; returns the failure to report.
    Error read_failed(std::string_view reason);

    // Set at the end of the body, on a stop and on every failure.
    bool done() const { return done_; }

    // Bytes of the body kept between calls: the pending event and the start
    // of a line that is still arriving, unless that line is skipped.
    std::size_t held_bytes() const { return (name_ ? name_->size() : 0) + data_.size() + partial_.size(); }

private:
    Status hold(std::string_view piece);
    Status end_skipped_line();
    Status end_held_line(const Sink& sink);
    Status take_line(std::string_view line, const Sink& sink);
    Status check_limits(std::string_view line, std::size_t value_size);
    Error fail_with(std::string message);

    std::string partial_;  // the start of a line whose end has not arrived yet
    std::size_t held_crs_ = 0;  // CRs that follow partial_ so far
    bool skipping_ = false;  // the line still arriving is skipped: only its UTF-8 is checked
    utf8::StreamCheck skipped_;
    std::optional<std::string> name_;
    std::string data_;  // the pending data lines, already joined
    std::size_t data_lines_ = 0;
    bool done_ = false;
};

// What one event means to the chat turn.
struct SseSkip {
    friend bool operator==(const SseSkip&, const SseSkip&) = default;
};
struct SseCompleted {
    friend bool operator==(const SseCompleted&, const SseCompleted&) = default;
};
struct SseInterrupted {
    std::string message;
    friend bool operator==(const SseInterrupted&, const SseInterrupted&) = default;
};
using SseOutcome = std::variant<SseSkip, IvraStreamEvent, SseCompleted, SseInterrupted>;

SseOutcome interpret_sse_event(const SseEvent& event);

// The message of an error event: the first of "error", "message" and
// "detail" present at the top level, when it is a string. Read in place: an
// event may hold megabytes.
std::optional<std::string> sse_error_message(const json::View& value);

}  // namespace elvora
