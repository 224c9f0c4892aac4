// The load sides of the numbered mixes of bench/server/hostile_numbered.sh; the posts and their
// checks are post_witness's. Every mode is bounded in count and time and talks to 127.0.0.1
// only. Usage: hostile_mixes <mode> <port> [arguments]
//
//   quoted <count> <hold_s>       GET "/updates" with a 2 KB gzip body that decodes to a tick of
//                                 a million U+0080, whose error reply quotes it; never read
//   updates_readers <count> <tick> <timeout_s> [bytes_per_s]
//                                 <count> clients ask "/updates" from <tick> at once, read all,
//                                 each at most <bytes_per_s> when given
//   updates_flood <conns> <seconds>
//                                 keep-alive connections asking "/updates" from tick 0 in a loop
//   slow_world <count> <bytes_per_s> <seconds> [origin]
//                                 readers of "/world", each its own window (or all the window at
//                                 the origin, one body shared by all), at a set pace
//   stalled_heads <count> <seconds>
//                                 POST "/block" heads announcing a zstd body that never comes
//   world_load <conns> <seconds>  keep-alive connections reading "/world" for spread windows
//   random_world <conns> <seconds>
//                                 keep-alive connections reading "/world", each request at a new
//                                 random centre whose window lies inside the start area
//   clock <seconds> <interval_ms> [stop_file]
//                                 the world's counter, read from "/updates" every <interval_ms>:
//                                 the slowest 5-s window, how far it fell behind the wall,
//                                 and the slowest read
//   probe <target> <interval_ms> <seconds> <timeout_ms> [stop_file]
//                                 newcomers' GET <target> ("/" or "/world"), one at a time,
//                                 until <seconds> pass or <stop_file> appears
//
// The holding modes print READY once their connections are open.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compress.hpp"
#include "mix_http.hpp"

namespace {

using mix::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

void ready(std::size_t count) {
    std::printf("READY %zu\n", count);
    std::fflush(stdout);
}

// A window centre of its own for each k below 400 (the probe takes 350), each window whole inside
// the start area (-128 ..= 255), so every body is of full size.
std::string world_body(int k) {
    const int x = -28 + (k % 20) * 9;
    const int y = -28 + (k / 20 % 20) * 9;
    return "{\"position\":{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
           ",\"z\":0}}";
}

int quoted(int count, int hold_s) {
    std::string json = "{\"tick\":\"";
    for (int i = 0; i < 1'000'000; ++i)
        json += "\xC2\x80";
    json += "\"}";
    const std::string body = trelvik::test::compress(trelvik::http::ContentCoding::Gzip, json);
    const std::string text = mix::request("GET", "/updates", body, "gzip");
    std::fprintf(stderr, "quoted body: %zu bytes gzip\n", body.size());
    std::vector<int> fds;
    const auto deadline = Clock::now() + seconds(hold_s + 30);
    for (int i = 0; i < count; ++i) {
        const int fd = mix::open_connection();
        if (fd < 0) continue;
        // A reader that never reads: the kernel takes little on its behalf.
        const int small = 16 << 10;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        if (mix::send_all(fd, text, deadline)) {
            fds.push_back(fd);
        } else {
            ::close(fd);
        }
    }
    ready(fds.size());
    std::this_thread::sleep_for(seconds(hold_s));
    for (int fd : fds)
        mix::close_with_reset(fd);
    std::printf("RESULT sent=%zu of=%d\n", fds.size(), count);
    return 0;
}

int updates_readers(int count, int tick, int timeout_s, int pace) {
    const std::string text =
        mix::request("GET", "/updates", "{\"tick\":" + std::to_string(tick) + "}");
    std::barrier together(count);
    std::vector<mix::Reply> replies(static_cast<std::size_t>(count));
    std::vector<double> took(static_cast<std::size_t>(count), -1);
    std::vector<std::thread> readers;
    for (int i = 0; i < count; ++i) {
        readers.emplace_back([&, i] {
            together.arrive_and_wait();
            const auto start = Clock::now();
            const auto deadline = start + seconds(timeout_s);
            const int fd = mix::open_connection();
            if (fd < 0) return;
            if (pace > 0) {
                // A small window, so the pace is the reader's and not the kernel's.
                const int small = std::max(8 << 10, pace / 5);
                ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            }
            if (mix::send_all(fd, text, deadline)) {
                replies[i] = mix::read_reply(fd, deadline, false, static_cast<std::size_t>(pace));
            }
            ::close(fd);
            took[i] = mix::seconds_since(start);
        });
    }
    for (auto& reader : readers)
        reader.join();
    int ok = 0, refused = 0, failed = 0;
    std::size_t biggest = 0;
    for (const mix::Reply& reply : replies) {
        if (reply.status == 200 && reply.complete) {
            ++ok;
        } else if (reply.status >= 400) {
            ++refused;
        } else {
            ++failed;
        }
        biggest = std::max(biggest, reply.body_bytes);
    }
    std::printf("RESULT readers=%d ok=%d refused=%d failed=%d max_body_mb=%.1f slowest_s=%.1f\n",
                count, ok, refused, failed, static_cast<double>(biggest) / 1e6,
                *std::max_element(took.begin(), took.end()));
    return 0;
}

// Keep-alive loops of one request until the end; a connection the server ends is opened anew.
template <class Tally>
void keep_asking(int conns, int seconds_total, const std::string& (*text)(int, int), Tally tally) {
    const auto end = Clock::now() + seconds(seconds_total);
    std::vector<std::thread> loops;
    for (int c = 0; c < conns; ++c) {
        loops.emplace_back([&, c] {
            int fd = -1;
            for (int n = 0; Clock::now() < end; ++n) {
                if (fd < 0) fd = mix::open_connection();
                if (fd < 0) {
                    tally(mix::Reply{});
                    std::this_thread::sleep_for(milliseconds(100));
                    continue;
                }
                mix::Reply reply;
                if (mix::send_all(fd, text(c, n), end)) reply = mix::read_reply(fd, end, false);
                if (!reply.complete) {
                    ::close(fd);
                    fd = -1;
                }
                // A reply the end of the mix cut short is not the server's doing.
                if (reply.complete || Clock::now() + milliseconds(50) < end) tally(reply);
            }
            if (fd >= 0) ::close(fd);
        });
    }
    for (auto& loop : loops)
        loop.join();
}

// Replies whole, refused (4xx, 5xx), cut off (a 200 whose body stopped short) and failed
// (nothing or no status line).
struct Counts {
    std::atomic<long> ok{0}, refused{0}, cut{0}, failed{0};
    void operator()(const mix::Reply& reply) {
        if (reply.status == 200 && reply.complete) {
            ++ok;
        } else if (reply.status >= 400) {
            ++refused;
        } else if (reply.status == 200) {
            ++cut;
        } else {
            ++failed;
        }
    }
    long all() const { return ok + refused + cut + failed; }
};

const std::string& updates_from_zero(int, int) {
    static const std::string text = mix::request("GET", "/updates", "{\"tick\":0}");
    return text;
}

int updates_flood(int conns, int seconds_total) {
    Counts counts;
    keep_asking(conns, seconds_total, &updates_from_zero, std::ref(counts));
    std::printf("RESULT requests=%ld ok=%ld refused=%ld cut=%ld failed=%ld\n", counts.all(),
                counts.ok.load(), counts.refused.load(), counts.cut.load(), counts.failed.load());
    return 0;
}

const std::string& spread_world(int c, int n) {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> all;
        for (int k = 0; k < 400; ++k)
            all.push_back(mix::request("GET", "/world", world_body(k)));
        return all;
    }();
    return texts[static_cast<std::size_t>(c * 37 + n * 101) % texts.size()];
}

const std::string& random_centre(int, int) {
    thread_local std::mt19937 draw{std::random_device{}()};
    thread_local std::string text;
    std::uniform_int_distribution<int> centre(-28, 155);
    const int x = centre(draw);
    const int y = centre(draw);
    text = mix::request("GET", "/world",
                        "{\"position\":{\"x\":" + std::to_string(x) + ",\"y\":" +
                            std::to_string(y) + ",\"z\":0}}");
    return text;
}

int world_load(int conns, int seconds_total) {
    Counts counts;
    std::atomic<long> status_5xx{0};
    keep_asking(conns, seconds_total, &spread_world, [&](const mix::Reply& reply) {
        counts(reply);
        if (reply.status >= 500) ++status_5xx;
    });
    std::printf("RESULT requests=%ld ok=%ld refused=%ld status_5xx=%ld cut=%ld failed=%ld\n",
                counts.all(), counts.ok.load(), counts.refused.load(), status_5xx.load(),
                counts.cut.load(), counts.failed.load());
    return 0;
}

// Nearly every request builds a body of its own: about 34,000 centres, full-size windows.
int random_world(int conns, int seconds_total) {
    Counts counts;
    keep_asking(conns, seconds_total, &random_centre, std::ref(counts));
    std::printf("RESULT requests=%ld ok=%ld refused=%ld cut=%ld failed=%ld\n", counts.all(),
                counts.ok.load(), counts.refused.load(), counts.cut.load(), counts.failed.load());
    return 0;
}

// The counter as a poll from past its end gives it, or nothing; `took` is how long it took.
std::optional<std::uint64_t> read_counter(double& took) {
    static const std::string text =
        mix::request("GET", "/updates", "{\"tick\":18446744073709551615}");
    const auto start = Clock::now();
    const mix::Reply reply = mix::exchange(text, start + seconds(30), true);
    took = mix::seconds_since(start);
    // The reply is [counter, [records]].
    if (reply.status != 200 || !reply.complete || reply.body.size() < 2 || reply.body[0] != '[')
        return std::nullopt;
    return std::strtoull(reply.body.c_str() + 1, nullptr, 10);
}

// For a server whose cadence cannot be asked: each read's counter is taken as of the moment its
// reply came. A 5-s window's rate is the counter's rise between the reads nearest its ends over
// the time between them; "behind" is the wall clock's cycles since the first read less the
// counter's. The server read its counter somewhere between the request and the reply, so a slow
// reply shows as lag: "behind_at_ask" takes each counter as of its request instead, which the
// clock's real lag is never under, and "slowest_read_ms" says how wide that gap grew. "lost" is
// what the whole stretch fell short of 20 a second.
int watch_clock(int seconds_total, int interval_ms, const char* stop_file) {
    struct Read {
        double asked;
        double at;
        std::uint64_t counter;
    };
    std::vector<Read> reads;
    const auto start = Clock::now();
    const auto end = start + seconds(seconds_total);
    int failed = 0;
    double worst = 0;
    while (Clock::now() < end && (stop_file == nullptr || ::access(stop_file, F_OK) != 0)) {
        const auto asked = Clock::now();
        double took = 0;
        const auto counter = read_counter(took);
        worst = std::max(worst, took);
        if (counter) {
            reads.push_back({std::chrono::duration<double>(asked - start).count(),
                             mix::seconds_since(start), *counter});
        } else {
            ++failed;
        }
        std::this_thread::sleep_until(asked + milliseconds(interval_ms));
    }
    if (reads.size() < 2) {
        std::printf("RESULT reads=%zu failed=%d worst_ms=%.0f\n", reads.size(), failed,
                    worst * 1000);
        return 0;
    }
    const auto nearest = [&](double t) {
        return *std::min_element(reads.begin(), reads.end(), [&](const Read& a, const Read& b) {
            return std::abs(a.at - t) < std::abs(b.at - t);
        });
    };
    double min_rate = -1;
    for (double from = reads.front().at; from + 5 <= reads.back().at; from += 5) {
        const Read a = nearest(from), b = nearest(from + 5);
        if (b.at <= a.at) continue;
        const double rate = static_cast<double>(b.counter - a.counter) / (b.at - a.at);
        if (min_rate < 0 || rate < min_rate) min_rate = rate;
    }
    double behind = 0, behind_at_ask = 0, slowest = 0;
    for (const Read& read : reads) {
        const auto risen = static_cast<double>(read.counter - reads.front().counter);
        behind = std::max(behind, (read.at - reads.front().at) * 20 - risen);
        behind_at_ask = std::max(behind_at_ask, (read.asked - reads.front().at) * 20 - risen);
        slowest = std::max(slowest, read.at - read.asked);
    }
    const double elapsed = reads.back().at - reads.front().at;
    const auto cycles = reads.back().counter - reads.front().counter;
    std::printf("RESULT reads=%zu failed=%d seconds=%.1f cycles=%llu lost=%.0f min_5s_rate=%.1f "
                "max_behind=%.1f behind_at_ask=%.1f slowest_read_ms=%.0f worst_ms=%.0f\n",
                reads.size(), failed, elapsed, static_cast<unsigned long long>(cycles),
                std::max(0.0, elapsed * 20 - static_cast<double>(cycles)), min_rate, behind,
                behind_at_ask, slowest * 1000, worst * 1000);
    return 0;
}

int slow_world(int count, int pace, int seconds_total, bool origin) {
    const std::string at_origin = R"({"position":{"x":0,"y":0,"z":0}})";
    const auto end = Clock::now() + seconds(seconds_total);
    std::vector<mix::Reply> replies(static_cast<std::size_t>(count));
    std::vector<double> took(static_cast<std::size_t>(count), 0);
    std::vector<std::thread> readers;
    std::atomic<int> open{0};
    for (int i = 0; i < count; ++i) {
        readers.emplace_back([&, i] {
            const int fd = mix::open_connection();
            if (fd < 0) return;
            // A small window, so the pace is the reader's and not the kernel's.
            const int small = std::max(8 << 10, pace / 5);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            const auto start = Clock::now();
            ++open;
            if (mix::send_all(fd, mix::request("GET", "/world", world_body(i)), end)) {
                replies[i] = mix::read_reply(fd, end, false, static_cast<std::size_t>(pace));
            }
            took[i] = mix::seconds_since(start);
            mix::close_with_reset(fd);
        });
    }
    while (open < count && Clock::now() < end)
        std::this_thread::sleep_for(milliseconds(10));
    ready(static_cast<std::size_t>(open.load()));
    for (auto& reader : readers)
        reader.join();
    int complete = 0, cut = 0;
    std::size_t least = SIZE_MAX, most = 0;
    double slowest = 0;
    for (int i = 0; i < count; ++i) {
        const mix::Reply& reply = replies[i];
        if (reply.complete) {
            ++complete;
            slowest = std::max(slowest, took[i]);
        }
        // Ended by the server before the deadline, with the body unfinished.
        if (!reply.complete && took[i] < seconds_total - 0.5) ++cut;
        least = std::min(least, reply.body_bytes);
        most = std::max(most, reply.body_bytes);
    }
    std::printf(
        "RESULT readers=%d complete=%d cut_off=%d least_mb=%.2f most_mb=%.2f "
        "slowest_complete_s=%.1f\n",
        count, complete, cut, static_cast<double>(least) / 1e6, static_cast<double>(most) / 1e6,
        slowest);
    return 0;
}

int stalled_heads(int count, int seconds_total) {
    const std::string head =
        "POST /block HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Encoding: zstd\r\nContent-Length: 1000\r\n\r\n";
    const auto start = Clock::now();
    std::vector<pollfd> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = mix::open_connection();
        if (fd < 0) continue;
        if (mix::send_all(fd, head, start + seconds(10)))
            fds.push_back({fd, POLLIN, 0});
        else
            ::close(fd);
    }
    ready(fds.size());
    int answered = 0, closed = 0;
    double last_settled = 0;
    const auto end = start + seconds(seconds_total);
    std::size_t settled = 0;
    while (settled < fds.size() && Clock::now() < end) {
        if (::poll(fds.data(), fds.size(), std::min(mix::ms_left(end), 500)) <= 0) continue;
        for (pollfd& waiter : fds) {
            if (waiter.fd < 0 || waiter.revents == 0) continue;
            char byte[512];
            const ssize_t n = ::recv(waiter.fd, byte, sizeof byte, MSG_DONTWAIT);
            if (n < 0 && errno == EAGAIN) continue;
            ++(n > 0 ? answered : closed);
            ::close(waiter.fd);
            waiter.fd = -1;
            ++settled;
            last_settled = mix::seconds_since(start);
        }
    }
    for (pollfd& waiter : fds)
        if (waiter.fd >= 0) mix::close_with_reset(waiter.fd);
    std::printf("RESULT opened=%zu answered=%d closed=%d still_open=%zu last_settled_s=%.1f\n",
                fds.size(), answered, closed, fds.size() - settled, last_settled);
    return 0;
}

int probe(const std::string& target, int interval_ms, int seconds_total, int timeout_ms,
          const char* stop_file) {
    const std::string text = target == "/world" ? mix::request("GET", "/world", world_body(350))
                                                : mix::request("GET", target, "");
    const auto end = Clock::now() + seconds(seconds_total);
    int probes = 0, failed = 0;
    double worst = 0;
    while (Clock::now() < end && (stop_file == nullptr || ::access(stop_file, F_OK) != 0)) {
        const auto start = Clock::now();
        const mix::Reply reply = mix::exchange(text, start + milliseconds(timeout_ms), false);
        const double ms = mix::seconds_since(start) * 1000;
        ++probes;
        if (reply.status != 200 || !reply.complete) ++failed;
        worst = std::max(worst, ms);
        std::this_thread::sleep_until(start + milliseconds(interval_ms));
    }
    std::printf("RESULT probes=%d failed=%d worst_ms=%.0f\n", probes, failed, worst);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: hostile_mixes <mode> <port> [arguments]\n");
        return 2;
    }
    const std::string mode = argv[1];
    mix::port = static_cast<unsigned short>(std::atoi(argv[2]));
    const auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
    if (mode == "quoted") return quoted(arg(3, 300), arg(4, 20));
    if (mode == "updates_readers")
        return updates_readers(arg(3, 10), arg(4, 0), arg(5, 60), arg(6, 0));
    if (mode == "updates_flood") return updates_flood(arg(3, 256), arg(4, 30));
    if (mode == "slow_world") {
        return slow_world(arg(3, 300), arg(4, 10'000), arg(5, 30),
                          argc > 6 && std::string(argv[6]) == "origin");
    }
    if (mode == "stalled_heads") return stalled_heads(arg(3, 3000), arg(4, 60));
    if (mode == "world_load") return world_load(arg(3, 64), arg(4, 30));
    if (mode == "random_world") return random_world(arg(3, 64), arg(4, 40));
    if (mode == "clock") return watch_clock(arg(3, 40), arg(4, 100), argc > 5 ? argv[5] : nullptr);
    if (mode == "probe") {
        return probe(argc > 3 ? argv[3] : "/", arg(4, 500), arg(5, 20), arg(6, 10'000),
                     argc > 7 ? argv[7] : nullptr);
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
