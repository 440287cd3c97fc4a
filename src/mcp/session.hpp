#pragma once
// One MCP session over any transport: the handshake, the request dispatcher
// and the tool calls in flight. Transports hand it whole messages and get back
// the text to send; the session never touches a stream itself.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/body_gate.hpp"
#include "mcp/blocking_pool.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/server.hpp"

namespace elvora::mcp {

class Session : public std::enable_shared_from_this<Session> {
public:
    // Called exactly once for every message received: with the compact reply,
    // or with an empty text when nothing is to be sent (a notification, a
    // peer's response, a cancelled request). May be called on any thread, and
    // before `receive` returns.
    using Reply = std::function<void(std::string message)>;

    enum class Stage { AwaitingInitialize, Initializing, Ready };

    // With a gate, calls take in their large instance bodies a few at a time
    // (see BodyGate); without one, as they come.
    static std::shared_ptr<Session> create(std::shared_ptr<const McpServer> server, BlockingPool& pool,
                                           std::shared_ptr<BodyGate> gate = nullptr);
    Session(std::shared_ptr<const McpServer> server, BlockingPool& pool, std::shared_ptr<BodyGate> gate = nullptr);

    // One message (a line of standard input, a request body). Messages whose
    // order matters (the handshake) must be handed over in arrival order.
    void receive(std::string_view text, Reply reply);
    void receive(jsonrpc::Message message, Reply reply);

    Stage stage() const { return stage_.load(); }
    // An "initialize" request has been answered.
    bool initialize_received() const { return stage() != Stage::AwaitingInitialize; }
    // The peer information of the first "initialize", kept for the session.
    std::optional<nlohmann::json> peer_info() const;

    const McpServer& server() const { return *server_; }

private:
    struct Pending;

    void handle_request(jsonrpc::Request request, Reply reply);
    void handle_notification(const jsonrpc::Notification& notification);
    void call_tool(jsonrpc::Request request, Reply reply);
    void cancel(const nlohmann::json& id);
    void finish(const std::shared_ptr<Pending>& pending, std::string message);

    std::shared_ptr<const McpServer> server_;
    BlockingPool& pool_;
    std::shared_ptr<BodyGate> gate_;
    std::atomic<Stage> stage_{Stage::AwaitingInitialize};

    mutable std::mutex mutex_;
    std::optional<nlohmann::json> peer_info_;
    std::unordered_map<std::string, std::shared_ptr<Pending>> in_flight_;  // by compact id
};

}  // namespace elvora::mcp
