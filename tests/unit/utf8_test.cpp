// UTF-8 helpers of the core library.

#include <gtest/gtest.h>

#include "core/utf8.hpp"

namespace elvora::testing {
namespace {

TEST(Utf8, CutOffLengthIsTheStartOfACharacterTheEndCut) {
    struct Case {
        const char* text;
        std::size_t want;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"a\xc3\xa9", 0},             // é whole
        {"a\xc3", 1},                 // é cut after its lead
        {"a\xe4\xbd", 2},             // 3-byte character cut after two
        {"a\xf0\x9f\x98", 3},         // 4-byte character cut after three
        {"a\xf0\x9f\x98\x80", 0},     // whole
        {"a\x80", 0},                 // a stray continuation byte is ill-formed, not cut
        {"a\xc0", 0},                 // never a lead byte
        {"a\xe0\x80", 0},             // ill-formed second byte
        {"\xe4\xbd\xa0\xe4", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8::cut_off_length(c.text), c.want) << '"' << c.text << '"';
}

}  // namespace
}  // namespace elvora::testing
