// The client's two state records: Game, which only the systems touch, and TerrainState, the copy
// of the world near the player that the network thread keeps current and the redraw reads.
// Axes: x and y horizontal, z up, one block per unit; heading (sin angle, cos angle).
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "range_partition.hpp"
#include "terrain/guarded.hpp"
#include "wire/values.hpp"

namespace trelvik::client {

// Float to signed 32-bit by truncation toward zero; out-of-range values give the nearest limit
// and NaN gives 0, so no pose, however wild, leads to undefined behaviour.
constexpr std::int32_t to_i32_saturating(float value) {
    if (value != value) return 0;
    // 2^31 is exactly representable as a float, so these bounds compare without rounding.
    if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (value < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

struct Pose {
    float x = 0;
    float y = 0;
    float z = 0;
    float angle = 0;  // radians; 0 faces +y, growing toward +x

    friend bool operator==(const Pose&, const Pose&) = default;
};

struct PlanePoint {
    float x = 0;
    float y = 0;

    friend bool operator==(const PlanePoint&, const PlanePoint&) = default;
};

// The pose's x, y, z as the requests and the scan use them; the angle plays no part.
constexpr Position integer_position(const Pose& pose) {
    return Position{to_i32_saturating(pose.x), to_i32_saturating(pose.y),
                    to_i32_saturating(pose.z)};
}

// One exposed block; a plain 16-byte value so that copying the list out of the lock is a memcpy.
struct VisibleBlock {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::uint32_t id = 0;

    friend bool operator==(const VisibleBlock&, const VisibleBlock&) = default;
};
static_assert(sizeof(VisibleBlock) == 16);
static_assert(std::is_trivially_copyable_v<VisibleBlock>);

using Column = range_partition::RangePartitionVec<Block>;

struct ColumnKey {
    std::int32_t x = 0;
    std::int32_t y = 0;

    friend bool operator==(const ColumnKey&, const ColumnKey&) = default;
};

struct ColumnKeyHash {
    std::size_t operator()(const ColumnKey& key) const noexcept {
        // Both halves pass through one multiply so that neighbouring keys spread across buckets.
        const std::uint64_t packed =
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(key.x)) << 32) |
            static_cast<std::uint32_t>(key.y);
        const std::uint64_t mixed = packed * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(mixed ^ (mixed >> 29));
    }
};

using ColumnMap = std::unordered_map<ColumnKey, Column, ColumnKeyHash>;

struct TerrainState;
using SharedTerrainState = std::shared_ptr<Guarded<TerrainState>>;

struct TerrainState {
    ColumnMap lines;
    std::vector<VisibleBlock> visible_blocks;  // nearest first
    std::uint64_t tick = 0;                    // the tick of the last "/updates" reply
    Pose player_pose;                          // published by the redraw
    PlanePoint last_fetch_centre;
    bool changed = false;

    // A new handle (one owner) around a new mutex around a default state.
    static SharedTerrainState create();
};

inline SharedTerrainState TerrainState::create() {
    return std::make_shared<Guarded<TerrainState>>();
}

// Defined by the engine layer; the client core only holds references to it.
struct Material;
using MaterialRef = std::shared_ptr<Material>;

struct Game {
    std::vector<MaterialRef> materials;  // indexed by block id
    std::vector<VisibleBlock> drawn_blocks;
    SharedTerrainState terrain_state = TerrainState::create();
    Pose player_pose;
    Pose last_drawn_pose;

    // A new reference to the material of a block id; empty for an id that has no material.
    MaterialRef material(std::uint32_t block_id) const {
        if (block_id >= materials.size()) return nullptr;
        return materials[block_id];
    }
};

// Paces the redraw: a repeating 0.1 s timer advanced by each frame's time step.
struct WorldDrawTimer {
    static constexpr std::chrono::nanoseconds kPeriod = std::chrono::milliseconds(100);

    std::chrono::nanoseconds elapsed{0};

    // True when this step completed at least one period; a step spanning several periods still
    // reports once, and the remainder carries over into the next period.
    bool advance(std::chrono::nanoseconds step) {
        if (step.count() < 0) return false;
        elapsed += step;
        if (elapsed < kPeriod) return false;
        elapsed %= kPeriod;
        return true;
    }
    bool advance_seconds(double step_seconds) {
        if (!(step_seconds > 0)) return false;
        const double capped = std::min(step_seconds, 1.0e9);
        return advance(std::chrono::nanoseconds(static_cast<std::int64_t>(capped * 1.0e9)));
    }
};

// Marker components of the scene.
struct DisplayBlock {};        // the 20000 entities of the first block pool
struct RecentDisplayBlock {};  // the 1000 entities of the second block pool
struct DisplayPlayer {};       // the player object

}  // namespace trelvik::client
