#pragma once
// Building request paths and query strings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elvora {

using QueryList = std::vector<std::string>;

// Escapes controls, space, '#', '%', '/', '?', DEL and non-ASCII bytes; a segment
// that is exactly "." or ".." is escaped whole, so it can never walk the path.
std::string encode_path_segment(std::string_view segment);

// Appends "key=value", the value escaped for every byte but ASCII letters and digits.
void push_query_param(QueryList& list, std::string_view key, std::string_view value);
// Appends the pair only when the value is present.
void push_query_param(QueryList& list, std::string_view key, const std::optional<std::string>& value);
inline void push_query_param(QueryList& list, std::string_view key, const char* value) {
    push_query_param(list, key, std::string_view(value));
}
void push_query_number(QueryList& list, std::string_view key, std::optional<std::uint64_t> value);

// "" for an empty list, else "?" and the pairs joined by "&".
std::string query_string(const QueryList& list);

}  // namespace elvora
