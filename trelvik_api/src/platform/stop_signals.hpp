// The console signals that stop the server cleanly.
#pragma once

#include <boost/asio/signal_set.hpp>

namespace trelvik::platform {

// Adds to signals those that ask the server to stop: SIGINT and SIGTERM on POSIX systems; on
// Windows Ctrl-C (SIGINT), Ctrl-Break (SIGBREAK) and SIGTERM, which its C runtime delivers
// from the console's control events.
void add_stop_signals(boost::asio::signal_set& signals);

}  // namespace trelvik::platform
