// The server's request bodies: GET "/world" carries a GetWorld, GET "/updates" a GetUpdates and
// POST "/block" a PostBlock. The client writes the first two.
#pragma once

#include <cstdint>
#include <string_view>

#include "wire/json_reader.hpp"
#include "wire/json_writer.hpp"
#include "wire/values.hpp"

namespace trelvik {

struct GetWorld {
    Position position;  // centre of the column window; only x and y matter

    // Reads a whole body.
    static ReadResult<GetWorld> deserialize(std::string_view body);

    friend bool operator==(const GetWorld&, const GetWorld&) = default;
};

struct GetUpdates {
    std::uint64_t tick = 0;  // first tick whose changes the reply lists

    static ReadResult<GetUpdates> deserialize(std::string_view body);

    friend bool operator==(const GetUpdates&, const GetUpdates&) = default;
};

struct PostBlock {
    Block block;
    Position position;

    static ReadResult<PostBlock> deserialize(std::string_view body);

    friend bool operator==(const PostBlock&, const PostBlock&) = default;
};

// Compact object forms, keys in field order: {"position":{"x":..,"y":..,"z":..}}, {"tick":..},
// {"block":{..},"position":{..}}.
void write_json(JsonWriter& out, const GetWorld& request);
void write_json(JsonWriter& out, const GetUpdates& request);
void write_json(JsonWriter& out, const PostBlock& request);

}  // namespace trelvik
