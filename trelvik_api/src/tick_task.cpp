#include "tick_task.hpp"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <oneapi/tbb/info.h>

namespace trelvik {

int tick_thread_share() {
    return std::max(1, tbb::info::default_concurrency() / 2);
}

boost::asio::awaitable<void> world_tick_task(std::shared_ptr<AppState> state) {
    co_await run_tick_cycles<boost::asio::steady_timer>(std::move(state));
}

void start_world_tick_task(const boost::asio::any_io_executor& executor,
                           std::shared_ptr<AppState> state) {
    start_tick_cycles<boost::asio::steady_timer>(executor, std::move(state));
}

}  // namespace trelvik
