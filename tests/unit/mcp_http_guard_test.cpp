#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "mcp/http_guard.hpp"

namespace elvora::mcp {
namespace {

TEST(HttpAuthority, ParsesOneAuthorityStrictly) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: refused
        int port;          // -1: none
    };
    const Case cases[] = {
        {"127.0.0.1:8000", "127.0.0.1", 8000},
        {"LocalHost", "localhost", -1},
        {"[::1]:80", "::1", 80},
        {"[FD00::5]", "fd00::5", -1},
        {"example.com:65535", "example.com", 65535},
        {"[::1", nullptr, 0},
        {"::1", nullptr, 0},
        {"[::1]x", nullptr, 0},
        {"[evil.com]", nullptr, 0},
        {"127.0.0.1:P, evil.com", nullptr, 0},
        {"127.0.0.1:80, evil.com", nullptr, 0},
        {"localhost:80@evil.com", nullptr, 0},
        {"user@localhost", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {"127.0.0.1:+80", nullptr, 0},
        {"127.0.0.1:65536", nullptr, 0},
        {"127.0.0.1:8000/x", nullptr, 0},
        {"127.0.0.1 evil.com", nullptr, 0},
        {"", nullptr, 0},
        {":8000", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_authority(c.text);
        if (!c.host) {
            EXPECT_FALSE(parsed.has_value());
            continue;
        }
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port ? int(*parsed->port) : -1, c.port);
    }
}

TEST(HttpAuthority, OriginsAreSchemeAndAuthorityOnly) {
    EXPECT_EQ(parse_origin("HTTP://[::1]:3000")->scheme, "http");
    EXPECT_EQ(parse_origin("http://[::1]:3000")->authority.host, "::1");
    for (const char* bad : {"null", "http://localhost:80@evil.com", "http://[::1]@evil.com", "http://localhost/path",
                            "//localhost", "1http://localhost", "http://", "http://[::1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_origin(bad).has_value());
    }
}

struct GuardCase {
    const char* host;
    const char* origin;  // nullptr: no Origin header
    bool allowed;
};

void check(const HostGuard& guard, std::initializer_list<GuardCase> cases) {
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " / " + (c.origin ? c.origin : "-"));
        std::optional<std::string_view> origin;
        if (c.origin) origin = c.origin;
        EXPECT_EQ(guard.allows(c.host, origin), c.allowed);
    }
}

TEST(HostGuard, OnALoopbackBindOnlyLoopbackNamesAndTheBoundHostPass) {
    check(HostGuard("127.0.0.1", true), {
                                            {"127.0.0.1:8000", nullptr, true},
                                            {"localhost:8000", "http://localhost:3000", true},
                                            {"[::1]:8000", "https://[::1]", true},
                                            {"machine.example:8000", nullptr, false},
                                            {"127.0.0.1:8000", "http://machine.example", false},
                                            {"127.0.0.1:8000", "http://localhost:80@evil.com", false},
                                            {"127.0.0.1:8000", "http://[::1]@evil.com", false},
                                            {"[::1", nullptr, false},
                                            {"127.0.0.1:P, evil.com", nullptr, false},
                                            {"127.0.0.1:8000", "null", false},
                                        });
    // A name bound to loopback is as good as loopback itself.
    check(HostGuard("devbox", true), {{"devbox:8000", "http://devbox:8000", true}, {"other:8000", nullptr, false}});
}

TEST(HostGuard, OnAnyOtherBindAnyHostPassesAndAnOriginMustBeLoopback) {
    for (const char* bound : {"0.0.0.0", "::", "192.0.2.7"}) {
        SCOPED_TRACE(bound);
        check(HostGuard(bound, false), {
                                           {"machine.example:8000", nullptr, true},
                                           {"192.0.2.7:8000", nullptr, true},
                                           {"[2001:db8::1]:8000", nullptr, true},
                                           {"machine.example:8000", "http://localhost:3000", true},
                                           {"machine.example:8000", "http://127.0.0.1:8000", true},
                                           {"evil.example:8000", "https://[::1]", true},
                                           // What a rebinding page sends: its own host in both headers.
                                           {"evil.example:8000", "http://evil.example:8000", false},
                                           {"machine.example:8000", "http://machine.example:8000", false},
                                           {"machine.example", "https://machine.example:443", false},
                                           {"192.0.2.7:8000", "http://192.0.2.7:8000", false},
                                           {"[2001:db8::1]:8000", "http://[2001:db8:0::1]:8000", false},
                                           {"machine.example:8000", "http://evil.example:8000", false},
                                           {"machine.example:8000", "http://localhost.evil.example", false},
                                           {"machine.example:8000", "http://127.0.0.1.evil.example", false},
                                           {"machine.example:8000", "http://localhost:8000@evil.example", false},
                                           {"machine.example:8000", "null", false},
                                           {"[::1", nullptr, false},
                                           {"machine.example:8000, evil.example", nullptr, false},
                                           {"", nullptr, false},
                                       });
    }
}

}  // namespace
}  // namespace elvora::mcp
