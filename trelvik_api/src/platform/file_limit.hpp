// The process's limit on open files, which bounds how many connections it can hold.
#pragma once

#include <cstddef>

namespace trelvik::platform {

// Raises the soft limit on open files to the hard limit and returns the limit now in force, or 0
// when the system does not say.
std::size_t raise_file_limit();

// The connections a server may hold under a file limit, the rest being kept for the process's own
// files (its event loops, the log, the configuration); 0, no cap, when the limit is unknown.
inline std::size_t connection_cap(std::size_t file_limit) {
    constexpr std::size_t kOwnFiles = 64;
    if (file_limit == 0) return 0;
    return file_limit > 2 * kOwnFiles ? file_limit - kOwnFiles : file_limit / 2;
}

}  // namespace trelvik::platform
