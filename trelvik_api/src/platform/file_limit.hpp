// The process's limit on open files, which bounds how many connections it can hold.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trelvik::platform {

// Raises the soft limit on open files to the hard limit and returns the limit now in force, or 0
// when the system does not say. Windows has no such limit and bounds a process's sockets by
// memory alone; there it is the limit that memory sets, memory_file_limit(usable memory), so that
// the connections are capped there too.
std::size_t raise_file_limit();

// The files a process may hold open where only memory bounds them: one for each MiB of `usable`
// memory (0: unknown, a fixed number), within bounds. A connection held costs its socket buffers,
// its read buffer and its task; a MiB each keeps a full cap within the memory there is.
inline std::size_t memory_file_limit(std::uint64_t usable) {
    constexpr std::uint64_t kPerFile = std::uint64_t{1} << 20;
    constexpr std::uint64_t kFewest = 1024;
    constexpr std::uint64_t kMost = 32768;
    constexpr std::size_t kUnknown = 4096;
    if (usable == 0) return kUnknown;
    const std::uint64_t files = usable / kPerFile;
    return static_cast<std::size_t>(files < kFewest ? kFewest : files > kMost ? kMost : files);
}

// The connections a server may hold under a file limit, the rest being kept for the process's own
// files (its event loops, the log, the configuration); 0, no cap, when the limit is unknown.
inline std::size_t connection_cap(std::size_t file_limit) {
    constexpr std::size_t kOwnFiles = 64;
    if (file_limit == 0) return 0;
    return file_limit > 2 * kOwnFiles ? file_limit - kOwnFiles : file_limit / 2;
}

}  // namespace trelvik::platform
