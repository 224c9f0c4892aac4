// One world fetch against the world server running in this process on a loopback port: the
// whole fetch_world from request to `changed`, and the same cycle split into its transfer, its
// decoding (reply reader and column map) and the visible block rebuild.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "app_state.hpp"
#include "http/server.hpp"
#include "program.hpp"
#include "routes.hpp"
#include "terrain/http_client.hpp"
#include "terrain/network.hpp"
#include "terrain/visible_blocks.hpp"
#include "wire/replies.hpp"
#include "wire/requests.hpp"

namespace {

using namespace trelvik;
using namespace trelvik::client;

// The start area behind the server's routes; no tick task, so every fetch sees the same world.
class LocalServer {
  public:
    LocalServer() {
        // The program's limits, on two workers.
        ServerParts parts = create_server_parts();
        state_ = parts.state;
        parts.options.limits.workers = 2;
        parts.options.stop_on_signals = false;
        server_ = std::make_unique<http::Server>(io_, app_factory(state_), parts.options);
        if (server_->bind({boost::asio::ip::make_address("127.0.0.1"), 0})) {
            throw std::runtime_error("cannot bind a loopback port");
        }
        boost::asio::co_spawn(io_, server_->run(), [this](std::exception_ptr) { io_.stop(); });
        thread_ = std::thread([this] { io_.run(); });
    }
    ~LocalServer() {
        server_->stop();
        thread_.join();
    }

    std::string base_address() const {
        return "http://127.0.0.1:" + std::to_string(server_->local_endpoint().port());
    }

  private:
    boost::asio::io_context io_{1};
    std::shared_ptr<AppState> state_;
    std::unique_ptr<http::Server> server_;
    std::thread thread_;
};

LocalServer& local_server() {
    static LocalServer server;
    return server;
}

void BM_FetchWorld(benchmark::State& bench) {
    const ServerLink link{local_server().base_address(), {}};
    SharedTerrainState state = TerrainState::create();
    for (auto _ : bench) {
        state->lock()->lines.clear();  // nothing held: the fetch always asks
        fetch_world(state, link);
    }
    bench.counters["columns"] = static_cast<double>(state->lock()->lines.size());
}
BENCHMARK(BM_FetchWorld)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same steps as fetch_world, each timed on its own.
void BM_FetchWorldPhases(benchmark::State& bench) {
    const std::string url = local_server().base_address() + "/world";
    const std::string body = to_json(GetWorld{Position{0, 0, 0}});
    using Clock = std::chrono::steady_clock;
    double transfer = 0, decoding = 0, rebuild = 0, bytes = 0;
    TerrainState state;
    for (auto _ : bench) {
        const auto t0 = Clock::now();
        HttpClient client;
        HttpOutcome reply = client.send(HttpMethod::Get, url, body);
        const auto t1 = Clock::now();
        auto entries = read_world_reply(reply.body);
        if (!entries) throw std::runtime_error(entries.error().text());
        client::ColumnMap lines;
        lines.reserve(entries->size());
        for (ColumnEntry& entry : *entries) {
            lines.insert_or_assign(client::ColumnKey{entry.x, entry.y}, std::move(entry.column));
        }
        const auto t2 = Clock::now();
        std::swap(state.lines, lines);
        rebuild_visible_blocks(state);
        const auto t3 = Clock::now();
        transfer += std::chrono::duration<double, std::milli>(t1 - t0).count();
        decoding += std::chrono::duration<double, std::milli>(t2 - t1).count();
        rebuild += std::chrono::duration<double, std::milli>(t3 - t2).count();
        bytes = static_cast<double>(reply.body.size());
    }
    const double n = static_cast<double>(bench.iterations());
    bench.counters["transfer_ms"] = transfer / n;
    bench.counters["decode_ms"] = decoding / n;
    bench.counters["rebuild_ms"] = rebuild / n;
    bench.counters["reply_bytes"] = bytes;
}
BENCHMARK(BM_FetchWorldPhases)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
