/*
 * Tests SseReader, which turns a server-sent-events body fed in arbitrary pieces into events
 * passed to a sink, and interpret_sse_event, which maps one event to an outcome. The helpers feed
 * a body whole, in fixed-size pieces or cut at given points, collect events and the first error,
 * and then call finish. Most tests rerun a body under several piece sizes or every three-piece
 * split and require identical results, so line, UTF-8 and limit handling must not depend on where
 * a chunk ends. Limit tests also read held_bytes() to check how much of an arriving line is kept.
 */
#include <gtest/gtest.h>

#include "core/sse_parser.hpp"

namespace elvora {
namespace {

// Outcome of one parse: the events in the order the sink got them, and the first failure's
// message.
struct Parsed {
    std::vector<SseEvent> events;
    std::string error;  // the failure's message, empty when none
};

// Feeds the pieces in turn, then ends the body (unless a piece failed).
Parsed parse_pieces(const std::vector<std::string_view>& pieces) {
    Parsed out;
    SseReader reader;
    // The sink keeps every event and returns true so the reader goes on; returning false stops
    // delivery, as the stopping test shows.
    const SseReader::Sink sink = [&](SseEvent&& e) {
        out.events.push_back(std::move(e));
        return true;
    };
    for (std::string_view piece : pieces) {
        auto fed = reader.feed(piece, sink);
        // A failing feed ends the parse without calling finish, so nothing after an error is
        // collected.
        if (!fed) {
            out.error = fed.error().message();
            return out;
        }
    }
    auto finished = reader.finish(sink);
    if (!finished) out.error = finished.error().message();
    // Reached only when every feed succeeded; the reader must be done after finish, whether finish
    // succeeded or failed.
    EXPECT_TRUE(reader.done());
    return out;
}

// Feeds the body in pieces of `piece` bytes (0: all at once), then ends it.
Parsed parse(std::string_view body, std::size_t piece = 0) {
    // An empty body gets piece 1 so the loop step is never zero, and it then yields no pieces at
    // all. A 10-byte body with piece 3 is cut as 3, 3, 3 and 1 bytes.
    if (piece == 0) piece = body.empty() ? 1 : body.size();
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < body.size(); at += piece) pieces.push_back(body.substr(at, piece));
    return parse_pieces(pieces);
}

SseEvent ev(std::optional<std::string> name, std::string data) { return SseEvent{std::move(name), std::move(data)}; }

// Pins the line rules. The field name before the colon must be exactly data or event, and a line
// without a colon is skipped. One space after the colon is dropped, but not a second one or a tab.
// Data lines join with newlines, and the last event line wins. Blank lines with nothing pending
// send nothing, while an empty event or data field still sends an event. Comments, id and retry
// are skipped. A body ending mid-event still yields it. A CR inside a line is kept, and trailing
// CRs are dropped.
TEST(SseReader, LineRules) {
    struct Case {
        std::string body;
        std::vector<SseEvent> events;
    };
    const std::vector<Case> cases = {
        {"data: a\ndata: b\n\n", {ev(std::nullopt, "a\nb")}},
        {"event: thread.done\r\n\r\n", {ev("thread.done", "")}},
        {"event: x\r\ndata: 1\r\n\r\nevent: y\ndata: 2\n\n", {ev("x", "1"), ev("y", "2")}},
        {"data:x\n\n", {ev(std::nullopt, "x")}},
        {"data:  x\n\n", {ev(std::nullopt, " x")}},
        {"data:\tx\n\n", {ev(std::nullopt, "\tx")}},
        {"data:\n\n", {ev(std::nullopt, "")}},
        {"data:\ndata:\n\n", {ev(std::nullopt, "\n")}},
        {"event:\n\n", {ev("", "")}},
        {"data\n\nDATA: x\n\n data: x\n\nEvent: y\n\n", {}},
        {"event: a\nevent: b\ndata: x\n\n", {ev("b", "x")}},
        {"\n\n\ndata: x\n\n\n\ndata: y\n\n\n", {ev(std::nullopt, "x"), ev(std::nullopt, "y")}},
        {": keep-alive\nid: 7\nretry: 100\ndata: x\n:\n\n", {ev(std::nullopt, "x")}},
        {"data: x", {ev(std::nullopt, "x")}},
        {"event: thread.done", {ev("thread.done", "")}},
        {"data: x\n", {ev(std::nullopt, "x")}},
        {"data: a\rb\n\n", {ev(std::nullopt, "a\rb")}},
        {"data: a\r\r\n\n", {ev(std::nullopt, "a")}},
        {"data: \u00e9t\u00e9 \u2603\n\n", {ev(std::nullopt, "\u00e9t\u00e9 \u2603")}},
        // A byte-order mark is not removed: the first line is no field.
        {"\xEF\xBB\xBF" "data: x\n\ndata: y\n\n", {ev(std::nullopt, "y")}},
        {"", {}},
        {"\n\n", {}},
    };
    for (const auto& c : cases) {
        // However the body is cut into pieces, the events are the same.
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
            auto parsed = parse(c.body, piece);
            EXPECT_EQ(parsed.error, "") << testing::PrintToString(c.body) << " piece " << piece;
            EXPECT_EQ(parsed.events, c.events) << testing::PrintToString(c.body) << " piece " << piece;
        }
    }
}

// Invalid UTF-8 fails the stream wherever it lies: in a comment line that would otherwise be
// skipped, in a truncated sequence ending the body, or in a three-byte sequence UTF-8 rejects. The
// event completed before the bad line is still delivered.
TEST(SseReader, InvalidUtf8FailsEvenInAComment) {
    const std::string utf8_error = "SSE stream error: failed to read SSE line: stream did not contain valid UTF-8";
    for (std::string body : {std::string("data: ok\n\n: \xFF\ndata: never\n\n"), std::string("data: ok\n\ndata: \xC3"),
                             std::string("data: ok\n\ndata: \xED\xA0\x80\n\n")}) {
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
            auto parsed = parse(body, piece);
            EXPECT_EQ(parsed.error, utf8_error) << testing::PrintToString(body);
            EXPECT_EQ(parsed.events, std::vector<SseEvent>{ev(std::nullopt, "ok")});
        }
    }
}

// The limit's worth of one-byte data lines joins into 2 * kMaxSseDataLines - 1 bytes: one x per
// line, plus a newline between each pair.
TEST(SseReader, DataLineLimit) {
    std::string body;
    for (std::size_t i = 0; i < kMaxSseDataLines; ++i) body += "data: x\n";
    auto at_limit = parse(body + "\n");
    EXPECT_EQ(at_limit.error, "");
    ASSERT_EQ(at_limit.events.size(), 1u);
    EXPECT_EQ(at_limit.events[0].data.size(), 2 * kMaxSseDataLines - 1);

    // One line more fails the stream, so neither this event nor the later "after" event arrives.
    auto over = parse(body + "data: x\n\ndata: after\n\n");
    EXPECT_EQ(over.error, "SSE stream error: SSE event exceeded 100000 data lines");
    EXPECT_TRUE(over.events.empty());
}

// With half the cap as the first line, plus the joining newline, plus half minus one byte as the
// second, the data is exactly the cap and passes. A full second half is one byte over and fails.
TEST(SseReader, EventDataIsCappedAtTenMebibytes) {
    const std::string half(kMaxSseEventBytes / 2, 'a');
    // Two lines and the newline joining them: exactly the cap.
    auto at_cap = parse("data: " + half + "\ndata: " + half.substr(1) + "\n\n", 65536);
    EXPECT_EQ(at_cap.error, "");
    ASSERT_EQ(at_cap.events.size(), 1u);
    EXPECT_EQ(at_cap.events[0].data.size(), kMaxSseEventBytes);

    auto over = parse("data: " + half + "\ndata: " + half + "\n\n", 65536);
    EXPECT_EQ(over.error, "SSE stream error: SSE event exceeded 10485760 bytes of data");
    EXPECT_TRUE(over.events.empty());

    // A data line that never ends fails as soon as it outgrows the cap, not at its end.
    SseReader reader;
    const SseReader::Sink ignore = [](SseEvent&&) { return true; };
    const std::string chunk(65536, 'b');
    std::size_t fed = 0;
    Status status = reader.feed("data: ", ignore);
    // Feeding stops at four times the cap so that a reader that never fails still ends the loop;
    // the check below requires the failure within one chunk past the cap.
    while (status && fed < 4 * kMaxSseEventBytes) {
        status = reader.feed(chunk, ignore);
        fed += chunk.size();
    }
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "SSE stream error: SSE event exceeded 10485760 bytes of data");
    EXPECT_LE(fed, kMaxSseEventBytes + chunk.size());
    // A failed feed also leaves the reader done.
    EXPECT_TRUE(reader.done());
}

// Limits are measured after trailing CRs are trimmed, the same way whether the body arrives whole
// or in 64 KiB pieces. A line breaking two rules reports one fixed error: the byte limit over
// invalid UTF-8, and the line count over the byte limit.
TEST(SseReader, LimitsGiveTheSameResultHoweverTheBytesArrive) {
    const std::string at_cap(kMaxSseEventBytes, 'a');
    const std::string over(kMaxSseEventBytes + 64, 'a');
    std::string many_lines;
    for (std::size_t i = 0; i < kMaxSseDataLines; ++i) many_lines += "data:\n";
    struct Case {
        std::string body;
        std::string error;  // empty: one event, delivered
    };
    const std::string data_error = "SSE stream error: SSE event exceeded 10485760 bytes of data";
    const std::vector<Case> cases = {
        // Trailing CRs are stripped, so they never count towards the limits.
        {"data: " + at_cap + std::string(11, '\r') + "\n\n", ""},
        {"data: " + at_cap + std::string(3 * 1024 * 1024, '\r') + "\r\n\n", ""},
        {"event: " + at_cap + std::string(40, '\r') + "\ndata: x\n\n", ""},
        // CRs with more after them belong to the value.
        {"data: " + at_cap + std::string(40, '\r') + "b\n\n", data_error},
        // A line over a limit fails the same way whatever else is wrong with it.
        {"data: " + over + "\xff\n\n", data_error},
        {many_lines + "data: " + over + "\n\n", "SSE stream error: SSE event exceeded 100000 data lines"},
    };
    for (const Case& c : cases) {
        // The bodies are too large to print, so only their first eight bytes, last four bytes and
        // size are shown.
        const std::string shown = testing::PrintToString(c.body.substr(0, 8)) + " ... " +
                                  testing::PrintToString(c.body.substr(c.body.size() - 4)) + " size " +
                                  std::to_string(c.body.size());
        for (std::size_t piece : {std::size_t{0}, std::size_t{65536}}) {
            auto parsed = parse(c.body, piece);
            EXPECT_EQ(parsed.error, c.error) << shown << " piece " << piece;
            // A success delivers exactly one event, a failure none.
            EXPECT_EQ(parsed.events.size(), c.error.empty() ? 1u : 0u) << shown << " piece " << piece;
        }
    }

    // The CRs of a line still arriving are counted, not kept.
    SseReader reader;
    const SseReader::Sink ignore = [](SseEvent&&) { return true; };
    ASSERT_TRUE(reader.feed("data: " + at_cap, ignore).ok());
    // Measured once the line's data has reached the cap; the 4 MiB of CRs fed after it must not
    // raise it.
    const std::size_t before = reader.held_bytes();
    const std::string crs(65536, '\r');
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(reader.feed(crs, ignore).ok());
    EXPECT_EQ(reader.held_bytes(), before);
}

// Lines the reader skips are never buffered, however long: comments, id and retry fields, lines
// with no colon or an unknown field name, a line starting with CR, and lines mostly of CRs. Each
// must leave the events around it intact.
TEST(SseReader, SkippedLinesAreNeverKeptWhateverTheirLength) {
    const std::string eleven_mib(11 * 1024 * 1024, 'z');
    const std::vector<std::string> long_lines = {
        ": " + eleven_mib,
        "id: " + eleven_mib,
        "retry:" + eleven_mib,
        eleven_mib,
        "\r" + eleven_mib,                                  // CR first: not blank, no field
        std::string(3 * 1024 * 1024, '\r') + "x" + eleven_mib,  // only CRs for a long while
        ": " + std::string(4 * 1024 * 1024, '\r'),         // comment of CRs
        "dat" + eleven_mib,
    };
    for (const std::string& line : long_lines) {
        const std::string body = "data: a\n\n" + line + "\ndata: b\n\n";
        const std::string shown = testing::PrintToString(line.substr(0, 8));
        for (std::size_t piece : {std::size_t{0}, std::size_t{65536}}) {
            auto parsed = parse(body, piece);
            EXPECT_EQ(parsed.error, "") << shown << " piece " << piece;
            EXPECT_EQ(parsed.events, (std::vector<SseEvent>{ev(std::nullopt, "a"), ev(std::nullopt, "b")}))
                << shown << " piece " << piece;
        }

        // Nothing of the line is kept while it streams past, also when it never ends.
        SseReader reader;
        std::vector<SseEvent> seen;
        const SseReader::Sink sink = [&](SseEvent&& e) {
            seen.push_back(std::move(e));
            return true;
        };
        ASSERT_TRUE(reader.feed("data: a\n\n", sink).ok());
        std::size_t most_held = 0;
        for (std::size_t at = 0; at < line.size(); at += 65536) {
            ASSERT_TRUE(reader.feed(std::string_view(line).substr(at, 65536), sink).ok()) << shown;
            most_held = std::max(most_held, reader.held_bytes());
        }
        // Eight bytes is far below any of these lines, so at most a fixed-size prefix can be held,
        // not the line.
        EXPECT_LE(most_held, 8u) << shown;
        // The line never gets its newline; finish drops it without error, so only the first event
        // is seen.
        ASSERT_TRUE(reader.finish(sink).ok()) << shown;
        EXPECT_EQ(seen, std::vector<SseEvent>{ev(std::nullopt, "a")}) << shown;
    }
}

// The event name has its own cap and message. A name of exactly kMaxSseEventBytes is accepted; one
// byte more fails, dropping that event while the earlier one stays delivered.
TEST(SseReader, EventNameIsCappedAndSaysSo) {
    const std::string name_error = "SSE stream error: SSE event exceeded 10485760 bytes of event name";
    const std::string at_cap(kMaxSseEventBytes, 'n');
    auto fits = parse("event: " + at_cap + "\n\n", 65536);
    EXPECT_EQ(fits.error, "");
    ASSERT_EQ(fits.events.size(), 1u);
    EXPECT_EQ(fits.events[0].event->size(), kMaxSseEventBytes);
    for (std::size_t piece : {std::size_t{0}, std::size_t{65536}}) {
        auto over = parse("data: a\n\nevent: " + at_cap + "n\n\n", piece);
        EXPECT_EQ(over.error, name_error) << piece;
        EXPECT_EQ(over.events, std::vector<SseEvent>{ev(std::nullopt, "a")});
    }
}

// Every split of each body into three pieces at cuts i ≤ j, including an empty middle piece when i
// equals j, must give the same events and error as the whole body. This covers cuts inside CR LF
// pairs and inside multi-byte characters, in both kept and skipped lines.
TEST(SseReader, ChunkBoundariesNeverChangeTheEvents) {
    // Every kind of line, CR LF ends, a character of each length and a skipped
    // line holding one; then bodies that fail.
    const std::vector<std::string> bodies = {
        "event: x\r\ndata: \u00e9\u2603\r\n: c \U0001F600\r\n\r\n\r\r\nid: 7\ndata:1\ndata\n\ndata: a\rb\r\r",
        ":\r\r\n\r\rdata: no\nevent: thread.done\n\n",
        "data: ok\n\n: \xE2\x82\ndata: never\n\n",
        "data: ok\n\n\xF0\x9F\x98\ndata: never\n\n",
        "data: ok\n\n: \xE2\x82",
        "data: ok\n\nid \xC0\xAF\n\n",
        // A CR inside a character that a skipped line begins.
        "data: ok\n\n\xF3\x9B\x9E\r\xBC\ndata: never\n\n",
    };
    for (const std::string& body : bodies) {
        const Parsed whole = parse(body);
        for (std::size_t i = 1; i < body.size(); ++i) {
            for (std::size_t j = i; j < body.size(); ++j) {
                const std::string_view b = body;
                const Parsed cut = parse_pieces({b.substr(0, i), b.substr(i, j - i), b.substr(j)});
                EXPECT_EQ(cut.error, whole.error) << testing::PrintToString(body) << " cut at " << i << ", " << j;
                EXPECT_EQ(cut.events, whole.events) << testing::PrintToString(body) << " cut at " << i << ", " << j;
            }
        }
    }
    // The line of CRs counts as blank with nothing pending, "data" without a colon is ignored, and
    // the last line, ending in CRs with no newline, is delivered at finish with its inner CR kept.
    EXPECT_EQ(parse(bodies[0]).events,
              (std::vector<SseEvent>{ev("x", "\u00e9\u2603"), ev(std::nullopt, "1"), ev(std::nullopt, "a\rb")}));
    EXPECT_EQ(parse(bodies[2]).error, "SSE stream error: failed to read SSE line: stream did not contain valid UTF-8");
    // Bad bytes ending the body, in an unknown field, or split by a CR in a skipped line all give
    // the same UTF-8 error as the truncated comment.
    EXPECT_EQ(parse(bodies[4]).error, parse(bodies[2]).error);
    EXPECT_EQ(parse(bodies[5]).error, parse(bodies[2]).error);
    EXPECT_EQ(parse(bodies[6]).error, parse(bodies[2]).error);
}

// Once the sink returns false the reader is done: the other complete event in the same chunk is
// dropped, and later feeds and finish succeed without delivering anything.
TEST(SseReader, StoppingDropsTheRestEvenOfTheSameChunk) {
    SseReader reader;
    std::vector<SseEvent> seen;
    const SseReader::Sink stop_at_first = [&](SseEvent&& e) {
        seen.push_back(std::move(e));
        return false;
    };
    ASSERT_TRUE(reader.feed("data: a\n\ndata: b\n\ndata: c", stop_at_first).ok());
    EXPECT_TRUE(reader.done());
    ASSERT_TRUE(reader.feed("\n\ndata: d\n\n", stop_at_first).ok());
    ASSERT_TRUE(reader.finish(stop_at_first).ok());
    EXPECT_EQ(seen, std::vector<SseEvent>{ev(std::nullopt, "a")});
}

// read_failed turns a transport message into an SSE parse error and discards the event still being
// built, so the later finish delivers nothing more.
TEST(SseReader, ReadFailureDropsThePendingEvent) {
    SseReader reader;
    std::vector<SseEvent> seen;
    const SseReader::Sink sink = [&](SseEvent&& e) {
        seen.push_back(std::move(e));
        return true;
    };
    ASSERT_TRUE(reader.feed("data: a\n\nevent: thread.done\ndata: half", sink).ok());
    Error failure = reader.read_failed("connection reset by peer");
    EXPECT_EQ(failure.kind(), ErrorKind::SseParseError);
    EXPECT_EQ(failure.message(), "SSE stream error: failed to read SSE line: connection reset by peer");
    ASSERT_TRUE(reader.finish(sink).ok());
    EXPECT_EQ(seen, std::vector<SseEvent>{ev(std::nullopt, "a")});
}

using Delta = IvraStreamEvent::TextDelta;
using Call = IvraStreamEvent::ToolCall;
using Output = IvraStreamEvent::ToolOutput;

// Wrap each event kind in an outcome so that table rows read as expected results.
SseOutcome deliver(IvraStreamEvent::TextDelta d) { return IvraStreamEvent{std::move(d)}; }
SseOutcome deliver(IvraStreamEvent::ToolCall c) { return IvraStreamEvent{std::move(c)}; }
SseOutcome deliver(IvraStreamEvent::ToolOutput o) { return IvraStreamEvent{std::move(o)}; }
SseOutcome interrupted(std::string m) { return SseInterrupted{std::move(m)}; }

// Flattens an outcome to text so EXPECT_EQ can compare variants and print a readable difference;
// after the other checks, the variant must hold a ToolOutput event, or std::get throws.
std::string describe(const SseOutcome& o) {
    if (std::holds_alternative<SseSkip>(o)) return "skip";
    if (std::holds_alternative<SseCompleted>(o)) return "completed";
    if (auto* i = std::get_if<SseInterrupted>(&o)) return "interrupted: " + i->message;
    const auto& e = std::get<IvraStreamEvent>(o).value;
    if (auto* d = std::get_if<Delta>(&e)) return "delta: " + d->text;
    if (auto* c = std::get_if<Call>(&e)) return "call: " + c->call_id + "|" + c->name + "|" + c->arguments;
    const auto& out = std::get<Output>(e);
    return "output: " + out.call_id + "|" + out.output;
}

// Unnamed events and names that differ in case or trailing space are skipped. thread.done and
// thread.stopped complete whatever their data. A text delta needs a string delta field, with the
// last duplicate key winning, and unparsable data is skipped.
TEST(InterpretSseEvent, EventTable) {
    const std::string added = "response.output_item.added";
    const std::string tool_output = "response.run_item_stream_event.tool_call_output_item";
    struct Case {
        std::optional<std::string> name;
        std::string data;
        SseOutcome outcome;
    };
    // response.error uses error if present, so a non-string error gives "response error" even
    // beside detail. Otherwise it uses message, then detail, then "response error". A tool call
    // needs item.type function_call, with non-string fields empty and arguments defaulting to {}.
    // A tool output accepts any JSON, taking only string fields.
    const std::vector<Case> cases = {
        {std::nullopt, R"({"delta":"x"})", SseSkip{}},
        {"thread.done", "", SseCompleted{}},
        {"thread.done", "not json", SseCompleted{}},
        {"thread.stopped", R"({"reason":"user"})", SseCompleted{}},
        {"Thread.done", "", SseSkip{}},
        {"thread.done ", "", SseSkip{}},
        {"response.created", "{}", SseSkip{}},
        {"response.error", R"({"message":"model overloaded"})", interrupted("model overloaded")},
        {"response.error", R"({"error":"e","message":"m","detail":"d"})", interrupted("e")},
        {"response.error", R"({"detail":"d"})", interrupted("d")},
        {"response.error", R"({"error":{"message":"nested"}})", interrupted("response error")},
        {"response.error", R"({"error":null,"detail":"d"})", interrupted("response error")},
        {"response.error", "{}", interrupted("response error")},
        {"response.error", R"(["message"])", interrupted("response error")},
        {"response.error", "gateway hiccup", interrupted("response error")},
        {"response.error", "", interrupted("response error")},
        {"response.output_text.delta", R"({"delta":"Hel"})", deliver(Delta{"Hel"})},
        {"response.output_text.delta", R"({"delta":""})", deliver(Delta{""})},
        {"response.output_text.delta", R"({"delta":"a","delta":"b"})", deliver(Delta{"b"})},
        {"response.output_text.delta", R"({"delta":5})", SseSkip{}},
        {"response.output_text.delta", R"({"text":"x"})", SseSkip{}},
        {"response.output_text.delta", "Hel", SseSkip{}},
        {added, R"({"item":{"type":"function_call","call_id":"c1","name":"run_flow","arguments":"{\"flow\":\"x\"}"}})",
         deliver(Call{"c1", "run_flow", R"({"flow":"x"})"})},
        {added, R"({"item":{"type":"function_call","call_id":"c1","name":"list_flows"}})",
         deliver(Call{"c1", "list_flows", "{}"})},
        {added, R"({"item":{"type":"function_call","call_id":7,"arguments":{}}})", deliver(Call{"", "", "{}"})},
        {added, R"({"item":{"type":"message","call_id":"c1"}})", SseSkip{}},
        {added, R"({"item":"function_call"})", SseSkip{}},
        {added, R"({"type":"function_call"})", SseSkip{}},
        {added, "not json", SseSkip{}},
        {tool_output, R"({"call_id":"c1","output":"3 flows"})", deliver(Output{"c1", "3 flows"})},
        {tool_output, R"({"output":{"n":3}})", deliver(Output{"", ""})},
        {tool_output, "[1]", deliver(Output{"", ""})},
        {tool_output, "not json", SseSkip{}},
    };
    for (const auto& c : cases) {
        auto got = interpret_sse_event(SseEvent{c.name, c.data});
        EXPECT_EQ(describe(got), describe(c.outcome)) << c.name.value_or("<none>") << " " << c.data;
    }
}

}  // namespace
}  // namespace elvora
