/*
 * Registers each stop signal in the caller's set, throwing if a registration fails.
 */
#include "platform/stop_signals.hpp"

#include <csignal>

namespace trelvik::platform {

void add_stop_signals(boost::asio::signal_set& signals) {
    signals.add(SIGINT);
    signals.add(SIGTERM);
#ifdef SIGBREAK
    signals.add(SIGBREAK);
#endif
}

}  // namespace trelvik::platform
