// Building the tables that map a block or effect id straight to its components.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "conf/component.hpp"

namespace trelvik {

// A table of `entries` empty component lists. The configuration decides the size, so a table
// that cannot fit in this machine's memory is refused with a ConfigError naming `kind`
// ("block" or "effect") rather than left to end the process.
ComponentTable make_component_table(std::uint64_t entries, std::string_view kind);

// Entry i holds the components of every type whose id is i, in the order of `types`; ids that no
// type has stay empty. One entry when there are no types at all. Types: BlockType, EffectType.
template <class Type>
ComponentTable components_by_id(const std::vector<Type>& types, std::string_view kind) {
    std::uint64_t entries = 1;
    for (const Type& type : types)
        entries = std::max<std::uint64_t>(entries, std::uint64_t{type.id} + 1);
    ComponentTable table = make_component_table(entries, kind);
    for (const Type& type : types) {
        auto& entry = table[type.id];
        entry.insert(entry.end(), type.components.begin(), type.components.end());
    }
    return table;
}

}  // namespace trelvik
