#include "mcp/start.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <mutex>
#include <optional>

#include <fcntl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/client.hpp"
#include "mcp/descriptor_limit.hpp"
#include "mcp/http_listener.hpp"
#include "mcp/logging.hpp"
#include "mcp/memory_return.hpp"

namespace elvora::mcp {
namespace {

// Until the runtime watches for it, an interrupt ends the process at once.
void default_interrupt_action() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
}

Config copy_config(const Config& config) {
    std::string key(config.service_account_key.view());
    return Config{config.service_account_id, SecretString::take(key), config.instance_api_url};
}

// What every new HTTP session's server object is made from. The configuration
// (or its error) is read-only after start; only the last logged client error changes.
class SessionFactory {
public:
    SessionFactory(Result<Config> config, Catalogue catalogue) : catalogue_(std::move(catalogue)) {
        if (config) {
            config_ = std::move(config.value());
        } else {
            config_error_ = config.error().message();
            log_error("Elvora config resolution failed: {}", *config_error_);
        }
    }

    // new_session_server: never fails.
    std::shared_ptr<const McpServer> make() {
        if (!config_) return McpServer::without_client(*config_error_, catalogue_());
        auto client = ElvoraClient::create(copy_config(*config_));
        if (client) return McpServer::create(std::shared_ptr<ElvoraClient>(std::move(client.value())), catalogue_());
        std::string message = client.error().message();
        {
            // Logged once per distinct message, not once per session.
            std::lock_guard lock(mutex_);
            if (last_logged_ != message) {
                log_error("Elvora client initialization failed: {}", message);
                last_logged_ = message;
            }
        }
        return McpServer::without_client(std::move(message), catalogue_());
    }

private:
    Catalogue catalogue_;
    std::optional<Config> config_;
    std::optional<std::string> config_error_;
    std::mutex mutex_;
    std::optional<std::string> last_logged_;
};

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
    map_large_blocks_on_their_own();
    auto served = serve_stdio(runtime, make_server(std::move(config), catalogue), streams);
    if (!served) log_error("serving error: {}", served.error().message);
    return served;
}

}  // namespace elvora::mcp

namespace elvora::mcp {

BasicResult<void, ServeError> run_http(Runtime& runtime, Result<Config> config, const std::string& bind,
                                       const Catalogue& catalogue, HttpOptions options) {
    namespace asio = boost::asio;
    using tcp = asio::ip::tcp;
    default_interrupt_action();
    setup_logging();
    log_info("Starting Elvora MCP server (HTTP) on {}", bind);
    map_large_blocks_on_their_own();
    auto factory = std::make_shared<SessionFactory>(std::move(config), catalogue);

    // Every connection costs a descriptor: take all the system allows, and
    // leave connections only what the server's own work does not need.
    if (std::size_t fit = connections_for_descriptors(raise_descriptor_limit()); fit != 0) {
        options.max_connections = options.max_connections == 0 ? fit : std::min(options.max_connections, fit);
    }

    auto bound = bind_listener(runtime.io(), bind);
    if (!bound) return fail(ServeError{std::move(bound.error().message)});
    std::shared_ptr<tcp::acceptor> acceptor = std::move(bound.value());
    boost::system::error_code no_local;
    auto local = acceptor->local_endpoint(no_local);
    const bool loopback_bind = !no_local && is_loopback(local.address());
    HttpService service(runtime, [factory] { return factory->make(); }, HostGuard(bind_host(bind), loopback_bind),
                        options);
    auto strand = asio::make_strand(runtime.io());
    // Shared with the handlers, which may run after this function has returned.
    struct Interrupt {
        explicit Interrupt(asio::strand<asio::io_context::executor_type>& strand) : signals(strand) {}
        asio::signal_set signals;
        std::promise<void> received;
        std::once_flag once;
        void fire() {
            std::call_once(once, [this] { received.set_value(); });
        }
    };
    auto interrupt = std::make_shared<Interrupt>(strand);
    auto received = interrupt->received.get_future();
    {
        // Watched before "Listening on" is logged: a client that waits for that
        // line may interrupt at once, and must not meet the default action.
        // Nothing else uses the signal set yet, so this thread may start it.
        boost::system::error_code error;
        interrupt->signals.add(SIGINT, error);
        if (error) {
            interrupt->fire();  // no handler: an interrupt is as good as received
        } else {
            interrupt->signals.async_wait([interrupt](const boost::system::error_code& error, int) {
                if (error != asio::error::operation_aborted) interrupt->fire();
            });
        }
    }

    if (!no_local && !loopback_bind) {
        log_warn_unfiltered(
            "Listening on a non-loopback address: the MCP server has no authentication, and anyone who can "
            "reach it can use the Elvora service account");
    }
    log_info("Listening on {}", bind);

    asio::co_spawn(
        strand,
        [acceptor, &service, &runtime]() -> asio::awaitable<void> {
            asio::steady_timer pause(co_await asio::this_coro::executor);
            std::optional<std::chrono::steady_clock::time_point> last_logged;
            for (;;) {
                boost::system::error_code error;
                tcp::socket socket = co_await acceptor->async_accept(asio::make_strand(runtime.io()),
                                                                     asio::redirect_error(asio::use_awaitable, error));
                if (error == asio::error::operation_aborted || !acceptor->is_open()) co_return;
                if (error) {
                    // Out of descriptors and the like: logged at most once a
                    // second; an idle connection makes way, and otherwise the
                    // loop waits a little rather than spin.
                    auto now = std::chrono::steady_clock::now();
                    if (!last_logged || now - *last_logged >= std::chrono::seconds(1)) {
                        log_error("accepting a connection failed: {}", error.message());
                        last_logged = now;
                    }
                    bool out_of_descriptors = error == asio::error::no_descriptors || error.value() == ENFILE;
                    bool made_way = out_of_descriptors && service.close_idle_connection();
                    pause.expires_after(std::chrono::milliseconds(made_way ? 10 : 100));
                    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
                    continue;
                }
                ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
                service.serve(std::move(socket));
            }
        },
        asio::detached);

    received.wait();
    log_info("Shutting down the MCP server");
    // The listener and the interrupt watch belong to the strand: closed there.
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    asio::post(strand, [acceptor, interrupt, closed] {
        boost::system::error_code error;
        acceptor->close(error);
        interrupt->signals.cancel(error);
        closed->set_value();
    });
    done.wait();
    service.shutdown();
    return {};
}

}  // namespace elvora::mcp
