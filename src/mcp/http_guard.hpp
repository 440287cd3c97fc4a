#pragma once
// Which Host and Origin headers the HTTP mode accepts. On a loopback bind a
// page elsewhere must not reach the server through DNS rebinding, so only
// loopback names and the bound host pass. On any other bind the server is
// meant to be reached by its public names, so any Host passes; a browser's
// request (one with an Origin) passes only from a loopback page on every bind.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace elvora::mcp {

// One host with an optional port, as in a Host header or an origin.
struct Authority {
    std::string host;  // lower case; an IPv6 address without its brackets
    std::optional<std::uint16_t> port;
};

// Strict: one authority, no user part, a closed bracket around an IPv6
// address (and only there), a port of digits only. Anything else is nullopt.
std::optional<Authority> parse_authority(std::string_view text);

struct Origin {
    std::string scheme;  // lower case
    Authority authority;
};

// A loopback address, an IPv4-mapped one included.
bool is_loopback(const boost::asio::ip::address& address);

// "scheme://authority" and nothing after it; "null" and the like are nullopt.
std::optional<Origin> parse_origin(std::string_view text);

class HostGuard {
public:
    // `bound_host`: the host of the bind text (an IPv6 address without
    // brackets); `loopback_bind`: whether the listener's address is loopback.
    HostGuard(std::string_view bound_host, bool loopback_bind);

    // A request with this Host header and, when it has one, this Origin.
    bool allows(std::string_view host, std::optional<std::string_view> origin) const;

private:
    bool local(const std::string& host) const;

    std::string bound_host_;
    bool loopback_bind_;
};

}  // namespace elvora::mcp
