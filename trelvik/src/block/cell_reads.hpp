// Reading one cell's block id the way get_block answers it, without copying the block.
#pragma once

#include <cstdint>

#include "world/world.hpp"

namespace trelvik {

inline std::uint32_t block_id_at(const World& world, std::int32_t x, std::int32_t y,
                                 std::int32_t z) {
    auto it = world.columns.find(ColumnKey{x, y});
    return it == world.columns.end() ? 0 : it->second.at(z).id;
}

}  // namespace trelvik
