// Path segments and query values: the encoded text holds only bytes that
// cannot change the request's shape plus percent escapes, and decodes back to
// the input. The input is split at NUL bytes into several values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/url.hpp"
#include "fuzz_support.hpp"

using namespace elvora;

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // escapes are written in upper case only
}

// Percent-decoding that refuses anything but well-formed escapes.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (text.size() - i < 3) return std::nullopt;
        const int high = hex_digit(text[i + 1]);
        const int low = hex_digit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

bool is_alnum(unsigned char b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

void check_segment(std::string_view segment) {
    const std::string encoded = encode_path_segment(segment);
    // Nothing that ends a segment, starts a query or fragment, or is not printable.
    for (unsigned char b : encoded) FUZZ_CHECK(b > 0x20 && b < 0x7F && b != '/' && b != '?' && b != '#');
    FUZZ_CHECK(encoded != "." && encoded != "..");
    FUZZ_CHECK(percent_decode(encoded) == std::string(segment));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    std::vector<std::string_view> values;
    for (std::size_t start = 0;;) {
        const std::size_t nul = text.find('\0', start);
        values.push_back(text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
        if (nul == std::string_view::npos) break;
        start = nul + 1;
    }

    QueryList query;
    for (std::size_t i = 0; i < values.size(); ++i) {
        check_segment(values[i]);
        push_query_param(query, "k" + std::to_string(i), values[i]);
    }

    // The whole query splits back into its pairs, each value decoding to its input.
    const std::string joined = query_string(query);
    FUZZ_CHECK(joined.size() > 1 && joined[0] == '?');
    std::size_t index = 0;
    std::string_view rest = std::string_view(joined).substr(1);
    for (;;) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        FUZZ_CHECK(index < values.size());
        const std::string key = "k" + std::to_string(index);
        FUZZ_CHECK(pair.substr(0, key.size() + 1) == key + "=");
        const std::string_view value = pair.substr(key.size() + 1);
        for (unsigned char b : value) FUZZ_CHECK(is_alnum(b) || b == '%');
        FUZZ_CHECK(percent_decode(value) == std::string(values[index]));
        ++index;
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    FUZZ_CHECK(index == values.size());
    return 0;
}
