/*
 * Routes decoded JSON-RPC messages for one session and runs tool calls on the blocking pool. The
 * handshake moves stage_ from AwaitingInitialize to Initializing on an initialize request, and to
 * Ready on notifications/initialized; until Ready, every method but initialize and ping is
 * refused. A tool call decodes its arguments on the caller's thread, is recorded in in_flight_
 * under its compact id, then runs on the pool. The job's end or a matching cancel calls finish.
 * mutex_ guards peer_info_ and in_flight_.
 */
#include "mcp/session.hpp"

#include <exception>
#include <utility>

#include "mcp/logging.hpp"

namespace elvora::mcp {
namespace {

using nlohmann::json;

std::string error_reply(std::string_view id_token, const ToolError& error) {
    return jsonrpc::encode_error_for(id_token, error.code, error.message);
}

}  // namespace

// A tool call between its start and its reply. Whoever sets `done` first
// (the job's end or a cancellation) sends the one reply.
struct Session::Pending {
    std::string id_token;
    // Compact JSON of the request id, used as the in_flight_ key; a cancel looks the id up
    // compacted the same way.
    std::string key;
    Reply reply;
    // Flipped with exchange in finish; a caller that finds it already true returns without
    // replying.
    std::atomic<bool> done{false};
};

std::shared_ptr<Session> Session::create(std::shared_ptr<const McpServer> server, BlockingPool& pool,
                                         std::shared_ptr<BodyGate> gate) {
    return std::make_shared<Session>(std::move(server), pool, std::move(gate));
}

Session::Session(std::shared_ptr<const McpServer> server, BlockingPool& pool, std::shared_ptr<BodyGate> gate)
    : server_(std::move(server)), pool_(pool), gate_(std::move(gate)) {}

std::optional<nlohmann::json> Session::peer_info() const {
    std::lock_guard lock(mutex_);
    return peer_info_;
}

void Session::receive(std::string_view text, Reply reply) { receive(jsonrpc::decode(text), std::move(reply)); }

void Session::receive(jsonrpc::Message message, Reply reply) {
    if (auto* request = std::get_if<jsonrpc::Request>(&message)) {
        handle_request(std::move(*request), std::move(reply));
    } else if (auto* notification = std::get_if<jsonrpc::Notification>(&message)) {
        handle_notification(*notification);
        // Notifications still get an empty reply, so every message gets its one Reply call.
        reply({});
    } else if (auto* invalid = std::get_if<jsonrpc::Invalid>(&message)) {
        log_debug("refused message: {}", invalid->message);
        reply(jsonrpc::encode_error_for(invalid->id_token, invalid->code, invalid->message));
    } else {
        // A response to nothing this server asked.
        reply({});
    }
}

void Session::handle_request(jsonrpc::Request request, Reply reply) {
    const std::string& method = request.method;
    if (method == "initialize") {
        {
            std::lock_guard lock(mutex_);
            // Only the first initialize's params are kept; a null params is stored as an empty
            // object.
            if (!peer_info_) peer_info_ = request.params.is_null() ? json::object() : std::move(request.params);
        }
        Stage expected = Stage::AwaitingInitialize;
        // Only an initialize in AwaitingInitialize moves the stage. A repeated one, or one after
        // Ready, leaves the stage alone but still gets the same result.
        stage_.compare_exchange_strong(expected, Stage::Initializing);
        reply(jsonrpc::encode_result_for(request.id_token, McpServer::initialize_result()));
        return;
    }
    if (method == "ping") {
        reply(jsonrpc::encode_result_for(request.id_token, "{}"));
        return;
    }
    // Hosts may probe with other requests before the handshake; they get an
    // answer and the session keeps waiting for "initialize".
    if (stage() != Stage::Ready) {
        reply(jsonrpc::encode_error_for(request.id_token, jsonrpc::INVALID_REQUEST, "session not initialized"));
        return;
    }
    if (method == "tools/call") {
        call_tool(std::move(request), std::move(reply));
    } else if (method == "tools/list") {
        reply(jsonrpc::encode_result_for(request.id_token, server_->tool_listing()));
    } else if (method == "prompts/list") {
        reply(jsonrpc::encode_result_for(request.id_token, R"({"prompts":[]})"));
    } else if (method == "resources/list") {
        reply(jsonrpc::encode_result_for(request.id_token, R"({"resources":[]})"));
    } else if (method == "resources/templates/list") {
        reply(jsonrpc::encode_result_for(request.id_token, R"({"resourceTemplates":[]})"));
    } else {
        // The unknown method's name itself is the error message.
        reply(jsonrpc::encode_error_for(request.id_token, jsonrpc::METHOD_NOT_FOUND, method));
    }
}

void Session::handle_notification(const jsonrpc::Notification& notification) {
    if (notification.method == "notifications/initialized") {
        Stage expected = Stage::Initializing;
        // Has no effect unless an initialize has already been answered, so the notification cannot
        // skip the handshake.
        stage_.compare_exchange_strong(expected, Stage::Ready);
    } else if (notification.method == "notifications/cancelled") {
        if (notification.params.is_object()) {
            auto id = notification.params.find("requestId");
            // A requestId that is neither a string nor a number is ignored.
            if (id != notification.params.end() && (id->is_string() || id->is_number())) cancel(*id);
        }
    }
    // Every other notification needs nothing from a server that offers only tools.
}

void Session::call_tool(jsonrpc::Request request, Reply reply) {
    const json& params = request.params;
    auto name = params.is_object() ? params.find("name") : params.end();
    // Any params that are not an object with a string name give the same invalid-params error.
    if (!params.is_object() || name == params.end() || !name->is_string()) {
        reply(jsonrpc::encode_error_for(request.id_token, jsonrpc::INVALID_PARAMS, "Invalid params: missing tool name"));
        return;
    }
    const Tool* tool = server_->find_tool(name->get_ref<const std::string&>());
    if (tool == nullptr) {
        reply(jsonrpc::encode_error_for(request.id_token, jsonrpc::INVALID_PARAMS, "tool not found"));
        return;
    }
    // A task member that is present and non-null refuses the call; an explicit null counts as
    // absent.
    if (auto task = params.find("task"); task != params.end() && !task->is_null()) {
        reply(jsonrpc::encode_error_for(request.id_token, jsonrpc::INVALID_PARAMS,
                                    "Tool does not support task-based invocation"));
        return;
    }

    // Arguments decode first, so bad arguments are reported even without a client.
    auto arguments = params.find("arguments");
    // Absent and null arguments both reach prepare as a null pointer.
    const json* args = arguments == params.end() || arguments->is_null() ? nullptr : &*arguments;
    std::variant<BlockingJob, ToolError> prepared = ToolError{INTERNAL_ERROR, {}};
    // The previous value is saved and restored after prepare. Every exception from prepare is
    // caught, so the restore always runs.
    const auto outer_numbers = wide_numbers_of_call;
    wide_numbers_of_call = WideNumbersOfCall{&request.params, &request.wide_numbers};
    try {
        prepared = tool->prepare(args);
    } catch (const std::exception& e) {
        prepared = ToolError{INTERNAL_ERROR, e.what()};
    } catch (...) {
        prepared = ToolError{INTERNAL_ERROR, "unknown failure while decoding the arguments"};
    }
    wide_numbers_of_call = outer_numbers;
    if (auto* error = std::get_if<ToolError>(&prepared)) {
        reply(error_reply(request.id_token, *error));
        return;
    }
    auto client = server_->require_client();
    if (auto* error = std::get_if<ToolError>(&client)) {
        reply(error_reply(request.id_token, *error));
        return;
    }

    // The call is registered before submission, so a cancel that comes while the job runs can find
    // it. A later call with the same id overwrites this entry.
    auto pending = std::make_shared<Pending>();
    pending->key = jsonrpc::compact(request.id);
    pending->id_token = std::move(request.id_token);
    pending->reply = std::move(reply);
    {
        std::lock_guard lock(mutex_);
        in_flight_[pending->key] = pending;
    }

    // The task holds the session and the record, so both stay alive until the job has finished.
    auto task = [self = shared_from_this(), pending, job = std::move(std::get<BlockingJob>(prepared)),
                client = std::move(std::get<std::shared_ptr<ElvoraClient>>(client))]() mutable {
        std::string message;
        // A place for a large body is held until the reply is made of it.
        std::optional<BodyGate::Pass> pass;
        // With a gate, a pass is taken on the pool thread before the job runs.
        if (self->gate_) pass.emplace(*self->gate_);
        try {
            BodyPassScope scope(pass ? &*pass : nullptr);
            // The result text goes as soon as its reply is made: a reply that
            // waits to be written holds only its own bytes.
            ToolOutcome outcome = job(*client);
            if (auto* text = std::get_if<std::string>(&outcome)) {
                message = jsonrpc::encode_text_result_for(pending->id_token, *text);
            } else {
                message = error_reply(pending->id_token, std::get<ToolError>(outcome));
            }
        } catch (const std::exception& e) {
            // A job that throws did not complete: it is a join failure, not a client error.
            message = jsonrpc::encode_error_for(pending->id_token, INTERNAL_ERROR, std::string("task join error: ") + e.what());
        } catch (...) {
            message = jsonrpc::encode_error_for(pending->id_token, INTERNAL_ERROR, "task join error: unknown exception");
        }
        // The client reference goes with the job, before the reply is out.
        job = nullptr;
        client.reset();
        // The gate pass is given back once the message is built, before finish hands it on.
        pass.reset();
        self->finish(pending, std::move(message));
    };
    // When the pool does not start the task, the call is answered here at once with an internal
    // error.
    switch (pool_.submit(std::move(task))) {
        case BlockingPool::Submitted::started: break;
        case BlockingPool::Submitted::full:
            finish(pending, jsonrpc::encode_error_for(pending->id_token, INTERNAL_ERROR,
                                                      "task join error: too many calls in progress"));
            break;
        case BlockingPool::Submitted::stopping:
            finish(pending, jsonrpc::encode_error_for(pending->id_token, INTERNAL_ERROR,
                                                      "task join error: the runtime is shutting down"));
            break;
    }
}

void Session::cancel(const nlohmann::json& id) {
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard lock(mutex_);
        // Compacting keeps id types apart: the string "1" becomes "\"1\"" and the number 1 becomes
        // 1, so each matches only its own call.
        auto it = in_flight_.find(jsonrpc::compact(id));
        if (it == in_flight_.end()) return;
        pending = it->second;
    }
    // The job runs on to its end; its outcome is dropped.
    finish(pending, {});
}

void Session::finish(const std::shared_ptr<Pending>& pending, std::string message) {
    // After a cancel, the job's later finish returns here, and its message is dropped.
    if (pending->done.exchange(true)) return;
    {
        std::lock_guard lock(mutex_);
        auto it = in_flight_.find(pending->key);
        // Erased only while the entry is still this record; a later call that reused the id may
        // have replaced it.
        if (it != in_flight_.end() && it->second == pending) in_flight_.erase(it);
    }
    // Moved out before the call, so the record stops holding the callback and whatever it
    // captures.
    auto reply = std::move(pending->reply);
    try {
        reply(std::move(message));
    } catch (...) {
        // A throwing reply is only logged, so the exception cannot escape into the pool task or
        // the cancel path.
        log_error("a reply could not be handed to the transport");
    }
}

}  // namespace elvora::mcp
