/*
 * Places copies of a named template at random spots of a chunk. Each attempt draws a corner,
 * probes the column under the template's middle for its topmost air, and writes the template's
 * cells upward from there. Attempts run in sequence on the same chunk, so a later one can rest on
 * what an earlier one stamped.
 */
#include "template/place_template.hpp"

#include <string>
#include <vector>

#include <absl/strings/string_view.h>

#include "block/block_information.hpp"
#include "conf/once_value.hpp"
#include "template/template.hpp"
#include "wire/wrapping.hpp"

namespace trelvik {

namespace {

constexpr int kAttempts = 32;

bool is_continuation_byte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u;
}

// Rows come from a JSON text, so they are valid UTF-8: a character is a lead byte with the
// continuation bytes after it.
std::size_t character_count(std::string_view row) {
    std::size_t count = 0;
    for (char byte : row)
        count += is_continuation_byte(byte) ? 0 : 1;
    return count;
}

// Needs from to be the index of a lead byte inside the row. A three-byte character at 0 moves end
// from 1 to 3, and the view covers bytes 0 to 2.
std::string_view next_character(std::string_view row, std::size_t from) {
    std::size_t end = from + 1;
    while (end < row.size() && is_continuation_byte(row[end]))
        ++end;
    return row.substr(from, end - from);
}

void stamp(World& chunk, const Template& shape, std::int32_t rx, std::int32_t ry, std::int32_t z0) {
    for (std::size_t i = 0; i < shape.layers.size(); ++i) {
        const std::int32_t z = wrapping_add(z0, static_cast<std::int32_t>(i));
        const auto& layer = shape.layers[i];
        for (std::size_t j = 0; j < layer.size(); ++j) {
            const std::int32_t y = wrapping_add(ry, static_cast<std::int32_t>(j));
            const std::string_view row = layer[j];
            std::int32_t k = 0;
            // The byte position at and the cell offset k advance separately, so a character of
            // several bytes still takes one cell along x.
            for (std::size_t at = 0; at < row.size(); ++k) {
                const std::string_view character = next_character(row, at);
                at += character.size();
                if (character == " ") continue;
                // The lookup comes before the column access, so an unknown symbol throws without
                // creating an empty column; cells stamped earlier remain.
                Block block = block_from_symbol(character);
                const std::int32_t x = wrapping_add(rx, k);
                chunk.columns[ColumnKey{x, y}].set(std::move(block), z);
            }
        }
    }
}

}  // namespace

std::optional<std::int32_t> air_start(const Column& column) {
    const Block air{};
    // Walks from the top partition down, so the first match is the highest air.
    for (auto it = column.line.rbegin(); it != column.line.rend(); ++it) {
        if (it->item == air) return it->start;
    }
    return std::nullopt;
}

Block block_from_symbol(std::string_view symbol) {
    const BlockIdsBySymbol& ids = BLOCK_IDS_BY_SYMBOL.get();
    const auto found = ids.find(absl::string_view(symbol.data(), symbol.size()));
    if (found == ids.end()) throw ConfigError("no entry found for key");
    return Block{found->second, {}};
}

void place_template(World& chunk, std::string_view name, ChunkRandom& random) {
    const TemplateMap& templates = TEMPLATES.get();
    const auto found = templates.find(absl::string_view(name.data(), name.size()));
    if (found == templates.end()) throw ConfigError("no entry found for key");
    const Template& shape = found->second;
    if (shape.layers.empty() || shape.layers.front().empty()) {
        throw ConfigError("Malformed template: " + std::string(name));
    }

    // Width counts characters, not bytes: a first row of 5 characters gives 2, and the probe
    // stands at rx + 2.
    const auto half_width = static_cast<std::int32_t>(character_count(shape.layers[0][0]) / 2);
    const auto half_depth = static_cast<std::int32_t>(shape.layers[0].size() / 2);

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Both draws happen before any skip, so each attempt takes two numbers from the generator,
        // x first, whether or not it stamps.
        const auto rx = static_cast<std::int32_t>(random.uniform_int());
        const auto ry = static_cast<std::int32_t>(random.uniform_int());
        const auto probe = chunk.columns.find(
            ColumnKey{wrapping_add(rx, half_width), wrapping_add(ry, half_depth)});
        if (probe == chunk.columns.end()) continue;
        const std::optional<std::int32_t> top = air_start(probe->second);
        // A column without any air gives no resting height; it cannot arise from generation.
        if (!top) continue;
        // With air from 12 and a z_offset of -1, layer 0 lands at 11 and layer 2 at 13.
        stamp(chunk, shape, rx, ry, wrapping_add(*top, shape.z_offset));
    }
}

}  // namespace trelvik
