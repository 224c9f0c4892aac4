// Reading the shared values from a body: each reads one record, in object or array form, at the
// reading point and replaces `out` with it.
#pragma once

#include "wire/json_reader.hpp"
#include "wire/values.hpp"

namespace trelvik {

// {"id":u32} or [u32]; type text "struct Effect".
void deserialize(JsonReader& in, Effect& out);
// {"id":u32,"effects":[Effect...]} or [u32,[...]]; equal effect ids collapse into one.
void deserialize(JsonReader& in, Block& out);
// {"x":i32,"y":i32,"z":i32} or [x,y,z].
void deserialize(JsonReader& in, Position& out);

}  // namespace trelvik
