// Reading behaviour components, and the id-symbol-components shape that block types and effect
// types share, from the configuration files' JSON.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <wire/json_reader.hpp>

#include "conf/component.hpp"

namespace trelvik {

// Object or array form; expected texts "struct Growing" and "struct Growing with 3 elements".
Growing read_growing(JsonReader& in);
// Object or array form; expected texts "struct Spreading" and "struct Spreading with 3 elements".
Spreading read_spreading(JsonReader& in);
// The name of a unit variant as a string, or an object whose one key names the variant: null for
// a unit variant, the record for Growing and Spreading.
Component read_component(JsonReader& in);
// A list of components ("a sequence").
std::vector<Component> read_components(JsonReader& in);

// Field names of BlockType and EffectType, in declaration order; components may be left out.
inline constexpr std::string_view kTypeFields[] = {"id", "symbol", "components"};
inline constexpr std::uint64_t kTypeDefaulted = std::uint64_t{1} << 2;

// Reads a BlockType or an EffectType: id, symbol and components (empty when absent).
template <class Type>
Type read_configured_type(JsonReader& in, std::string_view type_text, std::string_view array_text) {
    const RecordShape shape{type_text, array_text, kTypeFields, kTypeDefaulted};
    Type type;
    read_record(in, shape, [&type](JsonReader& in, std::size_t field) {
        switch (field) {
            case 0:
                type.id = in.read_u32();
                break;
            case 1:
                type.symbol = in.read_string();
                break;
            default:
                type.components = read_components(in);
                break;
        }
    });
    return type;
}

}  // namespace trelvik
