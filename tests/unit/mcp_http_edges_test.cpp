// The HTTP transport against clients that misbehave: ones that stop reading,
// floods of idle connections, and malformed or old-fashioned requests.

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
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
using testing::LoopbackService;

// Everything the peer sends until it closes (or `limit` passes): the bytes,
// and whether the connection was closed.
std::pair<std::string, bool> read_until_closed(tcp::socket& socket, std::chrono::steady_clock::duration limit) {
    std::string all;
    auto deadline = std::chrono::steady_clock::now() + limit;
    socket.non_blocking(true);
    char chunk[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        boost::system::error_code error;
        std::size_t n = socket.read_some(asio::buffer(chunk), error);
        if (error == asio::error::would_block) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        if (error) return {all, true};
        all.append(chunk, n);
    }
    return {all, false};
}

// What the peer sends until the end of a response head (or `limit` passes):
// everything read, which may run past the head.
std::string read_head(tcp::socket& socket, std::chrono::steady_clock::duration limit) {
    std::string all;
    auto deadline = std::chrono::steady_clock::now() + limit;
    socket.non_blocking(true);
    char chunk[4096];
    while (all.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        boost::system::error_code error;
        std::size_t n = socket.read_some(asio::buffer(chunk), error);
        if (error == asio::error::would_block) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        if (error) break;
        all.append(chunk, n);
    }
    return all;
}

// A client that asks for a large reply and reads none of it: once the write
// has made no progress for the write timeout, the reply is dropped and the
// connection closed, instead of waiting for the client for good.
TEST(HttpEdges, AReplyThatIsNotReadIsAbandonedAfterTheWriteTimeout) {
    HttpOptions options;
    options.max_body = 32 * 1024 * 1024;
    options.write_timeout = 300ms;
    LoopbackService service(HostGuard("127.0.0.1", true), options);
    std::string session = service.open_session();

    // Larger than any socket buffers on loopback, so the write must stall.
    const std::string payload(20 * 1024 * 1024, 'x');
    std::string call = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo","arguments":{"p":")" +
                       payload + R"("}}})";
    asio::io_context io;
    auto socket = service.connect(io, 4096);
    asio::write(socket, asio::buffer(service.post_text(call, session)));
    // Reading a 20 MiB call takes the server a while on a busy machine: wait
    // until its reply has begun, then stay away for longer than the timeout.
    auto begun_by = std::chrono::steady_clock::now() + 60s;
    while (socket.available() == 0 && std::chrono::steady_clock::now() < begun_by) std::this_thread::sleep_for(10ms);
    ASSERT_GT(socket.available(), 0u) << "the reply never began";
    std::this_thread::sleep_for(1500ms);

    auto [received, closed] = read_until_closed(socket, 20s);
    EXPECT_TRUE(closed);
    EXPECT_LT(received.size(), payload.size());
    EXPECT_EQ(received.find("0\r\n\r\n"), std::string::npos) << "the stream must not have been ended normally";

    // The server is none the worse: another call is answered.
    asio::io_context io2;
    auto next = service.connect(io2);
    auto reply = service.exchange(next, service.post_text(R"({"jsonrpc":"2.0","id":8,"method":"ping"})", session));
    EXPECT_EQ(reply.result_int(), 200u);
    EXPECT_NE(reply.body().find(R"("id":8)"), std::string::npos);
}

// A quiet stream writes only keep-alive comments, which a reading client takes
// at once: the write timeout never cuts it, however long it lasts.
TEST(HttpEdges, KeepAliveCommentsOutliveTheWriteTimeout) {
    HttpOptions options;
    options.keep_alive = 100ms;
    options.write_timeout = 200ms;
    LoopbackService service(HostGuard("127.0.0.1", true), options);
    std::string session = service.open_session();
    asio::io_context io;
    auto socket = service.connect(io);
    std::string get = "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + session +
                      "\r\n\r\n";
    asio::write(socket, asio::buffer(get));
    auto [received, closed] = read_until_closed(socket, 1500ms);
    EXPECT_FALSE(closed);
    std::size_t comments = 0;
    for (std::size_t at = 0; (at = received.find(": keep-alive\n\n", at)) != std::string::npos; ++at) ++comments;
    EXPECT_GE(comments, 8u) << received;
}

// At the connection cap, the idle connection unused for longest closes so that
// a new client gets in; a connection with a call in flight is never taken.
TEST(HttpEdges, AtTheConnectionCapTheOldestIdleConnectionMakesWay) {
    HttpOptions options;
    options.max_connections = 4;
    LoopbackService service(HostGuard("127.0.0.1", true), options);
    std::string session = service.open_session();
    std::this_thread::sleep_for(200ms);  // the session's own connection is gone

    asio::io_context io;
    auto busy = service.connect(io);
    asio::write(busy, asio::buffer(service.post_text(
                          R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"sleep","arguments":{"ms":1500}}})",
                          session)));
    std::this_thread::sleep_for(100ms);
    auto oldest = service.connect(io);
    std::this_thread::sleep_for(100ms);
    auto second = service.connect(io);
    std::this_thread::sleep_for(100ms);
    auto third = service.connect(io);
    std::this_thread::sleep_for(100ms);

    auto newcomer = service.connect(io);
    auto admitted = service.exchange(newcomer, service.post_text(INITIALIZE));
    EXPECT_EQ(admitted.result_int(), 200u);

    EXPECT_TRUE(read_until_closed(oldest, 3s).second) << "the idle one unused for longest";
    EXPECT_FALSE(read_until_closed(second, 200ms).second);
    EXPECT_FALSE(read_until_closed(third, 200ms).second);
    busy.non_blocking(false);
    beast::flat_buffer buffer;
    http::response<http::string_body> reply;
    http::read(busy, buffer, reply);
    EXPECT_NE(reply.body().find("slept"), std::string::npos) << "the busy one finished its call";
}

// Standing streams hold their connections without a request in progress:
// at the connection cap the one opened first ends, as an idle connection would.
TEST(HttpEdges, AtTheConnectionCapTheOldestStandingStreamMakesWay) {
    HttpOptions options;
    options.max_connections = 3;
    LoopbackService service(HostGuard("127.0.0.1", true), options);
    std::string session = service.open_session();
    std::this_thread::sleep_for(200ms);  // the session's own connection is gone

    asio::io_context io;
    const std::string get = "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\nMcp-Session-Id: " +
                            session + "\r\n\r\n";
    // Each stream's head is read before the next opens: by then the server
    // has it standing, so the order it sees is the order they were opened.
    std::vector<tcp::socket> streams;
    std::string first;
    for (int i = 0; i < 3; ++i) {
        streams.push_back(service.connect(io));
        asio::write(streams.back(), asio::buffer(get));
        std::string head = read_head(streams.back(), 10s);
        ASSERT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << "stream " << i << ": " << head;
        if (i == 0) first = head;
    }
    auto newcomer = service.connect(io);
    EXPECT_EQ(service.exchange(newcomer, service.post_text(INITIALIZE)).result_int(), 200u);
    auto [rest, closed] = read_until_closed(streams[0], 3s);
    first += rest;
    EXPECT_TRUE(closed) << "the stream opened first";
    EXPECT_NE(first.find("\r\n0\r\n\r\n"), std::string::npos) << "ended as a stream ends: " << first;
    EXPECT_FALSE(read_until_closed(streams[1], 200ms).second);
    EXPECT_FALSE(read_until_closed(streams[2], 200ms).second);
}

// Requests the parser refuses are answered before the connection closes.
TEST(HttpEdges, MalformedRequestsAreAnsweredThenClosed) {
    LoopbackService service(HostGuard("127.0.0.1", true), HttpOptions{});
    const std::string host = "Host: 127.0.0.1\r\nAccept: application/json, text/event-stream\r\n"
                             "Content-Type: application/json\r\n";
    struct Case {
        const char* name;
        std::string raw;
        const char* status_line;
    };
    const Case cases[] = {
        {"head over the limit", "POST /mcp HTTP/1.1\r\n" + host + "X-Padding: " + std::string(20000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 "},
        {"bad chunk size", "POST /mcp HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
         "HTTP/1.1 400 "},
        {"length and chunked",
         "POST /mcp HTTP/1.1\r\n" + host + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         "HTTP/1.1 400 "},
        {"chunked and length",
         "POST /mcp HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         "HTTP/1.1 400 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        auto socket = service.connect(io);
        asio::write(socket, asio::buffer(c.raw));
        auto [received, closed] = read_until_closed(socket, 10s);
        EXPECT_TRUE(closed);
        EXPECT_EQ(received.rfind(c.status_line, 0), 0u) << received;
    }
}

// A body whose extent the server cannot be sure of, as a proxy in front may
// frame it differently, is refused with the connection: a request hidden in
// it (here an initialize) never runs. Chunk lines ended by a bare LF are
// refused at once rather than waited on until the idle timeout.
TEST(HttpEdges, BodiesFramedAnyOtherWayThanLengthOrChunkedAloneAreRefusedWithTheConnection) {
    LoopbackService service(HostGuard("127.0.0.1", true), HttpOptions{});
    const std::string fields = "Host: 127.0.0.1\r\nAccept: application/json, text/event-stream\r\n"
                               "Content-Type: application/json\r\n";
    const std::string hidden = LoopbackService::post_text(INITIALIZE);
    const std::string hidden_length = "Content-Length: " + std::to_string(hidden.size()) + "\r\n";
    auto post = [&](const std::string& framing, const std::string& body, const char* version = "HTTP/1.1") {
        return std::string("POST /mcp ") + version + "\r\n" + fields + framing + "\r\n" + body;
    };
    auto chunk = [](const std::string& data) {
        std::ostringstream size;
        size << std::hex << data.size();
        return size.str() + "\r\n" + data + "\r\n";
    };
    struct Case {
        const char* name;
        std::string raw;
        const char* status_line;
    };
    const Case cases[] = {
        {"not chunked", post("Transfer-Encoding: gzip\r\n", hidden), "HTTP/1.1 400 "},
        {"unknown coding", post("Transfer-Encoding: foo\r\n", hidden), "HTTP/1.1 400 "},
        {"chunked then identity", post("Transfer-Encoding: chunked, identity\r\n", hidden), "HTTP/1.1 400 "},
        {"identity then gzip", post("Transfer-Encoding: identity, gzip\r\n", hidden), "HTTP/1.1 400 "},
        {"chunked twice", post("Transfer-Encoding: chunked, chunked\r\n", hidden), "HTTP/1.1 400 "},
        {"chunked, then another field", post("Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", hidden),
         "HTTP/1.1 400 "},
        {"empty coding list", post("Transfer-Encoding: ,\r\n", hidden), "HTTP/1.1 400 "},
        {"not chunked, with a length", post("Transfer-Encoding: gzip\r\n" + hidden_length, hidden), "HTTP/1.1 400 "},
        {"a length, then not chunked", post(hidden_length + "Transfer-Encoding: gzip\r\n", hidden), "HTTP/1.1 400 "},
        {"two lengths", post("Content-Length: 2\r\nContent-Length: 3\r\n", "{} " + hidden), "HTTP/1.1 400 "},
        {"a list of lengths", post("Content-Length: 2, 3\r\n", "{} " + hidden), "HTTP/1.1 400 "},
        {"HTTP/1.0 and chunked", post("Transfer-Encoding: chunked\r\n", chunk(INITIALIZE) + "0\r\n\r\n" + hidden, "HTTP/1.0"),
         "HTTP/1.1 400 "},
        {"a coding besides chunked", post("Transfer-Encoding: gzip, chunked\r\n", chunk("{}") + "0\r\n\r\n" + hidden),
         "HTTP/1.1 501 "},
        {"bare LF chunk lines", post("Transfer-Encoding: chunked\r\n", "2\n{}\n0\n\n"), "HTTP/1.1 400 "},
        {"bare LF after the last chunk", post("Transfer-Encoding: chunked\r\n", chunk("{}") + "0\n\n"), "HTTP/1.1 400 "},
        {"a chunk line without end", post("Transfer-Encoding: chunked\r\n", "2;" + std::string(20000, 'a')),
         "HTTP/1.1 400 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        auto socket = service.connect(io);
        asio::write(socket, asio::buffer(c.raw));
        auto [received, closed] = read_until_closed(socket, 10s);
        EXPECT_TRUE(closed);
        EXPECT_EQ(received.rfind(c.status_line, 0), 0u) << received;
        EXPECT_EQ(received.find("HTTP/1.1 ", 1), std::string::npos) << "one answer only: " << received;
        EXPECT_EQ(received.find("Mcp-Session-Id"), std::string::npos) << received;
    }
    // Chunked alone still carries a request, and the connection stays open.
    asio::io_context io;
    auto socket = service.connect(io);
    auto reply = LoopbackService::exchange(socket, post("Transfer-Encoding: chunked\r\n", chunk(INITIALIZE) + "0\r\n\r\n"));
    EXPECT_EQ(reply.result_int(), 200u);
    EXPECT_NE(reply["Mcp-Session-Id"], "");
    EXPECT_EQ(LoopbackService::exchange(socket, post("Transfer-Encoding: chunked\r\n", chunk("{}") + "0\r\n\r\n")).result_int(),
              400u)
        << "answered on the same connection";
}

// An HTTP/1.0 client knows no chunked coding: its event stream comes as plain
// bytes, ended by closing the connection.
TEST(HttpEdges, AnHttp10RequestGetsItsStreamWithoutChunkedCoding) {
    LoopbackService service(HostGuard("127.0.0.1", true), HttpOptions{});
    asio::io_context io;
    auto socket = service.connect(io);
    std::string raw = service.post_text(INITIALIZE);
    raw.replace(raw.find("HTTP/1.1"), 8, "HTTP/1.0");
    asio::write(socket, asio::buffer(raw));
    auto [received, closed] = read_until_closed(socket, 10s);
    ASSERT_TRUE(closed);
    EXPECT_EQ(received.rfind("HTTP/1.0 200 ", 0), 0u) << received;
    std::size_t body = received.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    std::string head = received.substr(0, body);
    EXPECT_EQ(head.find("chunked"), std::string::npos) << head;
    EXPECT_EQ(received.substr(body + 4, 13), "retry: 3000\n\n");
    EXPECT_NE(received.find("\n\nevent: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":0,"), std::string::npos) << received;
    EXPECT_EQ(received.substr(received.size() - 2), "\n\n") << "no chunk framing after the event";
}

}  // namespace
}  // namespace elvora::mcp
