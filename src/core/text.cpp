/*
 * Stateless string helpers; the views returned by trim_blank and split_outside_quotes point into
 * the caller's text, which must outlive them.
 */
#include "core/text.hpp"

#include <algorithm>
#include <system_error>

namespace elvora {

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim_blank(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> split_outside_quotes(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Skipping the escaped byte means an escaped quote neither ends the quoted string nor
            // gets compared with the separator.
            if (c == '\\') ++i;  // a quoted pair
            else if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last part runs from the final separator to the end: "a,,b," gives "a", "", "b" and "",
    // and empty text gives one empty part.
    parts.push_back(text.substr(std::min(start, text.size())));
    return parts;
}

BasicResult<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max) {
    if (text.empty()) return fail(std::string("cannot parse integer from empty string"));
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    // A lone "+" is reported as an invalid digit, not as an empty string.
    if (digits.empty()) return fail(std::string("invalid digit found in string"));
    std::uint64_t value = 0;
    bool too_large = false;
    for (char c : digits) {
        if (c < '0' || c > '9') return fail(std::string("invalid digit found in string"));
        auto d = static_cast<std::uint64_t>(c - '0');
        // With max 255 and value 25, digit 5 gives (255 - 5) / 10 = 25, so 255 is kept; digit 6
        // gives 24, so too_large is set.
        if (value > (max - d) / 10) too_large = true;
        else value = value * 10 + d;
    }
    // The loop goes on past an overflow, so a later non-digit still reports an invalid digit
    // rather than a too-large number.
    if (too_large) return fail(std::string("number too large to fit in target type"));
    return value;
}

std::string os_error_text(int errnum) {
    return std::system_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace elvora
