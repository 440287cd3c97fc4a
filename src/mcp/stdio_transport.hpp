#pragma once
// The standard-input transport: one compact JSON message a line in each
// direction, the requests of the session handled concurrently, replies
// written as they are ready (so possibly out of order).

#include <memory>
#include <string>

#include "core/result.hpp"
#include "mcp/runtime.hpp"
#include "mcp/server.hpp"
#include "mcp/write_backlog.hpp"

namespace elvora::mcp {

struct StdioStreams {
    int input = 0;
    int output = 1;
};

// Why serving on standard input ended without a session.
struct ServeError {
    std::string message;
};

// Serves one session on the streams until the input ends, the output fails,
// or, once "initialize" has been answered, SIGINT arrives. Calls still running
// then are detached: they run to their end and their replies are dropped. Input that ends before any "initialize" is
// the handshake failure. Blocks the calling thread; the work runs on `runtime`.
// New messages wait while more than the backlog's cap of replies waits to be
// written, and replies past the cap wait in files of the backlog's directory
// (a fresh backlog with the default cap and the temporary directory when none
// is given).
BasicResult<void, ServeError> serve_stdio(Runtime& runtime, std::shared_ptr<const McpServer> server,
                                          StdioStreams streams = {}, std::shared_ptr<WriteBacklog> backlog = nullptr);

}  // namespace elvora::mcp
