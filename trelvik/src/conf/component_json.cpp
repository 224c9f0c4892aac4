/*
 * Turns the JSON form of behaviours into Component values. read_components calls read_component
 * for each list element, which picks the variant by name and leaves the records with fields to
 * read_growing and read_spreading. Positions tie the tables to the code: a field's place in its
 * name list selects the switch case, and a name's place in kComponentCases is the index that
 * read_component acts on.
 */
#include "conf/component_json.hpp"

#include <cstddef>
#include <utility>

namespace trelvik {

namespace {

// read_growing's switch relies on this order: 0 is max_height, 1 is leaf_range, and the default
// case takes leaf_block. Reordering the names alone would store values in the wrong members.
constexpr std::string_view kGrowingFields[] = {"max_height", "leaf_range", "leaf_block"};
constexpr RecordShape kGrowingShape{"struct Growing", "struct Growing with 3 elements",
                                    kGrowingFields};

constexpr std::string_view kSpreadingFields[] = {"range", "effect_id", "block_ids"};
constexpr RecordShape kSpreadingShape{"struct Spreading", "struct Spreading with 3 elements",
                                      kSpreadingFields};

// In the variant index order of Component, which the tick relies on.
constexpr VariantCase kComponentCases[] = {
    {"Flowing", VariantKind::Unit}, {"Growing", VariantKind::Newtype},
    {"Fire", VariantKind::Unit},    {"Spreading", VariantKind::Newtype},
    {"Burning", VariantKind::Unit}, {"Grass", VariantKind::Unit},
};
// This compares the counts only; two swapped entries would still compile, so the order has to be
// kept by hand.
static_assert(std::size(kComponentCases) == std::variant_size_v<Component>);

}  // namespace

Growing read_growing(JsonReader& in) {
    Growing growing;
    read_record(in, kGrowingShape, [&growing](JsonReader& in, std::size_t field) {
        switch (field) {
            case 0:
                growing.max_height = in.read_i32();
                break;
            case 1:
                growing.leaf_range = in.read_i32();
                break;
            default:
                growing.leaf_block = in.read_u32();
                break;
        }
    });
    return growing;
}

Spreading read_spreading(JsonReader& in) {
    Spreading spreading;
    read_record(in, kSpreadingShape, [&spreading](JsonReader& in, std::size_t field) {
        switch (field) {
            case 0:
                spreading.range = in.read_i32();
                break;
            case 1:
                spreading.effect_id = in.read_u32();
                break;
            default:
                // Ids are appended as they come, so their order and any duplicates are kept.
                read_sequence(in, [&spreading](JsonReader& in) {
                    spreading.block_ids.push_back(in.read_u32());
                });
                break;
        }
    });
    return spreading;
}

Component read_component(JsonReader& in) {
    // Starts out as Flowing, the first alternative, until the callback assigns a record.
    Component component;
    const std::size_t index =
        read_variant(in, kComponentCases, [&component](JsonReader& in, std::size_t index) {
            // Only Growing (1) and Spreading (3) are Newtype cases with a record to read, so the
            // else branch stands for index 3.
            if (index == 1)
                component = read_growing(in);
            else
                component = read_spreading(in);
        });
    // Unit variants carry no data, so the index alone decides the result: "Grass" gives 5 and
    // returns Grass{}. For 1 and 3 the default case returns what the callback stored.
    switch (index) {
        case 0:
            return Flowing{};
        case 2:
            return Fire{};
        case 4:
            return Burning{};
        case 5:
            return Grass{};
        default:
            return component;
    }
}

std::vector<Component> read_components(JsonReader& in) {
    std::vector<Component> components;
    read_sequence(in, [&components](JsonReader& in) { components.push_back(read_component(in)); });
    return components;
}

}  // namespace trelvik
