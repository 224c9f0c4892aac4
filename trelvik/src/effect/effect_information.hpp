// The effect types of conf/effect_information.json and the component table built from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <wire/json_reader.hpp>

#include "conf/component.hpp"
#include "conf/once_value.hpp"

namespace trelvik {

struct EffectType {
    std::uint32_t id = 0;
    std::string symbol;
    std::vector<Component> components;
    friend bool operator==(const EffectType&, const EffectType&) = default;
};

struct EffectInformation {
    std::vector<EffectType> effects;
    friend bool operator==(const EffectInformation&, const EffectInformation&) = default;
};

// The record readers; expected texts "struct EffectInformation", "struct EffectType" and their
// array forms.
EffectType read_effect_type(JsonReader& in);
EffectInformation read_effect_information(JsonReader& in);
// The whole text of effect_information.json, with only blanks after the record.
ReadResult<EffectInformation> parse_effect_information(std::string_view text);

EffectInformation load_effect_information();
ComponentTable build_effect_components_by_id();

extern const OnceValue<EffectInformation> EFFECT_INFORMATION;
extern const OnceValue<ComponentTable> EFFECT_COMPONENTS;

}  // namespace trelvik
