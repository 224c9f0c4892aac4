// The behaviours a block type or an effect type carries. The variant index is significant: it
// picks the period and the behaviour during the tick.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

namespace trelvik {

struct Flowing {
    friend bool operator==(const Flowing&, const Flowing&) = default;
};
struct Growing {
    std::int32_t max_height = 0;
    std::int32_t leaf_range = 0;
    std::uint32_t leaf_block = 0;
    friend bool operator==(const Growing&, const Growing&) = default;
};
struct Fire {
    friend bool operator==(const Fire&, const Fire&) = default;
};
struct Spreading {
    std::int32_t range = 0;
    std::uint32_t effect_id = 0;
    std::vector<std::uint32_t> block_ids;
    friend bool operator==(const Spreading&, const Spreading&) = default;
};
struct Burning {
    friend bool operator==(const Burning&, const Burning&) = default;
};
struct Grass {
    friend bool operator==(const Grass&, const Grass&) = default;
};

// Index order: Flowing 0, Growing 1, Fire 2, Spreading 3, Burning 4, Grass 5.
using Component = std::variant<Flowing, Growing, Fire, Spreading, Burning, Grass>;

// Components per id, indexed directly by block or effect id.
using ComponentTable = std::vector<std::vector<Component>>;

}  // namespace trelvik
