// The six block behaviours the tick hands the components of a run to. Each reads the world,
// returns its proposals in the order it makes them and changes nothing; `random` supplies every
// delay and leaf position, drawn in the order the behaviour makes its proposals.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <absl/random/bit_gen_ref.h>

#include "world/block_update.hpp"
#include "world/world.hpp"

namespace trelvik {

// Effect id that fire sets and burning tests.
inline constexpr std::uint32_t kBurningEffect = 1;
// Block id that grass lays.
inline constexpr std::uint32_t kGrassBlock = 7;

// The generator of the calling thread, seeded from the operating system on first use.
absl::BitGenRef thread_random();

// A liquid falls into air below it, or spreads sideways into air when it rests on another block.
std::vector<BlockUpdate> flowing_updates(const World& world, std::int32_t x, std::int32_t y,
                                         const BlockRun& run, absl::BitGenRef random);

// The top cell of the run becomes grass while air lies above it.
std::vector<BlockUpdate> grass_updates(const World& world, std::int32_t x, std::int32_t y,
                                       const BlockRun& run);

// A trunk grows one cell up until it spans max_height + 1 cells, and leaves are scattered into
// the air around and above it.
std::vector<BlockUpdate> growing_updates(const World& world, std::int32_t x, std::int32_t y,
                                         const BlockRun& run, std::int32_t max_height,
                                         std::int32_t leaf_range, std::uint32_t leaf_block,
                                         absl::BitGenRef random);

// The run catches fire: it gains the burning effect.
std::vector<BlockUpdate> fire_updates(const World& world, std::int32_t x, std::int32_t y,
                                      const BlockRun& run, absl::BitGenRef random);

// A burning run turns into air.
std::vector<BlockUpdate> burning_updates(const World& world, std::int32_t x, std::int32_t y,
                                         const BlockRun& run, absl::BitGenRef random);

// Runs of the listed block ids within `range` of the run gain the effect.
std::vector<BlockUpdate> spreading_updates(const World& world, std::int32_t x, std::int32_t y,
                                           const BlockRun& run, std::int32_t range,
                                           std::uint32_t effect_id,
                                           std::span<const std::uint32_t> block_ids,
                                           absl::BitGenRef random);

}  // namespace trelvik
