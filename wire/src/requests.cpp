/*
 * Turns request bodies into GetWorld, GetUpdates and PostBlock values and writes such values back
 * as compact JSON. Each deserialize gives read_body a lambda that fills a local request through
 * read_record, whose shape carries the field names and the wording for errors. The writers emit
 * the object form, with keys in the order of those name tables.
 */
#include "wire/requests.hpp"

#include "wire/value_readers.hpp"

namespace trelvik {

namespace {

constexpr std::string_view kGetWorldFields[] = {"position"};
constexpr RecordShape kGetWorldShape{"struct GetWorld", "struct GetWorld with 1 element",
                                     kGetWorldFields};

constexpr std::string_view kGetUpdatesFields[] = {"tick"};
constexpr RecordShape kGetUpdatesShape{"struct GetUpdates", "struct GetUpdates with 1 element",
                                       kGetUpdatesFields};

// The position of a name here is the index handed to the PostBlock reader: block is 0 and position
// is 1. Reordering the names means changing the test on `field` too.
constexpr std::string_view kPostBlockFields[] = {"block", "position"};
constexpr RecordShape kPostBlockShape{"struct PostBlock", "struct PostBlock with 2 elements",
                                      kPostBlockFields};

}  // namespace

ReadResult<GetWorld> GetWorld::deserialize(std::string_view body) {
    return read_body(body, [](JsonReader& in) {
        GetWorld request;
        // The shape has one field, so the index is ignored. The call is qualified because the
        // member function deserialize would otherwise hide the free overloads.
        read_record(in, kGetWorldShape,
                    [&](JsonReader& r, std::size_t) { trelvik::deserialize(r, request.position); });
        return request;
    });
}

ReadResult<GetUpdates> GetUpdates::deserialize(std::string_view body) {
    return read_body(body, [](JsonReader& in) {
        GetUpdates request;
        read_record(in, kGetUpdatesShape,
                    [&](JsonReader& r, std::size_t) { request.tick = r.read_u64(); });
        return request;
    });
}

ReadResult<PostBlock> PostBlock::deserialize(std::string_view body) {
    return read_body(body, [](JsonReader& in) {
        PostBlock request;
        read_record(in, kPostBlockShape, [&](JsonReader& r, std::size_t field) {
            if (field == 0)
                trelvik::deserialize(r, request.block);
            else
                trelvik::deserialize(r, request.position);
        });
        return request;
    });
}

void write_json(JsonWriter& out, const GetWorld& request) {
    out.raw("{\"position\":");
    write_json(out, request.position);
    out.raw('}');
}

void write_json(JsonWriter& out, const GetUpdates& request) {
    out.raw("{\"tick\":");
    out.integer(request.tick);
    out.raw('}');
}

void write_json(JsonWriter& out, const PostBlock& request) {
    out.raw("{\"block\":");
    write_json(out, request.block);
    out.raw(",\"position\":");
    write_json(out, request.position);
    out.raw('}');
}

}  // namespace trelvik
