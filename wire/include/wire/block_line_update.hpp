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

template <class Out>
void write_json(Out& out, const BlockLineUpdate& record) {
    out.raw("{\"tick\":");
    out.integer(record.tick);
    out.raw(",\"block\":");
    write_json(out, record.block);
    out.raw(",\"x\":");
    out.integer(record.x);
    out.raw(",\"y\":");
    out.integer(record.y);
    out.raw(",\"z\":");
    out.integer(record.z);
    out.raw(",\"to_z\":");
    out.integer(record.to_z);
    out.raw('}');
}
inline std::size_t json_size_bound(const BlockLineUpdate& record) {
    return json_length("{\"tick\":") + kJsonDigitsBound<std::uint64_t> +
           json_length(",\"block\":") + json_size_bound(record.block) +
           3 * (json_length(",\"x\":") + kJsonDigitsBound<std::int32_t>)+json_length(",\"to_z\":") +
           kJsonDigitsBound<std::int32_t> + 1;
}

}  // namespace trelvik
