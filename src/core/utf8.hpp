#pragma once
// UTF-8 decoding, encoding and checks: the one place that knows the encoding.

#include <cstddef>
#include <string>
#include <string_view>

namespace elvora::utf8 {

inline constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// One character read at a position. An ill-formed sequence is not valid and
// covers its maximal subpart (at least one byte), so that each one becomes a
// single U+FFFD when replaced.
struct Decoded {
    char32_t value = 0;
    std::size_t length = 0;
    bool valid = false;
};

// `at` must be inside `text`.
Decoded decode(std::string_view text, std::size_t at);

void append(std::string& out, char32_t c);

bool is_valid(std::string_view text);

// How many bytes at the end of `text` are the start of a character that the
// end cut off; 0 when it ends on a character boundary or in ill-formed bytes.
std::size_t cut_off_length(std::string_view text);

// The text with each ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view text);

// Checks UTF-8 that arrives in pieces without keeping it: a character may be
// split between two pieces.
class StreamCheck {
public:
    void feed(std::string_view piece);
    // Everything fed so far is valid UTF-8 and ends on a character boundary.
    bool complete() const { return !bad_ && held_.empty(); }

private:
    std::string held_;  // the start of a character cut off at the end of the last piece
    bool bad_ = false;
};

// Removes Unicode White_Space characters from both ends; the text must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace elvora::utf8
