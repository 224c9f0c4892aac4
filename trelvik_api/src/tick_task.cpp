#include "tick_task.hpp"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <oneapi/tbb/info.h>

namespace trelvik {

int tick_thread_share() {
    return std::max(1, tbb::info::default_concurrency() / 2);
}

// No slot is kept for a thread that joins from outside: steps are handed over, never run by the
// thread handing them over.
TickWork::TickWork() : arena_(tick_thread_share(), 0) {}

TickWork::~TickWork() noexcept {
    wait();
}

void TickWork::wait() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

boost::asio::awaitable<void> world_tick_task(std::shared_ptr<AppState> state, TickWork& work) {
    co_await run_tick_cycles<boost::asio::steady_timer>(std::move(state), work);
}

void start_world_tick_task(const boost::asio::any_io_executor& executor,
                           std::shared_ptr<AppState> state, TickWork& work) {
    start_tick_cycles<boost::asio::steady_timer>(executor, std::move(state), work);
}

}  // namespace trelvik
