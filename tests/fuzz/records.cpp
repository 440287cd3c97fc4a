// The API record decoders: a record that reads from a reply writes out to
// JSON that reads back to the same record, and a free-form value keeps its
// tokens with only the white space between them dropped. The first byte picks
// the record; the rest is the reply.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ivra_models.hpp"
#include "core/json_reader.hpp"
#include "core/models.hpp"
#include "core/raw_json.hpp"
#include "core/record_io.hpp"
#include "core/utf8.hpp"
#include "fuzz_support.hpp"

using namespace elvora;

namespace {

template <class T>
void round_trip(std::string_view text) {
    auto first = decode_document<T>(text);
    if (!first) return;
    const std::string written = to_output(first.value()).dump();
    auto second = decode_document<T>(written);
    FUZZ_CHECK(second.ok());
    FUZZ_CHECK(to_output(second.value()).dump() == written);
}

// The text without white space outside strings.
std::string without_space(std::string_view text) {
    std::string out;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            continue;
        } else if (c == '"') {
            in_string = true;
        }
        out += c;
    }
    return out;
}

void raw_value(std::string_view text) {
    if (json::validate(text)) return;
    const auto view = json::View::root(text);
    const RawJson raw = RawJson::from_view(view);
    FUZZ_CHECK(raw.text() == without_space(view.source()));
    FUZZ_CHECK(!json::validate(raw.text()));
    FUZZ_CHECK(raw.json() == json::to_untyped(view));
    const RawJson copy = raw;
    FUZZ_CHECK(copy.text() == raw.text());
    FUZZ_CHECK(RawJson::from_view(raw.view()).text() == raw.text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [choice, text] = fuzz::pick(data, size);
    // Replies are checked for UTF-8 before they are read.
    if (!utf8::is_valid(text)) return 0;
    switch (choice % 10) {
        case 0: round_trip<std::vector<Runtime>>(text); break;
        case 1: round_trip<Runtime>(text); break;
        case 2: round_trip<std::vector<Environment>>(text); break;
        case 3: round_trip<std::vector<Project>>(text); break;
        case 4: round_trip<std::vector<Flow>>(text); break;
        case 5: round_trip<FlowRunList>(text); break;
        case 6: round_trip<std::vector<IvraProvider>>(text); break;
        case 7: round_trip<ConversationList>(text); break;
        case 8: round_trip<Conversation>(text); break;
        default: raw_value(text); break;
    }
    return 0;
}
