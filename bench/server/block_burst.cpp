// Posts a burst of distinct cells to a running server over several keep-alive connections, waits
// a few ticks, then reads the world back and counts the cells that hold the posted block.
// Usage: block_burst <port> [cells] [connections]. Exit status 0 when every cell is there.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "wire/replies.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

// No configuration names this id, so no behaviour ever touches the posted cells.
constexpr std::uint32_t kBlockId = 4000;
// High above the terrain, where nothing else happens.
constexpr std::int32_t kHeight = 1000;
constexpr int kSide = 100;  // cells lie on a kSide x kSide square around the origin

std::int32_t cell_x(int i) {
    return i % kSide - kSide / 2;
}
std::int32_t cell_y(int i) {
    return i / kSide - kSide / 2;
}

class Connection {
  public:
    explicit Connection(unsigned short port) : stream_(io_) {
        stream_.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }

    http::response<http::string_body> call(http::verb method, const char* target,
                                           std::string body) {
        http::request<http::string_body> request(method, target, 11);
        request.set(http::field::host, "127.0.0.1");
        request.set(http::field::content_type, "application/json");
        request.body() = std::move(body);
        request.prepare_payload();
        http::write(stream_, request);
        http::response_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        http::read(stream_, buffer_, parser);
        return parser.release();
    }

  private:
    asio::io_context io_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
};

}  // namespace

int main(int argc, char** argv) {
    const auto port = static_cast<unsigned short>(argc > 1 ? std::atoi(argv[1]) : 18080);
    const int cells = argc > 2 ? std::atoi(argv[2]) : 10'000;
    const int connections = argc > 3 ? std::atoi(argv[3]) : 16;
    if (cells > kSide * kSide) {
        std::fprintf(stderr, "at most %d cells\n", kSide * kSide);
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> posters;
    std::vector<int> refused(connections, 0);
    for (int c = 0; c < connections; ++c) {
        posters.emplace_back([&, c] {
            Connection connection(port);
            for (int i = c; i < cells; i += connections) {
                const std::string body =
                    "{\"block\":{\"id\":" + std::to_string(kBlockId) +
                    ",\"effects\":[]},\"position\":{\"x\":" + std::to_string(cell_x(i)) +
                    ",\"y\":" + std::to_string(cell_y(i)) + ",\"z\":" + std::to_string(kHeight) +
                    "}}";
                if (connection.call(http::verb::post, "/block", body).result_int() != 200) {
                    ++refused[c];
                }
            }
        });
    }
    for (auto& poster : posters)
        poster.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Every post lands in the slot of the next tick; a few periods leave room for a busy lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Connection reader(port);
    const auto reply =
        reader.call(http::verb::get, "/world", R"({"position":{"x":0,"y":0,"z":0}})");
    const auto columns = trelvik::read_world_reply(reply.body());
    if (!columns) {
        std::fprintf(stderr, "unreadable world: %s\n", columns.error().text().c_str());
        return 1;
    }
    std::vector<bool> seen(kSide * kSide, false);
    for (const trelvik::ColumnEntry& entry : *columns) {
        const int dx = entry.x + kSide / 2;
        const int dy = entry.y + kSide / 2;
        if (dx < 0 || dy < 0 || dx >= kSide || dy >= kSide) continue;
        if (entry.column.get(kHeight).id == kBlockId) seen[dy * kSide + dx] = true;
    }
    int present = 0;
    int refused_total = 0;
    for (int i = 0; i < cells; ++i)
        present += seen[i] ? 1 : 0;
    for (int r : refused)
        refused_total += r;
    std::printf("BURST cells=%d posted_in_s=%.3f posts_per_s=%.0f refused=%d present=%d\n", cells,
                seconds, cells / seconds, refused_total, present);
    return present == cells && refused_total == 0 ? 0 : 1;
}
