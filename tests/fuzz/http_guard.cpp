// The Host and Origin guard of the HTTP transport, against a model of the
// authorities it accepts.
//
// As a model (first byte even): the input picks a bind, a Host and an Origin
// from tables of spellings whose meaning is written down here (loopback or
// not, which address or name, well formed or not), and the guard must answer
// what the rule below says. As raw text (first byte odd): whatever the headers
// hold, a request that passes has a well-formed Host, a loopback (or the
// bound) Host on a loopback bind, and a well-formed Origin when it has one.

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "mcp/http_guard.hpp"

using namespace elvora::mcp;

namespace {

// ---- the rule ----

// A request that carries an Origin (a browser's) passes on every bind only from
// a loopback origin; the Host rule: any well-formed Host on a public bind, only
// loopback names and the bound host on a loopback bind.

struct Spelling {
    std::string_view text;
    bool well_formed;
    bool loopback;
    std::string_view identity;  // the address or lower-case name it names
};

// Hosts as they appear in a Host header or an origin (ports come apart).
constexpr Spelling kHosts[] = {
    {"localhost", true, true, "localhost"},
    {"LocalHost", true, true, "localhost"},
    {"127.0.0.1", true, true, "127.0.0.1"},
    {"127.9.8.7", true, true, "127.9.8.7"},
    {"[::1]", true, true, "::1"},
    {"[0:0:0:0:0:0:0:1]", true, true, "::1"},
    {"[::ffff:127.0.0.1]", true, true, "::ffff:127.0.0.1"},
    {"example.com", true, false, "example.com"},
    {"EXAMPLE.com", true, false, "example.com"},
    {"192.0.2.10", true, false, "192.0.2.10"},
    {"[2001:db8::1]", true, false, "2001:db8::1"},
    {"[2001:DB8:0::1]", true, false, "2001:db8::1"},
    {"127.0.0.1.example", true, false, "127.0.0.1.example"},
    {"localhost.example", true, false, "localhost.example"},
    {"0.0.0.0", true, false, "0.0.0.0"},
    {"[::]", true, false, "::"},
    {"[::ffff:192.0.2.10]", true, false, "::ffff:192.0.2.10"},
    {"", false, false, ""},
    {"user@localhost", false, false, ""},
    {"[::1", false, false, ""},
    {"::1", false, false, ""},
    {"[127.0.0.1]", false, false, ""},
    {"[fe80::1%25eth0]", false, false, ""},
    {"[fe80::1%eth0]", false, false, ""},
    {"local host", false, false, ""},
    {"localhost,example.com", false, false, ""},
    {"%6cocalhost", false, false, ""},
    {"localhost/", false, false, ""},
    {"[::1]x", false, false, ""},
};

struct Bind {
    std::string_view host;
    bool loopback;
    std::string_view identity;
};
constexpr Bind kBinds[] = {
    {"127.0.0.1", true, "127.0.0.1"},         {"::1", true, "::1"},
    {"localhost", true, "localhost"},         {"127.0.0.5", true, "127.0.0.5"},
    {"0.0.0.0", false, "0.0.0.0"},            {"::", false, "::"},
    {"192.0.2.10", false, "192.0.2.10"},      {"2001:db8::1", false, "2001:db8::1"},
    {"example.com", false, "example.com"},
};

struct Port {
    std::string_view text;  // with its colon; empty: none
    bool well_formed;
    std::optional<unsigned> value;
};
constexpr Port kPorts[] = {
    {"", true, std::nullopt}, {":80", true, 80},      {":443", true, 443}, {":8080", true, 8080},
    {":0", true, 0},          {":65535", true, 65535}, {":080", true, 80},  {":65536", false, std::nullopt},
    {":", false, std::nullopt}, {":+80", false, std::nullopt}, {":8080:1", false, std::nullopt},
    {":1234567", false, std::nullopt},
};

struct Scheme {
    std::string_view text;
    bool well_formed;
    std::optional<unsigned> default_port;
};
constexpr Scheme kSchemes[] = {
    {"http", true, 80}, {"https", true, 443}, {"HTTP", true, 80}, {"HtTpS", true, 443},
    {"chrome-extension", true, std::nullopt}, {"ws", true, std::nullopt}, {"1http", false, std::nullopt},
    {"", false, std::nullopt}, {"ht tp", false, std::nullopt},
};

struct Authority {
    const Spelling* host;
    const Port* port;
    bool well_formed() const { return host->well_formed && port->well_formed; }
};

bool local(const Authority& a, const Bind& bind) { return a.host->loopback || a.host->identity == bind.identity; }

bool expected_allowed(const Bind& bind, const Authority& host, const std::optional<Authority>& origin,
                      bool origin_well_formed) {
    if (!host.well_formed()) return false;
    if (bind.loopback && !local(host, bind)) return false;
    if (!origin && origin_well_formed) return true;  // no Origin header
    if (!origin_well_formed) return false;
    return origin->host->loopback;
}

template <class T, std::size_t N>
const T& pick_from(const T (&table)[N], unsigned byte) {
    return table[byte % N];
}

void check_model(std::string_view in) {
    unsigned at = 0;
    const auto next = [&] { return at < in.size() ? static_cast<unsigned char>(in[at++]) : 0u; };
    const Bind& bind = pick_from(kBinds, next());
    const Authority host{&pick_from(kHosts, next()), &pick_from(kPorts, next())};
    const unsigned origin_kind = next() % 8;
    const Authority origin_authority{&pick_from(kHosts, next()), &pick_from(kPorts, next())};
    const Scheme& scheme = pick_from(kSchemes, next());

    const std::string host_header = std::string(host.host->text) + std::string(host.port->text);
    std::optional<std::string> origin_header;
    std::optional<Authority> origin;
    bool origin_well_formed = true;
    switch (origin_kind) {
        case 0: break;  // no Origin
        case 1: {       // what a page outside any origin sends, and other non-origins
            static constexpr std::string_view others[] = {"null", "", "http://", "http:/localhost", "localhost",
                                                          "file://", "http://localhost/", "http://localhost?x"};
            origin_header = std::string(others[next() % std::size(others)]);
            origin_well_formed = false;
            break;
        }
        default:
            origin_header = std::string(scheme.text) + "://" + std::string(origin_authority.host->text) +
                            std::string(origin_authority.port->text);
            origin = origin_authority;
            origin_well_formed = scheme.well_formed && origin_authority.well_formed();
            break;
    }
    const std::optional<Authority> judged = origin_well_formed ? origin : std::nullopt;
    const bool expected = expected_allowed(bind, host, judged, origin_well_formed);
    const HostGuard guard(bind.host, bind.loopback);
    const auto origin_view = origin_header ? std::optional<std::string_view>(*origin_header) : std::nullopt;
    FUZZ_CHECK(guard.allows(host_header, origin_view) == expected);
}

// ---- raw headers ----

bool name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// host [":" port]: a bracketed IPv6 address without a zone, or letters,
// digits and "-._~"; a port of one to five digits up to 65535.
std::optional<std::string> well_formed_host(std::string_view text) {
    std::string host;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = std::string(text.substr(1, close - 1));
        unsigned char address[16];
        if (::inet_pton(AF_INET6, host.c_str(), address) != 1) return std::nullopt;
        text.remove_prefix(close + 1);
    } else {
        std::size_t end = 0;
        while (end < text.size() && name_character(text[end])) ++end;
        if (end == 0) return std::nullopt;
        host = std::string(text.substr(0, end));
        text.remove_prefix(end);
    }
    if (text.empty()) return host;
    if (text.front() != ':' || text.size() < 2 || text.size() > 6) return std::nullopt;
    unsigned port = 0;
    for (char c : text.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port > 65535) return std::nullopt;
    return host;
}

bool loopback_host(const std::string& host) {
    std::string lower;
    for (char c : host) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == "localhost") return true;
    unsigned char v4[4];
    if (::inet_pton(AF_INET, host.c_str(), v4) == 1) return v4[0] == 127;
    unsigned char v6[16];
    if (::inet_pton(AF_INET6, host.c_str(), v6) != 1) return false;
    static constexpr unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::equal(v6, v6 + 16, one) || (std::equal(v6, v6 + 12, mapped) && v6[12] == 127);
}

void check_raw(std::uint8_t choice, std::string_view text) {
    const std::size_t cut = text.find('\n');
    const std::string_view host = text.substr(0, cut);
    std::optional<std::string_view> origin;
    if (cut != std::string_view::npos) origin = text.substr(cut + 1);
    const Bind& bind = kBinds[(choice >> 1) % std::size(kBinds)];
    const HostGuard guard(bind.host, bind.loopback);
    if (!guard.allows(host, origin)) return;
    const auto name = well_formed_host(host);
    FUZZ_CHECK(name);
    if (bind.loopback) FUZZ_CHECK(loopback_host(*name) || *name == bind.host);
    if (origin) {
        const auto separator = origin->find("://");
        FUZZ_CHECK(separator != std::string_view::npos && separator > 0);
        const auto origin_host = well_formed_host(origin->substr(separator + 3));
        FUZZ_CHECK(origin_host);
        FUZZ_CHECK(loopback_host(*origin_host));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [choice, text] = elvora::fuzz::pick(data, size);
    if (choice % 2 == 0) {
        check_model(text);
    } else {
        check_raw(choice, text);
    }
    return 0;
}
