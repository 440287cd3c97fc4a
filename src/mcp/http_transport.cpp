#include "mcp/http_transport.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "core/text.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/logging.hpp"
#include "mcp/media_type.hpp"
#include "mcp/memory_return.hpp"
#include "mcp/request_framing.hpp"
#include "mcp/session.hpp"
#include "mcp/session_id.hpp"

namespace elvora::mcp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
// The executor of a connection: a strand of the I/O context.
using Strand = asio::any_io_executor;

const beast::string_view SESSION_HEADER = "Mcp-Session-Id";
const beast::string_view VERSION_HEADER = "MCP-Protocol-Version";
constexpr std::string_view KNOWN_VERSIONS[] = {"2024-11-05", "2025-03-26", "2025-06-18"};
// How long a call's event stream holds its head back for the reply to go with it.
constexpr std::chrono::milliseconds HEAD_HOLD{250};

// A chunk of the chunked transfer coding, without its data: "size CRLF".
std::string chunk_size_line(std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[size % 16]);
        size /= 16;
    } while (size != 0);
    return out + "\r\n";
}

// Parse failures of a request: the client is told (400) before the
// connection closes. Ends of input and transport failures are not.
bool malformed_request(const beast::error_code& error) {
    if (error.category() != http::make_error_code(http::error::bad_method).category()) return false;
    return error != http::error::end_of_stream && error != http::error::partial_message &&
           error != http::error::need_more && error != http::error::need_buffer;
}

}  // namespace

// A waiting event stream: a request's reply to come, or a session's standing
// stream. Lives on its connection's strand; other threads reach it by posting.
struct EventStream {
    explicit EventStream(const Strand& strand) : timer(strand) {}
    ~EventStream() {
        if (reply && reply->size() >= LARGE_REPLY) {
            reply.reset();
            large_reply_freed();
        }
    }
    void take(std::string text) {
        reply = std::move(text);
        if (reply->size() >= LARGE_REPLY) large_reply_held();
    }
    asio::steady_timer timer;
    std::optional<std::string> reply;  // set once; empty when nothing is to be sent
    bool ended = false;                // the session or the run ended
};

class Connection;

struct HttpService::State {
    Runtime& runtime;
    Factory factory;
    HostGuard guard;
    HttpOptions options;

    std::mutex mutex;
    std::condition_variable changed;
    bool gate_open = true;
    bool stopping = false;
    struct Entry {
        std::shared_ptr<Session> session;
        std::vector<std::pair<Strand, std::weak_ptr<EventStream>>> standing;
        std::uint64_t last_used = 0;  // of `uses`
    };
    std::unordered_map<std::string, Entry> sessions;
    std::uint64_t uses = 0;
    std::vector<std::pair<Strand, std::weak_ptr<EventStream>>> streams;
    std::vector<std::weak_ptr<Connection>> connections;
    std::size_t live = 0;
    // Ticks of the moments connections began to wait for a request.
    std::atomic<std::uint64_t> ticks{0};

    State(Runtime& r, Factory f, HostGuard g, HttpOptions o)
        : runtime(r), factory(std::move(f)), guard(std::move(g)), options(o) {}

    // With the mutex held: asks the idle connection unused for longest to
    // close. The connections it looked at go to `seen`, to be released once
    // the mutex is (the last one would otherwise end under it).
    bool evict_idle_connection(std::vector<std::shared_ptr<Connection>>& seen);

    // With the mutex held. At the cap, the session whose last request is
    // oldest makes way, unless a request of its own is still in progress:
    // clients that leave without ending their sessions, or that only hold a
    // standing stream open, must not lock every later client out. Its standing
    // streams go to `ended`, to be ended once the mutex is released; its
    // client gets 404 next time and, as the protocol has it, starts anew.
    bool evict_session(std::vector<std::pair<Strand, std::weak_ptr<EventStream>>>& ended) {
        // A request in progress holds the session (a call's job does too);
        // a standing stream does not.
        auto in_use = [](const Entry& entry) { return entry.session.use_count() > 1; };
        auto oldest = sessions.end();
        for (auto it = sessions.begin(); it != sessions.end(); ++it) {
            if (!in_use(it->second) && (oldest == sessions.end() || it->second.last_used < oldest->second.last_used))
                oldest = it;
        }
        if (oldest == sessions.end()) return false;
        ended = std::move(oldest->second.standing);
        sessions.erase(oldest);
        return true;
    }

    // Runs `handler` on `strand` unless the run is over.
    template <class F>
    void post(const Strand& strand, F&& handler) {
        std::lock_guard lock(mutex);
        if (gate_open) asio::post(strand, std::forward<F>(handler));
    }

    void end_stream(const Strand& strand, const std::weak_ptr<EventStream>& weak) {
        post(strand, [weak] {
            if (auto stream = weak.lock()) {
                stream->ended = true;
                stream->timer.cancel();
            }
        });
    }

};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::shared_ptr<HttpService::State> state, tcp::socket socket, bool refused)
        : state_(std::move(state)), strand_(socket.get_executor()), stream_(std::move(socket)), refused_(refused) {}

    ~Connection() {
        std::lock_guard lock(state_->mutex);
        --state_->live;
        state_->changed.notify_all();
    }

    const Strand& strand() const { return strand_; }

    // The tick at which the connection began to wait for a request or to
    // hold a standing stream; 0 while it carries a request (or has been asked
    // to close). Read from any thread.
    std::atomic<std::uint64_t> idle_since{0};

    // On the strand: stop after the current exchange; an idle read ends now,
    // and so does a standing stream.
    void stop() {
        stopping_ = true;
        if (reading_) {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
            stream_.socket().close(ignored);
        }
        if (standing_) {
            standing_->ended = true;
            standing_->timer.cancel();
        }
    }

    awaitable<void> run() {
        try {
            if (refused_) {
                co_await respond(11, false, http::status::service_unavailable,
                                 "Service Unavailable: too many open connections");
            } else {
                co_await exchange_all();
            }
        } catch (const std::exception& e) {
            log_debug("HTTP connection ended: {}", e.what());
        }
        idle_since = 0;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.socket().close(ignored);
    }

private:
    using Request = http::request<http::string_body>;

    awaitable<void> exchange_all() {
        beast::flat_buffer buffer;
        while (!stopping_) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(static_cast<std::uint32_t>(state_->options.max_head));
            parser.body_limit(state_->options.max_body);
            beast::error_code error;
            reading_ = true;
            idle_since = ++state_->ticks;
            // The wait for a request is bounded; once one is in, its answer may
            // take as long as its call does (event streams keep themselves alive).
            if (state_->options.idle_timeout.count() > 0) stream_.expires_after(state_->options.idle_timeout);
            co_await http::async_read_header(stream_, buffer, parser, asio::redirect_error(use_awaitable, error));
            std::optional<FramingFault> fault;
            if (!error) fault = request_framing_fault(parser.get(), parser.chunked());
            if (!error && !fault) error = co_await read_body(buffer, parser);
            stream_.expires_never();
            reading_ = false;
            idle_since = 0;
            if (stopping_) co_return;
            if (fault) {
                // The body's extent is unknown: nothing after the head is read as a request.
                co_await respond(11, false, fault->status, std::move(fault->reason));
                co_await drain();
                co_return;
            }
            if (error == http::error::body_limit) {
                co_await respond(11, false, http::status::payload_too_large, "request body over 4 MiB");
                co_await drain();
                co_return;
            }
            if (error == http::error::header_limit) {
                co_await respond(11, false, http::status::request_header_fields_too_large,
                                 "Request Header Fields Too Large");
                co_await drain();
                co_return;
            }
            if (malformed_request(error)) {
                co_await respond(11, false, http::status::bad_request, "Bad Request: " + error.message());
                co_await drain();
                co_return;
            }
            if (error) co_return;
            Request request = parser.release();
            bool keep = co_await handle(request);
            if (!keep || !request.keep_alive()) co_return;
        }
    }

    // The body after a head whose framing passed. The parser is fed here
    // rather than by async_read so that a chunk line it would wait past (one
    // ended by a bare LF, or one with no end) is refused at once instead of
    // when the idle timeout ends the connection.
    awaitable<beast::error_code> read_body(beast::flat_buffer& buffer, http::request_parser<http::string_body>& parser) {
        parser.eager(true);
        beast::error_code error;
        while (!parser.is_done()) {
            if (buffer.size() > 0) {
                std::size_t used = parser.put(buffer.data(), error);
                buffer.consume(used);
                if (error && error != http::error::need_more) co_return error;
                error = {};
                if (parser.is_done()) break;
                if (parser.chunked()) {
                    std::string_view held(static_cast<const char*>(buffer.data().data()), buffer.size());
                    if (bare_line_feed(held)) co_return http::error::bad_line_ending;
                    if (held.size() > state_->options.max_head) co_return http::error::bad_chunk;
                }
            }
            std::size_t got = co_await stream_.async_read_some(buffer.prepare(64 * 1024),
                                                                asio::redirect_error(use_awaitable, error));
            buffer.commit(got);
            if (error == asio::error::eof) {
                parser.put_eof(error);
                co_return error ? error : beast::error_code(http::error::partial_message);
            }
            if (error) co_return error;
        }
        co_return beast::error_code{};
    }

    // After refusing a request, read (and drop) what the client is still
    // sending for a little while, so that it sees the refusal rather than a
    // reset connection.
    awaitable<void> drain() {
        beast::error_code error;
        stream_.socket().shutdown(tcp::socket::shutdown_send, error);
        stream_.expires_after(std::chrono::seconds(5));
        std::vector<char> sink(64 * 1024);
        std::size_t total = 0;
        while (!error && total < 2 * state_->options.max_body) {
            total += co_await stream_.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, error));
        }
    }

    // Writes all of `buffers`. Each write must make some progress within the
    // write timeout: a peer that stops reading costs its reply only that long.
    template <class Buffers>
    awaitable<void> send(const Buffers& buffers) {
        beast::buffers_suffix<Buffers> rest(buffers);
        const auto timeout = state_->options.write_timeout;
        while (beast::buffer_bytes(rest) != 0) {
            if (timeout.count() > 0) stream_.expires_after(timeout);
            std::size_t written = co_await stream_.async_write_some(rest, use_awaitable);
            rest.consume(written);
        }
        stream_.expires_never();
    }

    template <class Message>
    awaitable<void> send_message(const Message& message) {
        std::ostringstream text;
        text << message;
        std::string bytes = text.str();
        co_await send(asio::buffer(bytes));
    }

    awaitable<void> respond(unsigned version, bool keep_alive, http::status status, std::string body,
                            beast::string_view content_type = "text/plain; charset=utf-8") {
        http::response<http::string_body> response{status, version};
        response.set(http::field::content_type, content_type);
        response.keep_alive(keep_alive);
        response.body() = std::move(body);
        response.prepare_payload();
        co_await send_message(response);
    }

    awaitable<void> respond_empty(const Request& request, http::status status) {
        http::response<http::empty_body> response{status, request.version()};
        if (status == http::status::method_not_allowed) response.set(http::field::allow, "GET, POST, DELETE");
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        co_await send_message(response);
    }

    // A JSON-RPC error as the body of an HTTP error status.
    awaitable<bool> refuse(const Request& request, http::status status, std::int32_t code, std::string_view message) {
        co_await respond(request.version(), request.keep_alive(), status,
                         jsonrpc::encode_error(nullptr, code, message), "application/json");
        co_return true;
    }

    // One Host header (and at most one Origin) that the guard lets through.
    bool guarded(const Request& request) const {
        if (request.count(http::field::host) != 1 || request.count(http::field::origin) > 1) return false;
        auto value = [](const auto& field) { return std::string_view(field.value().data(), field.value().size()); };
        std::optional<std::string_view> origin;
        if (auto it = request.find(http::field::origin); it != request.end()) origin = value(*it);
        return state_->guard.allows(value(*request.find(http::field::host)), origin);
    }

    awaitable<bool> handle(Request& request) {
        std::string_view target(request.target().data(), request.target().size());
        std::string_view path = target.substr(0, target.find('?'));
        if (path != "/mcp" && path.rfind("/mcp/", 0) != 0) {
            co_await respond(request.version(), request.keep_alive(), http::status::not_found, "Not Found");
            co_return true;
        }
        if (!guarded(request)) {
            co_await respond(request.version(), false, http::status::forbidden, "Forbidden");
            co_return false;
        }
        if (auto version = request.find(VERSION_HEADER); version != request.end()) {
            std::string_view given(version->value().data(), version->value().size());
            if (std::find(std::begin(KNOWN_VERSIONS), std::end(KNOWN_VERSIONS), given) == std::end(KNOWN_VERSIONS)) {
                co_return co_await refuse(request, http::status::bad_request, jsonrpc::INVALID_REQUEST,
                                          "Bad Request: unsupported protocol version");
            }
        }
        switch (request.method()) {
            case http::verb::post: co_return co_await post(request);
            case http::verb::get: co_return co_await get(request);
            case http::verb::delete_: co_return co_await remove(request);
            default:
                co_await respond_empty(request, http::status::method_not_allowed);
                co_return true;
        }
    }
    // Remembers a stream for a later end; forgets those already gone.
    void keep(std::vector<std::pair<Strand, std::weak_ptr<EventStream>>>& list, const std::shared_ptr<EventStream>& stream) {
        if (list.size() >= 64) std::erase_if(list, [](const auto& entry) { return entry.second.expired(); });
        list.emplace_back(strand_, stream);
    }

    std::string_view header(const Request& request, beast::string_view name) {
        auto it = request.find(name);
        if (it == request.end()) return {};
        return std::string_view(it->value().data(), it->value().size());
    }

    // The session a request names: absent with the HTTP status to answer.
    std::shared_ptr<Session> find_session(const Request& request, http::status& status) {
        auto id = request.find(SESSION_HEADER);
        if (id == request.end()) {
            status = http::status::bad_request;
            return nullptr;
        }
        std::lock_guard lock(state_->mutex);
        auto entry = state_->sessions.find(std::string(id->value()));
        if (entry == state_->sessions.end()) {
            status = http::status::not_found;
            return nullptr;
        }
        entry->second.last_used = ++state_->uses;
        return entry->second.session;
    }

    awaitable<bool> session_refused(const Request& request, http::status status) {
        co_return co_await refuse(request, status, jsonrpc::INVALID_REQUEST,
                                  status == http::status::not_found ? "Not Found: unknown or ended session"
                                                                    : "Bad Request: missing Mcp-Session-Id header");
    }

    awaitable<bool> post(Request& request) {
        std::string_view accept = header(request, "Accept");
        if (!accepts(accept, "application/json") || !accepts(accept, "text/event-stream")) {
            co_return co_await refuse(request, http::status::not_acceptable, jsonrpc::INVALID_REQUEST,
                                      "Not Acceptable: the client must accept application/json and text/event-stream");
        }
        std::string_view type = header(request, "Content-Type");
        if (!is_media_type(type, "application/json")) {
            co_return co_await refuse(request, http::status::unsupported_media_type, jsonrpc::INVALID_REQUEST,
                                      "Unsupported Media Type: the body must be application/json");
        }
        jsonrpc::Message message = jsonrpc::decode(request.body());
        if (auto* invalid = std::get_if<jsonrpc::Invalid>(&message)) {
            co_await respond(request.version(), request.keep_alive(), http::status::bad_request,
                             jsonrpc::encode_error_for(invalid->id_token, invalid->code, invalid->message), "application/json");
            co_return true;
        }

        std::shared_ptr<Session> session;
        std::optional<std::string> new_id;
        auto* call = std::get_if<jsonrpc::Request>(&message);
        if (call && call->method == "initialize" && request.find(SESSION_HEADER) == request.end()) {
            bool full;
            std::vector<std::pair<Strand, std::weak_ptr<EventStream>>> evicted_streams;
            {
                std::lock_guard lock(state_->mutex);
                full = state_->sessions.size() >= state_->options.max_sessions &&
                       !state_->evict_session(evicted_streams);
            }
            for (const auto& [strand, weak] : evicted_streams) state_->end_stream(strand, weak);
            if (full) {
                co_return co_await refuse(request, http::status::service_unavailable, jsonrpc::INTERNAL_ERROR,
                                          "Service Unavailable: too many open sessions");
            }
            new_id = new_session_id();
            if (!new_id) {
                co_return co_await refuse(request, http::status::internal_server_error, jsonrpc::INTERNAL_ERROR,
                                          "no random source for a session identifier");
            }
            session = Session::create(state_->factory(), state_->runtime.blocking());
            std::lock_guard lock(state_->mutex);
            if (state_->stopping) co_return false;
            auto& entry = state_->sessions[*new_id];
            entry.session = session;
            entry.last_used = ++state_->uses;
        } else {
            http::status status{};
            session = find_session(request, status);
            if (!session) co_return co_await session_refused(request, status);
        }

        if (!call) {
            // Notifications and responses are taken, never answered.
            session->receive(std::move(message), [](std::string) {});
            co_await respond_empty(request, http::status::accepted);
            co_return true;
        }

        auto stream = std::make_shared<EventStream>(strand_);
        {
            std::lock_guard lock(state_->mutex);
            keep(state_->streams, stream);
        }
        std::weak_ptr<EventStream> weak = stream;
        session->receive(std::move(message), [state = state_, strand = strand_, weak](std::string reply) {
            state->post(strand, [weak, reply = std::move(reply)]() mutable {
                if (auto stream = weak.lock()) {
                    stream->take(std::move(reply));
                    stream->timer.cancel();
                } else if (reply.size() >= LARGE_REPLY) {
                    release(reply);
                    large_reply_dropped();
                }
            });
        });
        co_return co_await event_stream(request, stream, new_id, true);
    }

    awaitable<bool> get(Request& request) {
        if (!accepts(header(request, "Accept"), "text/event-stream")) {
            co_return co_await refuse(request, http::status::not_acceptable, jsonrpc::INVALID_REQUEST,
                                      "Not Acceptable: the client must accept text/event-stream");
        }
        http::status status{};
        auto session = find_session(request, status);
        if (!session) co_return co_await session_refused(request, status);
        auto stream = std::make_shared<EventStream>(strand_);
        bool found = false;
        {
            std::lock_guard lock(state_->mutex);
            auto entry = state_->sessions.find(std::string(header(request, SESSION_HEADER)));
            if (entry != state_->sessions.end()) {
                found = true;
                keep(entry->second.standing, stream);
                keep(state_->streams, stream);
            }
        }
        if (!found) co_return co_await session_refused(request, http::status::not_found);
        // A standing stream does not keep its session in use: at the session
        // cap it may be evicted, and the stream ends with it. Nor does it keep
        // its connection busy: at the connection cap it may make way as an
        // idle connection does, or streams alone could lock new clients out.
        session.reset();
        standing_ = stream;
        idle_since = ++state_->ticks;
        bool keep = co_await event_stream(request, stream, std::nullopt, false);
        idle_since = 0;
        standing_.reset();
        co_return keep;
    }

    awaitable<bool> remove(Request& request) {
        std::string id(header(request, SESSION_HEADER));
        if (request.find(SESSION_HEADER) == request.end()) {
            co_return co_await session_refused(request, http::status::bad_request);
        }
        std::vector<std::pair<Strand, std::weak_ptr<EventStream>>> standing;
        bool found = false;
        {
            std::lock_guard lock(state_->mutex);
            auto entry = state_->sessions.find(id);
            if (entry != state_->sessions.end()) {
                found = true;
                standing = std::move(entry->second.standing);
                state_->sessions.erase(entry);
            }
        }
        if (!found) co_return co_await session_refused(request, http::status::not_found);
        for (const auto& [strand, weak] : standing) state_->end_stream(strand, weak);
        co_await respond(request.version(), request.keep_alive(), http::status::ok, "");
        co_return true;
    }

    // The stream's head, the reconnection delay, keep-alive comments while it
    // waits, then the reply (if any) and the stream's end. A stream that waits
    // for a reply holds its head back for a moment: a reply that comes by then
    // goes out with it in one write, one packet and one wake-up for the client.
    // An HTTP/1.0 client gets the stream without chunked coding, ended by
    // closing the connection.
    awaitable<bool> event_stream(const Request& request, std::shared_ptr<EventStream> stream,
                                 const std::optional<std::string>& session_id, bool awaits_reply) {
        const bool chunked = request.version() >= 11;
        const bool keep_alive = chunked && request.keep_alive();
        http::response<http::empty_body> response{http::status::ok, request.version()};
        response.set(http::field::content_type, "text/event-stream");
        response.set(http::field::cache_control, "no-cache");
        if (session_id) response.set(SESSION_HEADER, beast::string_view(session_id->data(), session_id->size()));
        response.keep_alive(keep_alive);
        if (chunked) response.chunked(true);
        std::ostringstream head;
        head << response.base();
        const std::string opening = head.str();
        const std::string retry = "retry: " + std::to_string(state_->options.retry.count()) + "\n\n";
        static const std::string keep_alive_comment = ": keep-alive\n\n";
        static const std::string crlf = "\r\n";
        static const std::string last_chunk = "0\r\n\r\n";

        // What goes out next, framed for the connection; the texts it points
        // into live in this frame or in the stream.
        std::vector<asio::const_buffer> out;
        std::vector<std::string> sizes;  // chunk size lines, kept until written
        sizes.reserve(4);
        auto add_head = [&] {
            out.push_back(asio::buffer(opening));
            sizes.push_back(chunk_size_line(retry.size()));
            if (chunked) out.push_back(asio::buffer(sizes.back()));
            out.push_back(asio::buffer(retry));
            if (chunked) out.push_back(asio::buffer(crlf));
        };
        auto add_data = [&](std::initializer_list<asio::const_buffer> data) {
            std::size_t size = 0;
            for (const auto& piece : data) size += piece.size();
            sizes.push_back(chunk_size_line(size));
            if (chunked) out.push_back(asio::buffer(sizes.back()));
            out.insert(out.end(), data.begin(), data.end());
            if (chunked) out.push_back(asio::buffer(crlf));
        };
        auto add_end = [&] {
            if (chunked) out.push_back(asio::buffer(last_chunk));
        };
        auto flush = [&]() -> awaitable<void> {
            co_await send(out);
            out.clear();
            sizes.clear();
        };

        const auto interval = std::chrono::steady_clock::duration(state_->options.keep_alive);
        auto wait = interval;
        bool head_sent = !awaits_reply;
        if (head_sent) {
            add_head();
            co_await flush();
        } else {
            wait = std::min<std::chrono::steady_clock::duration>(HEAD_HOLD, interval / 2);
        }
        for (;;) {
            if (stream->reply) {
                if (!stream->reply->empty()) {
                    static constexpr std::string_view prefix = "event: message\ndata: ";
                    static constexpr std::string_view suffix = "\n\n";
                    if (!head_sent) add_head();
                    add_data({asio::buffer(prefix.data(), prefix.size()), asio::buffer(*stream->reply),
                              asio::buffer(suffix.data(), suffix.size())});
                    add_end();
                    co_await flush();
                    co_return keep_alive && !stopping_;
                }
                break;
            }
            if (stream->ended || stopping_) break;
            stream->timer.expires_after(wait);
            beast::error_code error;
            co_await stream->timer.async_wait(asio::redirect_error(use_awaitable, error));
            if (error) continue;  // cancelled: the reply came or the stream ended
            if (head_sent) {
                add_data({asio::buffer(keep_alive_comment)});
                co_await flush();
                wait = interval;
            } else {
                // Keep-alive comments keep their times as if the head had gone at once.
                add_head();
                co_await flush();
                head_sent = true;
                wait = interval - wait;
            }
        }
        if (!head_sent) add_head();
        add_end();
        co_await flush();
        co_return keep_alive && !stopping_;
    }

    std::shared_ptr<HttpService::State> state_;
    Strand strand_;
    beast::tcp_stream stream_;
    bool refused_;
    std::shared_ptr<EventStream> standing_;  // the standing stream being served, if any
    bool reading_ = false;
    bool stopping_ = false;
};

bool HttpService::State::evict_idle_connection(std::vector<std::shared_ptr<Connection>>& seen) {
    seen.reserve(connections.size());
    for (const auto& weak : connections) {
        if (auto connection = weak.lock()) seen.push_back(std::move(connection));
    }
    for (;;) {
        Connection* oldest = nullptr;
        std::uint64_t since = 0;
        for (const auto& connection : seen) {
            std::uint64_t tick = connection->idle_since.load();
            if (tick != 0 && (since == 0 || tick < since)) {
                oldest = connection.get();
                since = tick;
            }
        }
        if (!oldest) return false;
        // It may have taken a request meanwhile; then look again.
        if (!oldest->idle_since.compare_exchange_strong(since, 0)) continue;
        if (gate_open) asio::post(oldest->strand(), [keep = oldest->shared_from_this()] { keep->stop(); });
        return true;
    }
}

HttpService::HttpService(Runtime& runtime, Factory factory, HostGuard guard, HttpOptions options)
    : state_(std::make_shared<State>(runtime, std::move(factory), std::move(guard), options)) {}

HttpService::~HttpService() { shutdown(); }

void HttpService::serve(boost::asio::ip::tcp::socket socket) {
    // A reply goes out in several writes (head, then event-stream chunks); with
    // Nagle's algorithm on, the later ones wait for the peer's delayed ACK,
    // about 40 ms a request on a keep-alive connection.
    boost::system::error_code ignored;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    std::shared_ptr<Connection> connection;
    std::vector<std::shared_ptr<Connection>> seen;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping || !state_->gate_open) return;  // the socket closes as it goes
        if (state_->connections.size() >= 64) {
            std::erase_if(state_->connections, [](const auto& weak) { return weak.expired(); });
        }
        // At the cap the idle connection unused for longest makes way: clients
        // that open connections and leave them must not lock out a new one.
        const std::size_t cap = state_->options.max_connections;
        bool refused = cap != 0 && state_->live >= cap && !state_->evict_idle_connection(seen);
        connection = std::make_shared<Connection>(state_, std::move(socket), refused);
        ++state_->live;
        state_->connections.push_back(connection);
    }
    asio::co_spawn(connection->strand(), [connection]() -> awaitable<void> { co_await connection->run(); },
                   asio::detached);
}

bool HttpService::close_idle_connection() {
    std::vector<std::shared_ptr<Connection>> seen;
    std::lock_guard lock(state_->mutex);
    return state_->evict_idle_connection(seen);
}

void HttpService::shutdown() {
    std::vector<std::pair<Strand, std::weak_ptr<EventStream>>> streams;
    std::vector<std::weak_ptr<Connection>> connections;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->gate_open) return;
        state_->stopping = true;
        state_->sessions.clear();
        streams = std::move(state_->streams);
        connections = std::move(state_->connections);
    }
    for (const auto& [strand, weak] : streams) state_->end_stream(strand, weak);
    for (const auto& weak : connections) {
        if (auto connection = weak.lock()) state_->post(connection->strand(), [connection] { connection->stop(); });
    }
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::seconds(3), [&] { return state_->live == 0; });
    state_->gate_open = false;
}

}  // namespace elvora::mcp
