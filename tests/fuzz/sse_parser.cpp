// The event-stream parser gives the events and the end that a plain reading
// of the format gives (the model below: lines up to "\n", each valid UTF-8,
// trailing "\n" then "\r" stripped, "event:" and "data:" with one optional
// space, blank lines end events), and the same however the body is cut into
// reads: whole, a byte at a time, and in pieces whose sizes come from the
// input. The first byte says after how many events the sink stops (0: never).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sse_parser.hpp"
#include "core/utf8.hpp"
#include "fuzz_support.hpp"

using namespace elvora;

namespace {

struct Outcome {
    std::vector<SseEvent> events;
    std::optional<std::string> failure;
};

// The reader as the format describes it, one whole line at a time.
Outcome model(std::string_view body, std::size_t stop_after) {
    Outcome out;
    std::optional<std::string> name;
    std::vector<std::string> lines;
    const auto deliver = [&] {
        std::string data;
        for (std::size_t i = 0; i < lines.size(); ++i) data += (i > 0 ? "\n" : "") + lines[i];
        out.events.push_back(SseEvent{std::move(name), std::move(data)});
        name.reset();
        lines.clear();
        return stop_after == 0 || out.events.size() < stop_after;
    };
    std::size_t at = 0;
    while (at < body.size()) {
        const std::size_t newline = body.find('\n', at);
        const std::size_t end = newline == std::string_view::npos ? body.size() : newline + 1;
        std::string_view line = body.substr(at, end - at);
        at = end;
        if (!fuzz::utf8_valid(line)) {
            out.failure = "SSE stream error: failed to read SSE line: stream did not contain valid UTF-8";
            return out;
        }
        while (line.ends_with('\n')) line.remove_suffix(1);
        while (line.ends_with('\r')) line.remove_suffix(1);
        const auto value = [&](std::size_t field) {
            std::string_view rest = line.substr(field);
            if (rest.starts_with(' ')) rest.remove_prefix(1);
            return std::string(rest);
        };
        if (line.empty()) {
            if ((name || !lines.empty()) && !deliver()) return out;
        } else if (line.starts_with("event:")) {
            name = value(6);
        } else if (line.starts_with("data:")) {
            lines.push_back(value(5));
            if (lines.size() > kMaxSseDataLines) {
                out.failure = "SSE stream error: SSE event exceeded 100000 data lines";
                return out;
            }
        }
    }
    if (name || !lines.empty()) deliver();
    return out;
}

Outcome read_all(const std::vector<std::string_view>& reads, std::size_t stop_after) {
    Outcome out;
    SseReader reader;
    const SseReader::Sink sink = [&](SseEvent&& event) {
        out.events.push_back(std::move(event));
        return stop_after == 0 || out.events.size() < stop_after;
    };
    for (auto piece : reads) {
        auto fed = reader.feed(piece, sink);
        if (!fed) {
            out.failure = fed.error().message();
            FUZZ_CHECK(reader.done());
            return out;
        }
        if (reader.done()) return out;
    }
    auto finished = reader.finish(sink);
    if (!finished) out.failure = finished.error().message();
    FUZZ_CHECK(reader.done());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [choice, body] = fuzz::pick(data, size);
    const std::size_t stop_after = choice % 8;

    const Outcome whole = read_all({body}, stop_after);
    FUZZ_CHECK(stop_after == 0 || whole.events.size() <= stop_after);
    // The size limits are far beyond the inputs a run tries.
    const Outcome expected = model(body, stop_after);
    FUZZ_CHECK(whole.events == expected.events);
    FUZZ_CHECK(whole.failure == expected.failure);
    for (const auto& event : whole.events) {
        FUZZ_CHECK(utf8::is_valid(event.data));
        FUZZ_CHECK(!event.event || utf8::is_valid(*event.event));
        interpret_sse_event(event);
    }

    const Outcome bytewise = read_all(fuzz::split_by(body, {}), stop_after);
    FUZZ_CHECK(bytewise.events == whole.events);
    FUZZ_CHECK(bytewise.failure == whole.failure);

    const Outcome seeded = read_all(fuzz::split_by(body, body), stop_after);
    FUZZ_CHECK(seeded.events == whole.events);
    FUZZ_CHECK(seeded.failure == whole.failure);
    return 0;
}
