#include "tick_task.hpp"

#include <boost/asio/steady_timer.hpp>

namespace trelvik {

boost::asio::awaitable<void> world_tick_task(std::shared_ptr<AppState> state) {
    co_await run_tick_cycles<boost::asio::steady_timer>(std::move(state));
}

void start_world_tick_task(const boost::asio::any_io_executor& executor,
                           std::shared_ptr<AppState> state) {
    start_tick_cycles<boost::asio::steady_timer>(executor, std::move(state));
}

}  // namespace trelvik
