#include "mcp/http_guard.hpp"

#include <boost/asio/ip/address.hpp>

#include "core/text.hpp"

namespace elvora::mcp {
namespace {

namespace asio = boost::asio;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A registered name or an IPv4 address: letters, digits and "-._~" only, so
// no user part, no second authority, no spaces or commas.
bool name_char(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Addresses are compared as addresses: a name that only starts like one
// ("127.0.0.1.example") is a name, which anybody can point anywhere.
std::optional<asio::ip::address> as_address(const std::string& host) {
    boost::system::error_code error;
    auto address = asio::ip::make_address(host, error);
    if (error) return std::nullopt;
    return address;
}

bool loopback_host(const std::string& host) {
    if (host == "localhost") return true;
    auto address = as_address(host);
    return address && is_loopback(*address);
}

bool same_host(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    auto x = as_address(a);
    auto y = as_address(b);
    if (x && y) return *x == *y;
    return !x && !y && a == b;
}

}  // namespace

bool is_loopback(const asio::ip::address& address) {
    if (address.is_loopback()) return true;
    return address.is_v6() && address.to_v6().is_v4_mapped() &&
           asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
}

std::optional<Authority> parse_authority(std::string_view text) {
    Authority out;
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        std::size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        std::string inside(text.substr(1, close - 1));
        boost::system::error_code error;
        asio::ip::make_address_v6(inside, error);
        // A zone ("%eth0") names an interface of the client, not this server.
        if (error || inside.find('%') != std::string::npos) return std::nullopt;
        out.host = ascii_lower(inside);
        rest = text.substr(close + 1);
    } else {
        std::size_t end = 0;
        while (end < text.size() && name_char(text[end])) ++end;
        if (end == 0) return std::nullopt;
        out.host = ascii_lower(text.substr(0, end));
        rest = text.substr(end);
    }
    if (rest.empty()) return out;
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
    unsigned port = 0;
    for (char c : rest.substr(1)) {
        if (!is_digit(c)) return std::nullopt;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(port);
    return out;
}

std::optional<Origin> parse_origin(std::string_view text) {
    std::size_t separator = text.find("://");
    if (separator == std::string_view::npos || separator == 0) return std::nullopt;
    std::string_view scheme = text.substr(0, separator);
    if (!is_alpha(scheme.front())) return std::nullopt;
    for (char c : scheme) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    auto authority = parse_authority(text.substr(separator + 3));
    if (!authority) return std::nullopt;
    return Origin{ascii_lower(scheme), std::move(*authority)};
}

HostGuard::HostGuard(std::string_view bound_host, bool loopback_bind)
    : bound_host_(ascii_lower(bound_host)), loopback_bind_(loopback_bind) {}

bool HostGuard::local(const std::string& host) const { return loopback_host(host) || same_host(host, bound_host_); }

bool HostGuard::allows(std::string_view host_header, std::optional<std::string_view> origin_header) const {
    auto host = parse_authority(host_header);
    if (!host) return false;
    if (loopback_bind_ && !local(host->host)) return false;
    if (!origin_header) return true;
    auto origin = parse_origin(*origin_header);
    if (!origin) return false;
    if (loopback_bind_) return local(origin->authority.host);
    // The server serves no pages, so no page has a legitimate origin other
    // than a loopback one. A page on the same host name as the Host header is
    // exactly what DNS rebinding produces, and a wildcard bind listens on
    // loopback too.
    return loopback_host(origin->authority.host);
}

}  // namespace elvora::mcp
