#include "mcp/request_framing.hpp"

#include <vector>

#include "core/text.hpp"

namespace elvora::mcp {
namespace {

namespace http = boost::beast::http;

FramingFault bad(std::string reason) { return {http::status::bad_request, "Bad Request: " + std::move(reason)}; }

}  // namespace

std::optional<FramingFault> request_framing_fault(const http::request_header<>& head, bool parser_chunked) {
    auto fields = head.equal_range(http::field::transfer_encoding);
    if (fields.first == fields.second) return std::nullopt;
    if (head.version() < 11) return bad("Transfer-Encoding in an HTTP/1.0 request");
    if (head.find(http::field::content_length) != head.end()) {
        return bad("both Transfer-Encoding and Content-Length");
    }
    // The codings of every Transfer-Encoding field, in order; empty list
    // elements are allowed and skipped.
    std::vector<std::string> codings;
    bool parameters_on_last = false;
    for (auto field = fields.first; field != fields.second; ++field) {
        std::string_view list(field->value().data(), field->value().size());
        for (std::string_view element : split_outside_quotes(list, ',')) {
            element = trim_blank(element);
            if (element.empty()) continue;
            std::size_t semicolon = element.find(';');
            parameters_on_last = semicolon != std::string_view::npos;
            codings.push_back(ascii_lower(trim_blank(element.substr(0, semicolon))));
        }
    }
    if (codings.empty()) return bad("empty Transfer-Encoding");
    if (codings.back() != "chunked" || parameters_on_last) return bad("Transfer-Encoding does not end in chunked");
    for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
        if (codings[i] == "chunked") return bad("chunked applied more than once");
    }
    // The body is framed, but nothing here decodes what the other codings made of it.
    if (codings.size() > 1) {
        return FramingFault{http::status::not_implemented, "Not Implemented: transfer coding " + codings.front()};
    }
    // The parser must agree, or the body would be read some other way.
    if (!parser_chunked) return bad("unreadable Transfer-Encoding");
    return std::nullopt;
}

bool bare_line_feed(std::string_view held) {
    for (std::size_t at = held.find('\n'); at != std::string_view::npos; at = held.find('\n', at + 1)) {
        if (at == 0 || held[at - 1] != '\r') return true;
    }
    return false;
}

}  // namespace elvora::mcp
