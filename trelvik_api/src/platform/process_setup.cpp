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

void tune_allocator() {}

void ignore_broken_pipe() {}

#else

void set_environment_variable(const char* name, const char* value) {
    ::setenv(name, value, 1);
}

void tune_allocator() {
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc accepts
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

void ignore_broken_pipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

#endif

}  // namespace trelvik::platform
