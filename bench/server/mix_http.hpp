// Plain-socket HTTP/1.1 for the numbered hostile mixes: connections to 127.0.0.1 only, requests
// written whole, replies read with a deadline and, for the slow readers, at a set pace. One
// thread per connection waiting in poll, so that a reader can stall on purpose without a loop of
// its own.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace mix {

using Clock = std::chrono::steady_clock;

inline unsigned short port = 0;

// A non-blocking socket whose connect the kernel completes, or -1; the first wait for room to
// send is the wait for the connect, so a full accept queue costs a newcomer no more than its
// deadline.
inline int open_connection() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline int ms_left(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

// Whether all of the data went before the deadline.
inline bool send_all(int fd, std::string_view data, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        pollfd waiter{fd, POLLOUT, 0};
        if (::poll(&waiter, 1, ms_left(deadline)) <= 0) return false;
        const ssize_t n =
            ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

inline void close_with_reset(int fd) {
    linger option{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    ::close(fd);
}

inline std::string request(std::string_view method, std::string_view target, std::string_view body,
                           std::string_view encoding = {}) {
    std::string text =
        std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!body.empty() || !encoding.empty()) {
        text += "Content-Type: application/json\r\n";
        if (!encoding.empty()) text += "Content-Encoding: " + std::string(encoding) + "\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    text += "\r\n";
    text += body;
    return text;
}

struct Reply {
    int status = 0;              // 0: no status line came
    bool complete = false;       // the whole body came
    std::size_t body_bytes = 0;  // body bytes received, kept or not
    std::string body;            // kept only when asked for
};

// Reads one reply. Bytes go at most `pace` per second when pace > 0 (in 10-ms steps, through a
// small receive buffer set by the caller); the body is kept when `keep` is set.
inline Reply read_reply(int fd, Clock::time_point deadline, bool keep, std::size_t pace = 0) {
    Reply reply;
    std::string head;
    std::size_t length = std::string::npos;
    std::string buffer(pace > 0 ? std::max<std::size_t>(pace / 100, 1) : 1 << 16, '\0');
    const auto start = Clock::now();
    std::size_t taken = 0;
    for (;;) {
        if (pace > 0) {
            // Never ahead of the pace: the next read waits until the bytes so far are due.
            const auto due = start + std::chrono::microseconds(taken * 1'000'000 / pace);
            if (due > deadline) return reply;
            std::this_thread::sleep_until(due);
        }
        pollfd waiter{fd, POLLIN, 0};
        if (::poll(&waiter, 1, ms_left(deadline)) <= 0) return reply;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            reply.complete = length == std::string::npos && reply.status != 0;
            return reply;
        }
        taken += static_cast<std::size_t>(n);
        std::string_view got(buffer.data(), static_cast<std::size_t>(n));
        if (reply.status == 0) {
            head.append(got);
            const std::size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            reply.status = head.size() > 12 ? std::atoi(head.c_str() + 9) : -1;
            std::string lower = head.substr(0, end);
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
                length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
            }
            got = std::string_view(head).substr(end + 4);
            if (keep && length != std::string::npos) reply.body.reserve(length);
        }
        reply.body_bytes += got.size();
        if (keep) reply.body.append(got);
        if (length != std::string::npos && reply.body_bytes >= length) {
            reply.complete = true;
            return reply;
        }
    }
}

// One exchange on a new connection; the reply as far as it came before the deadline.
inline Reply exchange(std::string_view request_text, Clock::time_point deadline, bool keep) {
    const int fd = open_connection();
    if (fd < 0) return {};
    Reply reply;
    if (send_all(fd, request_text, deadline)) reply = read_reply(fd, deadline, keep);
    ::close(fd);
    return reply;
}

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace mix
