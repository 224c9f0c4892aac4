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
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return limit.rlim_cur;
}

#endif

std::uint64_t usable_memory_bytes() {
    const std::uint64_t physical = physical_memory_bytes();
    const std::uint64_t address_space = address_space_limit_bytes();
    if (physical == 0 || address_space == 0) return std::max(physical, address_space);
    return std::min(physical, address_space);
}

MemoryBudgets memory_budgets(std::uint64_t usable) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    // Enough for any machine a server of this world is run on; 2 GiB and up keep them whole.
    constexpr std::uint64_t kReplies = 512 * kMiB;
    constexpr std::uint64_t kUploads = 128 * kMiB;
    // One "/world" reply is about 10 MB; one upload is set aside at the 2 MiB body limit.
    constexpr std::uint64_t kLeastReplies = 32 * kMiB;
    constexpr std::uint64_t kLeastUploads = 2 * kMiB;
    if (usable == 0) return {kReplies, kUploads};
    return {static_cast<std::size_t>(std::clamp(usable / 4, kLeastReplies, kReplies)),
            static_cast<std::size_t>(std::clamp(usable / 8, kLeastUploads, kUploads))};
}

}  // namespace trelvik::platform
