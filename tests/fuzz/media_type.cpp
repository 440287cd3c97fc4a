// The Accept and Content-Type readings of the HTTP transport.
//
// As a model (first byte even): the input builds an Accept header from media
// ranges and parameters whose meaning is written down here, joined with the
// white space and empty elements a list may hold, and a Content-Type from
// spellings marked as naming JSON or not; the answers must be what RFC 9110
// says: the most specific matching range decides, a zero weight refuses, and
// quoted parameter values are opaque. As raw text (first byte odd): case
// never matters, a range that matches nothing changes nothing, and a
// Content-Type that passes names the type before any parameter.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "mcp/media_type.hpp"

using namespace elvora::mcp;

namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kEvents = "text/event-stream";

struct Range {
    std::string_view text;
    int json;    // how specifically it matches JSON: 2 exactly, 1 its group, 0 anything, -1 not
    int events;  // the same for the event stream
};
constexpr Range kRanges[] = {
    {"application/json", 2, -1},  {"APPLICATION/Json", 2, -1}, {"application/*", 1, -1},
    {"*/*", 0, 0},                {"text/event-stream", -1, 2}, {"Text/Event-Stream", -1, 2},
    {"text/*", -1, 1},            {"text/html", -1, -1},       {"application/jsonx", -1, -1},
    {"application/json+x", -1, -1}, {"application", -1, -1},    {"*/json", -1, -1},
    {"", -1, -1},
};

struct Parameter {
    std::string_view text;
    bool zero;  // a weight of zero
};
constexpr Parameter kParameters[] = {
    {"", false},
    {";q=0", true},
    {";q=0.000", true},
    {"; Q=0.", true},
    {";q=0.5", false},
    {";q=0.001", false},
    {";q=1", false},
    {";charset=utf-8", false},
    {";p=\"a,application/json\"", false},
    {";p=\"x;q=0\"", false},
    {";p=\"say \\\"q=0\\\", then ;\"", false},
    {"\t;\tq=0", true},
    {";q=0.0000", false},  // not a weight: four decimals
};

constexpr std::string_view kSpaces[] = {"", " ", "\t", "  "};

struct ContentType {
    std::string_view text;
    bool json;
};
constexpr ContentType kContentTypes[] = {
    {"application/json", true},
    {"Application/JSON", true},
    {"application/json;charset=utf-8", true},
    {" application/json ; charset=UTF-8", true},
    {"\tapplication/json\t", true},
    {"application/json;", true},
    {"application/jsonp", false},
    {"text/json", false},
    {"application/json, text/plain", false},
    {"", false},
    {"application/ json", false},
    {"application/json-seq", false},
    {"*/*", false},
};

template <class T, std::size_t N>
const T& pick_from(const T (&table)[N], unsigned byte) {
    return table[byte % N];
}

struct Verdict {
    int best = -1;
    bool admitted = false;
    void add(int specificity, bool zero) {
        if (specificity < 0 || specificity < best) return;
        admitted = (specificity == best && admitted) || !zero;
        best = specificity;
    }
};

void check_model(std::string_view in) {
    std::size_t at = 0;
    const auto next = [&] { return at < in.size() ? static_cast<unsigned char>(in[at++]) : 0u; };
    std::string accept;
    Verdict json;
    Verdict events;
    const unsigned elements = next() % 6;
    for (unsigned i = 0; i < elements; ++i) {
        if (i > 0) accept += std::string(pick_from(kSpaces, next())) + ",";
        accept += pick_from(kSpaces, next());
        const Range& range = pick_from(kRanges, next());
        accept += range.text;
        bool zero = false;
        for (unsigned n = next() % 3; n > 0; --n) {
            const Parameter& parameter = pick_from(kParameters, next());
            accept += parameter.text;
            zero = zero || parameter.zero;
        }
        accept += pick_from(kSpaces, next());
        if (!range.text.empty()) {
            json.add(range.json, zero);
            events.add(range.events, zero);
        }
    }
    FUZZ_CHECK(accepts(accept, kJson) == json.admitted);
    FUZZ_CHECK(accepts(accept, kEvents) == events.admitted);

    const ContentType& type = pick_from(kContentTypes, next());
    FUZZ_CHECK(is_media_type(type.text, kJson) == type.json);
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool balanced_quotes(std::string_view text) {
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (quoted && text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            quoted = !quoted;
        }
    }
    return !quoted;
}

void check_raw(std::string_view text) {
    for (std::string_view type : {kJson, kEvents}) {
        const bool admitted = accepts(text, type);
        FUZZ_CHECK(accepts(upper(text), type) == admitted);
        if (balanced_quotes(text) && !text.ends_with('\\')) {
            FUZZ_CHECK(accepts(std::string(text) + ", image/png", type) == admitted);
            FUZZ_CHECK(accepts("image/png;q=0 ,\t" + std::string(text), type) == admitted);
            // The type itself, later in the list, always counts.
            FUZZ_CHECK(accepts(std::string(text) + "," + std::string(type), type));
        }
    }
    if (is_media_type(text, kJson)) {
        std::string_view named = text.substr(0, text.find(';'));
        while (!named.empty() && (named.front() == ' ' || named.front() == '\t')) named.remove_prefix(1);
        while (!named.empty() && (named.back() == ' ' || named.back() == '\t')) named.remove_suffix(1);
        FUZZ_CHECK(named.size() == kJson.size() && upper(named) == upper(kJson));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [choice, text] = elvora::fuzz::pick(data, size);
    if (choice % 2 == 0) {
        check_model(text);
    } else {
        check_raw(text);
    }
    return 0;
}
