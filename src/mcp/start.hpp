#pragma once
// Start-up of the MCP server: logging, the server object from the resolved
// configuration (a failed one does not stop the server), then serving.

#include <functional>
#include <memory>
#include <vector>

#include "core/config.hpp"
#include "core/result.hpp"
#include "mcp/http_transport.hpp"
#include "mcp/runtime.hpp"
#include "mcp/server.hpp"
#include "mcp/stdio_transport.hpp"
#include "mcp/tool.hpp"

namespace elvora::mcp {

using Catalogue = std::function<std::vector<Tool>()>;

// The server object for a configuration result: with a client, or without one
// carrying the text of why (logged here). Never fails.
std::shared_ptr<const McpServer> make_server(Result<Config> config, const Catalogue& catalogue);

// Serves one MCP client on standard input and output until the session ends
// or SIGINT arrives after the handshake. Fails when the input ends before the
// handshake ("serving error: {}" is logged). Blocks the calling thread.
BasicResult<void, ServeError> run_stdio(Runtime& runtime, Result<Config> config, const Catalogue& catalogue,
                                        StdioStreams streams = {});

// The same with the tool catalogue of this program.
BasicResult<void, ServeError> run_stdio(Runtime& runtime, Result<Config> config);

// Serves MCP clients over streamable HTTP on `bind` ("host:port") until SIGINT,
// then shuts down gracefully. Each session gets its own server object, and its
// own client built from a copy of the configuration. Fails when the listener
// cannot be bound. Blocks the calling thread.
BasicResult<void, ServeError> run_http(Runtime& runtime, Result<Config> config, const std::string& bind,
                                       const Catalogue& catalogue, HttpOptions options = {});
BasicResult<void, ServeError> run_http(Runtime& runtime, Result<Config> config, const std::string& bind);

}  // namespace elvora::mcp
