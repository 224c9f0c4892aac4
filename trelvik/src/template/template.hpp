// The structure templates of conf/templates.json.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <wire/json_reader.hpp>

#include "conf/once_value.hpp"

namespace trelvik {

struct Template {
    std::string name;
    // layers[i][j][k]: layer i cells above the placement height, row j along y, character k
    // along x; a blank leaves the cell unchanged.
    std::vector<std::vector<std::string>> layers;
    std::int32_t z_offset = 0;
    friend bool operator==(const Template&, const Template&) = default;
};

struct Templates {
    std::vector<Template> templates;
    friend bool operator==(const Templates&, const Templates&) = default;
};

using TemplateMap = absl::flat_hash_map<std::string, Template>;

// The record readers; expected texts "struct Templates", "struct Template" and their array
// forms.
Template read_template(JsonReader& in);
Templates read_templates(JsonReader& in);
// The whole text of templates.json, with only blanks after the record.
ReadResult<Templates> parse_templates(std::string_view text);

// Every template of templates.json under its name; a later template replaces an earlier one of
// the same name.
TemplateMap load_templates();

extern const OnceValue<TemplateMap> TEMPLATES;

}  // namespace trelvik
