// One applied change as the "/updates" body carries it: cells z ..= to_z of column (x, y)
// became block at that tick.
#pragma once

#include <cstdint>

#include "wire/json_writer.hpp"
#include "wire/values.hpp"

namespace trelvik {

struct BlockLineUpdate {
    std::uint64_t tick = 0;
    Block block;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::int32_t to_z = 0;

    friend bool operator==(const BlockLineUpdate&, const BlockLineUpdate&) = default;
};

// A record's text from its parts, for a writer whose block lives elsewhere: a copy into a
// BlockLineUpdate would copy every effect.
template <class Out>
void write_block_line_update(Out& out, std::uint64_t tick, const Block& block, std::int32_t x,
                             std::int32_t y, std::int32_t z, std::int32_t to_z) {
    out.raw("{\"tick\":");
    out.integer(tick);
    out.raw(",\"block\":");
    write_json(out, block);
    out.raw(",\"x\":");
    out.integer(x);
    out.raw(",\"y\":");
    out.integer(y);
    out.raw(",\"z\":");
    out.integer(z);
    out.raw(",\"to_z\":");
    out.integer(to_z);
    out.raw('}');
}
inline std::size_t block_line_update_size_bound(const Block& block) {
    return json_length("{\"tick\":") + kJsonDigitsBound<std::uint64_t> +
           json_length(",\"block\":") + json_size_bound(block) +
           3 * (json_length(",\"x\":") + kJsonDigitsBound<std::int32_t>)+json_length(",\"to_z\":") +
           kJsonDigitsBound<std::int32_t> + 1;
}

template <class Out>
void write_json(Out& out, const BlockLineUpdate& record) {
    write_block_line_update(out, record.tick, record.block, record.x, record.y, record.z,
                            record.to_z);
}
inline std::size_t json_size_bound(const BlockLineUpdate& record) {
    return block_line_update_size_bound(record.block);
}

}  // namespace trelvik
