// The budgets for client traffic follow the memory the process may use where that is short.
#include <cstdint>

#include <gtest/gtest.h>

#include "http/limits.hpp"
#include "platform/memory_limit.hpp"

namespace {

TEST(MemoryBudgets, ScaleDownWhereMemoryIsShort) {
    constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
    const struct {
        const char* what;
        std::uint64_t usable;
        std::uint64_t replies;
        std::uint64_t uploads;
    } cases[] = {
        {"unknown", 0, 512 * MiB, 128 * MiB},
        {"plenty", 64 * 1024 * MiB, 512 * MiB, 128 * MiB},
        {"an address-space limit of 1,000 MB", 1000 * 1000 * 1000, 250 * 1000 * 1000,
         125 * 1000 * 1000},
        {"less than one reply of each kind needs", 8 * MiB, 32 * MiB, 2 * MiB},
    };
    for (const auto& c : cases) {
        const auto limits = trelvik::http::limits_for(trelvik::http::Machine{c.usable, 0, 1});
        EXPECT_EQ(limits.reply_bytes, c.replies) << c.what;
        EXPECT_EQ(limits.upload_bytes, c.uploads) << c.what;
    }
}

// Where the system states both, the smaller one is what the process may use.
TEST(MemoryBudgets, UsableMemoryIsBoundByTheAddressSpaceLimit) {
    const std::uint64_t limit = trelvik::platform::address_space_limit_bytes();
    const std::uint64_t usable = trelvik::platform::usable_memory_bytes();
    EXPECT_GT(usable, 0u);
    if (limit != 0) {
        EXPECT_LE(usable, limit);
    }
}

}  // namespace
