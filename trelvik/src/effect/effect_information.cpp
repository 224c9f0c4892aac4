/*
 * Loads the effect types from their JSON file and builds the table that maps an effect id to its
 * components. Both values are built on first use, and the table's builder asks EFFECT_INFORMATION
 * for its data, so the file is read at most once whichever is wanted first.
 */
#include "effect/effect_information.hpp"

#include "conf/component_json.hpp"
#include "conf/component_table.hpp"
#include "conf/conf_file.hpp"

namespace trelvik {

namespace {

constexpr std::string_view kEffectInformationFields[] = {"effects"};
constexpr RecordShape kEffectInformationShape{"struct EffectInformation",
                                              "struct EffectInformation with 1 element",
                                              kEffectInformationFields};

}  // namespace

EffectType read_effect_type(JsonReader& in) {
    return read_configured_type<EffectType>(in, "struct EffectType",
                                            "struct EffectType with 3 elements");
}

EffectInformation read_effect_information(JsonReader& in) {
    EffectInformation information;
    read_record(in, kEffectInformationShape, [&information](JsonReader& in, std::size_t) {
        // Types are kept in file order, which also fixes the order of components when several
        // types share an id.
        read_sequence(in, [&information](JsonReader& in) {
            information.effects.push_back(read_effect_type(in));
        });
    });
    return information;
}

ReadResult<EffectInformation> parse_effect_information(std::string_view text) {
    return read_body(text, read_effect_information);
}

EffectInformation load_effect_information() {
    return load_conf_file("effect_information.json", parse_effect_information);
}

ComponentTable build_effect_components_by_id() {
    // The highest id sets the table's size: ids 1 and 7 give eight entries, with 0 and 2 to 6
    // empty. An id above the highest one has no entry at all.
    return components_by_id(EFFECT_INFORMATION.get().effects, "effect");
}

// Construction only stores the builder's address, so no file is touched during static
// initialization.
const OnceValue<EffectInformation> EFFECT_INFORMATION(load_effect_information);
const OnceValue<ComponentTable> EFFECT_COMPONENTS(build_effect_components_by_id);

}  // namespace trelvik
