#include "http/limits.hpp"

#include <algorithm>

namespace trelvik::http {

ServerLimits limits_for(const Machine& machine) {
    using namespace std::chrono_literals;
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    // Enough for any machine a server of this world is run on; 2 GiB and up keep them whole.
    constexpr std::uint64_t kReplies = 512 * kMiB;
    constexpr std::uint64_t kUploads = 128 * kMiB;
    // One "/world" reply is about 10 MB; one upload is set aside at the 2 MiB body limit.
    constexpr std::uint64_t kLeastReplies = 32 * kMiB;
    constexpr std::uint64_t kLeastUploads = 2 * kMiB;

    ServerLimits limits;
    const std::uint64_t usable = machine.usable_memory;
    limits.reply_bytes = static_cast<std::size_t>(
        usable == 0 ? kReplies : std::clamp(usable / 4, kLeastReplies, kReplies));
    limits.upload_bytes = static_cast<std::size_t>(
        usable == 0 ? kUploads : std::clamp(usable / 8, kLeastUploads, kUploads));
    limits.workers = std::max<std::size_t>(1, machine.hardware_threads);
    // A quarter of the workers, at least one, may parse or quote a large body at once, so the
    // rest of the server stays responsive while they do.
    limits.turns = (limits.workers + 3) / 4;
    limits.world_lanes = 4;
    limits.updates_lanes = 4;
    limits.max_connections = machine.connection_cap;
    limits.timeouts = ConnectionTimeouts{
        .idle = 60s, .body = 30s, .progress = 30s, .room = 30s, .linger = 2s};
    limits.slow_replies = SlowReplyRule{.window = 250ms, .floor = 64 * 1024, .buffered = 256 * 1024};
    return limits;
}

}  // namespace trelvik::http
