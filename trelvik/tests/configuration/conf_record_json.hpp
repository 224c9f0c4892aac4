// The configuration records written back as compact JSON in object form, every key included, so
// that a whole parsed file can be compared with one expected text.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <wire/json_writer.hpp>

#include "block/block_information.hpp"
#include "conf/component.hpp"
#include "effect/effect_information.hpp"
#include "template/template.hpp"

namespace trelvik::testing {

// Quotes, backslashes and control characters are escaped, using the short forms where JSON has
// them. Other bytes are copied as they are, so UTF-8 text comes out unchanged and expected texts
// can hold it literally.
inline void write_json_string(JsonWriter& out, std::string_view text) {
    out.raw('"');
    // The bytes must be unsigned: where char is signed, those from 0x80 up would be negative, pass
    // the test for less than 0x20 and be escaped as control characters.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out.raw("\\\"");
                break;
            case '\\':
                out.raw("\\\\");
                break;
            case '\b':
                out.raw("\\b");
                break;
            case '\f':
                out.raw("\\f");
                break;
            case '\n':
                out.raw("\\n");
                break;
            case '\r':
                out.raw("\\r");
                break;
            case '\t':
                out.raw("\\t");
                break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out.raw(escape);
                } else {
                    out.raw(static_cast<char>(c));
                }
        }
    }
    out.raw('"');
}

// The comma goes before each element but the first, so an empty list gives [] and no comma trails.
// `write_element` is called with the writer and the element, and may be a function or a lambda;
// nested lists are written by passing a lambda that calls this again.
template <class T, class WriteElement>
void write_json_list(JsonWriter& out, const std::vector<T>& list, WriteElement write_element) {
    out.raw('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out.raw(',');
        write_element(out, list[i]);
    }
    out.raw(']');
}

// A variant without fields is written as its bare name and one with fields as an object with a
// single key. A file's {"Fire":null} and "Fire" therefore both come back as "Fire", and an
// array-form Growing comes back with its keys.
inline void write_json_component(JsonWriter& out, const Component& component) {
    std::visit(
        [&out](const auto& variant) {
            using V = std::decay_t<decltype(variant)>;
            // The choice has to be made at compile time, since the lambda is instantiated for each
            // alternative and most of them lack the fields named here.
            if constexpr (std::is_same_v<V, Growing>) {
                out.raw("{\"Growing\":{\"max_height\":");
                out.integer(variant.max_height);
                out.raw(",\"leaf_range\":");
                out.integer(variant.leaf_range);
                out.raw(",\"leaf_block\":");
                out.integer(variant.leaf_block);
                out.raw("}}");
            } else if constexpr (std::is_same_v<V, Spreading>) {
                out.raw("{\"Spreading\":{\"range\":");
                out.integer(variant.range);
                out.raw(",\"effect_id\":");
                out.integer(variant.effect_id);
                out.raw(",\"block_ids\":");
                // `integer` is a member of the writer, so it needs a lambda to fit the shape
                // write_json_list expects.
                write_json_list(out, variant.block_ids,
                                [](JsonWriter& out, std::uint32_t id) { out.integer(id); });
                out.raw("}}");
            } else if constexpr (std::is_same_v<V, Flowing>) {
                out.raw("\"Flowing\"");
            } else if constexpr (std::is_same_v<V, Fire>) {
                out.raw("\"Fire\"");
            } else if constexpr (std::is_same_v<V, Burning>) {
                out.raw("\"Burning\"");
            } else {
                // An alternative newly added to Component lands in this branch and stops the build
                // until it gets a branch of its own, instead of being written as "Grass".
                static_assert(std::is_same_v<V, Grass>);
                out.raw("\"Grass\"");
            }
        },
        component);
}

// BlockType and EffectType.
template <class Type>
void write_json_configured_type(JsonWriter& out, const Type& type) {
    // The key order is fixed and `components` is written even when empty, so a file that leaves
    // the key out and one that gives [] yield the same text.
    out.raw("{\"id\":");
    out.integer(type.id);
    out.raw(",\"symbol\":");
    write_json_string(out, type.symbol);
    out.raw(",\"components\":");
    write_json_list(out, type.components, write_json_component);
    out.raw('}');
}

// The conf_json overloads are chosen by record type, which lets a generic caller such as `outcome`
// in the conformance test use one name for all of them.
inline std::string conf_json(const BlockInformation& information) {
    JsonWriter out;
    out.raw("{\"blocks\":");
    // The template argument has to be spelled out: WriteElement cannot be deduced from the bare
    // name of a function template.
    write_json_list(out, information.blocks, write_json_configured_type<BlockType>);
    out.raw('}');
    return out.take();
}

inline std::string conf_json(const EffectInformation& information) {
    JsonWriter out;
    out.raw("{\"effects\":");
    write_json_list(out, information.effects, write_json_configured_type<EffectType>);
    out.raw('}');
    return out.take();
}

// Takes the parsed list, not the map load_templates gives, so templates that share a name are all
// written, in their order in the list.
inline std::string conf_json(const Templates& templates) {
    JsonWriter out;
    out.raw("{\"templates\":");
    write_json_list(out, templates.templates, [](JsonWriter& out, const Template& stamp) {
        out.raw("{\"name\":");
        write_json_string(out, stamp.name);
        out.raw(",\"layers\":");
        // Three levels of text: a template's layers, a layer's rows, and each row as one string.
        write_json_list(out, stamp.layers,
                        [](JsonWriter& out, const std::vector<std::string>& rows) {
                            write_json_list(out, rows, write_json_string);
                        });
        // Written even when it is 0, so a default taken for a missing key is visible in the
        // expected text.
        out.raw(",\"z_offset\":");
        out.integer(stamp.z_offset);
        out.raw('}');
    });
    out.raw('}');
    return out.take();
}

}  // namespace trelvik::testing
