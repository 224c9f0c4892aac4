// An in-process server on an ephemeral loopback port, and a client that speaks raw HTTP to it.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/server.hpp"
#include "test_limits.hpp"

namespace trelvik::test {

// True when the socket has bytes to read, or was closed, within `ms` milliseconds; also when the
// poll itself fails, so that the read that follows reports why. Winsock's poll keeps POSIX's
// record under another name.
inline bool readable_within(boost::asio::ip::tcp::socket& socket, int ms) {
    pollfd ready{socket.native_handle(), POLLIN, 0};
#ifdef _WIN32
    return ::WSAPoll(&ready, 1, ms) != 0;
#else
    return ::poll(&ready, 1, ms) != 0;
#endif
}

// Runs the server's loop on a thread of its own, as the main thread does in the program.
class RunningServer {
  public:
    explicit RunningServer(http::AppFactory factory, std::size_t workers = 2)
        : RunningServer(std::move(factory), test_options(workers)) {}

    RunningServer(http::AppFactory factory, http::ServerOptions options) {
        server_ = std::make_unique<http::Server>(io_, std::move(factory), options);
        const auto error = server_->bind(
            {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(0)});
        if (error) throw std::runtime_error("bind: " + error.message());
        port_ = server_->local_endpoint().port();
        boost::asio::co_spawn(io_, server_->run(), [this](std::exception_ptr) {
            // Other tasks (a tick task) may still be on the loop; the server's end ends it.
            io_.stop();
        });
        thread_ = std::thread([this] { io_.run(); });
    }

    ~RunningServer() { stop(); }

    void stop() {
        if (!thread_.joinable()) return;
        server_->stop();
        thread_.join();
    }

    unsigned short port() const { return port_; }
    boost::asio::io_context& loop() { return io_; }

  private:
    boost::asio::io_context io_;
    std::unique_ptr<http::Server> server_;
    unsigned short port_ = 0;
    std::thread thread_;
};

struct Reply {
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;
};

// A socket whose reads give up after a while, so that a server that never answers fails a test
// instead of hanging it.
class PatientSocket {
  public:
    explicit PatientSocket(boost::asio::io_context& io) : socket_(io) {}

    boost::asio::ip::tcp::socket& socket() { return socket_; }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        if (!readable_in_time()) {
            ec = boost::asio::error::timed_out;
            return 0;
        }
        return socket_.read_some(buffers, ec);
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        boost::system::error_code ec;
        const std::size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

  private:
    static constexpr int kPatienceMs = 60'000;

    bool readable_in_time() { return readable_within(socket_, kPatienceMs); }

    boost::asio::ip::tcp::socket socket_;
};

// A blocking client on its own io_context.
class RawClient {
  public:
    explicit RawClient(unsigned short port) : stream_(io_) {
        stream_.socket().connect({boost::asio::ip::make_address("127.0.0.1"), port});
    }

    void send(std::string_view bytes) {
        boost::asio::write(stream_.socket(), boost::asio::buffer(bytes));
    }

    // Sends, ignoring a connection the server has already given up on.
    boost::system::error_code try_send(std::string_view bytes) {
        boost::system::error_code ec;
        boost::asio::write(stream_.socket(), boost::asio::buffer(bytes), ec);
        return ec;
    }

    void close_sending() { stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send); }

    Reply read_reply() {
        namespace beast_http = boost::beast::http;
        beast_http::response_parser<beast_http::string_body> parser;
        parser.body_limit(boost::none);
        beast_http::read(stream_, buffer_, parser);
        Reply reply;
        reply.status = parser.get().result_int();
        for (const auto& field : parser.get()) {
            reply.headers.emplace_back(std::string(field.name_string()),
                                       std::string(field.value()));
        }
        reply.body = parser.get().body();
        return reply;
    }

    // The next bytes the server sends, as they come (at most `size`).
    std::string read_some(std::size_t size) {
        std::string out(size, '\0');
        const std::size_t buffered = std::min(size, buffer_.size());
        if (buffered > 0) {
            boost::asio::buffer_copy(boost::asio::buffer(out), buffer_.data(), buffered);
            buffer_.consume(buffered);
            out.resize(buffered);
            return out;
        }
        boost::system::error_code ec;
        const std::size_t n = stream_.read_some(boost::asio::buffer(out), ec);
        out.resize(n);
        return out;
    }

    // Every byte the server still sends until it closes the connection; nullopt when it keeps
    // the connection open.
    std::optional<std::string> rest_until_closed() {
        std::string rest(static_cast<const char*>(buffer_.data().data()), buffer_.size());
        buffer_.clear();
        boost::system::error_code ec;
        char chunk[4096];
        for (;;) {
            const std::size_t n = stream_.read_some(boost::asio::buffer(chunk), ec);
            rest.append(chunk, n);
            if (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) {
                return rest;
            }
            if (ec) return std::nullopt;
        }
    }

    // True when the server sends something, or closes, within `ms` milliseconds.
    bool answers_within(int ms) {
        if (buffer_.size() > 0) return true;
        return readable_within(stream_.socket(), ms);
    }

    // True when the server closes the connection (after any bytes it still sends).
    bool closed_by_server() {
        boost::system::error_code ec;
        char byte;
        for (;;) {
            stream_.read_some(boost::asio::buffer(&byte, 1), ec);
            if (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) {
                return true;
            }
            if (ec) return false;  // timed out: still open
        }
    }

  private:
    boost::asio::io_context io_;
    PatientSocket stream_;
    boost::beast::flat_buffer buffer_;
};

}  // namespace trelvik::test
