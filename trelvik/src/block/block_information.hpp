// The block types of conf/block_information.json and the tables built from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "conf/component.hpp"
#include "conf/once_value.hpp"

namespace trelvik {

struct BlockType {
    std::uint32_t id = 0;
    std::string symbol;
    std::vector<Component> components;
    friend bool operator==(const BlockType&, const BlockType&) = default;
};

struct BlockInformation {
    std::vector<BlockType> blocks;
    friend bool operator==(const BlockInformation&, const BlockInformation&) = default;
};

using BlockIdsBySymbol = absl::flat_hash_map<std::string, std::uint32_t>;

BlockInformation load_block_information();
ComponentTable build_block_components_by_id();
BlockIdsBySymbol build_block_symbol_to_id();

extern const OnceValue<BlockInformation> BLOCK_INFORMATION;
extern const OnceValue<ComponentTable> BLOCK_COMPONENTS;
extern const OnceValue<BlockIdsBySymbol> BLOCK_IDS_BY_SYMBOL;

}  // namespace trelvik
