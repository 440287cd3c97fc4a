#pragma once
// How a request's body is delimited. The transport frames a body by its
// Content-Length or by the chunked coding alone; a request that a proxy in
// front could frame differently is refused and its connection closed, so no
// part of its body can run as a request of its own.

#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>

namespace elvora::mcp {

struct FramingFault {
    boost::beast::http::status status;
    std::string reason;  // the answer's body
};

// Checks a request head's Transfer-Encoding: with one, the request must be
// HTTP/1.1, have no Content-Length, and end its codings in a single
// "chunked" (400 otherwise); any other coding besides is not implemented
// (501). `parser_chunked`: whether the parser frames the body as chunked.
std::optional<FramingFault> request_framing_fault(const boost::beast::http::request_header<>& head,
                                                  bool parser_chunked);

// What the parser holds back of a chunked body is always part of a chunk line
// (a size line, the line end after data, the trailers). Whether one of those
// lines ends in a bare LF, which the parser would wait past for good.
bool bare_line_feed(std::string_view held);

}  // namespace elvora::mcp
