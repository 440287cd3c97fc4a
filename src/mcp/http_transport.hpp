#pragma once
// The streamable-HTTP transport: the route "/mcp" (and every path below it),
// stateful sessions keyed by the Mcp-Session-Id header, each request answered
// on its own event stream, a standing event stream per GET, DELETE to end a
// session. Every session gets its own server object from the factory.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "mcp/http_guard.hpp"
#include "mcp/runtime.hpp"
#include "mcp/server.hpp"

namespace elvora::mcp {

struct HttpOptions {
    std::chrono::milliseconds keep_alive{15000};  // comment lines on quiet event streams
    std::chrono::milliseconds retry{3000};        // reconnection delay announced to clients
    std::size_t max_body = 4 * 1024 * 1024;
    // Sessions live until deleted or the run ends, but no more than this many:
    // a client that only ever initializes must not make the server hold a
    // client per request forever. At the cap the session whose last request
    // is oldest makes way (its standing streams end), unless a request of its
    // own is in progress; with every session in use, a new one is refused (503).
    std::size_t max_sessions = 1024;
    // A connection that carries no request for this long is closed (0: never),
    // so that clients which open connections and leave them cost nothing for long.
    std::chrono::milliseconds idle_timeout{60000};
    // A reply (or any other write) that makes no progress for this long is
    // abandoned and its connection closed (0: never), so that a client which
    // asks and never reads does not hold its reply in memory for good.
    std::chrono::milliseconds write_timeout{60000};
    // Open connections (0: no cap). At the cap a new connection makes the
    // idle one unused for longest close; with none idle it is refused (503).
    // The start code lowers this to what the descriptor limit leaves.
    std::size_t max_connections = 4096;
    // A request line and header fields over this many bytes are answered 431.
    std::size_t max_head = 16 * 1024;
};

class HttpService {
public:
    using Factory = std::function<std::shared_ptr<const McpServer>()>;

    // `guard` decides which Host and Origin headers pass (see http_guard.hpp).
    HttpService(Runtime& runtime, Factory factory, HostGuard guard, HttpOptions options = {});
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Serves one accepted connection until it closes (runs on its own strand).
    void serve(boost::asio::ip::tcp::socket socket);

    // Closes the idle connection unused for longest, if there is one: for
    // when the process runs out of descriptors. Returns whether one was found.
    bool close_idle_connection();

    // Ends every session and stream and closes every connection. Returns once
    // no connection is left (or after a short grace). Nothing reaches the I/O
    // context afterwards.
    void shutdown();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace elvora::mcp
