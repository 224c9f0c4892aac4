#include <algorithm>
#include <limits>

#include <absl/random/distributions.h>

#include "block/behaviours.hpp"
#include "block/cell_reads.hpp"

namespace trelvik {

namespace {

// One leaf window, computed in 64 bits and cut to the cells that exist. It is empty when the
// configuration inverts it (a negative leaf range, a Z window below its own start) or when it
// lies wholly outside the signed 32-bit range; an empty window makes no attempts at all.
struct LeafWindow {
    std::int64_t low;
    std::int64_t high;

    static LeafWindow cut(std::int64_t low, std::int64_t high) {
        return {std::max<std::int64_t>(low, std::numeric_limits<std::int32_t>::min()),
                std::min<std::int64_t>(high, std::numeric_limits<std::int32_t>::max())};
    }
    bool empty() const { return low > high; }
    std::int32_t draw(absl::BitGenRef random) const {
        return absl::Uniform<std::int32_t>(absl::IntervalClosed, random,
                                           static_cast<std::int32_t>(low),
                                           static_cast<std::int32_t>(high));
    }
};

}  // namespace

std::vector<BlockUpdate> growing_updates(const World& world, std::int32_t x, std::int32_t y,
                                         const BlockRun& run, std::int32_t max_height,
                                         std::int32_t leaf_range, std::uint32_t leaf_block,
                                         absl::BitGenRef random) {
    std::vector<BlockUpdate> proposals;

    // The extent of a run that starts low and ends high overflows 32 bits; such a run is taller
    // than any limit. A run that ends at the top of the column has no cell to grow into.
    const std::int64_t extent = std::int64_t{run.end} - run.start;
    if (extent < max_height && run.end != range_partition::kMaxZ) {
        const std::uint32_t above = block_id_at(world, x, y, run.end + 1);
        if (above == 0 || above == leaf_block) {
            const auto delay = absl::Uniform<std::uint32_t>(absl::IntervalClosed, random, 30u, 60u);
            proposals.push_back(
                BlockUpdate::cell(x, y, run.end + 1, delay, Block{run.block.id, {}}));
        }
    }

    // Z counts from the run's lowest cell so that leaves appear in one band while the trunk grows.
    const LeafWindow wx =
        LeafWindow::cut(std::int64_t{x} - leaf_range, std::int64_t{x} + leaf_range);
    const LeafWindow wy =
        LeafWindow::cut(std::int64_t{y} - leaf_range, std::int64_t{y} + leaf_range);
    const LeafWindow wz = LeafWindow::cut(std::int64_t{run.start} + max_height / 2,
                                          std::int64_t{run.start} + max_height + leaf_range);
    if (wx.empty() || wy.empty() || wz.empty()) return proposals;

    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::int32_t lx = wx.draw(random);
        const std::int32_t ly = wy.draw(random);
        const std::int32_t lz = wz.draw(random);
        if (block_id_at(world, lx, ly, lz) != 0) continue;
        const auto delay = absl::Uniform<std::uint32_t>(absl::IntervalClosed, random, 10u, 60u);
        proposals.push_back(BlockUpdate::cell(lx, ly, lz, delay, Block{leaf_block, {}}));
    }
    return proposals;
}

}  // namespace trelvik
