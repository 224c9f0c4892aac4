#include "terrain/visible_blocks.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "wire/wrapping.hpp"

namespace trelvik::client {
namespace {

constexpr std::int32_t kTopZ = range_partition::kMaxZ;

// Inclusive coordinate range of the box on one axis; empty when a bound wraps around.
struct AxisRange {
    std::int32_t low;
    std::int32_t high;

    bool empty() const { return low > high; }
    std::size_t size() const {
        return empty() ? 0
                       : static_cast<std::size_t>(static_cast<std::uint32_t>(high) -
                                                  static_cast<std::uint32_t>(low)) +
                             1;
    }
};

AxisRange axis_range(std::int32_t centre, std::int32_t half) {
    return AxisRange{wrapping_sub(centre, half), wrapping_add(centre, half - 1)};
}

// Walks a column run by run from the bottom. Past the last run it stands on air reaching the top,
// so a column without partitions, or one that is not held, is air at every z.
class RunCursor {
  public:
    RunCursor() = default;
    explicit RunCursor(const Column& column)
        : line_(column.line.data()), count_(column.line.size()) {}

    bool air() const { return index_ >= count_ || line_[index_].item.id == 0; }
    std::uint32_t id() const { return index_ < count_ ? line_[index_].item.id : 0; }
    std::int32_t start() const { return index_ < count_ ? line_[index_].start : kTopZ; }
    std::int32_t end() const {
        return index_ + 1 < count_ ? wrapping_sub(line_[index_ + 1].start, 1) : kTopZ;
    }
    // The run directly above the current one.
    bool air_above() const { return index_ + 1 >= count_ || line_[index_ + 1].item.id == 0; }

    void reach(std::int32_t z) {
        while (end() < z)
            ++index_;
    }

  private:
    const range_partition::PartitionRange<Block>* line_ = nullptr;
    std::size_t count_ = 0;
    std::size_t index_ = 0;
};

// Selected cells in scan order. The squared distances are kept apart, in 16 bits, so that the
// blocks can live in the old list's storage.
struct Candidates {
    std::vector<VisibleBlock> blocks;
    std::vector<std::uint16_t> distances;
};

// Pointers to the held columns of the box and a one-column margin around it, so that every
// column the scan needs is looked up in the map once.
class ColumnGrid {
  public:
    ColumnGrid(const ColumnMap& lines, AxisRange xs, AxisRange ys)
        : x0_(wrapping_sub(xs.low, 1)),
          y0_(wrapping_sub(ys.low, 1)),
          width_(xs.size() + 2),
          height_(ys.size() + 2),
          cells_(width_ * height_, nullptr) {
        // Walking the map's nodes is a chain of dependent cache misses, while lookups can overlap
        // theirs: walk only a map much smaller than the grid.
        if (lines.size() * 4 < cells_.size()) {
            for (const auto& [key, column] : lines) {
                const std::size_t gx = offset(key.x, x0_);
                const std::size_t gy = offset(key.y, y0_);
                if (gx < width_ && gy < height_) cells_[gx * height_ + gy] = &column;
            }
        } else {
            for (std::size_t gx = 0; gx < width_; ++gx) {
                for (std::size_t gy = 0; gy < height_; ++gy) {
                    const ColumnKey key{wrapping_add(x0_, static_cast<std::int32_t>(gx)),
                                        wrapping_add(y0_, static_cast<std::int32_t>(gy))};
                    const auto found = lines.find(key);
                    if (found != lines.end()) cells_[gx * height_ + gy] = &found->second;
                }
            }
        }
    }

    // Box column (i, j), counted from the box's low corner; the margin is at -1 and size.
    const Column* at(std::ptrdiff_t i, std::ptrdiff_t j) const {
        return cells_[static_cast<std::size_t>(i + 1) * height_ + static_cast<std::size_t>(j + 1)];
    }

  private:
    static std::size_t offset(std::int32_t value, std::int32_t origin) {
        return static_cast<std::uint32_t>(value) - static_cast<std::uint32_t>(origin);
    }

    std::int32_t x0_;
    std::int32_t y0_;
    std::size_t width_;
    std::size_t height_;
    std::vector<const Column*> cells_;
};

RunCursor cursor_of(const Column* column) {
    return column ? RunCursor(*column) : RunCursor();
}

// Appends the selected cells of one held column. The z range is walked in stretches over which
// none of the five runs changes: within such a stretch the side test gives one answer for every
// cell, the top test can hold only at the stretch's last z (the run's end) and the bottom test
// only at its first, so the result equals a cell-by-cell walk.
void scan_column(const Column& centre, const std::array<const Column*, 4>& neighbours,
                 std::int32_t x, std::int32_t y, AxisRange zs, Position c, Candidates& out) {
    RunCursor run(centre);
    std::array<RunCursor, 4> sides{cursor_of(neighbours[0]), cursor_of(neighbours[1]),
                                   cursor_of(neighbours[2]), cursor_of(neighbours[3])};
    const std::int32_t dx = c.x - x;  // within 120 of each other: no overflow
    const std::int32_t dy = c.y - y;
    const std::int32_t flat = dx * dx + dy * dy;
    auto select = [&](std::int32_t z) {
        const std::int32_t dz = c.z - z;
        out.blocks.push_back(VisibleBlock{x, y, z, run.id()});
        out.distances.push_back(static_cast<std::uint16_t>(flat + dz * dz));
    };

    bool below_air = false;
    std::int32_t z = zs.low;
    while (true) {
        run.reach(z);
        std::int32_t stretch_end = std::min(run.end(), zs.high);
        bool side_open = false;
        for (RunCursor& side : sides) {
            side.reach(z);
            stretch_end = std::min(stretch_end, side.end());
            side_open = side_open || side.air();
        }

        if (run.air()) {
            below_air = true;
        } else {
            if (side_open) {
                for (std::int32_t cell = z;; ++cell) {
                    select(cell);
                    if (cell == stretch_end) break;
                }
            } else {
                const bool top_open = run.air_above();
                if ((z == run.end() && top_open) || (z == run.start() && below_air)) select(z);
                if (stretch_end != z && stretch_end == run.end() && top_open) select(stretch_end);
            }
            below_air = false;
        }
        if (stretch_end == zs.high) break;
        z = stretch_end + 1;
    }
}

// Stable ordering by distance. Inside a non-empty box every distance lies in
// 0 ..= 120² + 120² + 30², so counting beats a comparison sort by a wide margin.
constexpr std::int32_t kMaxDistance =
    kScanHalfWidth * kScanHalfWidth * 2 + kScanHalfHeight * kScanHalfHeight;
static_assert(kMaxDistance <= 0xFFFF);

std::vector<VisibleBlock> sorted_by_distance(const Candidates& candidates) {
    std::vector<std::uint32_t> first(static_cast<std::size_t>(kMaxDistance) + 2, 0);
    for (std::uint16_t d : candidates.distances)
        ++first[static_cast<std::size_t>(d) + 1];
    for (std::size_t d = 1; d < first.size(); ++d)
        first[d] += first[d - 1];
    std::vector<VisibleBlock> sorted(candidates.blocks.size());
    for (std::size_t i = 0; i < candidates.blocks.size(); ++i) {
        sorted[first[candidates.distances[i]]++] = candidates.blocks[i];
    }
    return sorted;
}

}  // namespace

void rebuild_visible_blocks(TerrainState& state) {
    const Position c = integer_position(state.player_pose);
    const AxisRange xs = axis_range(c.x, kScanHalfWidth);
    const AxisRange ys = axis_range(c.y, kScanHalfWidth);
    const AxisRange zs = axis_range(c.z, kScanHalfHeight);

    // The old list's storage is reused for the scan order: the redraw works from its own copy.
    Candidates candidates{std::move(state.visible_blocks), {}};
    candidates.blocks.clear();
    candidates.distances.reserve(candidates.blocks.capacity());
    if (!state.lines.empty() && !xs.empty() && !ys.empty() && !zs.empty()) {
        const ColumnGrid grid(state.lines, xs, ys);
        const auto width = static_cast<std::ptrdiff_t>(xs.size());
        const auto height = static_cast<std::ptrdiff_t>(ys.size());
        for (std::ptrdiff_t i = 0; i < width; ++i) {
            for (std::ptrdiff_t j = 0; j < height; ++j) {
                const Column* centre = grid.at(i, j);
                if (centre == nullptr) continue;
                const std::array<const Column*, 4> neighbours{grid.at(i + 1, j), grid.at(i, j + 1),
                                                              grid.at(i - 1, j), grid.at(i, j - 1)};
                scan_column(*centre, neighbours, xs.low + static_cast<std::int32_t>(i),
                            ys.low + static_cast<std::int32_t>(j), zs, c, candidates);
            }
        }
    }
    state.visible_blocks = sorted_by_distance(candidates);
}

}  // namespace trelvik::client
