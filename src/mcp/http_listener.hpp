#pragma once
// The TCP listener of the HTTP mode, bound from the bind text "host:port"
// ("[v6]:port" for an IPv6 literal).

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/result.hpp"

namespace elvora::mcp {

struct BindError {
    std::string message;
};

// The host of a bind text, without brackets; empty when the text has no port.
std::string bind_host(const std::string& bind);

// A literal address is used as it is; a host name is resolved on the calling
// thread. Each address is tried in turn (close-on-exec, address reuse, backlog
// 128); the first that binds is kept. With none, the last bind error; a name
// without any address is "could not resolve to any address".
BasicResult<std::unique_ptr<boost::asio::ip::tcp::acceptor>, BindError> bind_listener(boost::asio::io_context& io,
                                                                                       const std::string& bind);

}  // namespace elvora::mcp
