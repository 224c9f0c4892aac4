// The block types of conf/block_information.json and the tables built from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <wire/json_reader.hpp>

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

// The record readers; expected texts "struct BlockInformation", "struct BlockType" and their
// array forms.
BlockType read_block_type(JsonReader& in);
BlockInformation read_block_information(JsonReader& in);
// The whole text of block_information.json, with only blanks after the record.
ReadResult<BlockInformation> parse_block_information(std::string_view text);

BlockInformation load_block_information();
ComponentTable build_block_components_by_id();
BlockIdsBySymbol build_block_symbol_to_id();

extern const OnceValue<BlockInformation> BLOCK_INFORMATION;
extern const OnceValue<ComponentTable> BLOCK_COMPONENTS;
extern const OnceValue<BlockIdsBySymbol> BLOCK_IDS_BY_SYMBOL;

}  // namespace trelvik
