// A one-connection-at-a-time HTTP server on a loopback port, answering from a handler, so that
// the client's exchanges can be checked without the world server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace trelvik::client::testing {

// One request as handle() parsed it. The path is the request target as sent, any query string
// included, and content_type stays empty when the client sent no such header.
struct StubRequest {
    std::string method;
    std::string path;
    std::string content_type;
    std::string body;
};

// One answer from the handler. handle() looks at endless first, which ignores every other field,
// then at head_cut_at, which drops the body and so leaves cut_short without effect.
struct StubReply {
    int status = 200;
    std::string body;
    bool cut_short = false;  // promise the whole body, send half of it and close
    // Send only this many bytes of the status line and headers, then close: a peer that stops
    // while it writes its header block.
    std::optional<std::size_t> head_cut_at{};
    bool endless = false;  // a chunked body that never ends
};

// Accepting, parsing, the handler and the reply all run on the one worker thread, so test state
// that a handler shares with the test body needs its own synchronisation. The mutex guards
// requests_ alone.
class StubServer {
  public:
    using Handler = std::function<StubReply(const StubRequest&)>;

    // Port 0 picks a free one.
    explicit StubServer(Handler handler, std::uint16_t port = 0) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listener_ < 0) throw std::runtime_error("socket failed");
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // The socket already listens before the worker starts, so a client may connect as soon as
        // the constructor returns and waits in the backlog until serve() accepts it.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0) {
            ::close(listener_);
            throw std::runtime_error(std::string("bind failed: ") + std::strerror(errno));
        }
        // With port 0 the kernel chose the number, so the bound address is read back to learn it.
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, once the socket and the port are set: a throw above then leaves no running
        // thread behind.
        worker_ = std::thread([this] { serve(); });
    }

    // serve() sees the cleared flag at its next 20 ms poll timeout at the latest when it is idle.
    // The join comes before the close, so the worker never polls a descriptor that has been
    // closed.
    ~StubServer() {
        running_ = false;
        worker_.join();
        ::close(listener_);
    }

    StubServer(const StubServer&) = delete;
    StubServer& operator=(const StubServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base_address() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Hands out a copy taken under the lock, so the caller can walk it while the worker appends
    // further requests.
    std::vector<StubRequest> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::size_t count(const std::string& path) const {
        std::size_t n = 0;
        for (const StubRequest& r : requests())
            n += r.path == path;
        return n;
    }

    // The status line and headers that go out before the reply's body, the closing blank line
    // included.
    static std::string reply_head(const StubReply& reply) {
        // Content-Length gives the full body size even for a reply that is cut short, which is how
        // the client can tell that bytes are missing: a 10-byte body announces 10 and sends 5.
        return "HTTP/1.1 " + std::to_string(reply.status) +
               " Stub\r\nContent-Length: " + std::to_string(reply.body.size()) +
               "\r\nConnection: close\r\n\r\n";
    }

    // A port on which nothing listens (at the moment of asking).
    static std::uint16_t free_port() {
        // The probe takes a port from the kernel, and its destructor closes that port after the
        // return value has been read.
        StubServer probe([](const StubRequest&) { return StubReply{}; });
        return probe.port();
    }

  private:
    // Polls with a timeout instead of blocking in accept, so that running_ is looked at about
    // every 20 ms. A second client waits in the backlog until the first has been answered and
    // closed.
    void serve() {
        while (running_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) continue;
            handle(connection);
            ::close(connection);
        }
    }

    void handle(int connection) {
        std::string data;
        char buffer[65536];
        std::size_t header_end = std::string::npos;
        // The header block may arrive in pieces, so the search covers all the data so far and
        // finds a blank line split between two reads. A peer that leaves before it is dropped
        // without a record.
        while (header_end == std::string::npos) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            data.append(buffer, static_cast<std::size_t>(got));
            header_end = data.find("\r\n\r\n");
        }
        StubRequest request;
        const std::string head = data.substr(0, header_end);
        const std::size_t space = head.find(' ');
        request.method = head.substr(0, space);
        // For "POST /updates HTTP/1.1" the spaces are at 4 and 13, so 13 - 4 - 1 = 8 characters
        // from index 5 give "/updates".
        request.path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
        // Stays 0 without a Content-Length header; the body is then whatever came along with the
        // header block.
        std::size_t length = 0;
        // `at` stands on the line break before each header line, hence the + 2. The last line has
        // no break after it, as head ends before the blank line, and npos then ends the loop.
        for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
            const std::size_t next = head.find("\r\n", at + 2);
            const std::string line =
                head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
            const std::size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            // HTTP header names are case-insensitive, so they are compared in lower case.
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const std::string value = colon == std::string::npos
                                          ? ""
                                          : line.substr(line.find_first_not_of(' ', colon + 1));
            if (name == "content-length") length = std::stoul(value);
            if (name == "content-type") request.content_type = value;
            at = next;
        }
        // The read that completed the headers may already hold the start of the body; only the
        // rest is awaited below.
        request.body = data.substr(header_end + 4);
        while (request.body.size() < length) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.body.append(buffer, static_cast<std::size_t>(got));
        }
        {
            // Recorded before the handler runs, so a client that has its reply finds the request
            // in requests(). The lock ends with this block because a handler that calls requests()
            // or count() would otherwise deadlock.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        const StubReply reply = handler_(request);
        if (reply.endless) {
            send_endless(connection);
            return;
        }
        std::string out = reply_head(reply);
        if (reply.head_cut_at) {
            // The min matters: resize would pad a head shorter than the cut with zero bytes.
            out.resize(std::min(out.size(), *reply.head_cut_at));
        } else {
            out += reply.cut_short ? reply.body.substr(0, reply.body.size() / 2) : reply.body;
        }
        send_all(connection, out);
    }

    // Chunk after chunk until the peer goes or the server stops.
    void send_endless(int connection) {
        if (!send_all(connection, "HTTP/1.1 200 Stub\r\nTransfer-Encoding: chunked\r\n"
                                  "Connection: close\r\n\r\n")) {
            return;
        }
        // Chunk sizes are written in hexadecimal, so "4000" announces the 0x4000 = 16384 spaces
        // that follow. The zero-size chunk that would end the body is never sent.
        const std::string chunk = "4000\r\n" + std::string(0x4000, ' ') + "\r\n";
        while (send_all(connection, chunk)) {
        }
    }

    // False once the peer is gone or the server stops; a peer that stops reading holds it only
    // until then.
    bool send_all(int connection, std::string_view out) {
        // A send may take only part of the data, so `sent` carries the position over to the next
        // round.
        for (std::size_t sent = 0; sent < out.size();) {
            pollfd writable{connection, POLLOUT, 0};
            if (::poll(&writable, 1, 20) <= 0) {
                if (!running_) return false;
                continue;
            }
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; the SIGPIPE
            // it would raise otherwise ends the whole test process by default.
            const ssize_t n =
                ::send(connection, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        // Not simply true: a peer that keeps reading never lets the poll time out, and this result
        // is then what ends send_endless when the server stops.
        return running_;
    }

    Handler handler_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because the destroying thread clears it while the worker reads it.
    std::atomic<bool> running_{true};
    mutable std::mutex mutex_;
    std::vector<StubRequest> requests_;
    std::thread worker_;
};

}  // namespace trelvik::client::testing
