/*
 * Percent-encodes path segments and query values; a QueryList holds finished key=value entries,
 * with keys appended as given, and query_string joins them with '&' behind a '?'.
 */
#include "core/url.hpp"

namespace elvora {
namespace {

// Two upper-case hex digits per byte, high nibble first: 0x2F becomes %2F.
void escape_byte(std::string& out, unsigned char b) {
    static const char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[b >> 4];
    out += hex[b & 0x0F];
}

bool in_path_segment_set(unsigned char b) {
    return b <= 0x20 || b == '#' || b == '%' || b == '/' || b == '?' || b >= 0x7F;
}

bool is_ascii_alnum(unsigned char b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

}  // namespace

std::string encode_path_segment(std::string_view segment) {
    std::string out;
    // Dot segments are escaped whole, "." to %2E and ".." to %2E%2E, so they cannot be taken as
    // path steps.
    if (segment == "." || segment == "..") {
        for (unsigned char b : segment) escape_byte(out, b);
        return out;
    }
    out.reserve(segment.size());
    for (unsigned char b : segment) {
        if (in_path_segment_set(b)) escape_byte(out, b);
        else out += static_cast<char>(b);
    }
    return out;
}

void push_query_param(QueryList& list, std::string_view key, std::string_view value) {
    std::string pair(key);
    pair += '=';
    // Only ASCII letters and digits stay literal; a space becomes %20 and '-' becomes %2D.
    for (unsigned char b : value) {
        if (is_ascii_alnum(b)) pair += static_cast<char>(b);
        else escape_byte(pair, b);
    }
    list.push_back(std::move(pair));
}

void push_query_param(QueryList& list, std::string_view key, const std::optional<std::string>& value) {
    if (value) push_query_param(list, key, std::string_view(*value));
}

void push_query_number(QueryList& list, std::string_view key, std::optional<std::uint64_t> value) {
    // Decimal digits need no escaping, so the number is appended as text.
    if (value) list.push_back(std::string(key) + "=" + std::to_string(*value));
}

std::string query_string(const QueryList& list) {
    // An empty list gives an empty string rather than a bare "?".
    if (list.empty()) return {};
    std::string out = "?";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += '&';
        out += list[i];
    }
    return out;
}

}  // namespace elvora
