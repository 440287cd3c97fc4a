#include "mcp/start.hpp"

#include <csignal>

#include "core/client.hpp"
#include "mcp/logging.hpp"

namespace elvora::mcp {
namespace {

// Until the runtime watches for it, an interrupt ends the process at once.
void default_interrupt_action() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

std::shared_ptr<const McpServer> make_server(Result<Config> config, const Catalogue& catalogue) {
    if (!config) {
        std::string message = config.error().message();
        log_error("Elvora config resolution failed: {}", message);
        return McpServer::without_client(std::move(message), catalogue());
    }
    auto client = ElvoraClient::create(std::move(config.value()));
    if (!client) {
        std::string message = client.error().message();
        log_error("Elvora client initialization failed: {}", message);
        return McpServer::without_client(std::move(message), catalogue());
    }
    return McpServer::create(std::shared_ptr<ElvoraClient>(std::move(client.value())), catalogue());
}

BasicResult<void, ServeError> run_stdio(Runtime& runtime, Result<Config> config, const Catalogue& catalogue,
                                        StdioStreams streams) {
    default_interrupt_action();
    setup_logging();
    log_info("Starting Elvora MCP server (stdio)");
    auto served = serve_stdio(runtime, make_server(std::move(config), catalogue), streams);
    if (!served) log_error("serving error: {}", served.error().message);
    return served;
}

}  // namespace elvora::mcp
