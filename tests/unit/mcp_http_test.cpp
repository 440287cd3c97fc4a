#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "mcp_http_test_support.hpp"

namespace elvora::mcp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using testing::INITIALIZE;

// The service on a loopback port with short keep-alive intervals and a short
// idle timeout (shorter than the long call below, which it must not cut).
class HttpServiceTest : public ::testing::Test {
protected:
    http::response<http::string_body> exchange(http::verb method, const std::string& body, const std::string& session = "") {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        http::request<http::string_body> request{method, "/mcp", 11};
        request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        request.set(http::field::accept, "application/json, text/event-stream");
        request.set(http::field::content_type, "application/json");
        if (!session.empty()) request.set("Mcp-Session-Id", session);
        request.body() = body;
        request.prepare_payload();
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        return response;
    }

    testing::LoopbackService loopback{HostGuard("127.0.0.1", true),
                                      HttpOptions{100ms, 3000ms, 4 * 1024 * 1024, 1024, 400ms, 300ms}};
    HttpService& service = loopback.service();
    const unsigned short port = loopback.port();
};

TEST_F(HttpServiceTest, ALongCallKeepsItsStreamAliveThenSendsTheReply) {
    std::string session = loopback.open_session();
    auto reply = exchange(
        http::verb::post, R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"sleep","arguments":{"ms":450}}})",
        session);
    EXPECT_EQ(reply.result_int(), 200u);
    EXPECT_EQ(reply[http::field::content_type], "text/event-stream");
    const std::string& body = reply.body();
    const std::string event =
        "event: message\ndata: "
        R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"slept"}],"isError":false}})"
        "\n\n";
    ASSERT_GE(body.size(), event.size());
    EXPECT_EQ(body.rfind("retry: 3000\n\n", 0), 0u) << body;
    EXPECT_EQ(body.substr(body.size() - event.size()), event);
    std::size_t comments = 0;
    for (std::size_t at = 0; (at = body.find(": keep-alive\n\n", at)) != std::string::npos; ++at) ++comments;
    EXPECT_GE(comments, 2u) << body;
}

// A call's stream may hold its head back for its reply, but only briefly: the
// client of a long call sees the status and the reconnection delay while the
// call still runs.
TEST_F(HttpServiceTest, ALongCallsHeadArrivesBeforeItsReply) {
    std::string session = loopback.open_session();
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> request{http::verb::post, "/mcp", 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::accept, "application/json, text/event-stream");
    request.set(http::field::content_type, "application/json");
    request.set("Mcp-Session-Id", session);
    request.body() = R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"sleep","arguments":{"ms":4000}}})";
    request.prepare_payload();
    auto began = std::chrono::steady_clock::now();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    http::read_header(stream, buffer, parser);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    EXPECT_EQ(parser.get().result_int(), 200u);
    EXPECT_EQ(parser.get()[http::field::content_type], "text/event-stream");
    stream.socket().shutdown(tcp::socket::shutdown_both);
}

TEST_F(HttpServiceTest, ShutdownEndsStandingStreamsAndCallsInFlight) {
    std::string session = loopback.open_session();
    auto standing = std::async(std::launch::async, [&] { return exchange(http::verb::get, "", session); });
    auto call = std::async(std::launch::async, [&] {
        return exchange(http::verb::post,
                        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"sleep","arguments":{"ms":3000}}})",
                        session);
    });
    std::this_thread::sleep_for(300ms);
    auto began = std::chrono::steady_clock::now();
    service.shutdown();
    ASSERT_EQ(standing.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    EXPECT_EQ(standing.get().body().rfind("retry: 3000\n\n", 0), 0u);
    // The call's stream ends without a reply: the run is over.
    EXPECT_EQ(call.get().body().find("event: message"), std::string::npos);
}

// At the cap, the idle session unused for longest makes way for a new one; a
// session with an open stream is never taken, however long unused.
// A standing stream does not keep its session: at the cap the session whose
// last request is oldest makes way and its stream ends, so clients holding
// streams cannot lock a new one out. One with a call in progress stays.
TEST_F(HttpServiceTest, AtTheSessionCapTheSessionLeastRecentlyAskedMakesWayUnlessInUse) {
    const char* ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // The fixture's service allows the default number; fill it from here.
    std::vector<std::string> sessions{loopback.open_session(), loopback.open_session()};
    auto standing = std::async(std::launch::async, [&] { return exchange(http::verb::get, "", sessions[0]); });
    auto busy = std::async(std::launch::async, [&] {
        return exchange(http::verb::post,
                        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"sleep","arguments":{"ms":60000}}})",
                        sessions[1]);
    });
    // Ends the stream and the call whatever happens, before the futures wait for them.
    struct ShutdownAtEnd {
        HttpService& service;
        ~ShutdownAtEnd() { service.shutdown(); }
    } at_end{service};
    std::this_thread::sleep_for(200ms);
    while (sessions.size() < HttpOptions{}.max_sessions) {
        auto reply = exchange(http::verb::post, INITIALIZE);
        ASSERT_EQ(reply.result_int(), 200u) << sessions.size();
        sessions.emplace_back(reply["Mcp-Session-Id"]);
    }
    ASSERT_EQ(exchange(http::verb::post, ping, sessions[2]).result_int(), 200u);  // now the latest asked

    // The stream's keep-alive comments are no use: its session goes first.
    EXPECT_EQ(exchange(http::verb::post, INITIALIZE).result_int(), 200u);
    ASSERT_EQ(standing.wait_for(10s), std::future_status::ready) << "the evicted session's stream ends";
    EXPECT_EQ(standing.get().result_int(), 200u);
    EXPECT_EQ(exchange(http::verb::post, ping, sessions[0]).result_int(), 404u);

    // Next oldest is the one with a call in progress: the one after it goes.
    EXPECT_EQ(exchange(http::verb::post, INITIALIZE).result_int(), 200u);
    EXPECT_EQ(exchange(http::verb::post, ping, sessions[3]).result_int(), 404u);
    EXPECT_EQ(exchange(http::verb::post, ping, sessions[1]).result_int(), 200u) << "in use";
    EXPECT_EQ(exchange(http::verb::post, ping, sessions[2]).result_int(), 200u);
    EXPECT_EQ(exchange(http::verb::post, ping, sessions[4]).result_int(), 200u);

    service.shutdown();
    ASSERT_EQ(busy.wait_for(10s), std::future_status::ready);
}

TEST_F(HttpServiceTest, AConnectionIsKeptAliveBetweenRequestsAndClosedOnceIdle) {
    asio::io_context io;
    beast::tcp_stream used(io);
    used.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    beast::tcp_stream unused(io);
    unused.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));

    beast::flat_buffer buffer;
    std::string session;
    for (const char* body : {INITIALIZE, R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                             R"({"jsonrpc":"2.0","id":1,"method":"ping"})"}) {
        http::request<http::string_body> request{http::verb::post, "/mcp", 11};
        request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        request.set(http::field::accept, "application/json, text/event-stream");
        request.set(http::field::content_type, "application/json");
        if (!session.empty()) request.set("Mcp-Session-Id", session);
        request.body() = body;
        request.prepare_payload();
        http::write(used, request);
        http::response<http::string_body> response;
        http::read(used, buffer, response);
        ASSERT_LT(response.result_int(), 300u) << body;
        EXPECT_TRUE(response.keep_alive());
        if (session.empty()) session = std::string(response["Mcp-Session-Id"]);
    }

    // Both connections are then left idle: the server closes them.
    for (beast::tcp_stream* stream : {&used, &unused}) {
        char byte;
        beast::error_code error;
        std::size_t read = 1;
        stream->expires_after(10s);  // ends the wait with a timeout instead
        stream->async_read_some(asio::buffer(&byte, 1), [&](beast::error_code e, std::size_t n) {
            error = e;
            read = n;
        });
        io.restart();
        io.run();
        EXPECT_EQ(read, 0u);
        EXPECT_EQ(error, asio::error::eof) << error.message();
    }
}

// The status of an initialize sent with the given Host (and Origin) to a
// service on `port`.
unsigned status_with_host(unsigned short port, const std::string& host, const std::string& origin = "") {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> request{http::verb::post, "/mcp", 11};
    request.set(http::field::host, host);
    if (!origin.empty()) request.set(http::field::origin, origin);
    request.set(http::field::accept, "application/json, text/event-stream");
    request.set(http::field::content_type, "application/json");
    request.body() = INITIALIZE;
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response.result_int();
}

TEST_F(HttpServiceTest, RebindingGuardLetsThroughLoopbackAndTheBoundHostOnly) {
    struct Case {
        const char* host;
        const char* origin;
        unsigned status;
    };
    const Case cases[] = {
        {"127.0.0.1:8000", "", 200},
        {"LOCALHOST:8000", "http://LocalHost:3000", 200},
        {"127.0.0.2", "", 200},
        {"[::1]:8000", "http://[::1]:8000", 200},
        {"[0:0:0:0:0:0:0:1]", "", 200},
        // A name that merely starts like a loopback address is anybody's name.
        {"127.0.0.1.rebind.example", "", 403},
        {"127.0.0.1.rebind.example:8000", "", 403},
        {"127.0.0.1:8000", "http://127.0.0.1.rebind.example", 403},
        {"localhost.rebind.example", "", 403},
        {"evil.example:8000", "", 403},
        {"", "", 403},
        {":8000", "", 403},
        // One authority, no user part, closed brackets, a port of digits.
        {"[::1", "", 403},
        {"127.0.0.1:P, evil.com", "", 403},
        {"127.0.0.1:8000", "http://localhost:80@evil.com", 403},
        {"127.0.0.1:8000", "http://[::1]@evil.com", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " / " + c.origin);
        EXPECT_EQ(status_with_host(port, c.host, c.origin), c.status);
    }
}

// A second Host header is a second authority: refused.
TEST_F(HttpServiceTest, TwoHostHeadersAreRefused) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    std::string body = INITIALIZE;
    std::string raw = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n"
                      "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
                      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    asio::write(stream, asio::buffer(raw));
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    EXPECT_EQ(response.result_int(), 403u);
}

// Off loopback any Host passes; an Origin must be loopback or the Host itself,
// addresses compared as addresses.
TEST(HttpServiceGuard, OnANonLoopbackBindAnyHostPassesAndOriginsMustBeLoopback) {
    // The service only checks the texts; it listens on loopback here whatever host it was given.
    // bind_host("[fd00::5]:8000") gives the host without its brackets.
    testing::LoopbackService loopback(HostGuard(bind_host("[fd00::5]:8000"), false), HttpOptions{});

    struct Case {
        const char* host;
        const char* origin;
        unsigned status;
    };
    for (const Case& c : {Case{"[fd00::5]:8000", "", 200}, Case{"[fd00::6]:8000", "", 200}, Case{"fd00", "", 200},
                          Case{"[fd00::5]:8000", "http://[FD00:0:0::5]:8000", 403},
                          Case{"[fd00::5]:8000", "http://[fd00::6]:8000", 403},
                          Case{"[fd00::5]:8000", "http://127.0.0.1:3000", 200}, Case{"", "", 403},
                          Case{":8000", "", 403}}) {
        SCOPED_TRACE(std::string(c.host) + " / " + c.origin);
        EXPECT_EQ(status_with_host(loopback.port(), c.host, c.origin), c.status);
    }
}

TEST(BindListener, NamesWithoutAddressesAndBadTexts) {
    asio::io_context io;
    struct Case {
        const char* bind;
        const char* message;
    };
    for (const Case& c : {Case{"no-such-host.invalid:8000", "could not resolve to any address"},
                          Case{"127.0.0.1", "invalid socket address syntax"},
                          Case{"::1:80", "invalid socket address syntax"}}) {
        SCOPED_TRACE(c.bind);
        auto bound = bind_listener(io, c.bind);
        ASSERT_FALSE(bound.ok());
        EXPECT_EQ(bound.error().message, c.message);
    }
    EXPECT_EQ(bind_host("[::1]:8000"), "::1");
    EXPECT_EQ(bind_host("localhost:8000"), "localhost");
    auto v6 = bind_listener(io, "[::1]:0");
    if (v6.ok()) EXPECT_TRUE(v6.value()->local_endpoint().address().is_v6());
}

}  // namespace
}  // namespace elvora::mcp
