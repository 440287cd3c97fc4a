#include "core/sse_parser.hpp"

#include <cstring>

#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace elvora {
namespace {

// Room for a field name and its space while a line is still arriving; the
// exact limits are applied once the line is whole.
constexpr std::size_t kLineSlack = 16;

// The least value size that a line arriving with `line_size` bytes so far
// can end up with.
std::size_t arriving_value_size(std::size_t line_size) { return line_size > kLineSlack ? line_size - kLineSlack : 0; }

constexpr std::string_view kEventField = "event:";
constexpr std::string_view kDataField = "data:";
constexpr std::string_view kUtf8Failure = "failed to read SSE line: stream did not contain valid UTF-8";

// What the start of a line that is still arriving says about it.
enum class LineStart { Undecided, Field, Skipped };

LineStart classify(std::string_view start) {
    if (start.starts_with(kEventField) || start.starts_with(kDataField)) return LineStart::Field;
    if (kEventField.starts_with(start) || kDataField.starts_with(start)) return LineStart::Undecided;
    // Only carriage returns so far: a blank line if a line feed comes next.
    if (start.find_first_not_of('\r') == std::string_view::npos) return LineStart::Undecided;
    return LineStart::Skipped;
}

std::string too_large(std::string_view what) {
    return "SSE event exceeded " + std::to_string(kMaxSseEventBytes) + " bytes of " + std::string(what);
}

std::string_view field_value(std::string_view line, std::string_view field) {
    std::string_view value = line.substr(field.size());
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return value;
}

std::string string_member(const json::View& object, std::string_view key, std::string_view fallback = {}) {
    auto value = object.find(key);
    if (!value || !value->is_string()) return std::string(fallback);
    return value->string();
}

}  // namespace

Status SseReader::feed(std::string_view bytes, const Sink& sink) {
    while (!done_ && !bytes.empty()) {
        const void* newline = std::memchr(bytes.data(), '\n', bytes.size());
        if (newline == nullptr) return hold(bytes);
        std::size_t end = static_cast<std::size_t>(static_cast<const char*>(newline) - bytes.data()) + 1;
        Status taken;
        if (!skipping_ && partial_.empty() && held_crs_ == 0) {
            taken = take_line(bytes.substr(0, end), sink);
        } else {
            taken = hold(bytes.substr(0, end - 1));
            if (taken && !done_) taken = end_held_line(sink);
        }
        if (!taken) return taken;
        bytes.remove_prefix(end);
    }
    return {};
}

// A piece of a line without its end. Only a line that may be a field or a
// blank line is kept; any other is skipped from here to its end. Trailing CRs
// are counted, not kept: a line end strips them, and anything else after them
// makes them part of the line, so the caps see the same bytes however the
// line arrives.
Status SseReader::hold(std::string_view piece) {
    const std::size_t kept = piece.find_last_not_of('\r') + 1;  // 0 when only CRs
    if (!skipping_ && held_crs_ > 0 && kept > 0 && classify(partial_) != LineStart::Field) {
        // CRs, then more: neither a blank line nor a field.
        skipping_ = true;
        release(partial_);
        held_crs_ = 0;
    }
    if (skipping_) {
        skipped_.feed(piece);
        return {};
    }
    if (kept > 0) {
        // Checked before the held CRs are spelled out, however many there are.
        auto checked = check_limits(partial_, arriving_value_size(partial_.size() + held_crs_ + kept));
        if (!checked) return checked;
        partial_.append(held_crs_, '\r');
        partial_.append(piece.substr(0, kept));
        held_crs_ = 0;
    }
    held_crs_ += piece.size() - kept;
    switch (classify(partial_)) {
        case LineStart::Skipped:
            skipping_ = true;
            skipped_.feed(partial_);
            // One CR stands for all of them: each ends any character begun before it.
            if (held_crs_ > 0) skipped_.feed("\r");
            release(partial_);
            held_crs_ = 0;
            return {};
        case LineStart::Undecided:
            return {};
        case LineStart::Field:
            break;
    }
    return check_limits(partial_, arriving_value_size(partial_.size()));
}

// The held line has ended; its trailing CRs are dropped with it.
Status SseReader::end_held_line(const Sink& sink) {
    if (skipping_) return end_skipped_line();
    std::string line = std::move(partial_);
    partial_.clear();
    held_crs_ = 0;
    return take_line(line, sink);
}

Status SseReader::end_skipped_line() {
    const bool valid = skipped_.complete();
    skipping_ = false;
    skipped_ = utf8::StreamCheck();
    if (!valid) return fail(fail_with(std::string(kUtf8Failure)));
    return {};
}

Status SseReader::finish(const Sink& sink) {
    if (done_) return {};
    if (skipping_ || !partial_.empty() || held_crs_ > 0) {
        auto ended = end_held_line(sink);
        if (!ended || done_) return ended;
    }
    done_ = true;
    if (name_ || data_lines_ > 0) sink(SseEvent{std::move(name_), std::move(data_)});
    return {};
}

Error SseReader::read_failed(std::string_view reason) {
    return fail_with("failed to read SSE line: " + std::string(reason));
}

Error SseReader::fail_with(std::string message) {
    done_ = true;
    release(partial_);
    held_crs_ = 0;
    release(data_);
    name_.reset();
    skipping_ = false;
    return errors::SseParseError{std::move(message)};
}

Status SseReader::take_line(std::string_view line, const Sink& sink) {
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The limits come before the UTF-8 check, as they do for a line that is
    // still arriving; stripping CRs and LFs never changes whether it is valid.
    if (line.starts_with(kDataField) || line.starts_with(kEventField)) {
        auto kept = check_limits(line, field_value(line, line.starts_with(kDataField) ? kDataField : kEventField).size());
        if (!kept) return kept;
    }
    if (!utf8::is_valid(line)) return fail(fail_with(std::string(kUtf8Failure)));

    if (line.empty()) {
        if (!name_ && data_lines_ == 0) return {};
        SseEvent event{std::move(name_), std::move(data_)};
        name_.reset();
        data_.clear();
        data_lines_ = 0;
        if (!sink(std::move(event))) done_ = true;
        return {};
    }
    if (line.starts_with(kEventField)) {
        name_ = std::string(field_value(line, kEventField));
        return {};
    }
    if (line.starts_with(kDataField)) {
        if (data_lines_ > 0) data_ += '\n';
        data_ += field_value(line, kDataField);
        ++data_lines_;
        return {};
    }
    return {};  // other fields, comments, anything else
}

// The limits of the pending event that a field line with a value of
// `value_size` bytes would break.
Status SseReader::check_limits(std::string_view line, std::size_t value_size) {
    if (line.starts_with(kDataField)) {
        if (data_lines_ + 1 > kMaxSseDataLines)
            return fail(fail_with("SSE event exceeded " + std::to_string(kMaxSseDataLines) + " data lines"));
        if (data_.size() + (data_lines_ > 0 ? 1 : 0) + value_size > kMaxSseEventBytes)
            return fail(fail_with(too_large("data")));
    } else if (line.starts_with(kEventField) && value_size > kMaxSseEventBytes) {
        return fail(fail_with(too_large("event name")));
    }
    return {};
}

SseOutcome interpret_sse_event(const SseEvent& event) {
    if (!event.event) return SseSkip{};
    const std::string& name = *event.event;
    // Terminal names count whatever their data holds.
    if (name == "thread.done" || name == "thread.stopped") return SseCompleted{};

    if (name == "response.error") {
        std::optional<std::string> message;
        if (!json::validate(event.data)) message = sse_error_message(json::View::root(event.data));
        return SseInterrupted{message.value_or("response error")};
    }

    const bool delta = name == "response.output_text.delta";
    const bool item_added = name == "response.output_item.added";
    const bool tool_output = name == "response.run_item_stream_event.tool_call_output_item";
    if (!delta && !item_added && !tool_output) return SseSkip{};

    if (json::validate(event.data)) return SseSkip{};
    const json::View root = json::View::root(event.data);

    if (delta) {
        auto text = root.find("delta");
        if (!text || !text->is_string()) return SseSkip{};
        return IvraStreamEvent{IvraStreamEvent::TextDelta{text->string()}};
    }
    if (item_added) {
        auto item = root.find("item");
        if (!item || string_member(*item, "type") != "function_call") return SseSkip{};
        return IvraStreamEvent{IvraStreamEvent::ToolCall{string_member(*item, "call_id"), string_member(*item, "name"),
                                                         string_member(*item, "arguments", "{}")}};
    }
    return IvraStreamEvent{IvraStreamEvent::ToolOutput{string_member(root, "call_id"), string_member(root, "output")}};
}

std::optional<std::string> sse_error_message(const json::View& value) {
    for (const char* key : {"error", "message", "detail"}) {
        auto found = value.find(key);  // none when `value` is not an object
        if (!found) continue;
        if (found->is_string()) return found->string();
        return std::nullopt;  // a present member that is not a string ends the search
    }
    return std::nullopt;
}

}  // namespace elvora
