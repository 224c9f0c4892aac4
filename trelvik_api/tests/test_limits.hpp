// The limits a test's server runs under: those of a machine whose memory is not known, with no
// connection cap and the given number of threads. A test changes the fields it is about.
#pragma once

#include <cstddef>

#include "http/limits.hpp"
#include "http/server.hpp"

namespace trelvik::test {

inline http::ServerLimits test_limits(std::size_t workers = 2) {
    return http::limits_for(http::Machine{0, 0, workers});
}

// Options for a server that ignores signals and counts no reply bytes unless a test gives it a
// budget.
inline http::ServerOptions test_options(std::size_t workers = 2) {
    return http::ServerOptions{test_limits(workers), false, nullptr};
}

}  // namespace trelvik::test
