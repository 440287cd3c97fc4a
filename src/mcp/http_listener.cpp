/*
 * Parses the "host:port" bind text and opens a listening TCP acceptor. `split` serves both
 * `bind_host` and `bind_listener`, so both apply the same bracket and colon rules. `bind_listener`
 * turns the text into candidate endpoints, either a literal or resolved addresses, then tries each
 * one until it opens, binds and listens.
 */
#include "mcp/http_listener.hpp"

#include <fcntl.h>

#include <vector>

namespace elvora::mcp {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct HostPort {
    std::string host;
    std::string port;
};

bool split(const std::string& bind, HostPort& out) {
    // The last colon separates the port, so "[::1]:8080" splits after the bracket. An empty port
    // is rejected.
    std::size_t colon = bind.rfind(':');
    if (colon == std::string::npos || colon + 1 == bind.size()) return false;
    std::string host = bind.substr(0, colon);
    if (!host.empty() && host.front() == '[') {
        if (host.back() != ']') return false;
        // Drops the brackets; "[::1]" becomes "::1".
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return false;  // an IPv6 address needs its brackets
    }
    out = {host, bind.substr(colon + 1)};
    return true;
}

}  // namespace

std::string bind_host(const std::string& bind) {
    HostPort parts;
    return split(bind, parts) ? parts.host : std::string();
}

BasicResult<std::unique_ptr<tcp::acceptor>, BindError> bind_listener(asio::io_context& io, const std::string& bind) {
    HostPort parts;
    if (!split(bind, parts)) return fail(BindError{"invalid socket address syntax"});

    std::vector<tcp::endpoint> endpoints;
    boost::system::error_code error;
    auto literal = asio::ip::make_address(parts.host, error);
    if (!error) {
        char* end = nullptr;
        unsigned long port = std::strtoul(parts.port.c_str(), &end, 10);
        // The port must be all parsed, with no trailing characters, and at most 65535; "80x" fails
        // here.
        if (*end != '\0' || port > 65535) return fail(BindError{"invalid socket address syntax"});
        endpoints.emplace_back(literal, static_cast<unsigned short>(port));
    } else {
        tcp::resolver resolver(io);
        // A resolver error leaves `endpoints` empty, which is reported as an unresolvable name.
        auto results = resolver.resolve(parts.host, parts.port, error);
        if (!error) {
            for (const auto& entry : results) endpoints.push_back(entry.endpoint());
        }
        if (endpoints.empty()) return fail(BindError{"could not resolve to any address"});
    }

    std::string last_error = "could not resolve to any address";
    for (const auto& endpoint : endpoints) {
        auto acceptor = std::make_unique<tcp::acceptor>(io);
        boost::system::error_code ec;
        acceptor->open(endpoint.protocol(), ec);
        if (!ec) {
            ::fcntl(acceptor->native_handle(), F_SETFD, FD_CLOEXEC);
            acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
        }
        if (!ec) acceptor->bind(endpoint, ec);
        if (!ec) acceptor->listen(128, ec);
        // An acceptor that failed at any step is destroyed as the loop moves on. `last_error`
        // keeps only the most recent failure's message.
        if (!ec) return acceptor;
        last_error = ec.message();
    }
    return fail(BindError{last_error});
}

}  // namespace elvora::mcp
