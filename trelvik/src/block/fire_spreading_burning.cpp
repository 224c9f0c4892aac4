/*
 * Proposes the changes by which blocks catch fire, burn away and pass an effect on to their
 * surroundings. Each function examines one run of a column and returns delayed updates; the world
 * itself is only read. fire_updates and burning_updates test the same effect in opposite ways, so
 * for a given run at most one of them proposes anything. spreading_updates instead searches the
 * columns around the run for listed blocks that lack the effect.
 */
#include <algorithm>

#include <absl/random/distributions.h>

#include "block/behaviours.hpp"
#include "wire/wrapping.hpp"

namespace trelvik {

namespace {

bool carries(const Block& block, std::uint32_t effect_id) {
    return block.effects.contains(Effect{effect_id});
}

}  // namespace

std::vector<BlockUpdate> fire_updates(const World& /*world*/, std::int32_t x, std::int32_t y,
                                      const BlockRun& run, absl::BitGenRef random) {
    // A run that already burns gets no further proposal; without this test each call would add the
    // same effect again under a new delay.
    if (carries(run.block, kBurningEffect)) return {};
    const auto delay = absl::Uniform<std::uint32_t>(absl::IntervalClosed, random, 30u, 100u);
    return {
        BlockUpdate::span(x, y, run.start, run.end, delay, run.block.with_effect(kBurningEffect))};
}

std::vector<BlockUpdate> burning_updates(const World& /*world*/, std::int32_t x, std::int32_t y,
                                         const BlockRun& run, absl::BitGenRef random) {
    if (!carries(run.block, kBurningEffect)) return {};
    const auto delay = absl::Uniform<std::uint32_t>(absl::IntervalClosed, random, 30u, 100u);
    // One span with one delay replaces the whole run by a default Block, so its cells change
    // together.
    return {BlockUpdate::span(x, y, run.start, run.end, delay, Block{})};
}

std::vector<BlockUpdate> spreading_updates(const World& world, std::int32_t x, std::int32_t y,
                                           const BlockRun& run, std::int32_t range,
                                           std::uint32_t effect_id,
                                           std::span<const std::uint32_t> block_ids,
                                           absl::BitGenRef random) {
    std::vector<BlockUpdate> proposals;
    // The search window in Z: a run from 10 to 12 with range 3 gives 7 to 15. Saturating keeps the
    // bounds in order near the ends of the 32-bit range, where a wrapped sum would turn the window
    // inside out.
    const std::int32_t low = saturating_sub(run.start, range);
    const std::int32_t high = saturating_add(run.end, range);

    // Columns side by side are mostly built alike, so each search starts where the last one
    // ended.
    std::size_t near = 0;
    // 64-bit counters: a range of 2147483647 must not overflow the loop.
    for (std::int64_t dx = -std::int64_t{range}; dx <= range; ++dx) {
        // The cast loses nothing, as dx lies between -range and range. A negative range never gets
        // here, because the loop then starts above its end; range 0 visits only the run's own
        // column.
        const std::int32_t cx = saturating_add(x, static_cast<std::int32_t>(dx));
        for (std::int64_t dy = -std::int64_t{range}; dy <= range; ++dy) {
            const std::int32_t cy = saturating_add(y, static_cast<std::int32_t>(dy));
            auto column = world.columns.find(ColumnKey{cx, cy});
            if (column == world.columns.end()) continue;
            // Only the runs in the window: a tall column must not cost every spreading run its
            // whole height.
            column->second.for_each_run_in(
                low, high, near, [&](const Block& block, std::int32_t start, std::int32_t end) {
                    // Only listed ids can receive the effect, so an empty list yields no
                    // proposals.
                    if (std::find(block_ids.begin(), block_ids.end(), block.id) == block_ids.end())
                        return;
                    if (carries(block, effect_id)) return;
                    const auto delay =
                        absl::Uniform<std::uint32_t>(absl::IntervalClosed, random, 30u, 300u);
                    // Clipped to the window: with a window of 7 to 15, a run from 0 to 100 is
                    // changed only from 7 to 15. The block keeps its id, and each run found draws
                    // its own delay.
                    proposals.push_back(BlockUpdate::span(cx, cy, std::max(start, low),
                                                          std::min(end, high), delay,
                                                          block.with_effect(effect_id)));
                });
        }
    }
    return proposals;
}

}  // namespace trelvik
