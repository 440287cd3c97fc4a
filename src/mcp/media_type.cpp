/*
 * Decides whether an Accept header admits a media type, and whether a Content-Type names one.
 * accepts splits the header on commas and each element on semicolons, both outside quotes. It
 * keeps the most specific range that matches and lets that range's zero-weight parameters refuse
 * the type. is_media_type compares only the part before the first semicolon. Both trim blanks and
 * lower-case the header text before comparing.
 */
#include "mcp/media_type.hpp"

#include <string>
#include <vector>

#include "core/text.hpp"

namespace elvora::mcp {
namespace {

// A weight of zero: "q=0", "q=0." or "q=0" with up to three zero decimals.
bool zero_weight(std::string_view parameter) {
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos || ascii_lower(trim_blank(parameter.substr(0, equals))) != "q") return false;
    std::string_view value = trim_blank(parameter.substr(equals + 1));
    if (!value.starts_with('0')) return false;
    value.remove_prefix(1);
    if (value.empty()) return true;
    if (value.front() != '.') return false;
    value.remove_prefix(1);
    return value.size() <= 3 && value.find_first_not_of('0') == std::string_view::npos;
}

}  // namespace

bool accepts(std::string_view accept, std::string_view type) {
    const std::string group_range = std::string(type.substr(0, type.find('/'))) + "/*";
    int best = -1;  // how specific the best match so far is: 2 the type, 1 its group, 0 anything
    bool admitted = false;
    for (std::string_view element : split_outside_quotes(accept, ',')) {
        const auto parts = split_outside_quotes(element, ';');
        const std::string range = ascii_lower(trim_blank(parts.front()));
        const int specificity = range == type ? 2 : range == group_range ? 1 : range == "*/*" ? 0 : -1;
        if (specificity < 0 || specificity < best) continue;
        bool refused = false;
        for (std::size_t i = 1; i < parts.size(); ++i) refused = refused || zero_weight(parts[i]);
        admitted = (specificity == best && admitted) || !refused;
        best = specificity;
    }
    return admitted;
}

bool is_media_type(std::string_view content_type, std::string_view type) {
    return ascii_lower(trim_blank(content_type.substr(0, content_type.find(';')))) == type;
}

}  // namespace elvora::mcp
