/*
 * Tests percent-encoding for URLs. encode_path_segment escapes '/', space, '%', '#', '?', control
 * bytes and non-ASCII bytes, and also segments that are exactly "." or "..", while other
 * punctuation passes through. Query values escape everything except ASCII letters and digits.
 */
#include <gtest/gtest.h>

#include "core/url.hpp"

namespace elvora {
namespace {

TEST(Url, PathSegmentEscapesOnlyItsSet) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc-DEF_123.~", "abc-DEF_123.~"},
        {"a/b", "a%2Fb"},
        {"a b", "a%20b"},
        {"x:pause", "x:pause"},
        {"#%?", "%23%25%3F"},
        {std::string("\x01\x1f\x7f", 3), "%01%1F%7F"},
        {"\"<>`{}@&=+;,[]\\^|", "\"<>`{}@&=+;,[]\\^|"},
        {"\xc3\xa9", "%C3%A9"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
        {".a", ".a"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(encode_path_segment(in), out) << in;
}

TEST(Url, QueryValuesKeepOnlyLettersAndDigits) {
    QueryList list;
    push_query_param(list, "title", "My Project-1_a.b~\xc3\xa9/");
    push_query_param(list, "k_e-y", "");
    // An absent value drops the whole parameter, unlike the empty value above, which keeps
    // "k_e-y=".
    push_query_param(list, "absent", std::optional<std::string>());
    push_query_number(list, "offset", 0);
    push_query_number(list, "limit", std::optional<std::uint64_t>());
    push_query_number(list, "big", 18446744073709551615ull);
    EXPECT_EQ(query_string(list), "?title=My%20Project%2D1%5Fa%2Eb%7E%C3%A9%2F&k_e-y=&offset=0&big=18446744073709551615");
    EXPECT_EQ(query_string({}), "");
}

}  // namespace
}  // namespace elvora
