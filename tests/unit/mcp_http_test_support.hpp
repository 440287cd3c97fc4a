#pragma once
// The HTTP transport on a loopback port for tests: the service with the test
// catalogue, accepting until it goes, and the raw requests a client sends it.

#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "mcp/http_listener.hpp"
#include "mcp/http_transport.hpp"
#include "mcp_test_support.hpp"

namespace elvora::mcp::testing {

inline constexpr const char* INITIALIZE = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})";

// The service with the given guard and options, accepting on a loopback port
// whatever host the guard was given; it stops accepting and shuts down when
// it goes.
class LoopbackService {
public:
    LoopbackService(HostGuard guard, HttpOptions options)
        : service_(runtime_, [server = server_] { return server; }, std::move(guard), options) {
        auto bound = bind_listener(runtime_.io(), "127.0.0.1:0");
        if (!bound.ok()) throw std::runtime_error(bound.error().message);
        acceptor_ = std::move(bound.value());
        port_ = acceptor_->local_endpoint().port();
        boost::asio::post(acceptor_->get_executor(), [this] { accept(); });
    }
    ~LoopbackService() {
        std::promise<void> closed;
        boost::asio::post(acceptor_->get_executor(), [&] {
            boost::system::error_code ignored;
            acceptor_->close(ignored);
            closed.set_value();
        });
        closed.get_future().wait();
        service_.shutdown();
    }
    LoopbackService(const LoopbackService&) = delete;
    LoopbackService& operator=(const LoopbackService&) = delete;

    HttpService& service() { return service_; }
    unsigned short port() const { return port_; }

    // A connected client socket; `receive_buffer` (when set) before connecting.
    boost::asio::ip::tcp::socket connect(boost::asio::io_context& io, int receive_buffer = 0) const {
        boost::asio::ip::tcp::socket socket(io);
        socket.open(boost::asio::ip::tcp::v4());
        if (receive_buffer) socket.set_option(boost::asio::socket_base::receive_buffer_size(receive_buffer));
        socket.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
        return socket;
    }

    // A POST of `body` to /mcp as sent, in the given session when there is one.
    static std::string post_text(const std::string& body, const std::string& session = "") {
        std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/json, text/event-stream\r\n"
                           "Content-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n";
        if (!session.empty()) head += "Mcp-Session-Id: " + session + "\r\n";
        return head + "\r\n" + body;
    }

    // Sends `raw` on `socket` and reads one response.
    static boost::beast::http::response<boost::beast::http::string_body> exchange(boost::asio::ip::tcp::socket& socket,
                                                                                  const std::string& raw) {
        boost::asio::write(socket, boost::asio::buffer(raw));
        boost::beast::flat_buffer buffer;
        boost::beast::http::response<boost::beast::http::string_body> response;
        boost::beast::http::read(socket, buffer, response);
        return response;
    }

    // A session initialized and told so, on a connection of its own.
    std::string open_session() const {
        boost::asio::io_context io;
        auto socket = connect(io);
        auto reply = exchange(socket, post_text(INITIALIZE));
        std::string session(reply["Mcp-Session-Id"]);
        EXPECT_EQ(exchange(socket, post_text(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session))
                      .result_int(),
                  202u);
        return session;
    }

private:
    void accept() {
        acceptor_->async_accept(boost::asio::make_strand(runtime_.io()),
                                [this](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
                                    if (error) return;
                                    service_.serve(std::move(socket));
                                    accept();
                                });
    }

    Runtime runtime_{Runtime::Options{2, 8}};
    std::shared_ptr<const McpServer> server_ = McpServer::create(idle_client(), test_catalogue());
    HttpService service_;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
    unsigned short port_ = 0;
};

}  // namespace elvora::mcp::testing
