// The strict JSON reader against a reference parser: both must accept and
// reject the same texts (bar the reader's own depth and number-range limits),
// and what the reader accepts must read as the same value every way: tree,
// in-place view, and again after writing it out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"
#include "core/utf8.hpp"
#include "fuzz_support.hpp"

using namespace elvora;

namespace {

// Limits the reader has and the reference has not.
bool own_limit(const json::ParseError& error) {
    return error.message == "recursion limit exceeded" || error.message == "number out of range";
}

// Reads every member and item through the view, so each view accessor runs.
std::size_t walk(const json::View& value) {
    std::size_t count = 1;
    switch (value.kind()) {
        case json::Node::Kind::Array:
            for (const auto& item : value.items()) count += walk(item);
            break;
        case json::Node::Kind::Object:
            for (const auto& member : value.members()) {
                FUZZ_CHECK(value.find(member.key).has_value());
                count += walk(member.value);
            }
            break;
        default: break;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    const auto parsed = json::parse(text);
    const auto invalid = json::validate(text);
    // Both ways of reading check the same things and say the same.
    FUZZ_CHECK(parsed.ok() == !invalid.has_value());
    if (!parsed) {
        FUZZ_CHECK(parsed.error().message == invalid->message);
        FUZZ_CHECK(parsed.error().at == invalid->at);
    }

    // Replies are checked for UTF-8 before they are read, so only such texts
    // have a defined answer.
    if (!utf8::is_valid(text)) return 0;

    // No JSON text holds a NUL byte; the reference takes one as the end of
    // its input, so it is not asked.
    if (text.find('\0') != std::string_view::npos) {
        FUZZ_CHECK(!parsed);
        return 0;
    }
    nlohmann::json reference;
    bool reference_ok = true;
    try {
        reference = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        reference_ok = false;
    }
    if (!parsed) {
        FUZZ_CHECK(!reference_ok || own_limit(parsed.error()));
        return 0;
    }
    FUZZ_CHECK(reference_ok);

    const nlohmann::json tree = json::to_untyped(parsed.value());
    FUZZ_CHECK(tree == reference);
    const auto root = json::View::root(text);
    FUZZ_CHECK(root.kind() == parsed.value().kind);
    FUZZ_CHECK(json::to_untyped(root) == tree);
    FUZZ_CHECK(json::unexpected(root) == json::unexpected(parsed.value()));
    FUZZ_CHECK(root.end() == parsed.value().end);
    walk(root);

    // Written out and read again, the value is the same.
    const std::string written = tree.dump();
    const auto again = json::parse(written);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(json::to_untyped(again.value()) == tree);
    return 0;
}
