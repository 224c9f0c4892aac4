// How a decoded "/updates" reply lands in the terrain state.
#pragma once

#include <span>

#include "terrain/client_state.hpp"
#include "wire/replies.hpp"

namespace trelvik::client {

// Sets cells z ..= to_z of the column to each record's block, in the records' order, exactly as
// calling set_range once per record would; a record whose to_z lies below its z changes nothing.
// The records' blocks are moved out.
void set_ranges(Column& column, std::span<BlockLineUpdate* const> records);

// The records into their columns (a column not held is created as air first), later records over
// earlier ones; then the reply's tick, `changed` and the visible block rebuild in one last lock
// section. Only the network thread may call it: it works on copies of the columns outside the
// lock and relies on nobody else writing `lines` meanwhile.
void apply_updates(const SharedTerrainState& state, UpdatesReply updates);

}  // namespace trelvik::client
