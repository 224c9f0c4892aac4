#include "platform/process_setup.hpp"

#include <csignal>
#include <cstdlib>

#ifndef _WIN32
#include <malloc.h>
#endif

namespace trelvik::platform {

#ifdef _WIN32

void set_environment_variable(const char* name, const char* value) {
    ::_putenv_s(name, value);
}

void return_large_blocks_to_system() {}

void ignore_broken_pipe() {}

#else

void set_environment_variable(const char* name, const char* value) {
    ::setenv(name, value, 1);
}

void return_large_blocks_to_system() {
    // A fixed threshold also turns off glibc's raising of it.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void ignore_broken_pipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

#endif

}  // namespace trelvik::platform
