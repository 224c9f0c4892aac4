// Clients that misbehave on purpose, for bench/server/hostile.sh. Each mode is bounded in count and
// time and talks to 127.0.0.1 only. Usage: hostile_clients <mode> <port> [arguments]
//
//   reset <count> <wave>          connections that each send GET "/world" and reset at once
//   pipeline <clients> <depth> <hold_s>
//                                 each client pipelines <depth> GET "/world" and never reads
//   uploads <count> <hold_s>      compressed uploads (gzip, br, zstd in turn) that decode to about
//                                 2 MiB, each missing its last byte
//   idle <count> <hold_s>         connections that send nothing
//   slowheader <count> <hold_s>   connections that send a request header one line per second
//   probe <count> <timeout_ms>    GET "/" on a fresh connection each, one after another
//
// The holding modes print READY once every connection is open, then hold it for <hold_s> seconds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "compress.hpp"

namespace {

using Clock = std::chrono::steady_clock;

unsigned short port = 0;

const std::string kWorldRequest =
    "GET /world HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
    "Content-Length: 32\r\n\r\n{\"position\":{\"x\":0,\"y\":0,\"z\":0}}";

sockaddr_in server_address() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A connected socket, or -1. Non-blocking connects return at once; the kernel completes them.
int open_connection(bool blocking) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return -1;
    const sockaddr_in address = server_address();
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EAGAIN) {
                pollfd waiter{fd, POLLOUT, 0};
                if (::poll(&waiter, 1, 1000) <= 0) return;
                continue;
            }
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

void close_with_reset(int fd) {
    linger option{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    ::close(fd);
}

void hold(std::vector<int>& fds, int seconds) {
    std::printf("READY %zu\n", fds.size());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (int fd : fds)
        close_with_reset(fd);
    fds.clear();
}

int reset(int count, int wave) {
    int failed = 0;
    for (int done = 0; done < count;) {
        std::vector<int> fds;
        for (int i = 0; i < wave && done < count; ++i, ++done) {
            const int fd = open_connection(true);
            if (fd < 0) {
                ++failed;
                continue;
            }
            send_all(fd, kWorldRequest);
            fds.push_back(fd);
        }
        for (int fd : fds)
            close_with_reset(fd);
    }
    std::printf("RESULT failed_connects=%d\n", failed);
    return 0;
}

int pipeline(int clients, int depth, int seconds) {
    std::string requests;
    for (int i = 0; i < depth; ++i)
        requests += kWorldRequest;
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        const int fd = open_connection(true);
        if (fd < 0) continue;
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        // Whatever the kernel takes; the rest stays unsent, since we never read.
        (void)::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL);
        fds.push_back(fd);
    }
    hold(fds, seconds);
    return 0;
}

int uploads(int count, int seconds) {
    using trelvik::http::ContentCoding;
    std::string json = R"({"tick":0})";
    json.resize(2'097'000, ' ');
    const struct {
        const char* name;
        ContentCoding coding;
    } codings[] = {{"gzip", ContentCoding::Gzip},
                   {"br", ContentCoding::Brotli},
                   {"zstd", ContentCoding::Zstd}};
    std::vector<std::string> heads;
    std::vector<std::string> bodies;
    for (const auto& c : codings) {
        std::string body = trelvik::test::compress(c.coding, json);
        // One byte is announced but never sent, so the server waits with what it has decoded.
        heads.push_back(
            "GET /updates HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Encoding: " +
            std::string(c.name) + "\r\nContent-Length: " + std::to_string(body.size() + 1) +
            "\r\n\r\n");
        std::fprintf(stderr, "%s body: %zu bytes\n", c.name, body.size());
        bodies.push_back(std::move(body));
    }
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = open_connection(true);
        if (fd < 0) continue;
        const std::size_t k = static_cast<std::size_t>(i) % bodies.size();
        send_all(fd, heads[k] + bodies[k]);
        fds.push_back(fd);
    }
    hold(fds, seconds);
    return 0;
}

int idle(int count, int seconds) {
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = open_connection(false);
        if (fd >= 0) fds.push_back(fd);
    }
    hold(fds, seconds);
    return 0;
}

int slow_header(int count, int seconds) {
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = open_connection(true);
        if (fd < 0) continue;
        send_all(fd, "GET / HTTP/1.1\r\n");
        fds.push_back(fd);
    }
    std::printf("READY %zu\n", fds.size());
    std::fflush(stdout);
    for (int s = 0; s < seconds; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (int fd : fds)
            (void)::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    for (int fd : fds)
        close_with_reset(fd);
    return 0;
}

// One GET "/" on a new connection: the time until the whole reply is in, or -1.
double probe_once(int timeout_ms) {
    const auto start = Clock::now();
    const auto left = [&] {
        return timeout_ms - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 Clock::now() - start)
                                                 .count());
    };
    const int fd = open_connection(false);
    if (fd < 0) return -1;
    pollfd waiter{fd, POLLOUT, 0};
    if (::poll(&waiter, 1, std::max(left(), 0)) <= 0) {
        ::close(fd);
        return -1;
    }
    send_all(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string reply;
    char buffer[4096];
    while (reply.find("Trelvik World API Server") == std::string::npos) {
        waiter = {fd, POLLIN, 0};
        if (left() <= 0 || ::poll(&waiter, 1, left()) <= 0) {
            ::close(fd);
            return -1;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int probe(int count, int timeout_ms) {
    std::vector<double> times;
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const double ms = probe_once(timeout_ms);
        if (ms < 0) {
            ++failed;
        } else {
            times.push_back(ms);
        }
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
        return times.empty()
                   ? -1.0
                   : times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))];
    };
    std::printf("RESULT probes=%d failed=%d p50_ms=%.2f p99_ms=%.2f max_ms=%.2f\n", count, failed,
                at(0.5), at(0.99), times.empty() ? -1.0 : times.back());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: hostile_clients <mode> <port> [arguments]\n");
        return 2;
    }
    const std::string mode = argv[1];
    port = static_cast<unsigned short>(std::atoi(argv[2]));
    const auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
    if (mode == "reset") return reset(arg(3, 4000), arg(4, 300));
    if (mode == "pipeline") return pipeline(arg(3, 100), arg(4, 20), arg(5, 10));
    if (mode == "uploads") return uploads(arg(3, 200), arg(4, 10));
    if (mode == "idle") return idle(arg(3, 10000), arg(4, 10));
    if (mode == "slowheader") return slow_header(arg(3, 1500), arg(4, 10));
    if (mode == "probe") return probe(arg(3, 100), arg(4, 5000));
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
