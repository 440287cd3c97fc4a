#pragma once
// The HTTP seam: a small blocking agent interface, implemented on libcurl.
// Tests use the real agent against the fake instance, or a scripted one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace elvora::http {

inline constexpr std::size_t kMaxBodyBytes = 10 * 1024 * 1024;

inline bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method;  // GET, POST, PATCH, DELETE
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;
    // A request other than GET that changes nothing on the instance (the token
    // exchange): sent again, like a GET, when a kept-alive connection closes
    // before its reply.
    bool safe_to_resend = false;
};

enum class BodyPolicy {
    ReadAll,        // read the body whatever the status, at most kMaxBodyBytes
    SkipOnSuccess,  // a 2xx body is not kept; any other body is read as with ReadAll
};

struct Reply {
    std::uint16_t status = 0;
    std::string body;  // raw bytes
};

struct TransportError {
    enum class Stage { Send, ReadBody };
    Stage stage = Stage::Send;  // Send: no reply head arrived; ReadBody: the head did, the body failed
    std::string message;
    std::uint16_t status = 0;  // the reply's status when its head arrived
};

// Receives a streamed body. on_head is called once with the final status,
// just before the first body bytes (never for an empty body: stream() returns
// the status all the same); returning false from either callback ends the
// transfer at once.
//
// Both run on the thread that called stream(), inside it, and may throw: the
// transfer is then aborted and its connection closed, every resource of the
// transfer is released, and the exception leaves stream() unchanged.
struct StreamSink {
    std::function<bool(std::uint16_t status)> on_head;
    std::function<bool(std::string_view bytes)> on_data;
};

struct AgentOptions {
    std::string user_agent;
    std::chrono::milliseconds total_timeout{0};    // 0: none
    std::chrono::milliseconds connect_timeout{0};  // 0: the library default
};

// Failures of the transfer are results; an exception (a throwing sink
// callback, memory running out inside a transfer) leaves send() or stream()
// only after everything the transfer held is released.
class Agent {
public:
    virtual ~Agent() = default;
    virtual BasicResult<Reply, TransportError> send(const Request& request, BodyPolicy policy) = 0;
    // Returns the status once the body has been consumed or the sink stopped it.
    virtual BasicResult<std::uint16_t, TransportError> stream(const Request& request, StreamSink& sink) = 0;
};

// Safe to call from many threads at once. Each agent keeps a pool of libcurl
// handles, each with its own kept-alive connections: a call takes an idle
// handle (the most recently used, so calls one after another reuse one
// connection) or makes a new one, and gives it back when it ends; up to 64
// idle handles are kept. Concurrent calls thus hold one connection each.
// A request other than GET goes out once: a reused connection that closes
// before its reply fails the call instead of sending it again. Redirects are
// followed (at most 10), but never from https to plain http; a 303 is
// followed by a GET without a body whatever the method was. After fork()
// the child opens connections of its own and leaves the parent's untouched.
std::shared_ptr<Agent> make_curl_agent(const AgentOptions& options);

}  // namespace elvora::http
