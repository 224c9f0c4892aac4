/*
 * Reads templates.json into records and indexes them by name for the lookup in place_template. The
 * readers nest as the JSON does: the file record holds a list of templates, each with layers of
 * rows of text. load_templates then moves the records into the map.
 */
#include "conf/conf_file.hpp"
#include "template/template.hpp"

namespace trelvik {

namespace {

constexpr std::string_view kTemplatesFields[] = {"templates"};
constexpr RecordShape kTemplatesShape{"struct Templates", "struct Templates with 1 element",
                                      kTemplatesFields};

// The order matters: read_template switches on a field's position in this list, with 0 for name, 1
// for layers and the rest for z_offset.
constexpr std::string_view kTemplateFields[] = {"name", "layers", "z_offset"};
constexpr RecordShape kTemplateShape{"struct Template", "struct Template with 3 elements",
                                     kTemplateFields, std::uint64_t{1} << 2};

std::vector<std::vector<std::string>> read_layers(JsonReader& in) {
    std::vector<std::vector<std::string>> layers;
    read_sequence(in, [&layers](JsonReader& in) {
        // The reference stays valid while the rows are read, because layers grows again only after
        // the inner sequence ends.
        auto& rows = layers.emplace_back();
        read_sequence(in, [&rows](JsonReader& in) { rows.push_back(in.read_string()); });
    });
    return layers;
}

}  // namespace

Template read_template(JsonReader& in) {
    Template stamp;
    read_record(in, kTemplateShape, [&stamp](JsonReader& in, std::size_t field) {
        switch (field) {
            case 0:
                stamp.name = in.read_string();
                break;
            case 1:
                stamp.layers = read_layers(in);
                break;
            default:
                stamp.z_offset = in.read_i32();
                break;
        }
    });
    return stamp;
}

Templates read_templates(JsonReader& in) {
    Templates templates;
    // The record has a single field, so its index is ignored.
    read_record(in, kTemplatesShape, [&templates](JsonReader& in, std::size_t) {
        read_sequence(
            in, [&templates](JsonReader& in) { templates.templates.push_back(read_template(in)); });
    });
    return templates;
}

ReadResult<Templates> parse_templates(std::string_view text) {
    return read_body(text, read_templates);
}

TemplateMap load_templates() {
    Templates file = load_conf_file("templates.json", parse_templates);
    TemplateMap by_name;
    by_name.reserve(file.templates.size());
    for (Template& stamp : file.templates) {
        // The key is a copy because the record is moved into the map as well and must keep its own
        // name.
        std::string name = stamp.name;
        by_name.insert_or_assign(std::move(name), std::move(stamp));
    }
    return by_name;
}

const OnceValue<TemplateMap> TEMPLATES(load_templates);

}  // namespace trelvik
