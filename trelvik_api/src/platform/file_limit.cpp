/*
 * Yields the open-file limit in force after trying to raise it, or on Windows one worked out from
 * memory.
 */
#include "platform/file_limit.hpp"

#include "platform/memory_limit.hpp"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace trelvik::platform {

#ifdef _WIN32

std::size_t raise_file_limit() {
    return memory_file_limit(usable_memory_bytes());
}

#else

std::size_t raise_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // A refused raise leaves `limit` untouched, so the old soft limit is reported.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // Unlimited becomes 0, which connection_cap() turns into no cap.
    return limit.rlim_cur == RLIM_INFINITY ? 0 : static_cast<std::size_t>(limit.rlim_cur);
}

#endif

}  // namespace trelvik::platform
