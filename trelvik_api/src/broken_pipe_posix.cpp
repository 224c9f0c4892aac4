/*
 * Ignores SIGPIPE process-wide, so a write without a reader returns EPIPE.
 */
#include "broken_pipe.hpp"

#include <csignal>

namespace trelvik {

void ignore_broken_pipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace trelvik
