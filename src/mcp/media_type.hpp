#pragma once
// Media types in the request headers of the HTTP transport (RFC 9110): which
// types an Accept header admits, and which type a Content-Type names.

#include <string_view>

namespace elvora::mcp {

// Whether `accept` admits `type` (lower case, "type/subtype"): the most
// specific range that matches it (the type, then "group/*", then "*/*")
// decides, and a weight of zero ("q=0") refuses. Commas and semicolons inside
// quoted parameter values separate nothing.
bool accepts(std::string_view accept, std::string_view type);

// Whether a Content-Type header names `type` (lower case), whatever its
// parameters.
bool is_media_type(std::string_view content_type, std::string_view type);

}  // namespace elvora::mcp
