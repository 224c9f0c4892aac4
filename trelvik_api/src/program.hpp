// The server program: its start-up sequence and the process entry around it.
#pragma once

#include <exception>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include "http/server.hpp"

namespace trelvik {

struct AppState;

// The shared state and the HTTP server's options the program runs with, both under the one set
// of limits sized from the memory, open files and threads of this machine. Whatever runs the
// server (the program, a bench harness) starts from these, so it meets clients with the same
// limits.
struct ServerParts {
    std::shared_ptr<AppState> state;
    http::ServerOptions options;
};
ServerParts create_server_parts();

// The start-up sequence, on the main thread's loop `io`: logger, shared state, tick task, HTTP
// server bound to 0.0.0.0:8080. Ends with no error once the server has stopped (SIGINT or
// SIGTERM), or with the error of binding the address. A configuration error while building the
// world propagates as ConfigError before anything listens.
boost::asio::awaitable<boost::system::error_code> main(boost::asio::io_context& io);

// How a sequence run by run_sequence ended: its result, or the failure it stopped with.
struct SequenceEnd {
    boost::system::error_code result;
    std::exception_ptr failure;
    bool done = false;
};

// Runs `sequence` on the single-threaded loop `io` and stops the loop the moment it ends, so
// tasks it started and that have not yet run never run, and those that wait are abandoned. A
// failure of such a task that propagates out of the loop's run() propagates out of this call.
SequenceEnd run_sequence(boost::asio::io_context& io,
                         boost::asio::awaitable<boost::system::error_code> sequence);

// Runs `main` on a single-threaded loop and turns its result into the exit status: 0 after a
// stop; 1 after writing "Error: " and the description of a bind failure, or the message of any
// other failure of start-up, to standard error. Running out of memory anywhere, on this loop or
// on a worker, ends the process at once with status 1 and its own line (platform/out_of_memory).
int main_sync();

}  // namespace trelvik
