// What an "/updates" build takes from the world under the read lock. A tick waits for that lock,
// so the copy must cost the same however long the effect lists of the changes it reaches are.
// Its own executable, since it counts the bytes allocated through operator new.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "world/world.hpp"
#include "world/world_json.hpp"

namespace {
std::atomic<bool> counting = false;
std::atomic<std::size_t> counted_bytes = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (counting) counted_bytes += size;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace trelvik {
namespace {

// A history of `ticks` ticks, each applying one block of `effects` effects and two plain changes.
World world_with_history(std::uint32_t ticks, std::uint32_t effects) {
    World world = World::create(0);
    std::vector<Effect> list(effects);
    for (std::uint32_t k = 0; k < effects; ++k)
        list[k].id = 1000 + k;
    const Block posted{4000, EffectSet(list)};
    for (std::uint32_t t = 0; t < ticks; ++t) {
        const auto x = static_cast<std::int32_t>(t);
        tick(world,
             {BlockUpdate::cell(x, 0, 1000, 0, posted), BlockUpdate::cell(x, 0, 0, 0, Block{2, {}}),
              BlockUpdate::span(x, 0, 1, 5, 0, Block{3, {}})});
    }
    return world;
}

std::size_t bytes_allocated_by_copy(const World& world, std::uint64_t since) {
    counted_bytes = 0;
    counting = true;
    UpdatesSince found = updates_since(world, since);
    counting = false;
    return counted_bytes;
}

// The copy allocates what a few pointers per tick need, whether the blocks carry no effect or
// hundreds of thousands: the same bytes for both.
TEST(UpdatesCopy, CostsTheSameWhateverTheEffectListsHold) {
    const struct {
        std::uint32_t ticks;
        std::uint64_t since;
    } cases[] = {{1, 0}, {40, 0}, {101, 0}, {101, 60}};
    for (const auto& c : cases) {
        const World plain = world_with_history(c.ticks, 0);
        const World heavy = world_with_history(c.ticks, 100'000);
        const std::size_t plain_bytes = bytes_allocated_by_copy(plain, c.since);
        const std::size_t heavy_bytes = bytes_allocated_by_copy(heavy, c.since);
        EXPECT_EQ(heavy_bytes, plain_bytes) << c.ticks << " ticks from " << c.since;
        EXPECT_LE(heavy_bytes, std::size_t{64} * c.ticks + 1024)
            << c.ticks << " ticks from " << c.since;
    }
}

}  // namespace
}  // namespace trelvik
