// The world server as the program runs it (world from a random seed, tick task, all routes), on
// a loopback port of the caller's choice, with one addition for load tests: the tick task's timer
// notes how late each cycle starts against its deadline. SIGUSR1 prints the cadence figures since
// the last report on standard output and starts a new count; SIGINT or SIGTERM stops the server.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/process_setup.hpp"
#include "app_state.hpp"
#include "platform/memory_limit.hpp"
#include "platform/out_of_memory.hpp"
#include "program.hpp"
#include "http/server.hpp"
#include "routes.hpp"
#include "tick_task.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// When each cycle started and how late against its deadline; touched by the main loop's thread
// only.
struct CycleStart {
    Clock::time_point at;
    Clock::duration late;
};

std::vector<CycleStart>& lateness() {
    static std::vector<CycleStart> values;
    return values;
}

Clock::time_point& report_start() {
    static Clock::time_point start = Clock::now();
    return start;
}

// A steady timer that records, for every wait, how long after its expiry the waiter resumed.
class CadenceTimer {
  public:
    using clock_type = Clock;
    using duration = Clock::duration;
    using time_point = Clock::time_point;

    explicit CadenceTimer(const asio::any_io_executor& executor) : timer_(executor) {}

    void expires_at(time_point expiry) {
        expiry_ = expiry;
        timer_.expires_at(expiry);
    }

    asio::awaitable<void> async_wait(const asio::use_awaitable_t<>&) {
        co_await timer_.async_wait(asio::use_awaitable);
        const auto now = Clock::now();
        lateness().push_back({now, now - expiry_});
    }

  private:
    asio::steady_timer timer_;
    time_point expiry_{};
};

// Cadence since the previous report. The counter lags wall-clock time by a cycle for every
// period a cycle starts late; the rate is counted over whole 5-second windows from the report's
// start (none when the stretch was shorter).
void report() {
    std::vector<CycleStart> cycles = std::move(lateness());
    lateness().clear();
    const Clock::time_point start = std::exchange(report_start(), Clock::now());
    const Clock::time_point end = report_start();
    if (cycles.empty()) {
        std::printf("CADENCE cycles=0\n");
        std::fflush(stdout);
        return;
    }
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    constexpr auto kWindow = std::chrono::seconds(5);
    const auto windows = static_cast<std::size_t>((end - start) / kWindow);
    std::vector<std::size_t> per_window(windows, 0);
    for (const CycleStart& cycle : cycles) {
        const auto k = static_cast<std::size_t>((cycle.at - start) / kWindow);
        if (k < windows) ++per_window[k];
    }
    double min_rate = -1, max_rate = -1;
    if (windows > 0) {
        const auto [low, high] = std::minmax_element(per_window.begin(), per_window.end());
        min_rate = static_cast<double>(*low) / 5.0;
        max_rate = static_cast<double>(*high) / 5.0;
    }
    std::vector<Clock::duration> values;
    for (const CycleStart& cycle : cycles)
        values.push_back(cycle.late);
    std::sort(values.begin(), values.end());
    const auto late_by = [&](std::chrono::milliseconds bound) {
        return std::count_if(values.begin(), values.end(), [&](auto v) { return v > bound; });
    };
    std::printf(
        "CADENCE cycles=%zu seconds=%.1f median_late_ms=%.2f p99_late_ms=%.2f max_late_ms=%.2f "
        "late_over_5ms=%zd late_over_20ms=%zd max_behind=%.1f min_5s_rate=%.1f "
        "max_5s_rate=%.1f\n",
        values.size(), std::chrono::duration<double>(end - start).count(),
        ms(values[values.size() / 2]), ms(values[values.size() * 99 / 100]), ms(values.back()),
        late_by(std::chrono::milliseconds(5)), late_by(std::chrono::milliseconds(20)),
        ms(values.back()) / 50.0, min_rate, max_rate);
    std::fflush(stdout);
}

asio::awaitable<void> report_on_request() {
    asio::signal_set requests(co_await asio::this_coro::executor, SIGUSR1);
    for (;;) {
        co_await requests.async_wait(asio::use_awaitable);
        report();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned short port = argc > 1 ? static_cast<unsigned short>(std::atoi(argv[1])) : 18080;
    trelvik::platform::end_process_on_out_of_memory();
    trelvik::platform::return_large_blocks_to_system();
    trelvik::platform::bound_allocator_reservations(trelvik::platform::address_space_limit_bytes());
    spdlog::set_default_logger(spdlog::stderr_color_mt("server"));
    spdlog::set_level(spdlog::level::info);
    lateness().reserve(1 << 16);

    asio::io_context io(1);
    // The program's own limits, so that the figures are those clients would meet.
    auto [state, options] = trelvik::create_server_parts();
    trelvik::TickWork tick_work;
    asio::co_spawn(io, trelvik::run_tick_cycles<CadenceTimer>(state, tick_work), asio::detached);
    asio::co_spawn(io, report_on_request(), asio::detached);
    trelvik::http::Server server(io, trelvik::app_factory(std::move(state)), options);
    if (const auto error = server.bind({asio::ip::make_address("127.0.0.1"), port})) {
        std::fprintf(stderr, "Error: %s\n", error.message().c_str());
        return 1;
    }
    asio::co_spawn(io, server.run(), [&](std::exception_ptr) { io.stop(); });
    io.run();
    return 0;
}
