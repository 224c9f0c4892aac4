#include "platform/process_setup.hpp"

#include <algorithm>
#include <csignal>
#include <cstdint>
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

void bound_allocator_reservations(std::uint64_t) {}

void ignore_broken_pipe() {}

#else

void set_environment_variable(const char* name, const char* value) {
    ::setenv(name, value, 1);
}

void return_large_blocks_to_system() {
    // A fixed threshold also turns off glibc's raising of it.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void bound_allocator_reservations(std::uint64_t address_space_limit) {
    if (address_space_limit == 0) return;
    constexpr std::uint64_t kHeapReservation = std::uint64_t{64} << 20;
    // An eighth of the limit, and never fewer than two heaps, so that the workers do not all
    // queue for one.
    const std::uint64_t heaps =
        std::max<std::uint64_t>(2, address_space_limit / 8 / kHeapReservation);
    ::mallopt(M_ARENA_MAX, static_cast<int>(std::min<std::uint64_t>(heaps, 1024)));
}

void ignore_broken_pipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

#endif

}  // namespace trelvik::platform
