// The event-stream parser gives the same events and the same end however the
// body is cut into reads: whole, a byte at a time, and in pieces whose sizes
// come from the input. The first byte says after how many events the sink
// stops (0: never).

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
