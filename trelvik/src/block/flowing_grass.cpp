/*
 * Proposes how liquids move and where grass appears, reading neighbouring cells by id and
 * returning delayed updates. A liquid run is judged by the cell under its lowest one: it falls if
 * that cell has id 0, and spreads sideways only if another kind of block holds it up. Grass
 * depends on the cell above the run's top.
 */
#include <absl/random/distributions.h>

#include "block/behaviours.hpp"
#include "block/cell_reads.hpp"
#include "wire/wrapping.hpp"

namespace trelvik {

std::vector<BlockUpdate> flowing_updates(const World& world, std::int32_t x, std::int32_t y,
                                         const BlockRun& run, absl::BitGenRef random) {
    // The two lowest positions have no cell below them that a liquid could fall into and rest on.
    if (run.start <= range_partition::kMinZ + 1) return {};
    const std::uint32_t liquid = run.block.id;
    const std::int32_t below_z = run.start - 1;
    const std::uint32_t below = block_id_at(world, x, y, below_z);
    if (below == liquid) return {};

    std::vector<BlockUpdate> proposals;
    // Id 0 counts as free. Falling comes first: this branch returns before any sideways spread is
    // considered.
    if (below == 0) {
        const auto delay = absl::Uniform<std::uint32_t>(absl::IntervalClosed, random, 30u, 90u);
        proposals.push_back(BlockUpdate::cell(x, y, below_z, delay, Block{liquid, {}}));
        return proposals;
    }
    // The square includes the run's own column, but that cell holds the liquid, so the non-zero
    // test below skips it.
    for (std::int32_t dx = -1; dx <= 1; ++dx) {
        for (std::int32_t dy = -1; dy <= 1; ++dy) {
            const std::int32_t nx = wrapping_add(x, dx);
            const std::int32_t ny = wrapping_add(y, dy);
            if (block_id_at(world, nx, ny, run.start) != 0) continue;
            const auto delay = absl::Uniform<std::uint32_t>(absl::IntervalClosed, random, 0u, 10u);
            proposals.push_back(BlockUpdate::cell(nx, ny, run.start, delay, Block{liquid, {}}));
        }
    }
    return proposals;
}

std::vector<BlockUpdate> grass_updates(const World& world, std::int32_t x, std::int32_t y,
                                       const BlockRun& run) {
    // Saturating matters for a run ending at the largest 32-bit value: the sum stays at run.end,
    // so the test reads the run's own block instead of a wrapped position.
    if (block_id_at(world, x, y, saturating_add(run.end, 1)) != 0) return {};
    return {BlockUpdate::cell(x, y, run.end, 5, Block{kGrassBlock, {}})};
}

}  // namespace trelvik
