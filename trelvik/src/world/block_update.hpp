// A pending change of one cell or one z-range of a column, and its history entry once applied.
#pragma once

#include <cstdint>
#include <utility>

#include "wire/values.hpp"

namespace trelvik {

struct BlockUpdate {
    enum class Kind : std::uint8_t { Cell, Span };

    Kind kind = Kind::Cell;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;     // the cell, or the lowest cell of a span
    std::int32_t to_z = 0;  // the highest cell of a span (inclusive); equals z for a cell
    std::uint32_t delay = 0;
    Block block;

    static BlockUpdate cell(std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t delay,
                            Block block) {
        return BlockUpdate{Kind::Cell, x, y, z, z, delay, std::move(block)};
    }
    static BlockUpdate span(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t to_z,
                            std::uint32_t delay, Block block) {
        return BlockUpdate{Kind::Span, x, y, z, to_z, delay, std::move(block)};
    }

    friend bool operator==(const BlockUpdate&, const BlockUpdate&) = default;
};

struct AppliedUpdate {
    std::uint64_t tick = 0;
    BlockUpdate update;

    friend bool operator==(const AppliedUpdate&, const AppliedUpdate&) = default;
};

}  // namespace trelvik
