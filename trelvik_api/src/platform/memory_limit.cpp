/*
 * Reduces two figures, in which 0 means unknown or unlimited, to one bound on memory.
 */
#include "platform/memory_limit.hpp"

#include <algorithm>

#include "platform/physical_memory.hpp"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace trelvik::platform {

#ifdef _WIN32

std::uint64_t address_space_limit_bytes() {
    return 0;
}

#else

std::uint64_t address_space_limit_bytes() {
    rlimit limit{};
    // The soft limit is read, as that is the one enforced.
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return limit.rlim_cur;
}

#endif

std::uint64_t usable_memory_bytes() {
    const std::uint64_t physical = physical_memory_bytes();
    const std::uint64_t address_space = address_space_limit_bytes();
    // With a 0 present, min would pick it, so max takes the known figure: 16 GiB and 0 give 16
    // GiB, 0 and 0 give 0.
    if (physical == 0 || address_space == 0) return std::max(physical, address_space);
    return std::min(physical, address_space);
}

}  // namespace trelvik::platform
